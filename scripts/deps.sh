#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Lumivale needs to build, package (cpack -G DEB), run and test, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libexiv2-dev exiv2 libimage-exiftool-perl
  libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev
  fonts-wine fonts-liberation2 locales tzdata
  dpkg-dev file
)
# qt6-base-private-dev: a window test queues input as the window system does. The save tests:
# extended attributes and ACLs set and read by other tools, the system calls of a save
# recorded, and an exFAT image mounted through FUSE. The validators of the installed desktop
# entry, metainfo and man page.
[[ "${1-}" == "--test" ]] && packages+=(clang libclang-rt-14-dev xvfb xauth python3 qt6-base-private-dev
  attr acl strace exfat-fuse exfatprogs desktop-file-utils appstream groff-base)
# The peer tools the benchmarks measure against, /usr/bin/time, and what makes and checks the
# end-to-end corpus.
[[ "${1-}" == "--bench" ]] && packages+=(gpscorrelate time imagemagick python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests need a locale that writes dates and decimals differently.
if [[ "${1-}" == "--test" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
fi
