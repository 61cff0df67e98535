#!/usr/bin/env bash
# Runs clang-tidy over the C++ sources of src/ and tests/ that changed since
# a base commit, or over all of them with --all, with the checks of
# .clang-tidy, against a build folder's compile_commands.json. The base is
# $LUMIVARE_TIDY_BASE, else the commit before HEAD. A file clang-tidy cannot
# parse fails the run, and so does any finding: .clang-tidy makes every
# check it runs an error.
#
# clang-tidy 16 is the first that Debian 12 has which reads this code, and
# only with two adjustments: it spells the standard "c++2b", and it reports
# an older __cpp_concepts than libstdc++ 12 asks for before it declares
# std::expected, although it compiles the header. Its dataflow check of
# optional access crashes on generic lambdas here, so it is left out.
#
#   scripts/clang-tidy-changed.sh <build folder> [--all]
set -euo pipefail

build_dir=${1:?usage: clang-tidy-changed.sh <build folder> [--all]}
sweep=${2:-}
tidy=${CLANG_TIDY:-clang-tidy-16}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=${LUMIVARE_TIDY_BASE:-HEAD~1}

if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "clang-tidy-changed: $tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The WebSocket client is left out: clang 16 finds Beast 1.81's TLS
# teardown ambiguous (its friend and its definition), which g++ builds. So
# are the sources under tests/core/compile/, which are meant not to compile.
sources=('src/*.cpp' 'tests/*.cpp' ':!src/capture/live_websocket/*' ':!tests/core/compile/*')
if [[ $sweep == --all ]]; then
  base="(none: every source)"
  mapfile -t files < <(git -C "$root" ls-files -- "${sources[@]}")
else
  if ! git -C "$root" rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "clang-tidy-changed: no base commit $base here; nothing checked"
    exit 0
  fi
  mapfile -t files < <(git -C "$root" diff --name-only --diff-filter=d "$base" -- "${sources[@]}")
fi
if ((${#files[@]} == 0)); then
  echo "clang-tidy-changed: no changed sources since $base"
  exit 0
fi

# In unity batches compile_commands.json has one entry per batch, not per
# source, so clang-tidy would guess a source's flags (and miss GTK's include
# folders, say). A configure of its own, file by file and with the build
# folder's options, gives every source its command; the generated files are
# the build folder's.
build_dir=$(realpath "$build_dir")
db="$build_dir/tidy-commands"
mkdir -p "$db"
mapfile -t options < <(grep -E '^(CMAKE_BUILD_TYPE|LUMIVARE_[A-Z_]+):[A-Z]+=' "$build_dir/CMakeCache.txt" |
  grep -v '^LUMIVARE_UNITY:' | sed -E 's/^([^:]+):[A-Z]+=(.*)$/-D\1=\2/')
cmake -S "$root" -B "$db/configure" -G Ninja "${options[@]}" -DLUMIVARE_UNITY=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$db/configure.log" 2>&1 || {
  cat "$db/configure.log" >&2
  exit 1
}
sed "s|$db/configure|$build_dir|g" "$db/configure/compile_commands.json" >"$db/compile_commands.json"

cd "$root"
if [[ $sweep == --all ]]; then
  echo "clang-tidy-changed: all ${#files[@]} sources"
else
  echo "clang-tidy-changed: ${#files[@]} source(s) changed since $base"
fi
# One source per run, as many runs at once as there are cores: a change that
# touches many files is checked in the time of a few. Any run that fails
# fails the check (xargs then exits non-zero).
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "${LUMIVARE_TIDY_JOBS:-$(nproc)}" \
  "$tidy" -p "$db" --quiet --checks=-bugprone-unchecked-optional-access \
  --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option \
  --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
