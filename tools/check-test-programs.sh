#!/usr/bin/env bash
# Checks that every test and benchmark that starts a program of the build
# (MOXTREL_BINARY: the program; make_twemoji_db: the emoji generator) has its
# folder's executable depend on that program, so building the folder alone
# never runs a stale program. Reads the build graph; only Ninja builds are
# checked (others are skipped).
# Usage: tools/check-test-programs.sh <source dir> <build dir>
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
if [ ! -f "$build/build.ninja" ]; then
  echo "not a Ninja build: skipped"
  exit 0
fi

declare -A inputs
status=0
checked=0
for pair in "MOXTREL_BINARY moxtrel" "make_twemoji_db tools/twemoji/make_twemoji_db"; do
  marker=${pair%% *}
  program=${pair#* }
  while IFS= read -r file; do
    rel=${file#"$src"/}
    kind=${rel%%/*}
    folder=${rel#*/}
    folder=${folder%/*}
    [[ $folder == *.cpp ]] && folder=
    prefix=tests
    [ "$kind" = bench ] && prefix=benches
    target=${prefix}_${folder//\//_}
    if [ -z "${inputs[$target]+set}" ]; then
      inputs[$target]=$(ninja -C "$build" -t inputs "$target" 2>/dev/null || true)
    fi
    checked=$((checked + 1))
    if ! grep -qxF "$program" <<<"${inputs[$target]}"; then
      echo "$rel starts $program, but $target does not depend on it"
      status=1
    fi
  done < <(find "$src/tests" "$src/bench" \( -name 'tst_*.cpp' -o -name 'bench_*.cpp' \) \
    -not -name '*_widgetfree.cpp' -not -path '*/fuzz/*' -print0 | xargs -0 grep -l -- "$marker" | sort)
done

if [ "$checked" -eq 0 ]; then
  echo "no test starts a program: the check found nothing to check" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "$checked program dependencies of tests checked"
exit $status
