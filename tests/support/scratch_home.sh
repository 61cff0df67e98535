# Sourced by the test wrappers (with scratch_name set): a fresh HOME and
# XDG folders in a scratch folder of their own, removed when the wrapper
# ends, so no test touches the files of whoever runs it. The program finds
# the folder in LUMIVARE_TEST_SCRATCH.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumivare-$scratch_name-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/data" "$scratch/config" "$scratch/cache"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export LUMIVARE_TEST_SCRATCH="$scratch"
