#!/bin/sh
# Fails when a source file includes a header of a layer above its own (the
# build already refuses such links; this catches header-only uses), or when a
# file outside shell/ includes a Qt Widgets header.
# Usage: layers_test.sh SOURCE_DIR
set -u
top="${1:-.}"
status=0

allowed() {  # folder -> the folders it may include from
  case "$1" in
    text) echo "text" ;;
    presence) echo "presence" ;;
    link) echo "text link" ;;
    core) echo "text link core" ;;
    i18n) echo "text link core i18n" ;;
    reader) echo "text link core i18n reader" ;;
    radio) echo "text link core i18n reader radio" ;;
    app) echo "text presence link core i18n reader radio app" ;;
    bridge) echo "text presence link core i18n reader radio app bridge" ;;
    shell) echo "text presence link core i18n reader radio app bridge shell" ;;
    site) echo "text presence link core i18n reader radio app bridge site" ;;
    cli) echo "text presence link core i18n reader radio app bridge site cli" ;;
    sim) echo "text link sim" ;;
  esac
}

for layer in text presence link core i18n reader radio app bridge site shell cli sim; do
  [ -d "$top/$layer" ] || continue
  ok=$(allowed "$layer")
  for f in $(find "$top/$layer" -name '*.h' -o -name '*.cpp'); do
    for inc in $(sed -n 's/^#include "\([a-z0-9_]*\)\/.*/\1/p' "$f" | sort -u); do
      case " $ok " in
        *" $inc "*) ;;
        *) echo "layering: ${f#$top/} includes from $inc/, a layer it may not use"; status=1 ;;
      esac
    done
    if [ "$layer" != shell ] && grep -Eq '^#include <Q(Widget|Application|MainWindow|PushButton|Dialog|TableView|MessageBox|Label|Menu)' "$f"; then
      echo "layering: ${f#$top/} includes a Qt Widgets header outside shell/"; status=1
    fi
  done
done
[ $status -eq 0 ] && echo "layers: every include stays within its layer or below"
exit $status
