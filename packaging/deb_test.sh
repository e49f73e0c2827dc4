#!/usr/bin/env bash
# The Debian package as a sysop gets it: made by cpack from a build tree
# configured with -DCMAKE_INSTALL_PREFIX=/usr, checked by lintian, installed
# with dpkg, kqmail and secdump run from PATH on a copy of the package's own
# sample board with its own /etc/kq-suite/KQMAIL.DEF, then removed again.
#   bash packaging/deb_test.sh BUILD-DIR
# Installing changes the machine for everyone on it, so it happens under
# CI=true (a fresh machine) or when KQ_DEB_INSTALL=1 asks for it; it needs
# root (or sudo), and under CI=true a machine without fails.
set -euo pipefail
build=$(cd "$1" && pwd)

say() { echo "deb: $*"; }
fail() { echo "!! deb: $*"; exit 1; }

rm -f "$build"/kq-suite_*.deb
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB failed in $build"
deb=$(ls "$build"/kq-suite_*.deb)
say "made $deb"
dpkg-deb -f "$deb" Package Version Depends Recommends | sed 's/^/   /'
# Errors fail; warnings are shown.
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
say "lintian: no errors"
for f in ./usr/bin/kqmail ./usr/bin/secdump ./usr/share/man/man1/kqmail.1.gz \
    ./usr/share/doc/kq-suite/copyright ./etc/kq-suite/KQMAIL.DEF ./etc/kq-suite/KQFILCVT.DEF; do
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx -- "$f" || fail "the package has no $f"
done

if [ "${CI:-}" != true ] && [ "${KQ_DEB_INSTALL:-}" != 1 ]; then
  say "not installed: KQ_DEB_INSTALL=1 (or CI=true) installs, runs and removes it"
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  elif [ "${CI:-}" = true ]; then
    fail "installing the package needs root"
  else
    say "skipped installing: needs root or sudo"
    exit 0
  fi
fi

# dpkg refuses at once while another dpkg or apt holds its lock: wait.
with_dpkg() {
  local out
  for _ in $(seq 1 60); do
    if out=$($sudo "$@" 2>&1); then return 0; fi
    case $out in *lock*) sleep 2 ;; *) echo "$out"; return 1 ;; esac
  done
  echo "$out"
  return 1
}

board=$(mktemp -d "${TMPDIR:-/tmp}/kqdeb.XXXXXX")
installed=0
cleanup() {
  [ $installed -eq 0 ] || with_dpkg dpkg --purge kq-suite >/dev/null || true
  rm -rf "$board"
}
trap cleanup EXIT

with_dpkg dpkg -i "$deb" || fail "dpkg -i failed"
installed=1
say "installed"

# What the package installed, as a sysop's shell finds it: no KQ_DEF_DIR,
# the sample board as drive C:.
sysop() { env -u KQ_DEF_DIR PATH=/usr/bin:/bin KQ_DRIVE_C="$board" "$@"; }
[ "$(sysop sh -c 'command -v kqmail')" = /usr/bin/kqmail ] || fail "kqmail is not /usr/bin/kqmail"
[ -f /etc/kq-suite/KQMAIL.DEF ] || fail "no /etc/kq-suite/KQMAIL.DEF"
cp -R /usr/share/doc/kq-suite/examples/board/. "$board/"
status=0
(cd "$board" && sysop kqmail -U -D </dev/null >"$board.out" 2>"$board.err") || status=$?
cat "$board.out" "$board.err" | sed 's/^/   /'
[ $status -eq 0 ] || fail "kqmail -U -D ended with $status"
grep -q '^kqmail: definitions read from /etc/kq-suite/KQMAIL.DEF$' "$board.err" ||
  fail "kqmail did not name /etc/kq-suite/KQMAIL.DEF as its definitions"
grep -Eq '^Total Messages Processed:  [1-9]' "$board.out" || fail "kqmail tossed no message"
[ ! -e "$board/MAIL/IN/00000004.MO0" ] || fail "the bundle stayed despite -D"
rm -f "$board.out" "$board.err"
shopt -s nullglob
sections=("$board"/MSGS/SEC*)
((${#sections[@]})) || fail "no section was written"
for s in "${sections[@]}"; do
  sysop secdump -h "$s" | sed 's/^/   /' || fail "secdump found damage in $s"
done

with_dpkg dpkg --purge kq-suite || fail "dpkg --purge failed"
installed=0
[ ! -e /usr/bin/kqmail ] && [ ! -e /etc/kq-suite/KQMAIL.DEF ] || fail "files stayed after dpkg --purge"
say "removed; the package works"
