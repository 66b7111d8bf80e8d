#!/bin/sh
# The source folders stand in floors, lowest first; a source or internal header
# includes internal headers of its own floor and of the floors below it only,
# so that nothing low comes to depend on a format driver or a front end.
#   check_layers.sh SOURCE_DIR
set -eu
export LC_ALL=C
cd "$1"
floors="primitives kernels image ops spatial regions formats io"
bad=0
level=0
for floor in $floors; do
  level=$((level + 1))
  above=$(echo "$floors" | tr ' ' '\n' | tail -n +$((level + 1)) | paste -sd'|' -)
  [ -n "$above" ] || continue
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($above)/" "$floor"/*.cpp "$floor"/*.hpp 2>/dev/null || true)
  if [ -n "$hits" ]; then
    echo "$floor/ includes a header of a floor above it:"
    printf '%s\n' "$hits"
    bad=1
  fi
done
exit $bad
