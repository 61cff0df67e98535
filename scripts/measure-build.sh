#!/usr/bin/env bash
# Times a clean `make test` phase by phase: install, configure, web build,
# C++ compile, link, each CTest label and the ThreadSanitizer pass, with the
# peak memory of the largest compile jobs.
#
# Usage: scripts/measure-build.sh [OUT_DIR]
#   JOBS=N     jobs for make test (default: the Makefile's)
#   KEEP=1     reuse OUT_DIR's build trees instead of starting clean
# For a two-core figure: taskset -c 0,1 scripts/measure-build.sh
# For a clean clone without a warm cache: CCACHE_DISABLE=1 scripts/measure-build.sh
#
# The steps are the Makefile's own (`make -n test`), run one by one, so the
# figures follow whatever `make test` does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-measure}")
cd "$root"
if [[ -z "${KEEP:-}" ]]; then rm -rf "$out"; fi
mkdir -p "$out"
test_dir="$out/test"
tsan_dir="$out/tsan"
fuzz_dir="$out/fuzz"
make_vars=(TEST_BUILD_DIR="$test_dir" TSAN_BUILD_DIR="$tsan_dir" FUZZ_BUILD_DIR="$fuzz_dir")
if [[ -n "${JOBS:-}" ]]; then make_vars+=(JOBS="$JOBS"); fi
# A recipe line continued with a backslash is one step.
mapfile -t steps < <(make -n --no-print-directory test "${make_vars[@]}" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' | grep -v '^make ')

# Peak resident memory of every compiler and linker process whose working
# folder is inside OUT_DIR (other builds on the machine are not counted).
sampler_log="$out/jobs-memory.tsv"
python3 - "$out" "$sampler_log" <<'PY' &
import os, signal, sys, time
out, log = sys.argv[1], sys.argv[2]
names = {"cc1plus", "cc1", "ld", "ld.gold", "ld.bfd", "collect2", "mold", "lto1"}
peak = {}
def write():
    with open(log, "w") as f:
        for (pid, name), (kb, target) in peak.items():
            f.write(f"{kb}\t{name}\t{target}\n")
def stop(*_):
    write(); sys.exit(0)
signal.signal(signal.SIGTERM, stop)
last = time.time()
while True:
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            if name not in names or not os.readlink(f"/proc/{pid}/cwd").startswith(out):
                continue
            with open(f"/proc/{pid}/status") as f:
                kb = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
            key = (pid, name)
            if key not in peak:
                # The target named by the parent driver's -o, else our own.
                args = []
                for p in (os.popen(f"ps -o ppid= -p {pid}").read().strip(), pid):
                    try:
                        with open(f"/proc/{p}/cmdline") as f:
                            a = f.read().split("\0")
                        if "-o" in a:
                            args = a; break
                    except OSError:
                        pass
                target = args[args.index("-o") + 1] if "-o" in args else "?"
                peak[key] = (kb, target)
            else:
                peak[key] = (max(kb, peak[key][0]), peak[key][1])
        except (OSError, StopIteration, ValueError):
            pass
    if time.time() - last > 5:
        write(); last = time.time()
    time.sleep(0.1)
PY
sampler=$!
trap 'kill $sampler 2>/dev/null || true' EXIT

report="$out/report.txt"
: >"$report"
row() { printf '%-44s %9s %9s %s\n' "$@" | tee -a "$report"; }
secs() { awk -v s="$1" 'BEGIN { printf "%d:%04.1f", s / 60, s - int(s / 60) * 60 }'; }
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)  cpus: $(nproc)  ccache: ${CCACHE_DISABLE:+disabled}" | tee -a "$report"
row "phase" "wall" "cpu" "(cpu = user+sys of every process; m:ss)"

total_start=$(date +%s.%N)
total_cpu=0
n=0
for step in "${steps[@]}"; do
  n=$((n + 1))
  log="$out/step-$n.log"
  # A failed test run is reported and the run goes on, so that every phase
  # is still timed; a failed build or configure ends it.
  failed=""
  /usr/bin/time -f '%e %U %S' -o "$out/step-$n.time" bash -c "$step" >"$log" 2>&1 || {
    failed=1
    echo "step failed: $step (see $log)" | tee -a "$report" >&2
    grep -E 'Failed|FAILED|Error' "$log" | tail -10 >&2 || true
    [[ "$step" == ctest* ]] || exit 1
  }
  read -r wall user sys < <(grep -E '^[0-9.]+ [0-9.]+ [0-9.]+$' "$out/step-$n.time")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
  dir=$test_dir; pass="test build"
  if [[ "$step" == *"$tsan_dir"* ]]; then dir=$tsan_dir; pass="TSan pass"; fi
  if [[ "$step" == *"$fuzz_dir"* ]]; then dir=$fuzz_dir; pass="fuzz pass"; fi
  case "$step" in
    *install-deps*) row "install" "$(secs "$wall")" "$(secs "$cpu")" ;;
    *clang-tidy-changed*) row "clang-tidy (changed sources)" "$(secs "$wall")" "$(secs "$cpu")" ;;
    cmake\ -S*) row "configure ($pass)" "$(secs "$wall")" "$(secs "$cpu")" ;;
    cmake\ --build*)
      row "build ($pass)" "$(secs "$wall")" "$(secs "$cpu")"
      # Split the build by the kind of job, from Ninja's log (start and end
      # of every job in ms); "jobs" is the summed job time.
      awk -F'\t' -v pass="$pass" '
        /^#/ { next }
        { t = $4; d = ($2 - $1) / 1000
          if (t ~ /web-export\.stamp$/ || t ~ /embedded_assets\.cpp$/ || t ~ /translations\.json$/) k = "web build"
          else if (t ~ /\.o$/) k = "C++ compile"
          else if (t ~ /\.a$/) k = "archive"
          else k = "link"
          sum[k] += d; cnt[k]++
          if (!(k in lo) || $1 < lo[k]) lo[k] = $1
          if ($2 > hi[k]) hi[k] = $2 }
        END { for (k in sum) printf "  %-42s %9s %9s %d jobs, %.1f s summed\n", k " (" pass ")", "", "", cnt[k], sum[k] }
      ' "$dir/.ninja_log" | sort | tee -a "$report"
      ;;
    ctest*)
      row "ctest ($pass)" "$(secs "$wall")" "$(secs "$cpu")"
      # Summed test time per label (tests run side by side, so the sums
      # add up to more than the wall time).
      ctest --test-dir "$dir" --show-only=json-v1 >"$out/tests-$n.json"
      python3 - "$out/tests-$n.json" "$log" "$pass" <<'PY' | tee -a "$report"
import json, re, sys
tests = json.load(open(sys.argv[1]))["tests"]
labels = {}
for t in tests:
    for p in t.get("properties", []):
        if p["name"] == "LABELS":
            labels[t["name"]] = p["value"]
sums, counts = {}, {}
for line in open(sys.argv[2], errors="replace"):
    m = re.search(r"Test\s+#\d+: (\S+) \.+.*?([\d.]+) sec", line)
    if m:
        for label in labels.get(m.group(1), ["(none)"]):
            sums[label] = sums.get(label, 0) + float(m.group(2))
            counts[label] = counts.get(label, 0) + 1
for label in sorted(sums):
    print(f"  {'label ' + label + ' (' + sys.argv[3] + ')':<42} {'':>9} {'':>9} {counts[label]} tests, {sums[label]:.1f} s summed")
PY
      ;;
    *) row "${step:0:44}" "$(secs "$wall")" "$(secs "$cpu")" ;;
  esac
done
total=$(awk -v a="$total_start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
row "total" "$(secs "$total")" "$(secs "$total_cpu")"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$report"

kill $sampler 2>/dev/null || true
wait $sampler 2>/dev/null || true
echo "largest compile and link jobs (peak resident memory):" | tee -a "$report"
sort -rn "$sampler_log" | head -8 | awk -F'\t' '{ printf "  %7.0f MB  %-8s %s\n", $1 / 1024, $2, $3 }' | tee -a "$report"
