#!/bin/sh
# Runs a command with its own session bus and an unlocked throwaway keyring (a real
# Secret Service), so tests of the credential store never touch a user's keyring.
# The keyring daemon is stopped with the command.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/yalo-keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/runtime"
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime"
export XDG_DATA_HOME XDG_RUNTIME_DIR
dbus-run-session -- sh -c '
  head -c 24 /dev/urandom | od -An -tx1 | tr -d " \n" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  # Wait until the store is on the bus (else a call would start a locked one).
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "with-keyring: the keyring did not start" >&2; break; fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"' sh "$@"
