#!/usr/bin/env bash
# Writes the generated files of the sample board under examples/board: its
# KQ-BBS.CFG, its user file in the old record format USERS.OLD, the mail
# bundle in its inbound directory (a packet from the hub 100/1, zipped by
# the real zip), and the upload UTILS.ARC with its UPLOADS.DSC (the real
# lha and arc). Run after changing the sample in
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
"$kqgen" sample-users "$board/USERS.OLD"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$kqgen" sample-pkt "$work/20231542.PKT"
# A fixed time stamp and no extra fields, so that the bundle is the same
# whenever it is made.
touch -t 199105202315.42 "$work/20231542.PKT"
rm -f "$board/MAIL/IN/00000004.MO0"
(cd "$work" && TZ=UTC zip -q -X -j "$OLDPWD/$board/MAIL/IN/00000004.MO0" 20231542.PKT)
echo "wrote $board/KQ-BBS.CFG, $board/USERS.OLD and $board/MAIL/IN/00000004.MO0"

# The upload directory C:\UPLOADS\: UTILS.ARC, an ARC holding an LZH holding
# a text file, made by the real lha and arc with fixed stamps, and its
# record in C:\UPLOADS.DSC, where the sample KQFILCVT.DEF finds it.
mkdir -p "$work/up" "$board/UPLOADS"
"$kqgen" sample-upload "$work/up/TOOLS.TXT"
touch -t 199105191200.00 "$work/up/TOOLS.TXT"
(cd "$work/up" && TZ=UTC lha aq TOOLS.LZH TOOLS.TXT </dev/null >/dev/null && touch -t 199105191201.00 TOOLS.LZH)
rm -f "$board/UPLOADS/UTILS.ARC"
(cd "$work/up" && TZ=UTC arc a "$OLDPWD/$board/UPLOADS/UTILS.ARC" TOOLS.LZH >/dev/null </dev/null)
arc t "$board/UPLOADS/UTILS.ARC" >/dev/null
touch -t 199105201530.00 "$board/UPLOADS/UTILS.ARC"
"$kqgen" sample-dsc "$board/UPLOADS.DSC" "$board/UPLOADS/UTILS.ARC"
echo "wrote $board/UPLOADS/UTILS.ARC and $board/UPLOADS.DSC"
