#!/usr/bin/env bash
# The toss benchmark: 100,000 messages over 20 areas, as messages per second
# and as a ratio to copying the packet's bytes with cp in the same run.
#  1. bench/toss_bench: the tosser in-process over a generated packet.
#  2. the real kqmail -U over a board in a temporary directory, for 10,000
#     and 100,000 messages, with its peak memory (flat: the one packet
#     buffer, whatever the packet's size).
#   bash scripts/bench.sh [MESSAGES [AREAS]]
set -euo pipefail
cd "$(dirname "$0")/.."
messages=${1:-100000}
areas=${2:-20}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" --target toss_bench kqmail kqgen >/dev/null

echo "== in-process toss of $messages messages over $areas areas"
build/bench/toss_bench "$messages" "$areas"

work=$(mktemp -d "${TMPDIR:-/tmp}/kqbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/MSGS" "$work/IN"
build/tools/kqgen load-cfg "$work/KQ-BBS.CFG" 'C:\MSGS\' "$areas"
printf 'C:\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\n' >"$work/KQMAIL.DEF"
cp build/mailproc/kqmail "$work/kqmail"
echo
echo "== kqmail -U, echo mail in runs of about 25 messages per area"
for n in $((messages / 10)) "$messages"; do
  rm -f "$work"/MSGS/* "$work"/IN/*
  build/tools/kqgen load-pkt "$work/LOAD.PKT" "$n" "$areas" 1 25
  bytes=$(stat -c %s "$work/LOAD.PKT")
  # Both start with nothing left to write back, so that neither pays for the
  # writeback of what was written before it.
  sync
  start=$(date +%s.%N)
  cp "$work/LOAD.PKT" "$work/IN/LOAD.PKT"
  end=$(date +%s.%N)
  cp_s=$(echo "$end - $start" | bc -l)
  rm "$work/LOAD.PKT"
  sync
  out=$( (cd "$work" && KQ_DRIVE_C="$work" /usr/bin/time -f '%e %M' ./kqmail -U </dev/null >/dev/null) 2>&1 | tail -1)
  toss_s=${out% *}
  rss=${out#* }
  awk -v n="$n" -v b="$bytes" -v c="$cp_s" -v t="$toss_s" -v m="$rss" 'BEGIN {
    printf "  %6d messages, %d bytes: cp %.3f s, kqmail %.2f s, %.0f messages/s, toss / cp %.1f, peak memory %d KB\n",
      n, b, c, t, n / t, t / c, m }'
done
