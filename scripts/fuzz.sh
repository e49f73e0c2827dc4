#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (AddressSanitizer, the
# whole suite instrumented) in build-fuzz/ and runs each for a while, seeded
# with the sample board's packet and a generated load.
#   bash scripts/fuzz.sh [SECONDS-PER-TARGET]      (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
bash scripts/install-deps.sh
dir=build-fuzz
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_FUZZ=ON -DKQ_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >/dev/null
targets=$(cd fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target kqgen $targets

seeds="$root/$dir/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$dir/tools/kqgen" sample-pkt "$seeds/sample.pkt"
"$dir/tools/kqgen" load-pkt "$seeds/load.pkt" 40 3
head -c 700 "$seeds/sample.pkt" >"$seeds/cut.pkt"
head -c 58 "$seeds/sample.pkt" >"$seeds/header-only.pkt"
# The sample board's conversion definitions and upload records.
cp examples/board/KQFILCVT.DEF "$seeds/kqfilcvt.def"
cp examples/board/UPLOADS.DSC "$seeds/uploads.dsc"
# nmbd's answer to the registration of the group name CONF1.
printf '%b' '\x12\x34\xad\x80\x00\x00\x00\x01\x00\x00\x00\x00\x20EDEPEOEGDBCACACACACACACACACACAAA\x00\x00\x20\x00\x01\x00\x00\x54\x60\x00\x06\xa0\x00\x7f\x00\x00\x01' \
  >"$seeds/nbns-answer.bin"

status=0
for t in $targets; do
  corpus="$root/$dir/corpus/$t"
  artifacts="$root/$dir/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  echo "== $t for ${seconds}s"
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=200000 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "$seeds" \
      >"$root/$dir/$t.log" 2>&1; then
    echo "!! $t failed; the end of its log ($dir/$t.log):"
    tail -40 "$root/$dir/$t.log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$root/$dir/$t.log" | sed 's/^/   /' || true
  fi
done
exit $status
