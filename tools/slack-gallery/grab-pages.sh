#!/bin/bash
# Grabs every page of the Slack gallery in the four themes, under Xvfb when
# it is installed (offscreen otherwise):
#
#   tools/slack-gallery/grab-pages.sh [build dir] [output dir]
#
# Writes <output dir>/<page>-<theme>.png.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$SRC/build-test}" && pwd)
OUT=${2:-$PWD/slack-gallery-screens}
GALLERY=$BUILD/moxtrel-slack-gallery
# One page per line, so pages added side by side merge cleanly.
DEFAULT_PAGES="
chooser
signin
import
cleanup
debug
text
presence
images
msglog
msglog-narrow
input
msgmenu
editshare
threads
allthreads
allthreadsfetching
emojipicker
switcher
sidebar
bookmarks
renderers
selpick
appdialog
rxnattach
chantab
chanthread
slackaccounts
upload
msgview
members
pickuser
msgpiths
chantopic
datepicker
urlconfirm
chansbrowser
chanprops
files
filesdelete
msgsearch
mentions
pins
"
PAGES=${PAGES:-$DEFAULT_PAGES}
THEMES=(carbon polar stealth sakura)

[ -x "$GALLERY" ] || { echo "no moxtrel-slack-gallery in $BUILD" >&2; exit 1; }
mkdir -p "$OUT"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

run() {
    if command -v xvfb-run >/dev/null; then
        QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$@"
    fi
}

for page in $PAGES; do
    for i in "${!THEMES[@]}"; do
        file="$OUT/$page-${THEMES[$i]}.png"
        run "$GALLERY" --theme "$i" --page "$page" --grab "$file"
        [ -s "$file" ] || { echo "no picture of $page in ${THEMES[$i]}" >&2; exit 1; }
    done
done
echo "Pages in $OUT"
