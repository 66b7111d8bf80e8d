#!/bin/sh
# Checks the dynamic symbol table of libqv: no C++ (mangled) names, and every
# exported name belongs to one of the library's name families.
set -eu
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
[ -n "$syms" ] || { echo "no exported symbols in $lib"; exit 1; }

mangled=$(printf '%s\n' "$syms" | grep -E '^_Z' || true)
if [ -n "$mangled" ]; then
  echo "C++ symbols exported:"; printf '%s\n' "$mangled"; exit 1
fi

# Prefixed families, then the unprefixed runtime helpers by name.
families='^(qvimage_|qvim|qvip8|qvipf_|qvip_|qvirp8|qvirpf_|qvirp_|qvio8_|npfpix|pfpix|npfbix|npfbit|pfbit_|npfbyte_|npfclx|pfmath_|pfnumb_|pfdraw_|pfcrc_|pfrand_|bufio_|qvmal|qvfree|qvreal|i2tone|iprt|interp|impcon3_|ptif|parth_|pfhist_|pflut8_|bioscgg|bioscoproc$|ColorChecker$)'
helpers='^(roundtolong|roundtoint|roundtoint32|dtofloat|ldtodouble|dtolong|dtoint|dtoint32|ltoint|ltouint|d0to1|f0to1|i0to1|ui0to1|l0to1|ul0to1|intsget|intuget|intsput|intuput|ciswhite|cisspacetab|cisdigit|cishexdigit|cislower|cisupper|cistoupper|cistolower|cisalnum|cisalnum_|atan20)$'
# Symbols the toolchain itself places in every shared object (and, under AddressSanitizer,
# the ODR indicator of every exported variable).
toolchain='^(_init|_fini|_edata|_end|__bss_start|__odr_asan\..*)$'

stray=$(printf '%s\n' "$syms" | grep -Ev "$families" | grep -Ev "$helpers" | grep -Ev "$toolchain" || true)
if [ -n "$stray" ]; then
  echo "symbols outside the library's name families:"; printf '%s\n' "$stray"; exit 1
fi
echo "$(printf '%s\n' "$syms" | wc -l) exported symbols, all in the library's families"
