#!/usr/bin/env bash
# Checks that every C++ file under src, tests, bench and tools is as
# clang-format leaves it under .clang-format, with the version the style was
# tuned on (Debian 12's clang-format 14: other versions format differently).
# Usage: tools/check-format.sh [--fix] [source dir]
set -euo pipefail
fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

tool=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q 'version 14\.'; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "error: clang-format 14 not found (Debian 12 package clang-format)" >&2
  exit 1
fi

mapfile -d '' files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ ${#files[@]} -eq 0 ]; then
  echo "error: no C++ files under $root" >&2
  exit 1
fi
if [ $fix -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" -i --style=file
  exit 0
fi
# --dry-run names each place that would change.
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" --dry-run --Werror --style=file; then
  echo "Some files are not formatted: tools/check-format.sh --fix formats them." >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
