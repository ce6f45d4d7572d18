#!/bin/sh
# shard.sh K N PROGRAM: runs the K-th of N shares of a Qt Test program's test
# functions (every N-th, from the K-th, in the order the program lists them),
# so that CTest can run the shares of a long program side by side.
set -eu
k=$1 n=$2 program=$3
names=$("$program" -functions | sed -n 's/()$//p' | awk -v k="$k" -v n="$n" '(NR - k) % n == 0')
[ -n "$names" ] || { echo "shard.sh: share $k of $n of $program holds no test function" >&2; exit 1; }
# shellcheck disable=SC2086
exec "$program" $names
