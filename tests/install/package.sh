#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What an installation and the Debian package hold, checked as a packager and a desktop would:
#   package.sh BUILD_FOLDER VERSION
# cmake --install puts each file in its place, the desktop entry, the metainfo and the man page
# pass their validators without a single remark; cpack -G DEB gives a package with the same
# files, dependencies found by dpkg-shlibdeps, whose lumivale runs from where it is extracted.
# Both carry the licence's text and the notice of others' material as the source tree has them.
set -euo pipefail
build=$1
version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

files='bin/lumiv
bin/lumivale
share/applications/lumivale.desktop
share/doc/lumivale/LICENSE
share/doc/lumivale/NOTICE
share/icons/hicolor/128x128/apps/lumivale.png
share/icons/hicolor/256x256/apps/lumivale.png
share/icons/hicolor/48x48/apps/lumivale.png
share/man/man1/lumivale.1
share/metainfo/com.tarvek.lumivale.metainfo.xml'

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ "$installed" == "$files" ]] || fail "cmake --install put"$'\n'"$installed"

# The validators print nothing but their verdict when there is nothing to remark.
desktop=$work/prefix/share/applications/lumivale.desktop
remarks=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $remarks"
[[ -z "$remarks" ]] || fail "desktop-file-validate: $remarks"
metainfo=$work/prefix/share/metainfo/com.tarvek.lumivale.metainfo.xml
remarks=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) || fail "appstreamcli: $remarks"
[[ "$(grep -v 'Validation was successful' <<<"$remarks")" == "" ]] || fail "appstreamcli: $remarks"
grep -qx '  <project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "metainfo names another licence"
# The project has no web site of its own: no address that leads nowhere is offered as one.
! grep -q '\.example' "$metainfo" || fail "metainfo offers a placeholder address"
for name in LICENSE NOTICE; do
  cmp -s "$source/$name" "$work/prefix/share/doc/lumivale/$name" || fail "cmake --install put another $name"
done
remarks=$(groff -man -ww -z "$work/prefix/share/man/man1/lumivale.1" 2>&1)
[[ -z "$remarks" ]] || fail "man page: $remarks"

# The entry starts the window, which is installed, under the icon installed in each size, and
# the metainfo launches that entry.
grep -qx 'Exec=lumiv' "$desktop" || fail "the desktop entry does not start lumiv"
grep -qx 'Icon=lumivale' "$desktop" || fail "the desktop entry names another icon"
grep -qx 'Categories=Graphics;Photography;' "$desktop" || fail "the desktop entry's categories"
grep -q '<launchable type="desktop-id">lumivale.desktop</launchable>' "$metainfo" || fail "metainfo launches another entry"
for size in 48 128 256; do
  kind=$(file -b "$work/prefix/share/icons/hicolor/${size}x${size}/apps/lumivale.png")
  [[ "$kind" == "PNG image data, $size x $size,"* ]] || fail "the ${size} pixel icon is $kind"
done

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
packages=("$work"/package/*.deb)
[[ ${#packages[@]} == 1 ]] || fail "cpack made ${packages[*]}"
deb=${packages[0]}
[[ "$(basename "$deb")" == "lumivale_${version}_$(dpkg --print-architecture).deb" ]] || fail "package named $(basename "$deb")"

listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort)
[[ "$listed" == "$files" ]] || fail "the package holds"$'\n'"$listed"
[[ "$(dpkg-deb -f "$deb" Package)" == lumivale ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version"
[[ "$(dpkg-deb -f "$deb" Homepage)" != *.example* ]] || fail "the package offers a placeholder homepage"
# Found by dpkg-shlibdeps from the programs' libraries: none is written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libexiv2-27; do
  [[ ", $depends," == *", $library "[,\(]* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
done
# Every dependency is a package of this system that holds a library.
for package in $(sed 's/([^)]*)//g; s/,/ /g' <<<"$depends"); do
  [[ "$(dpkg-query -L "$package" 2>/dev/null)" == *.so* ]] || fail "$package in Depends holds no library"
done

dpkg-deb -x "$deb" "$work/root"
for name in LICENSE NOTICE; do
  cmp -s "$source/$name" "$work/root/usr/share/doc/lumivale/$name" || fail "the package holds another $name"
done
program=$work/root/usr/bin/lumivale
[[ "$(readelf -d "$program")" != *"$build"* ]] || fail "lumivale looks for libraries in the build folder"
# As from a shell without a display.
shown=$(env -i PATH=/usr/bin:/bin HOME="$work" ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
  ${LSAN_OPTIONS:+LSAN_OPTIONS=$LSAN_OPTIONS} "$program" --version) || fail "lumivale --version failed"
[[ "$shown" == "lumivale $version" ]] || fail "lumivale --version: $shown"
echo "installed and packaged: $(basename "$deb"), Depends: $depends"
