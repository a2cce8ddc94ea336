#!/usr/bin/env bash
# Checks that moc saw every slot each test file declares. moc does not know
# raw string literals: one it misreads can end a test class early, and the
# test functions after it then never run, silently.
# Usage: tools/check-test-slots.sh <tests dir> <build dir>
# Test files whose moc output is not in the build dir (not built) are skipped.
set -euo pipefail
tests=$1
build=$2

declare -A mocs
while IFS= read -r moc; do
  name=${moc##*/}
  mocs[${name%.moc}]=$moc
done < <(find "$build" -path '*_autogen/include/tst_*.moc')

status=0
checked=0
while IFS= read -r src; do
  name=${src##*/}
  name=${name%.cpp}
  moc=${mocs[$name]:-}
  [ -n "$moc" ] || continue
  checked=$((checked + 1))
  # The slots of the file's test classes (member functions, four spaces in,
  # under a "slots:" label up to the next label or the end of the class),
  # then every word of the moc output.
  awk -v src="$src" '
    FNR == NR && /^[[:space:]]*(private|public|protected)[[:space:]]+(slots|Q_SLOTS)[[:space:]]*:/ { on = 1; next }
    FNR == NR && (/^[[:space:]]*(private|public|protected|signals|Q_SIGNALS)[[:space:]]*:/ || /^};/) { on = 0 }
    FNR == NR {
      if (on && match($0, /^    void [A-Za-z_][A-Za-z0-9_]*\(/))
        slots[substr($0, 10, RLENGTH - 10)] = 1
      next
    }
    { n = split($0, words, /[^A-Za-z0-9_]+/); for (i = 1; i <= n; ++i) seen[words[i]] = 1 }
    END {
      bad = 0
      for (s in slots)
        if (!(s in seen)) { print src ": moc did not see the slot " s; bad = 1 }
      exit bad
    }
  ' "$src" "$moc" || status=1
done < <(find "$tests" -name 'tst_*.cpp' -not -path '*/fuzz/*')

if [ "$checked" -eq 0 ]; then
  echo "No test's moc output found under $build"
  exit 1
fi
echo "$checked test files checked"
exit $status
