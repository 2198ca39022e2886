#!/bin/sh
# Times vocarine-listen on one long take: every program named (say the one built
# before a change and the one after) grades the same take under /usr/bin/time -v,
# one after the other, and the lines they print are compared.
#   bench/listen_long_take.sh [-m MINUTES] [-s exact|unfinished|streamed] MAKE_LONG_TAKE PROGRAM...
# MAKE_LONG_TAKE is build/bench/make_long_take; the take is cell 1 of
# majortonic.txt sung in G again and again, 48 kHz 16-bit mono (120 minutes: 691 MB).
set -eu
minutes=120
stated=exact
while getopts m:s: option; do
    case $option in
        m) minutes=$OPTARG ;;
        s) stated=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    echo "usage: $0 [-m MINUTES] [-s exact|unfinished|streamed] MAKE_LONG_TAKE PROGRAM..." >&2
    exit 2
fi
make_take=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_take" --minutes "$minutes" --stated "$stated" "$work/take.wav"
echo "take: $minutes minutes, data size stated $stated, $(stat -c %s "$work/take.wav") bytes"
# Read once so that every program finds it in the page cache alike.
cat "$work/take.wav" > /dev/null
n=0
for program in "$@"; do
    n=$((n + 1))
    status=0
    /usr/bin/time -v "$program" "$work/take.wav" "$here/data/cells/majortonic.txt" 1 G \
        > "$work/out$n" 2> "$work/time$n" || status=$?
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time$n")
    user=$(sed -n 's/.*User time (seconds): //p' "$work/time$n")
    sys=$(sed -n 's/.*System time (seconds): //p' "$work/time$n")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time$n")
    echo "$program: exit $status, wall $wall, user $user s, system $sys s, peak memory $((rss / 1024)) MB"
    echo "  says: $(tail -n 1 "$work/out$n")"
    grep -v -e "Command being timed" -e "^	" "$work/time$n" | sed 's/^/  /' || true
done
if [ "$n" -gt 1 ]; then
    same=yes
    for i in $(seq 2 "$n"); do
        cmp -s "$work/out1" "$work/out$i" || same=no
    done
    echo "same lines from every program: $same"
fi
