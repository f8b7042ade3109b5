#!/bin/sh
# Runs a command with its own session bus and an unlocked throwaway keyring (a real
# Secret Service), so tests of the credential store never touch a user's keyring.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/yalo-keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/runtime"
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime"
export XDG_DATA_HOME XDG_RUNTIME_DIR
dbus-run-session -- sh -c '
  head -c 24 /dev/urandom | od -An -tx1 | tr -d " \n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
