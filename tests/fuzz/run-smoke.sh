#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one briefly, seeded
# from the committed fixtures. Usage: tests/fuzz/run-smoke.sh [build-dir] [runs] [seconds]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$src/build-fuzz}
runs=${2:-20000}
secs=${3:-20}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXTREL_TESTS=OFF -DMOXTREL_BENCH=OFF -DMOXTREL_FUZZ=ON ${MOXTREL_CCACHE_SHARE:+-DMOXTREL_CCACHE_SHARE=$MOXTREL_CCACHE_SHARE}
fi
cmake --build "$dir" -j "${JOBS:-4}" --target mox_fuzz
seeds() { ls -d "$1"/${2:-*} | paste -sd, -; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
# A crash, a sanitizer report, an input that runs longer than 10 s or more
# than 2 GiB of memory ends the target with a non-zero status, and set -e
# makes that the script's status.
"$dir/tests/fuzz/fuzz_etf" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/discord/client/etf"),$(seeds "$src/tests/fuzz/seeds/etf" "*.etf")" \
  -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_json" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/json")" -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_dismarkup" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/dismarkup")" -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_voice_packet" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/voice")" -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_sk_json" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/json"),$(seeds "$src/tests/slack/session" "*.json")" \
  -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_sk_parts" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/sk_parts")" -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_sk_auth" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/slack/model/har" "*.har"),$(seeds "$src/tests/fuzz/seeds/sk_auth")" \
  -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_sk_worker" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/sk_worker")" -artifact_prefix="$dir/tests/fuzz/"
"$dir/tests/fuzz/fuzz_sk_markup" -runs="$runs" -max_total_time="$secs" -timeout=10 \
  -seed_inputs="$(seeds "$src/tests/fuzz/seeds/skmarkup")" -artifact_prefix="$dir/tests/fuzz/"
