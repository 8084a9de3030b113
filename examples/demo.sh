#!/bin/sh
# Runs the example script on a scratch copy of the example table, so that
# the repository itself is never changed, and shows what happened.
set -e
korvalen=$1
examples=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvalen-demo-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for f in "$examples"/*.dbf "$examples"/*.txt; do
  [ -e "$f" ] && cp "$f" "$scratch/"
done
cd "$scratch"
echo "\$ korvalen example.txt"
"$korvalen" example.txt
echo
echo "Files afterwards:"
ls -l
