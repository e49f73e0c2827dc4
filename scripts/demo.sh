#!/usr/bin/env bash
# Tosses the bundled sample board's inbound mail on a fresh Debian machine:
# installs what is missing, builds the suite in build/, copies the sample
# board (examples/board) to a temporary directory that stands for drive C:,
# runs "kqmail -U -D" there, and shows what the run printed and where every
# message went (secdump of each section file).
#   bash scripts/demo.sh [--keep]     (--keep: leave the board copy in place)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
keep=0
[ "${1:-}" = --keep ] && keep=1

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kqmail secdump kqextract >/dev/null

board=$(mktemp -d "${TMPDIR:-/tmp}/kqdemo.XXXXXX")
[ $keep -eq 1 ] || trap 'rm -rf "$board"' EXIT
cp -R examples/board/. "$board/"
# KQMAIL reads its definitions file from beside its own program file:
# KQMAIL.DEF next to kqmail.
cp build/mailproc/kqmail "$board/kqmail"

# The board's files name drive C:; the archiver wrappers (and kqextract
# behind them, both in build/tools/bin) are found along PATH.
export KQ_DRIVE_C="$board"
export PATH="$root/build/tools/bin:$PATH"

echo "== the sample board, as drive C: = $board"
(cd "$board" && find . -type f ! -name .keep ! -name kqmail | sort | sed 's/^\.\//   /')
echo
echo "== kqmail -U -D (KQMAIL.DEF names C:\\KQ-BBS.CFG and the inbound C:\\MAIL\\IN)"
status=0
(cd "$board" && ./kqmail -U -D </dev/null) || status=$?
echo
echo "== kqmail ended with exit code $status"
echo
echo "== left in the inbound directory:"
ls -A "$board/MAIL/IN" | sed 's/^/   /'
echo
echo "== where the messages went"
shopt -s nullglob
for f in "$board"/MSGS/SEC*; do
  echo
  build/tools/secdump "$f" || echo "   (secdump found damage: exit code $?)"
done
[ $keep -eq 0 ] || echo "== the board copy stays in $board"
exit "$status"
