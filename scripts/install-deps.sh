#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only what
# is missing. Needs root (or sudo) when something is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev python3
  zip unzip arc lhasa jlha-utils binkd tmux time bc
  libarchive-dev
  nomarch
  groff-base
  dpkg-dev
  file
  lintian
  socat
  lrzsz
  samba
  samba-common-bin
  iproute2
  less
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# lhasa and jlha-utils both offer "lha" at the same priority, so the order
# of installation decides; only jlha's makes archives (lha a), which the LZH
# bundles need.
if [ -x /usr/bin/jlha ] && [ "$(readlink -f /usr/bin/lha)" != /usr/bin/jlha ]; then
  $sudo update-alternatives --set lha /usr/bin/jlha
fi
