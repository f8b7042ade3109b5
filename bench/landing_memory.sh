#!/bin/sh
# Resident memory of the idle landing page by part: heap, other anonymous memory, the
# font files, the window's shared buffer, the executable and each group of libraries
# (file pages each one touched while loading and starting). Runs the program with no
# service behind it; DISPLAY set runs it on that X server, else offscreen.
#   bench/landing_memory.sh [executable] [settle seconds]
set -eu
exe=${1:-build/src/yalo-classroom}
settle=${2:-5}

home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT INT TERM
if [ -n "${DISPLAY:-}" ]; then platform=xcb; else platform=offscreen; fi
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/yalo-no-bus QT_QPA_PLATFORM=$platform \
YALO_CLASSROOM_URL=${YALO_CLASSROOM_URL:-http://127.0.0.1:9} "$exe" >/dev/null 2>&1 &
pid=$!
sleep "$settle"
kill -0 "$pid"
echo "platform $platform  threads $(ls "/proc/$pid/task" | wc -l)"
awk -v exe="$(basename "$exe")" '
/^[0-9a-f]+-[0-9a-f]+ / {
    path = $6; n = split(path, p, "/"); name = p[n]
    if (path == "") part = "anonymous"
    else if (path == "[heap]") part = "heap"
    else if (path ~ /^\[/) part = "other " path
    else if (name ~ /\.(ttf|ttc|otf|otc)$/) part = "fonts"
    else if (name ~ /^memfd:/) part = "window buffer (" name ")"
    else if (name == exe) part = "executable"
    else if (name ~ /^libQt6(WebEngine|Quick|Qml)/) part = "Qt WebEngine / Quick"
    else if (name ~ /^libQt6/) part = "Qt: " name
    else if (name ~ /^lib(gst|nice|soup|orc)/) part = "GStreamer, libnice, libsoup"
    else if (name ~ /^lib(pulse|asound|sndfile)/) part = "sound server client"
    else if (name ~ /^lib(GL|EGL|gbm|drm|LLVM)|_dri\.so/) part = "GL driver"
    else if (name ~ /^lib(crypto|ssl|gnutls|nettle|hogweed|gmp|p11-kit|tasn1|idn2|unistring)/) part = "TLS and crypto"
    else if (name ~ /^lib(curl|nghttp|ssh|rtmp|psl|brotli|zstd|lber|ldap|sasl|krb|gssapi|k5crypto|com_err)/) part = "curl and its protocols"
    else if (name ~ /^lib(X|xcb|xkb)/) part = "X11 and xcb"
    else if (name ~ /^libicu/) part = "ICU"
    else if (name ~ /^lib(glib|gobject|gio|gmodule)/) part = "GLib"
    else if (name ~ /^lib(freetype|harfbuzz|fontconfig|png|jpeg|brotlidec)/) part = "fonts and images libraries"
    else if (name ~ /^libyalo/) part = "native layer (" name ")"
    else if (name ~ /^lib(stdc\+\+|c|m|gcc_s)[.-]/ || name ~ /^ld-linux/) part = "C and C++ runtime"
    else part = "other libraries"
    if (path ~ /\.so/) libs[path] = 1
    next
}
/^Rss:/ { kb[part] += $2; total += $2 }
END {
    for (k in kb) printf "%8.1f MiB  %s\n", kb[k] / 1024, k | "sort -rn"
    close("sort -rn")
    n = 0; for (l in libs) n++
    printf "%8.1f MiB  total resident (%d shared objects mapped)\n", total / 1024, n
}' "/proc/$pid/smaps"
