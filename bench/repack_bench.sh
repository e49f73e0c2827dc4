#!/usr/bin/env bash
# kqrepack beside cp: a section file of about 1 GB (700,000 messages, every
# tenth deleted, all older than a day) repacked and purged to 30,000
# messages, timed against copying the same file with cp in the same run;
# the largest resident size of kqrepack at full and at a tenth of the size
# shows that its memory stays flat.
#   bash bench/repack_bench.sh [MEGABYTES [MESSAGES]]   (default 1024 700000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-1024}
messages=${2:-700000}
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQ_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kqrepack kqrepack_benchgen >/dev/null

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kqrepack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KQ_DRIVE_C="$work"

now() { date +%s.%N; }

# run MEGABYTES MESSAGES: prints "size_mb cp_s repack_s rss_kb messages_left"
run() {
  local size=$1 count=$2
  rm -rf "$work/MSGS"; mkdir -p "$work/MSGS"
  "$build/bench/kqrepack_benchgen" "$work" "$count" "$size"
  local file="$work/MSGS/SEC01"
  local bytes; bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # the same warm page cache for both
  local t0 t1 t2
  t0=$(now); cp "$file" "$work/copy"; sync "$work/copy"; t1=$(now)
  rm -f "$work/copy"
  /usr/bin/time -f "%M" -o "$work/rss" "$build/repacker/kqrepack" 'C:\KQ-BBS.CFG' -D -P30000 \
    >/dev/null </dev/null
  t2=$(now)
  local left; left=$(python3 -c "import struct,sys; print(struct.unpack('<ii', open(sys.argv[1],'rb').read(8))[1])" "$file")
  echo "$bytes $(python3 -c "print($t1-$t0)") $(python3 -c "print($t2-$t1)") $(cat "$work/rss") $left"
}

read -r bytes cp_s rp_s rss left < <(run "$mb" "$messages")
read -r sbytes scp_s srp_s srss sleft < <(run $((mb / 10)) $((messages / 10)))

python3 - "$bytes" "$cp_s" "$rp_s" "$rss" "$left" "$sbytes" "$srss" "$messages" <<'PY'
import sys
b, cp, rp, rss, left, sb, srss, n = sys.argv[1:]
b, cp, rp, rss, sb, srss = int(b), float(cp), float(rp), int(rss), int(sb), int(srss)
mb = b / 2**20
print(f"section: {mb:.0f} MB, {n} messages, every tenth deleted; -D -P30000 leaves {left}")
print(f"cp:       {cp:.2f} s  ({mb / cp:.0f} MB/s)")
print(f"kqrepack: {rp:.2f} s  ({mb / rp:.0f} MB/s of section)  = {rp / cp:.2f} x cp")
print(f"largest resident size: {rss} KB at {mb:.0f} MB, {srss} KB at {sb / 2**20:.0f} MB")
PY
