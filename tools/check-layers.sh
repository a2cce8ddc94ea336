#!/usr/bin/env bash
# Checks the layering of src/: every quoted include names a header of the
# file's own layer or of a layer its library links, widget-free layers include
# no QtGui/QtWidgets headers, and the link lines use no archive group.
# Usage: tools/check-layers.sh <src dir> <layer table> [build dir]
# The layer table (written by the configure step) has one line per layer:
# <folder> <1 if widget-free> <folders (or single headers) it may include from...>
set -euo pipefail
src=$1
table=$2
build=${3:-}

declare -A allowed free
while read -r folder isfree rest; do
  [ -n "$folder" ] || continue
  allowed[$folder]=" $rest "
  free[$folder]=$isfree
done <"$table"

status=0
widget_re='^<(QtGui|QtWidgets|QtMultimedia|QtSvg)/|^<Q(Image|Pixmap|Color|Icon|Painter|Widget|Font|GuiApplication|Application|MessageBox|Palette)>'
declare -A reported
# One pass over every include line of every source: "file:line:#include x".
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  rel=${file#"$src"/}
  folder=${rel%/*}
  if [ -z "${allowed[$folder]+x}" ]; then
    if [ -z "${reported[$folder]+x}" ]; then
      echo "src/$folder is no layer's folder"
      reported[$folder]=1
      status=1
    fi
    continue
  fi
  inc=${text//[[:space:]]/}
  inc=${inc#\#include}
  case "$inc" in
    \"*/*\")
      inc=${inc#\"}
      inc=${inc%\"}
      case "${allowed[$folder]}" in
        *" ${inc%/*} "* | *" ${inc} "*) ;;
        *) echo "$rel:$line: includes \"$inc\", from a layer its library does not link"; status=1 ;;
      esac
      ;;
    \<*)
      if [ "${free[$folder]}" = 1 ] && [[ "$inc" =~ $widget_re ]]; then
        echo "$rel:$line: widget-free layer includes $inc"
        status=1
      fi
      ;;
  esac
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z \
  | xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include')

if [ -n "$build" ] && grep -q -- '--start-group' "$build/build.ninja" 2>/dev/null; then
  echo "the link lines use an archive group (--start-group)"
  status=1
fi
[ $status -eq 0 ] && echo "layering ok"
exit $status
