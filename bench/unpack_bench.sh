#!/usr/bin/env bash
# The unpack wrapper on one zip bundle of many small packets: 500 and 5,000
# entries (and whatever counts are given), each timed through kqunzip into
# an empty inbound directory beside unzip of the same bundle into another,
# in the same run. Linear work keeps the time per entry flat from 500 to
# 5,000; a rescan per name or a process per entry would make it grow.
#   bash bench/unpack_bench.sh [COUNT...]   (default 500 5000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- 500 5000
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQ_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kqextract >/dev/null
bin="$build/tools/bin"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kqunpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
secs() { python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }

printf '%8s %12s %12s %14s %8s\n' entries kqunzip_s unzip_s per_entry_ms ratio
for n in "$@"; do
  rm -rf "$work/src" "$work/in" "$work/base" "$work/B.MO0"
  mkdir -p "$work/src" "$work/in" "$work/base"
  (cd "$work/src" && python3 - "$n" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    with open('%08X.PKT' % i, 'wb') as f:
        f.write(b'packet %d ' % i * 20)
PY
   zip -q -0 ../B.MO0 ./*.PKT)
  rm -rf "$work/src"
  cat "$work/B.MO0" >/dev/null
  t0=$(now); (cd "$work/in" && "$bin/kqunzip" ../B.MO0); t1=$(now)
  (cd "$work/base" && unzip -qq ../B.MO0); t2=$(now)
  placed=$(find "$work/in" -maxdepth 1 -name '*.PKT' | wc -l)
  [ "$placed" -eq "$n" ] || { echo "only $placed of $n packets placed" >&2; exit 1; }
  ours=$(secs "$t0" "$t1")
  base=$(secs "$t1" "$t2")
  printf '%8d %12s %12s %14s %8s\n' "$n" "$ours" "$base" \
    "$(python3 -c "print('%.4f' % ($ours * 1000 / $n))")" \
    "$(python3 -c "print('%.2f' % ($ours / $base if $base > 0 else 0))")"
done
