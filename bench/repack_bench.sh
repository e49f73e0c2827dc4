#!/usr/bin/env bash
# kqrepack -D beside cp of the same section file in the same runs, plain and
# followed by an fsync of the copy (kqrepack puts its copy on disk before the
# rename), on two sections of old messages, every tenth deleted:
#   300 MB, 72,000 messages, purged to half (32,400) by its configured level;
#   1 GB, 700,000 messages, purged to 30,000 by -P30000.
# Each case is run RUNS times (default 3) on a fresh copy of its section;
# the medians are printed, with kqrepack's largest resident size at both
# sizes, which shows that its memory stays flat. Replacing the section
# frees the old file's blocks, which cp does not do: the time rm takes for
# the copy, in the same runs, shows that part (it is large on a file system
# mounted with online discard).
#   bash bench/repack_bench.sh [RUNS]
# KQREPACK=path runs another build of kqrepack (an older one, to compare).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQ_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kqrepack kqrepack_benchgen >/dev/null
kqrepack=${KQREPACK:-$build/repacker/kqrepack}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kqrepack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KQ_DRIVE_C="$work"

now() { date +%s.%N; }

# once ORIGINAL OPTIONS...: one run on a fresh copy of the section; prints
# "cp_s cp_fsync_s repack_s rss_kb messages_left rm_s".
once() {
  local original=$1
  shift
  local file="$work/MSGS/SEC01"
  cp "$original" "$file"
  sync "$file"
  cat "$file" >/dev/null  # the same warm page cache for both
  local t0 t1 t2 t3 t4
  t0=$(now)
  cp "$file" "$work/copy"
  t1=$(now)
  sync "$work/copy"
  t2=$(now)
  rm -f "$work/copy"
  t3=$(now)
  sync "$work"
  t4=$(now)
  /usr/bin/time -f "%M" -o "$work/rss" "$kqrepack" 'C:\KQ-BBS.CFG' "$@" >"$work/out" </dev/null
  local t5; t5=$(now)
  local left; left=$(python3 -c "import struct,sys; print(struct.unpack('<ii', open(sys.argv[1],'rb').read(8))[1])" "$file")
  python3 -c "print($t1 - $t0, $t2 - $t0, $t5 - $t4, $(cat "$work/rss"), $left, $t3 - $t2)"
}

# bench MEGABYTES MESSAGES LEVEL OPTIONS...
bench() {
  local mb=$1 messages=$2 level=$3
  shift 3
  rm -rf "$work/MSGS"
  mkdir -p "$work/MSGS"
  "$build/bench/kqrepack_benchgen" "$work" "$messages" "$mb" "$level"
  mv "$work/MSGS/SEC01" "$work/original"
  local results=()
  for ((i = 0; i < runs; ++i)); do results+=("$(once "$work/original" "$@")"); done
  rm -f "$work/original"
  python3 - "$mb" "$messages" "$level" "$*" "${results[@]}" <<'PY'
import statistics, sys
mb, messages, level, options = sys.argv[1:5]
rows = [list(map(float, r.split())) for r in sys.argv[5:]]
cp, cps, rp, rm = (statistics.median(r[i] for r in rows) for i in (0, 1, 2, 5))
rss, left = max(int(r[3]) for r in rows), int(rows[0][4])
limit = f"configured level {level}" if level != "0" else "no configured level"
print(f"section: {mb} MB, {messages} messages, every tenth deleted, {limit}; "
      f"kqrepack {options} leaves {left}")
print("  runs (cp, cp+fsync, kqrepack, rm of the copy, s): " +
      "; ".join(f"{r[0]:.2f} {r[1]:.2f} {r[2]:.2f} {r[5]:.2f}" for r in rows))
print(f"  medians: cp {cp:.2f} s, cp+fsync {cps:.2f} s, kqrepack {rp:.2f} s"
      f" = {rp / cp:.2f} x cp, {rp / cps:.2f} x cp+fsync; rm of the copy {rm:.2f} s")
print(f"  largest resident size: {rss} KB")
PY
}

bench 300 72000 32400 -D
bench 1024 700000 0 -D -P30000
