#!/usr/bin/env bash
# Writes the generated files of the sample board under examples/board: its
# KQ-BBS.CFG and the mail bundle in its inbound directory (a packet from the
# hub 100/1, zipped by the real zip). Run after changing the sample in
# tools/sample_board.cpp or tools/mail_load.cpp, then commit the result;
# tools_tests checks that the committed files match.
#   bash tools/make-sample-board.sh [PATH-TO-KQGEN]
set -euo pipefail
cd "$(dirname "$0")/.."
kqgen=${1:-build/tools/kqgen}
board=examples/board
[ -x "$kqgen" ] || cmake --build build --target kqgen
mkdir -p "$board/MAIL/IN" "$board/MAIL/OUT" "$board/MSGS" "$board/FILES/NEWFILES"
"$kqgen" sample-cfg "$board/KQ-BBS.CFG"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kqgen" sample-pkt "$work/20231542.PKT"
# A fixed time stamp and no extra fields, so that the bundle is the same
# whenever it is made.
touch -t 199105202315.42 "$work/20231542.PKT"
rm -f "$board/MAIL/IN/00000004.MO0"
(cd "$work" && TZ=UTC zip -q -X -j "$OLDPWD/$board/MAIL/IN/00000004.MO0" 20231542.PKT)
echo "wrote $board/KQ-BBS.CFG and $board/MAIL/IN/00000004.MO0"
