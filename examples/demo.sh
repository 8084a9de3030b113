#!/bin/sh
# Runs the example script on a scratch copy of the example table, so that
# the repository itself is never changed, and shows the table before and
# after.
#   demo.sh KORVALEN EXAMPLES_DIR [KORVALEN_SHOW]
set -e
korvalen=$1
examples=$2
show=${3:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvalen-demo-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for f in "$examples"/*.dbf "$examples"/*.txt; do
  [ -e "$f" ] && cp "$f" "$scratch/"
done
cd "$scratch"
if [ -n "$show" ]; then
  echo "Before:"
  "$show" customer.dbf
  echo
fi
echo "\$ cat example.txt"
cat example.txt
echo
echo "\$ korvalen example.txt"
"$korvalen" example.txt
echo
if [ -n "$show" ]; then
  echo "After:"
  "$show" customer.dbf
  echo
fi
echo "Files afterwards (the old table is kept under the backup name *XX.dbf):"
ls -l
