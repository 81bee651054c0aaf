#!/usr/bin/env bash
# A module exports exactly the names its version script lists, each under
# the script's version node: a name that disappears from the module (removed,
# renamed, hidden) or one listed that the module does not define fails here,
# until the version script says the same as the module.
# Usage: symbols_test.sh MODULE VERSION_SCRIPT
set -euo pipefail
module=$1 map=$2

node=$(sed -n 's/^[[:space:]]*\([A-Za-z0-9_.]*\)[[:space:]]*{.*/\1/p' "$map" | head -n1)
[ -n "$node" ] || { echo "symbols_test: no version node in $map" >&2; exit 1; }
listed=$(sed -n '/global:/,/local:/p' "$map" | sed -e '/global:/d' -e '/local:/d' \
           -e 's/[[:space:];]//g' -e '/^$/d' | LC_ALL=C sort)
# nm -D prints NAME@@NODE for a defined, versioned symbol, and the node itself.
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | LC_ALL=C sort)
expected=$(printf '%s\n' "$listed" | sed "s/\$/@@$node/")
expected=$(printf '%s\n%s\n' "$expected" "$node" | LC_ALL=C sort)

if [ "$exported" != "$expected" ]; then
  echo "symbols_test: $(basename "$module") and $(basename "$map") disagree" >&2
  echo "(< exported by the module, > listed in the version script)" >&2
  diff <(printf '%s\n' "$exported") <(printf '%s\n' "$expected") >&2 || true
  exit 1
fi
echo "symbols_test: $(basename "$module") exports the $(printf '%s\n' "$listed" | wc -l) names of $node"
