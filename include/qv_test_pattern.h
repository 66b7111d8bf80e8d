/* Test patterns and colour charts drawn into an image window: colour bars,
   the 24-patch colour checker (from 8-bit RGB values or from CIE XYZ
   measurements), the 240-patch checker, a 22 x 12 chart, a chromaticity gamut
   chart, grey staircases, colour ramps and a hue and saturation wheel.
   Pixie 0 is red, 1 green, 2 blue; the colour hint is not consulted. */
#ifndef QV_TEST_PATTERN_H
#define QV_TEST_PATTERN_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* The 24-patch colour checker as 8-bit R, G, B, row by row (6 patches a
   row, 4 rows): patch 18 is white, 23 black. */
QV_API extern const uint8_t ColorChecker[24][3];

/* Fills image's window with a pattern chosen by mode:
     0, 1      eight vertical (0) or horizontal (1) colour bars, white,
               yellow, cyan, green, magenta, red, blue, black, at param
               percent of the full level (clamped to the full level);
     ']'       the colour checker, 6 x 4, from ColorChecker;
     '_', 'm'  the colour checker, 6 x 4, from its XYZ values;
     '3'       the colour checker as one row of 24, from its XYZ values;
     'M'       the 240-patch checker, 20 x 12, white balanced;
     '8'       a 22 x 12 chart from XYZ values (all but seven of them a
               stand-in of the same layout: an IT8.7/2 reflection batch,
               not IT8.7/1 data);
     'c'       the chromaticity gamut of the NTSC primaries (x right, y up);
     5, 's'    a grey staircase of param steps down (5) or across ('s') the
               window, in two halves, the second one inverted;
     '%', 'S'  seven colour ramps of param steps down ('%') or across ('S');
     'h'       a hue (angle) and saturation (radius) wheel of brightness
               param percent on mid grey.
   Any other mode draws nothing. Integer images take values up to
   (1 << bits used) - 1, float and double images up to their descriptor's
   maximum. The caller's window is restored.
   0, or the lowest status of the fills (a part of the pattern too small to
   hold a pixel in the window gives QV_EARG, the other parts being drawn); QV_EARG
   for a null image or a staircase or ramp with param < 2; QV_EPIXIES
   for more than 3 pixies; the frame's refusal of the image;
   for 'c' and 'h' the abort callback's nonzero answer. The abort record is asked (0, 0) first and is
   told the stages (k, -n) of the patch fills. */
QV_API int qvip8_testpattern(qvabort *abort, qvimage *image, int mode, int param);

QV_END_DECLS

#endif /* QV_TEST_PATTERN_H */
