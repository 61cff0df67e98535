#!/bin/sh
# Runs a test program against a keyring of its own, never the user's:
#   with_test_keyring.sh private PROGRAM [ARGS...]
#     a private D-Bus session bus with gnome-keyring's Secret Service,
#     its login keyring created and unlocked with a throw-away password;
#   with_test_keyring.sh locked PROGRAM [ARGS...]
#     the same private keyring, for suites that lock its collection: the
#     display is kept, so that under xvfb-run the daemon's unlock prompt
#     (gcr-prompter) appears there and can be answered; without one the
#     prompt cannot be shown;
#   with_test_keyring.sh none PROGRAM [ARGS...]
#     no session bus at all (its address leads nowhere).
# Either way HOME and the XDG folders are fresh and removed afterwards; the
# program learns the mode from LUMIVARE_TEST_KEYRING and the folder from
# LUMIVARE_TEST_SCRATCH.
set -eu

mode=$1
shift

scratch_name=keyring
. "$(dirname "$0")/scratch_home.sh"
export LUMIVARE_TEST_KEYRING="$mode"
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL || true
[ "$mode" = locked ] || unset DISPLAY || true

status=0
case "$mode" in
  private | locked)
    dbus-run-session -- sh -c '
      printf %s lumivare-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$@"' keyring "$@" || status=$?
    ;;
  none)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/runtime/no-bus" "$@" || status=$?
    ;;
  *)
    echo "with_test_keyring.sh: unknown mode $mode" >&2
    status=2
    ;;
esac
exit "$status"
