#!/usr/bin/env bash
# Checks that the switches that follow the tests follow them on every
# configure of the same build folder, that a value the user set stays, and
# how ccache is launched. Configures tests/cmake/options (the option and
# ccache modules without compilers) in a folder of its own, a fraction of a
# second each time.
# Usage: tools/check-build-options.sh <source dir>
set -euo pipefail
src=$(cd "$1" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0

# probe "<NAME=VALUE ...>" <cmake arguments...>: configures, then compares.
probe() {
  local want=$1
  shift
  local out got w
  if ! out=$(cmake -S "$src/tests/cmake/options" -B "$dir" "$@" 2>&1); then
    echo "cmake $* failed:"
    echo "$out"
    status=1
    return
  fi
  got=$(sed -n 's/^-- probe //p' <<<"$out")
  for w in $want; do
    if ! grep -qxF -- "$w" <<<"$got"; then
      echo "after cmake $*: expected $w, got:" $got
      status=1
    fi
  done
}

probe "MOXTREL_TESTS=OFF MOXTREL_BENCH=OFF MOXTREL_WERROR=OFF MOXTREL_REQUIRE_EMOJI=OFF" \
  -DCMAKE_BUILD_TYPE=Debug -DMOXTREL_TESTS=OFF
probe "MOXTREL_TESTS=ON MOXTREL_BENCH=ON MOXTREL_WERROR=ON MOXTREL_REQUIRE_EMOJI=ON" -DMOXTREL_TESTS=ON
probe "MOXTREL_BENCH=ON MOXTREL_WERROR=OFF MOXTREL_REQUIRE_EMOJI=ON" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# What the user sets stays through a switch of the tests, both ways.
probe "MOXTREL_BENCH=OFF MOXTREL_WERROR=ON MOXTREL_REQUIRE_EMOJI=OFF" \
  -DCMAKE_BUILD_TYPE=Debug -DMOXTREL_BENCH=OFF -DMOXTREL_WERROR=ON -DMOXTREL_TESTS=OFF
probe "MOXTREL_BENCH=OFF MOXTREL_WERROR=ON MOXTREL_REQUIRE_EMOJI=ON" -DMOXTREL_TESTS=ON
# AUTO follows again.
probe "MOXTREL_BENCH=ON MOXTREL_WERROR=OFF" -DMOXTREL_BENCH=AUTO -DMOXTREL_WERROR=auto -DCMAKE_BUILD_TYPE=Release

# ccache always gets the sloppiness the precompiled headers need; only the
# sharing between clones sets the base directory (and not for sanitized
# objects, which keep their absolute paths).
rm -rf "$dir" && mkdir "$dir"
probe "CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_BASEDIR=unset" -DCMAKE_BUILD_TYPE=Debug -DMOX_CCACHE=/ccache
probe "CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_BASEDIR=set" -DMOXTREL_CCACHE_SHARE=ON
probe "CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_BASEDIR=unset" -DMOXTREL_SANITIZE=ON

[ "$status" -eq 0 ] && echo "the switches follow the tests; ccache is set up"
exit $status
