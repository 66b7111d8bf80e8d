#!/bin/sh
# Checks the dynamic symbol table of libqv against its public headers: no C++
# (mangled) names, and every exported name is one the public headers declare.
# The headers are preprocessed first (many kernel names are made by token
# pasting), and only the text coming from include/*.h counts, so that a name
# declared by a system header does not pass.
#   check_exports.sh LIBRARY INCLUDE_DIR [C_COMPILER]
set -eu
export LC_ALL=C
lib="$1"
incdir="$2"
cc="${3:-cc}"

syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
[ -n "$syms" ] || { echo "no exported symbols in $lib"; exit 1; }

mangled=$(printf '%s\n' "$syms" | grep -E '^_Z' || true)
if [ -n "$mangled" ]; then
  echo "C++ symbols exported:"; printf '%s\n' "$mangled"; exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for h in "$incdir"/qv_*.h; do
  printf '#include "%s"\n' "$(basename "$h")"
done > "$tmp/all.c"
"$cc" -std=c99 -E -I"$incdir" "$tmp/all.c" > "$tmp/all.i"

# Names declared by the public headers: an identifier followed by '(' (a
# function declarator) or '[' (an array), or the last identifier of an
# 'extern' declaration. Text from other files (the C library's headers) is
# skipped by following the preprocessor's line markers.
awk -v inc="$incdir/" '
  /^# [0-9]+ "/ {
    f = $3; gsub(/"/, "", f)
    mine = (index(f, inc) == 1)
    next
  }
  mine { print }
' "$tmp/all.i" | tr '\n' ' ' | sed 's/;/;\n/g' > "$tmp/decls.txt"
{
  grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[([]' "$tmp/decls.txt" | sed -E 's/[[:space:]]*[([]$//'
  grep -E '(^|[^A-Za-z0-9_])extern[[:space:]]' "$tmp/decls.txt" \
    | sed -E 's/\[[^]]*\]//g; s/=.*//; s/[[:space:]]*;.*$//' | grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' \
    | tr -d ' \t'
} | sort -u > "$tmp/declared.txt"
[ -s "$tmp/declared.txt" ] || { echo "no declarations found in $incdir"; exit 1; }

# Symbols the toolchain itself places in every shared object (and, under
# AddressSanitizer, the ODR indicator of every exported variable), and the
# library's entry points for its own tests (qvinternal_*), declared in no public
# header on purpose.
toolchain='^(_init|_fini|_edata|_end|__bss_start|__odr_asan\..*|qvinternal_[A-Za-z0-9_]*)$'

printf '%s\n' "$syms" | grep -Ev "$toolchain" > "$tmp/exported.txt" || true
extra=$(comm -23 "$tmp/exported.txt" "$tmp/declared.txt")
if [ -n "$extra" ]; then
  echo "symbols exported but declared in no public header:"; printf '%s\n' "$extra"; exit 1
fi
echo "$(wc -l < "$tmp/exported.txt") exported symbols, all declared in the public headers"
