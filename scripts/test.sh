#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the suite twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# then runs each fuzz target briefly (FUZZ_SECONDS, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
for cfg in build:OFF build-asan:ON; do
  dir=${cfg%%:*}
  san=${cfg##*:}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j "$jobs"
done
status=0
for dir in build build-asan; do
  echo "== tests in $dir"
  # A build that registered no tests is a failure, not a pass.
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error; then
    echo "!! tests failed in $dir"
    status=1
  fi
done
echo "== fuzz targets"
if ! bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"; then
  echo "!! a fuzz target failed"
  status=1
fi
exit $status
