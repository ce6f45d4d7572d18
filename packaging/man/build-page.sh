#!/bin/sh
# build-page.sh SCDOC SOURCE OUTPUT TITLE: one manual page from its scdoc
# source. scdoc allows no '@' in a page's name, so a source may name itself
# with '_'; the title line gets TITLE, the page's own name. A source scdoc
# cannot read fails the build: scdoc stops at the error, and what it wrote
# up to there would be a page cut short.
set -eu
"$1" < "$2" > "$3.scdoc"
sed "1,/^\\.TH/s/^\\.TH \"[^\"]*\"/.TH \"$4\"/" "$3.scdoc" > "$3.tmp"
rm -f "$3.scdoc"
mv "$3.tmp" "$3"
