#!/usr/bin/env bash
# Regenerates the embedded icon table and the application icon PNG.
#   tools/icons/regenerate.sh [contact-sheet.png]
# Needs the Debian package bootstrap-icons (the table was made from
# 1.10.3+dfsg-1); another version may change the output.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
svgdir=/usr/share/bootstrap-icons/svg
if [ ! -d "$svgdir" ]; then
  echo "Install the icon source first: apt-get install bootstrap-icons" >&2
  exit 1
fi
have=$(dpkg-query -W -f='${Version}' bootstrap-icons 2>/dev/null || true)
if [ "$have" != "1.10.3+dfsg-1" ]; then
  echo "warning: bootstrap-icons $have differs from 1.10.3+dfsg-1; the table may change" >&2
fi
build=${ICONENC_BUILD_DIR:-$root/build-iconenc}
cmake -S tools/icons -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
"$build/mox_iconenc" encode tools/icons/mapping.txt "$svgdir" resources/images/IconPolygons.bin
"$build/mox_iconenc" render resources/linux_icon/AppIcon.svg resources/linux_icon/AppIcon.png 512
if [ $# -ge 1 ]; then
  "$build/mox_iconenc" sheet resources/images/IconPolygons.bin "$1"
fi
