#!/bin/sh
# Runs a command with a throwaway HOME (nothing reads or writes the user's settings or
# caches) and on an X display: the current one, or a private Xvfb when there is none.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/trosil-isolated.XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
else
    "$@"
fi
