#!/bin/sh
# Renders the main window and its three companions in English, Simplified and
# Traditional Chinese to PNG files on the offscreen platform, for a look at
# them without a screen:
#   <build>/render/frmModule-en.png, frmModule-gb.png, frmModule-big5.png
#   <build>/render/tagList-*.png, traffic-*.png, portList-*.png (same suffixes)
#   <build>/render/GroupBox1.png (the group that lies beyond the window's edge)
#
#   scripts/render-window.sh [build-dir]      (default: build)
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target shell_render_window >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" \
  "$dir/bin/shell_render_window" -silent >/dev/null
ls -1 "$(cd "$dir" && pwd)"/render/*.png
