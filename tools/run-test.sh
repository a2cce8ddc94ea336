#!/bin/sh
# Runs one test with its own data, config, cache and temporary directories.
d=$(mktemp -d "${TMPDIR:-/tmp}/moxtest.XXXXXX") || exit 1
mkdir -p "$d/data" "$d/config" "$d/cache" "$d/tmp" && chmod 700 "$d/tmp"
XDG_DATA_HOME="$d/data" XDG_CONFIG_HOME="$d/config" XDG_CACHE_HOME="$d/cache" \
  XDG_RUNTIME_DIR="$d/tmp" TMPDIR="$d/tmp" "$@"
rc=$?
rm -rf "$d"
exit $rc
