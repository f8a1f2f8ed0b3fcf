#!/bin/sh
# Runs a test program on a private session bus with a temporary home.
#   with_secret_service.sh keyring <program> [args]  a gnome-keyring Secret Service, unlocked
#   with_secret_service.sh none <program> [args]     a bus that can activate no service at all
# Its exit status is the program's.
set -eu
mode=$1
shift
# The bus's home: ORVANE_SECRET_SERVICE_HOME when the caller keeps one (a fixture that runs this
# script as a child and removes its own folder), else a temporary one removed on the way out.
if [ -n "${ORVANE_SECRET_SERVICE_HOME:-}" ]; then
  home=$ORVANE_SECRET_SERVICE_HOME
  mkdir -p "$home"
else
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
fi
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" ORVANE_TEST_SECRET_BUS="$mode"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
case "$mode" in
  keyring)
    dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --login)"
      export GNOME_KEYRING_CONTROL
      gnome-keyring-daemon --start --components=secrets >/dev/null
      exec "$@"' sh "$@"
    ;;
  none)
    dbus-run-session --config-file="$(dirname "$0")/../testing/bare_session_bus.conf" -- "$@"
    ;;
  *)
    echo "usage: $0 keyring|none program [args]" >&2
    exit 2
    ;;
esac
