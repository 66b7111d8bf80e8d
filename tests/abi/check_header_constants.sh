#!/bin/sh
# Every public header brings the constants it names: for each include/qv_*.h,
# a C99 file that includes only that header uses every constant (object-like
# macro or status code of any public header) that the header's text names,
# comments included, and must compile with -pedantic -Werror.
#   check_header_constants.sh INCLUDE_DIR [C_COMPILER]
set -eu
export LC_ALL=C
incdir="$1"
cc="${2:-cc}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Constant names: object-like macros whose value is a number, a character or
# a parenthesised expression (not the declaration helpers), and the status codes.
{
  sed -n "s/^[[:space:]]*#[[:space:]]*define[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]\{1,\}[-(0-9'].*/\1/p" \
    "$incdir"/qv_*.h
  sed -n 's/^[[:space:]]*\(QV_[A-Z0-9_]*\)[[:space:]]*=.*/\1/p' "$incdir/qv_status.h"
} | sort -u > "$tmp/constants.txt"
[ -s "$tmp/constants.txt" ] || { echo "no constants found in $incdir"; exit 1; }

count=0
for h in "$incdir"/qv_*.h; do
  name=$(basename "$h" .h)
  grep -oE '[A-Za-z_][A-Za-z0-9_]*' "$h" | sort -u | comm -12 - "$tmp/constants.txt" > "$tmp/$name.names"
  [ -s "$tmp/$name.names" ] || continue
  {
    printf '#include "%s.h"\n' "$name"
    printf 'long long %s_constants(void);\n' "$name"
    printf 'long long %s_constants(void)\n{\n    long long sum = 0;\n' "$name"
    sed 's/.*/    sum += (long long)(&);/' "$tmp/$name.names"
    printf '    return sum;\n}\n'
  } > "$tmp/$name.c"
  count=$((count + 1))
done

# Compile them four at a time; a failure leaves NAME.err behind.
export cc incdir
ls "$tmp"/*.c | xargs -P 4 -I{} sh -c \
  '"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$incdir" "$1" 2> "${1%.c}.err" && rm -f "${1%.c}.err"' \
  sh {} || true
failed=0
for err in "$tmp"/*.err; do
  [ -e "$err" ] || continue
  echo "$(basename "$err" .err).h names constants it does not bring:"
  grep -oE "'[A-Za-z_][A-Za-z0-9_]*' undeclared" "$err" | sort -u | sed 's/^/  /' || cat "$err"
  failed=1
done
[ "$failed" = 0 ] || exit 1
echo "$count headers bring every constant they name"
