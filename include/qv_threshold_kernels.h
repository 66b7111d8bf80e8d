/* Band-threshold kernels for 8- and 16-bit unsigned lines.

   A component v passes its band when low <= v <= high (both included); bit j of the band mask k
   (the c<k> part of the name) inverts the test of component j. A pixel is selected when all its
   components pass. Write forms: lhio selected -> in, others -> out; lhi selected -> in, others
   unchanged; lho selected unchanged, others -> out.

   Shapes: thresh (one component per pixel, n elements), thresh3 (three interleaved components,
   n pixels, three outputs each), thresh31 (three components in, one element out per pixel).
   Parameter block, int32 fields cut to the element width:
     thresh:            low, high, in, out
     thresh3, thresh31: low[3], high[3], in[3], out[3] (thresh31 reads in[0] and out[0]).
   i1nn kernels work in place; i2nn kernels write dst from src (src may equal dst). The long
   arguments are ignored. */
#ifndef QV_THRESHOLD_KERNELS_H
#define QV_THRESHOLD_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

/* The name picks the kernel and the compiler checks little of it: at one element width, every i1nn
   kernel has the same signature, and so does every i2nn kernel, whatever its shape, mask or write
   form. A thresh kernel handed the twelve-field block of thresh3 compiles, but takes low[0] as
   low, low[1] as high, low[2] as in and high[0] as out. */
QV_BEGIN_DECLS

/* uint8_t, one component */
QV_API void npfpix1_i1nn_threshc0_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
/* The block is read as parms[0] low, parms[1] high, parms[2] in and parms[3] out. With 10, 20,
   255, 0 the elements 9, 10, 20, 21 become 0, 255, 255, 0, since both bounds belong to the band. */
QV_API void npfpix1_i2nn_threshc0_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* With one component, inverting the test is the same as exchanging in and out: the block 10, 20,
   255, 0 turns 9, 10, 20, 21 into 255, 0, 0, 255, which c0 would give for 10, 20, 0, 255. */
QV_API void npfpix1_i1nn_threshc1_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
/* A bound too wide for the element wraps instead of saturating. With low 10 and high 256, high is
   cut to 0, the band holds no value, and this c1 form selects every element while c0 would select
   none. A low of -1 likewise becomes 255. */
QV_API void npfpix1_i2nn_threshc1_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_threshc0_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_threshc0_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_threshc1_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_threshc1_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* Elements in the band survive and the rest take out from parms[3]; in has no effect on the result
   but must still fill its slot, or out would be read from the wrong place. */
QV_API void npfpix1_i1nn_threshc0_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_threshc0_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_threshc1_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_threshc1_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* uint8_t, three components */
QV_API void npfpix1_i1nn_thresh3c0_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
/* The block has twelve fields: low at parms[0..2], high at [3..5], in at [6..8], out at [9..11]. n
   counts pixels, so src and dst each span 3 * n elements. With lows 0 and highs 50, 60, 70, pixel
   (50, 60, 70) is selected and gets in[0], in[1], in[2]; (50, 61, 70) fails on one component, and
   all three of its elements get the out values. */
QV_API void npfpix1_i2nn_thresh3c0_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* Bit 0 is set, so component 0 must lie outside its band and the other two inside. With bands
   0..50, 0..60 and 0..70, pixel (51, 60, 70) is selected and (50, 60, 70) is not. */
QV_API void npfpix1_i1nn_thresh3c1_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c1_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c2_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c2_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* Mask 3 is bits 0 and 1: components 0 and 1 must be outside their bands, component 2 inside. With
   bands 0..50, 0..60 and 0..70, (51, 61, 70) is selected; (51, 60, 70) is not, as both inverted
   tests have to hold. */
QV_API void npfpix1_i1nn_thresh3c3_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c3_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c4_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c4_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* For one set of bands, exactly one of the eight masks selects a given pixel: the one whose bits
   mark the components outside. With bands 0..50, 0..60 and 0..70, pixel (51, 60, 71) is outside in
   components 0 and 2, so 1 + 4 = 5 and only c5 selects it. */
QV_API void npfpix1_i1nn_thresh3c5_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c5_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c6_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c6_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* Not the complement of c0: c7 needs all three components outside. A pixel with one or two
   components outside is selected by neither. To treat everything c0 rejects as the chosen set, use
   c0 with the in and out values exchanged. */
QV_API void npfpix1_i1nn_thresh3c7_lhio(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c7_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c0_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c0_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* When several lhi passes run in place over one line, each later pass tests the values the earlier
   ones wrote. An in colour that falls in a later pass's selection is replaced again, so the order
   of the passes and the choice of in values matter. */
QV_API void npfpix1_i1nn_thresh3c1_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c1_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c2_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c2_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c3_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c3_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c4_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c4_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c5_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c5_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c6_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c6_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* Unlike the one-component case, this does not match the c0 lho form: here a pixel is overwritten
   only when all three components are outside, while c0 lho overwrites it as soon as one is. */
QV_API void npfpix1_i1nn_thresh3c7_lhi(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c7_lhi(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c0_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
/* A pixel keeps its value only if all three components are in band; a single miss replaces the
   whole pixel with out[0..2], including the components that passed. */
QV_API void npfpix1_i2nn_thresh3c0_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c1_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c1_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c2_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c2_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c3_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c3_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c4_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c4_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c5_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c5_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c6_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c6_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i1nn_thresh3c7_lho(uint8_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh3c7_lho(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* uint8_t, three components to one */
QV_API void npfpix1_i2nn_thresh31c0_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* src supplies 3 * n elements and dst receives n. The twelve-field layout stays, so the two values
   written are parms[6] and parms[9], not parms[2] and parms[3], which hold low[2] and high[0]. */
QV_API void npfpix1_i2nn_thresh31c1_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh31c2_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh31c3_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh31c4_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh31c5_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix1_i2nn_thresh31c6_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);
/* There are no lhi or lho forms in this shape, and no in-place i1nn form: three input components
   cannot stand unchanged in a single output element, so both outcomes need a value of their own. */
QV_API void npfpix1_i2nn_thresh31c7_lhio(const uint8_t *src, uint8_t *dst, size_t n, long x, long y, const int32_t *parms);

/* uint16_t, one component */
QV_API void npfpix2_i1nn_threshc0_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
/* The block is still int32 fields, not an array of uint16_t. Fields are cut to 16 bits here, so
   65535 stays as it is and 65536 becomes 0. A bound of 300 works in this family but would become
   44 in the 8-bit one. */
QV_API void npfpix2_i2nn_threshc0_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_threshc1_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_threshc1_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_threshc0_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_threshc0_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_threshc1_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_threshc1_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_threshc0_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_threshc0_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_threshc1_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
/* Elements inside the band are the ones overwritten: with low 1000, high 2000 and out 0, the
   values 999, 1000, 2000, 2001 become 999, 0, 0, 2001. */
QV_API void npfpix2_i2nn_threshc1_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
/* uint16_t, three components */
QV_API void npfpix2_i1nn_thresh3c0_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
/* n is neither bytes nor elements: n pixels are 3 * n elements, or 6 * n bytes, in each of src and
   dst. To leave a component out of the decision, give it the band 0..65535, which every value
   passes while its mask bit is clear. */
QV_API void npfpix2_i2nn_thresh3c0_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c1_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c1_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c2_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c2_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c3_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c3_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c4_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c4_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c5_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c5_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c6_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c6_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c7_lhio(uint16_t *line, size_t n, long x, const int32_t *parms);
/* A full band 0..65535 cannot switch a component off here: its bit is set, so the inverted test
   never holds, no pixel is selected and the whole line takes the out values. Use a mask with that
   bit clear instead. */
QV_API void npfpix2_i2nn_thresh3c7_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c0_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c0_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c1_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c1_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c2_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c2_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c3_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c3_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c4_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c4_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c5_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c5_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c6_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c6_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c7_lhi(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c7_lhi(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c0_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c0_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c1_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c1_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c2_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c2_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c3_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c3_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c4_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c4_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c5_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c5_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c6_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh3c6_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i1nn_thresh3c7_lho(uint16_t *line, size_t n, long x, const int32_t *parms);
/* A pixel is kept only when all three components are outside their bands; one component inside is
   enough for out[0..2] to replace it. */
QV_API void npfpix2_i2nn_thresh3c7_lho(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
/* uint16_t, three components to one */
QV_API void npfpix2_i2nn_thresh31c0_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
/* The output keeps the input's element width: 6 * n bytes are read and 2 * n written, so dst must
   be a 16-bit line even when in[0] and out[0] would fit in 8 bits. */
QV_API void npfpix2_i2nn_thresh31c1_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c2_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c3_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c4_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c5_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c6_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);
QV_API void npfpix2_i2nn_thresh31c7_lhio(const uint16_t *src, uint16_t *dst, size_t n, long x, long y, const int32_t *parms);

QV_END_DECLS

#endif /* QV_THRESHOLD_KERNELS_H */
