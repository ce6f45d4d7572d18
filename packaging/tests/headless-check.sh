#!/bin/sh
# headless-check.sh PROGRAM: PROGRAM loads nothing of a screen or of sound,
# neither directly nor through another library (ldd: the whole tree).
set -eu
bad=$(ldd "$1" | awk '{print $1}' |
      grep -E '^lib(Qt6(Gui|Widgets|OpenGL|XcbQpa)|X11|xcb|xkbcommon|GL|EGL|GLX|OpenGL|asound|pulse|wayland)[.-]' || true)
if [ -n "$bad" ]; then
  echo "$(basename "$1"): not headless: loads $(echo "$bad" | tr '\n' ' ')" >&2
  exit 1
fi
echo "$(basename "$1"): headless (no screen or sound library among $(ldd "$1" | wc -l) loaded)"
