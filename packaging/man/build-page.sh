#!/bin/sh
# build-page.sh SCDOC SOURCE OUTPUT TITLE: one manual page from its scdoc
# source. scdoc allows no '@' in a page's name, so a source may name itself
# with '_'; the title line gets TITLE, the page's own name.
set -eu
"$1" < "$2" | sed "1,/^\\.TH/s/^\\.TH \"[^\"]*\"/.TH \"$4\"/" > "$3.tmp"
mv "$3.tmp" "$3"
