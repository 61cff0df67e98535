#!/usr/bin/env bash
# Runs fuzz targets of a build folder (fuzz/CMakeLists.txt): each first
# replays its kept crashes (tests/fuzz/regressions/<target>/, every file
# must now pass), then fuzzes for the given seconds from its seeds (the
# stored-files corpus for the three files, tests/fuzz/seeds/<target>/ for
# the rest) and the corpus it grew in earlier runs (<build>/corpus/<target>/).
# A crash is left in <build>/crashes/<target>/ and fails the run: once its
# fault is fixed, keep it as a regression seed.
#
#   fuzz/run.sh <build folder> <seconds> [target...]     (all targets without one)
set -euo pipefail

build=$(realpath "${1:?usage: run.sh <build folder> <seconds> [target...]}")
seconds=${2:?usage: run.sh <build folder> <seconds> [target...]}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# == 0)); then
  mapfile -t targets < <(find "$build" -maxdepth 1 -name '*_fuzz' -type f -executable -printf '%f\n' | sed 's/_fuzz$//' | sort)
else
  targets=("$@")
fi

seeds_of() {
  case $1 in
    manifest | recovery) ls -d "$root"/tests/stored_files/*/manifest ;;
    preferences) ls -d "$root"/tests/stored_files/*/preferences ;;
    upload_queue) ls -d "$root"/tests/stored_files/*/upload-queue ;;
  esac
  if [[ -d $root/tests/fuzz/seeds/$1 ]]; then echo "$root/tests/fuzz/seeds/$1"; fi
}

# Readers take at most these many bytes in the program; the fuzzer's inputs
# may grow to them.
max_len_of() {
  case $1 in
    wav | wav_repair) echo 16384 ;;
    callback_head | playback_head) echo 8192 ;;
    *) echo 65536 ;;
  esac
}

# Reports name the reader's lines.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

for target in "${targets[@]}"; do
  binary="$build/${target}_fuzz"
  regressions="$root/tests/fuzz/regressions/$target"
  if [[ -d $regressions ]] && compgen -G "$regressions/*" >/dev/null; then
    echo "== $target: replaying $(find "$regressions" -type f | wc -l) kept crash(es)"
    mkdir -p "$build/crashes/$target"
    if ! "$binary" -runs=1 "$regressions"/* >"$build/crashes/$target/replay.log" 2>&1; then
      grep -a -E -A 30 '^==[0-9]+==ERROR|^fuzz check failed|^Running:' "$build/crashes/$target/replay.log" |
        tail -n 40 >&2 || true
      echo "== $target: a kept crash fails again" >&2
      exit 1
    fi
  fi
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  mapfile -t seeds < <(seeds_of "$target")
  echo "== $target: fuzzing for ${seconds}s"
  # -timeout: an input that takes ten seconds is a hang; -rss_limit_mb: a
  # reader that grows to two gigabytes is a fault.
  set +e
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$crashes/last-run.log" 2>&1
  status=$?
  set -e
  grep -a -E '^(stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|SUMMARY|fuzz check failed)' \
    "$crashes/last-run.log" || true
  if ((status != 0)); then
    grep -a -E -A 30 '^==[0-9]+==ERROR|^fuzz check failed' "$crashes/last-run.log" | head -n 40 >&2 || true
    echo "== $target: the fuzzer found a fault; its input is in $crashes/" >&2
    exit 1
  fi
done
