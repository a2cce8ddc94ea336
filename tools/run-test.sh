#!/bin/sh
# Runs one test with its own data, config, cache and temporary directories.
# MOXTREL_TEST_WRAPPER (set by a folder's tests.cmake) names a command to run
# the test under, e.g. one that provides a private session bus.
d=$(mktemp -d "${TMPDIR:-/tmp}/moxtest.XXXXXX") || exit 1
mkdir -p "$d/data" "$d/config" "$d/cache" "$d/tmp" && chmod 700 "$d/tmp"
MOXTREL_TEST_DIR="$d" XDG_DATA_HOME="$d/data" XDG_CONFIG_HOME="$d/config" XDG_CACHE_HOME="$d/cache" \
  XDG_RUNTIME_DIR="$d/tmp" TMPDIR="$d/tmp" ${MOXTREL_TEST_WRAPPER:+"$MOXTREL_TEST_WRAPPER"} "$@"
rc=$?
rm -rf "$d"
exit $rc
