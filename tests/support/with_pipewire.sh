#!/bin/sh
# Runs a test program against a PipeWire server of its own, never the
# user's: with_pipewire.sh PLUGIN_DIR PROGRAM [ARGS...]
#   PLUGIN_DIR holds pipewire-alsa unpacked (scripts/install-deps.sh puts it
#   in build-deps/pipewire-alsa; the package conflicts with pulseaudio, so it
#   is never installed). A private runtime folder and session bus hold
#   pipewire and wireplumber; a pw-cat playback stream registered as an
#   Audio/Source node is the only microphone, and so the default source. It
#   plays mono 48 kHz signed 16-bit samples counting 1, 2, ... 16000 and
#   round again, so a recording of it shows every lost or foreign sample.
# The program's ALSA configuration is the stock one with the plugin loaded
# by path (ALSA_CONFIG_PATH); it learns the server's process id from
# LUMIVARE_TEST_PIPEWIRE_PID and may kill it.
set -eu

plugin=$(cd "$1" && pwd)
shift
if [ ! -f "$plugin/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" ]; then
  echo "with_pipewire.sh: no pipewire-alsa in $plugin; run scripts/install-deps.sh" >&2
  exit 2
fi

scratch_name=pipewire
. "$(dirname "$0")/scratch_home.sh"
# WirePlumber keeps its state there.
mkdir -p "$scratch/state"
export XDG_STATE_HOME="$scratch/state"
unset PIPEWIRE_REMOTE PULSE_SERVER DISPLAY WAYLAND_DISPLAY || true

alsa_lib="$plugin/usr/lib/x86_64-linux-gnu/alsa-lib"
alsa_conf="$plugin/usr/share/alsa/alsa.conf.d"
cat >"$scratch/plugin.conf" <<CONF
pcm_type.pipewire { lib "$alsa_lib/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$alsa_lib/libasound_module_ctl_pipewire.so" }
CONF
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$scratch/plugin.conf:$alsa_conf/50-pipewire.conf:$alsa_conf/99-pipewire-default.conf"

exec dbus-run-session -- sh -c '
  set -eu
  log="$LUMIVARE_TEST_SCRATCH"
  pipewire >"$log/pipewire.log" 2>&1 &
  server=$!
  children="$server"
  finish() {
    for child in $children; do kill "$child" 2>/dev/null || true; done
    wait 2>/dev/null || true
  }
  trap finish EXIT
  tries=0
  until [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 500 ] || { echo "with_pipewire.sh: pipewire did not start" >&2; cat "$log/pipewire.log" >&2; exit 2; }
    sleep 0.02
  done
  wireplumber >"$log/wireplumber.log" 2>&1 &
  children="$children $!"
  /usr/bin/python3 -c "
import struct, sys
block = b\"\".join(struct.pack(\"<h\", 1 + n % 16000) for n in range(16000))
out = sys.stdout.buffer
try:
    while True:
        out.write(block)
except BrokenPipeError:
    pass
" | pw-cat --playback --rate 48000 --channels 1 --format s16 \
      --properties "{ media.class = Audio/Source node.name = lumivare-test-microphone }" - \
      >"$log/pw-cat.log" 2>&1 &
  children="$children $!"
  tries=0
  until pw-metadata 0 default.audio.source 2>/dev/null | grep -q lumivare-test-microphone; do
    tries=$((tries + 1))
    [ "$tries" -le 500 ] || { echo "with_pipewire.sh: no default source" >&2; cat "$log"/*.log >&2; exit 2; }
    sleep 0.02
  done
  status=0
  LUMIVARE_TEST_PIPEWIRE_PID=$server "$@" || status=$?
  exit "$status"
' with-pipewire "$@"
