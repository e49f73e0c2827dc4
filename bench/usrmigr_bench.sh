#!/usr/bin/env bash
# usrmigr beside cp: an old user file of 1,000,000 records (128 MB, every
# tenth unused) converted into the new format, timed against copying the
# same file with cp (and its sync, since usrmigr puts the new file on disk
# before the rename) in the same run; the largest resident size at full and
# at a tenth of the size shows that its memory stays flat.
#   bash bench/usrmigr_bench.sh [RECORDS]   (default 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
records=${1:-1000000}
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQ_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target usrmigr kqgen >/dev/null

work=$(mktemp -d "${TMPDIR:-/var/tmp}/usrmigr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# run RECORDS: prints "old_bytes new_bytes cp_s usrmigr_s rss_kb"
run() {
  rm -f "$work"/USERS.*
  "$build/tools/kqgen" load-users "$work/USERS.OLD" "$1"
  cat "$work/USERS.OLD" >/dev/null  # the same warm page cache for both
  local t0 t1 t2
  t0=$(now); cp "$work/USERS.OLD" "$work/USERS.CPY"; sync "$work/USERS.CPY"; t1=$(now)
  rm -f "$work/USERS.CPY"
  /usr/bin/time -f "%M" -o "$work/rss" "$build/userconv/usrmigr" "$work/USERS.OLD" "$work/USERS.NEW" \
    >/dev/null </dev/null
  t2=$(now)
  echo "$(stat -c %s "$work/USERS.OLD") $(stat -c %s "$work/USERS.NEW")" \
    "$(python3 -c "print($t1-$t0)") $(python3 -c "print($t2-$t1)") $(cat "$work/rss")"
}

read -r old new cp_s um_s rss < <(run "$records")
read -r sold snew scp_s sum_s srss < <(run $((records / 10)))

python3 - "$records" "$old" "$new" "$cp_s" "$um_s" "$rss" "$srss" <<'PY'
import sys
n, old, new, cp, um, rss, srss = sys.argv[1:]
old, new, cp, um = int(old), int(new), float(cp), float(um)
mb = old / 2**20
print(f"old user file: {n} records, {mb:.0f} MB; new file {new / 2**20:.0f} MB")
print(f"cp of the old file: {cp:.2f} s")
print(f"usrmigr:            {um:.2f} s  ({int(n) / um / 1e6:.2f} M records/s)  = {um / cp:.2f} x cp")
print(f"largest resident size: {rss} KB at {n} records, {srss} KB at a tenth")
PY
