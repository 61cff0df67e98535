#!/usr/bin/env bash
# Compiles the WebSocket client's sources (Beast over OpenSSL) and a unit
# with only the Asio headers the rest of the program uses, side by side at
# -O0 and -O2, one at a time, and prints each compile's seconds and peak
# memory, and the ratios of the slowest client source and of all of them
# together to the Asio unit. Not a test; it reports figures.
#
# Usage: benchmarks/websocket_compile.sh [BUILD_DIR]
#   BUILD_DIR (default build-test) supplies the generated headers' folder.
# For a one-core-pair figure: taskset -c 0,1 benchmarks/websocket_compile.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-test}")
cxx=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Asio-only unit: the run time's headers (coroutines, select, timers,
# channels) and Asio's SSL stream, as a layer that talks TLS would include.
cat >"$work/asio_only.cpp" <<'CPP'
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace {
lumivare::runtime::Task<int> one() { co_return 1; }
}

lumivare::runtime::Task<int> asio_only_probe() {
  auto chosen = co_await lumivare::runtime::select(one(), lumivare::runtime::sleep_for(std::chrono::seconds(1)));
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(co_await boost::asio::this_coro::executor, context);
  co_return static_cast<int>(chosen.index());
}
CPP

flags=(-std=c++23 -DBOOST_ASIO_NO_DEPRECATED -DLUMIVARE_TEST_BUILD=1 -I"$root/src" -I"$build/src/generated" -pthread -c)
measure() {  # label opt file
  local out
  out=$( { /usr/bin/time -f '%e %M' "$cxx" "${flags[@]}" "$2" "$3" -o "$work/unit.o"; } 2>&1 | tail -1)
  printf '%-22s %-4s %8s s %8s MiB\n' "$1" "$2" "${out% *}" "$(( ${out#* } / 1024 ))"
  echo "$out"
}
declare -A seconds memory
for opt in -O0 -O2; do
  client=()
  for file in "$root"/src/capture/live_websocket/*.cpp; do
    result=$(measure "$(basename "$file" .cpp)" "$opt" "$file")
    head -1 <<<"$result"
    client+=("$(tail -1 <<<"$result")")
  done
  result=$(measure asio "$opt" "$work/asio_only.cpp")
  head -1 <<<"$result"
  python3 - "$opt" "$(tail -1 <<<"$result")" "${client[@]}" <<'PY'
import sys
opt, (asio_s, asio_m) = sys.argv[1], map(float, sys.argv[2].split())
client = [tuple(map(float, r.split())) for r in sys.argv[3:]]
slowest = max(client)
total = sum(s for s, _ in client)
print(f"ratio {opt}: slowest client source {slowest[0] / asio_s:.1f}x the time, "
      f"{max(m for _, m in client) / asio_m:.1f}x the memory; all {len(client)} together {total / asio_s:.1f}x the time")
PY
done
