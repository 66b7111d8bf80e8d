/* Pair kernels: two lines combined element by element, dst[k] = dst[k] op src[k];
   and three-line kernels: line3[k] = f(line1[k], line2[k], line3[k]).

   Pair form: k(src, dst, n, x, y, parms). n counts elements; x and y are ignored;
   parms is the kernel's parameter block (int32 fields for the integer kernels,
   fields of the element type for the float and double kernels), never written
   and never read by kernels that take none (it may then be null).
   src and dst may be the same line (not partly overlapping lines).

   Integer blocks:
     pairaddb: {max}          pairsubc, pairsubc1: {offset}
     pairsubd, pairsubd1, pairsubd2, pairsube, pairsube1, pairsubf, pairsubf1: {max}
     pairinsdiff: {tol}       pairprod: {a, b, c, d, div, max}
     pairratio: {a, b, c, d, max}   (source line in the denominator)
     pairoverlay: {count, key[0], ..., key[count-1]}   pairoverlaz: {count}
   Real blocks:
     pairaddb, pairsubb, pairsubb1, pairsubc ... pairsubf1: {high, low}
     pairprodb: {a, b, c, d, div, high, low}   pairratiob: {a, b, c, d, high, low}
     pairoverlay: {count, key[0], ...}   pairoverlaz: {count}   (count stored as a real)

   Three-line form: k(line1, line2, line3, n, parms) with a uint32 block:
     pairblend {max}: blend of line3 (weight 0) toward line2 (weight max) by the weight line1;
     tripletnorm {max, scale}: line3 mapped from [line1, line2] onto [0, scale], clamped at max;
     pairpaste (block ignored): bits of line2 where the mask line1 has ones, of line3 elsewhere.
   line3 may be the same buffer as line1 or line2. */
#ifndef QV_PAIR_KERNELS_H
#define QV_PAIR_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

/* Combines pixel lines in memory, one C-linkage-style function per element type and rule, so a
   caller picks a function by pixel type and operation and runs it once per line. The prefixes
   npfpix1, npfpix2, npfpix4, npfpixf and npfpixd go with uint8_t, uint16_t, uint32_t, float and
   double lines. Within one element type the pair functions share a single signature, so they fit
   one function pointer type. Nothing is returned, so a kernel cannot report a bad argument; sizes,
   pointers and the parameter block have to be right before the call. Limits such as max travel in
   the block, because an element type does not tell how many of its bits an image uses. */
QV_BEGIN_DECLS

/* uint8_t */
QV_API void npfpix1_pairadd(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Subtraction is not symmetric: dst holds the left operand and is also where the result lands. No
   block is listed for it, so parms may be null. */
QV_API void npfpix1_pairsub(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Needed beside pairsub because a caller cannot get the other operand order by swapping pointers:
   that would also change which line is overwritten, and src is const. */
QV_API void npfpix1_pairsub1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The bitwise kernels need no max: combining two values that fit in the same number of low bits
   gives a result that fits in them too. */
QV_API void npfpix1_pairand(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairor(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairxor(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairave(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* With src and dst the same line, minimum and maximum leave the line as it was. */
QV_API void npfpix1_pairmin(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairmax(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Has no block in the list above, unlike pairaddb, whose bound comes from the caller. 255 is the
   largest uint8_t value, so this suits lines that use the full element range. */
QV_API void npfpix1_pairaddb255(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The bound is parms[0], so parms must not be null. With max 200, 150 + 100 = 250 is stored as
   200, where a bound of 255 would let 250 through. */
QV_API void npfpix1_pairaddb(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The integer form takes no block, while the float and double kernels of the same name need {high,
   low}. Code that handles both families must not carry a null parms over to the real ones. */
QV_API void npfpix1_pairsubb(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubb1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsuba(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsuba1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The single field is an offset, not a maximum. It has the same type and position as the max of
   pairsubd and its relatives, so the compiler cannot catch a block meant for the other kind. */
QV_API void npfpix1_pairsubc(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubc1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* From here to pairsubf1 the block is just {max}, so one block can serve the whole group for
   images of the same depth. */
QV_API void npfpix1_pairsubd(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubd1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubd2(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsube(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsube1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubf(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_pairsubf1(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Six int32 fields, with max last, after the divisor. qvip8_pairprod gives the arithmetic: with
   factors 1, offsets 0 and divisor 255, the values 200 and 100 give 20000 / 255 = 78. That
   function counts a divisor of 0 as 1; the block description here makes no such promise, so put a
   nonzero div in the block. */
QV_API void npfpix1_pairprod(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* There is no div field, so max sits at index 4, where pairprod has its divisor; the two blocks
   are not interchangeable. By the rule of qvip8_pairratio, a numerator factor of 100, a
   denominator factor of 1 and offsets of 0 turn dst 50 over src 20 into 5000 / 20 = 250, and src 0
   gives max instead of a division by zero. */
QV_API void npfpix1_pairratio(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The block has count + 1 entries, and n still counts elements: 100 pixels of 3 pixies mean n =
   300. The decision is made per pixel. With {3, 10, 20, 30}, a source pixel (10, 20, 31) differs
   in one pixie and replaces the whole destination pixel, while (10, 20, 30) leaves it alone. */
QV_API void npfpix1_pairoverlay(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The block carries no keys, which matches the all-zero-key rule of qvip8_pairoverlay: a source
   pixel (0, 0, 5) replaces all three destination pixies, zeros included, and (0, 0, 0) replaces
   none. */
QV_API void npfpix1_pairoverlaz(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The tolerance is inclusive, as qvip8_pairinsdiff states. With tol 5 and dst 100, src 95 gives 0
   and src 94 leaves 100. If src and dst are the same line, each difference is 0, so any tol of 0
   or more clears the line. */
QV_API void npfpix1_pairinsdiff(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Fills only the zero elements of dst: 0 with src 7 becomes 7, and 3 stays 3. When several lines
   are inserted in turn, the first nonzero value wins, so the order of calls matters. */
QV_API void npfpix1_pairinsert(const uint8_t *src, uint8_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* uint16_t */
QV_API void npfpix2_pairadd(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* n counts uint16_t elements, not bytes: n = 1000 covers 2000 bytes of each line. The parameter
   fields stay int32_t whatever the element width. */
QV_API void npfpix2_pairsub(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsub1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairand(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairor(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairxor(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairave(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairmin(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairmax(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* The uint16 counterpart of pairaddb255, again with no block listed; 0xffff is 65535, the largest
   uint16_t value. */
QV_API void npfpix2_pairaddbffff(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Use this form when the image uses fewer than 16 bits. For 12 bits max is 4095, so 3000 + 2000 =
   5000 is stored as 4095, although 5000 would fit the element. */
QV_API void npfpix2_pairaddb(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubb(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubb1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsuba(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsuba1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubc(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubc1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubd(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubd1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubd2(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsube(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsube1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubf(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairsubf1(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* qvip8_pairprod specifies 64-bit wrapping for this type but 32-bit for uint8, and the difference
   matters: 65535 * 65535 = 4294836225 is already beyond a signed 32-bit number. */
QV_API void npfpix2_pairprod(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Here qvip8_pairratio specifies 32-bit wrapping, unlike the product. A factor of 40000 on 65535
   gives 2621400000, which wraps to a negative number and, over a positive denominator, is clipped
   to 0. */
QV_API void npfpix2_pairratio(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairoverlay(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairoverlaz(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairinsdiff(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_pairinsert(const uint16_t *src, uint16_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* uint32_t */
QV_API void npfpix4_pairadd(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsub(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsub1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairand(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairor(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairxor(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairave(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairmin(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairmax(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* max is an int32_t field even for uint32_t elements, so a limit above 2147483647 can only be
   passed as its bit pattern: 0xFFFFFFFF is stored as -1. The sum can also exceed the element:
   4000000000 + 1000000000 does not fit in 32 bits. */
QV_API void npfpix4_pairaddb(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubb(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubb1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsuba(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsuba1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubc(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubc1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubd(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubd1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubd2(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsube(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsube1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubf(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairsubf1(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairprod(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* Sums wrap in 64 bits here by the rule of qvip8_pairratio. The most negative number divided by -1
   has no representable quotient, which is why that rule names it separately and counts it as the
   largest. */
QV_API void npfpix4_pairratio(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairoverlay(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_pairoverlaz(const uint32_t *src, uint32_t *dst, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* float */
QV_API void npfpixf_pairadd(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* The block is now an array of float, so an int32_t block of the integer kernels cannot be passed.
   The real types have no bitwise, pairinsdiff or pairinsert kernels. */
QV_API void npfpixf_pairsub(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsub1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairave(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairmin(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairmax(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* The block order is high first, then low, the reverse of the usual [low, high] notation. With
   {1.0, 0.0}, 0.75 + 0.5 = 1.25 is stored as 1.0. */
QV_API void npfpixf_pairaddb(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubb(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubb1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsuba(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsuba1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* Takes {high, low} here, not the {offset} of the integer kernels with this name, so a block
   builder has to branch on the element family. */
QV_API void npfpixf_pairsubc(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubc1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubd(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubd1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubd2(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsube(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsube1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubf(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairsubf1(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* Seven fields: the two clamps follow div at indexes 5 and 6, high before low. */
QV_API void npfpixf_pairprodb(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* Without a div field the clamps move to indexes 4 and 5. A block laid out for pairprodb would put
   its divisor where high is read. */
QV_API void npfpixf_pairratiob(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* The count is stored as a float: three pixies are parms[0] = 3.0f, followed by three keys.
   qvipf_pairoverlay serves at most 8 pixies, so its largest block is 9 entries. */
QV_API void npfpixf_pairoverlay(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixf_pairoverlaz(const float *src, float *dst, size_t n, int32_t x, int32_t y, const float *parms);
/* double */
QV_API void npfpixd_pairadd(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
/* Same layouts as the float kernels but with double fields, so a float block must be rebuilt
   element by element and not cast. */
QV_API void npfpixd_pairsub(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsub1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairave(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairmin(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairmax(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairaddb(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubb(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubb1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsuba(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsuba1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubc(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubc1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubd(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubd1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubd2(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsube(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsube1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubf(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairsubf1(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairprodb(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairratiob(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairoverlay(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixd_pairoverlaz(const double *src, double *dst, size_t n, int32_t x, int32_t y, const double *parms);

/* Three-line kernels */
QV_API void npfpix1_pairblend(const uint8_t *line1, const uint8_t *line2, uint8_t *line3, size_t n, const uint32_t *parms);
/* The operand order differs from qvip8_pairblend, which takes the source before the weight; here
   the weight is line1. max is a divisor and must not be 0. With max 1000, weight 250, line2 800
   and line3 400, the result is 750 * 400 / 1000 + 250 * 800 / 1000 = 300 + 200 = 500. */
QV_API void npfpix2_pairblend(const uint16_t *line1, const uint16_t *line2, uint16_t *line3, size_t n, const uint32_t *parms);
/* line3 is both the value and the result, with its own low and high per element. With low 50, high
   150 and scale 200, the value 100 becomes 200 * 50 / 100 = 100, and 40, being under low, becomes
   0. A scale above max is allowed, since the result is clamped at max. */
QV_API void npfpix1_tripletnorm(const uint8_t *line1, const uint8_t *line2, uint8_t *line3, size_t n, const uint32_t *parms);
/* Where high is not above low there is no interval to divide by: following qvip8_tripletnormalize,
   a value below low gives 0 and any other gives max. With low and high both 500, 499 gives 0 and
   500 gives max. */
QV_API void npfpix2_tripletnorm(const uint16_t *line1, const uint16_t *line2, uint16_t *line3, size_t n, const uint32_t *parms);
/* Works bit by bit, so a mask element need not be all ones or all zeros: mask 0xF0, line2 0xAB and
   line3 0xCD give 0xA0 | 0x0D = 0xAD. */
QV_API void npfpix1_pairpaste(const uint8_t *line1, const uint8_t *line2, uint8_t *line3, size_t n, const uint32_t *parms);
QV_API void npfpix2_pairpaste(const uint16_t *line1, const uint16_t *line2, uint16_t *line3, size_t n, const uint32_t *parms);
/* The only three-line kernel for uint32_t. Since line3 may be the mask buffer itself, an
   implementation has to read all three inputs of an element, or of a vector block, before it
   stores there. */
QV_API void npfpix4_pairpaste(const uint32_t *line1, const uint32_t *line2, uint32_t *line3, size_t n, const uint32_t *parms);

QV_END_DECLS

#endif /* QV_PAIR_KERNELS_H */
