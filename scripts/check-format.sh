#!/usr/bin/env bash
# Checks that every C++ source and header of the checkout is laid out as
# .clang-format says, with the clang-format Debian 12 ships (version 14):
# another version lays out a few constructs differently, so the version is
# pinned rather than taken from PATH.
#
#   scripts/check-format.sh           check, listing the files that differ
#   scripts/check-format.sh --fix     rewrite them in place
set -euo pipefail

format=${CLANG_FORMAT:-clang-format-14}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git -C "$root" ls-files -- '*.cpp' '*.hpp' '*.h')
cd "$root"
if [[ ${1:-} == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" -i
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" --dry-run -Werror
