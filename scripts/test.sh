#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs what CI runs, step by step:
#   release  GCC, Release build, warnings as errors, every test
#   clang    clang, Release build, warnings as errors, every test
#   asan     clang with AddressSanitizer and UndefinedBehaviorSanitizer, every test
#   fuzz     each libFuzzer target briefly (FUZZ_SECONDS, default 30)
#   deb      the Debian package from the release build: lintian, and under
#            CI=true (or KQ_DEB_INSTALL=1) installed with dpkg, kqmail and
#            secdump run from PATH on the sample board, removed again
#   bash scripts/test.sh [STEP...]     (no step: all of them, in this order)
# Each step builds in a directory of its own (build-release, build-clang,
# build-asan, build-fuzz); a failed step does not stop the later ones, and
# the end of the log names every step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
all_steps=(release clang asan fuzz deb)
steps=("$@")
((${#steps[@]})) || steps=("${all_steps[@]}")
for s in "${steps[@]}"; do
  [[ " ${all_steps[*]} " == *" $s "* ]] || { echo "unknown step $s (steps: ${all_steps[*]})" >&2; exit 2; }
done

bash scripts/install-deps.sh
jobs=$(nproc)

# Configures, builds and tests one build directory.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKQ_WERROR=ON "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  echo "== tests in $dir"
  # A build that registered no tests is a failure, not a pass.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

# Installed under /usr, as the Debian package is.
release_options=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)
step_release() { build_and_test build-release "${release_options[@]}"; }
step_clang() { build_and_test build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release; }
# clang builds the instrumented suite about six times faster than GCC does
# (GCC 12 spends most of the sanitizer build's time on -O2 with UBSan).
step_asan() {
  build_and_test build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_SANITIZE=ON
}
step_fuzz() { bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"; }
step_deb() {
  cmake -S . -B build-release -DKQ_WERROR=ON "${release_options[@]}" >/dev/null || return 1
  cmake --build build-release -j "$jobs" || return 1
  bash packaging/deb_test.sh build-release
}

failed=()
for s in "${steps[@]}"; do
  echo "== step $s"
  start=$SECONDS
  if ! "step_$s"; then
    echo "!! step $s failed"
    failed+=("$s")
  fi
  echo "== step $s took $((SECONDS - start)) s"
done
if ((${#failed[@]})); then
  echo "!! failed steps: ${failed[*]}"
  exit 1
fi
echo "== every step passed: ${steps[*]}"
