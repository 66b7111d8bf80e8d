/* Drawing outlines into an image: lines, boxes, ellipses, elliptic arcs, Bezier curves and
   arrows. Every function takes, at its end, the drawing tail:
     dot    keep every dot-th rasterised point (end points and corners always drawn), < 2 all;
     thick  > 1: a disc of radius thick / 2 around every point (the offsets (i, j) with
            i*i + j*j <= (thick / 2)^2 rounded), whole at every thickness up to INT_MAX:
            a disc paints every pixel of the window it covers, however far its centre;
     mode   a point-queue mode: 0 count, 's', 'x', '+', '-', 'R', 'W', 'b', 'c' or 'v'.
            These calls send no values with their points, so 'v' (set each point to the
            values sent with it) draws with the caller's values: every call here that
            takes a mode, and qvirp8_drawpath, draws in 'v' exactly what it draws in 's',
            the same pixels with the same count (region painting, which sends values,
            keeps its own 'v').
            In 'x', '+' and '-' a call changes each pixel of its shape once, however often
            its outline passes there: a thick outline is the union of its points' discs, a
            one-point line is one pixel, a box's corners and coinciding sides count once,
            an ellipse's pixels once each. A thin outline (thickness 0 or 1) keeps the
            pixels it sends in the window in a bitmap (kept for the part of the window the
            outline covers) and hands each over once, at its end, row by row (every pixel
            changes alike, so the order does not matter; a whole line or box, whose pixels
            never repeat, goes straight on); a thick outline gathers its pixels
            within the window (as runs of rows, merged as they come: memory and time
            follow the runs in the window; on an 8-bit memory image up to 65536 pixels
            wide, once the runs come out of order, a bit a pixel of each window row
            touched) and hands them over at its end, row by row. The other modes hand
            every point sent (each pixel of its disc) in the outline's order, repeats
            included;
     values one value per pixie (at most four read; null stands for zeros); on float and
            double images v stands for min + (max - min) * v / 4294967295;
     image2 the second image of 'R', 'W', 'b' and 'c';
     count  (may be null) in: the start position in image2 for 'c'; out: in 'x', '+' and
            '-' the pixels handed over, each once, whether or not their value changes (a
            10-pixel line drawn in '+' with value 0 counts 10 and changes none); in the
            other modes the points handled,
            each pixel of a disc on its own and as often as sent (a one-point line counts
            2); the count stops at INT_MAX (a thick disc along a long curve can paint
            more pixels than that: thickness 2^31 - 1 along a curve of 40000 points near
            a 256 x 256 window paints 2.6 billion), and INT_MAX then stands for that
            many or more.
   Coordinates are full-image coordinates; points outside the window are dropped, and
   lines, curves, characters, bars and discs are cut to the window before they are
   stepped, so a call costs what its pixels in the window cost, however large or far
   away the shape; but every point whose disc reaches the window costs that disc's rows
   in the window, so a disc thick enough to reach the window from the whole shape costs
   them at every point of it (a 100000 x 100000 ellipse drawn with thickness 200000
   around a 16 x 16 window: 314000 discs, about 0.3 s). Ellipses and elliptic arcs are
   stepped only where their outline comes within the disc's reach (and a pixel) of the
   window, their points there the rasteriser's, whatever their size, elongation or turn
   (the integer tracer's ellipses, axes up to 1599, are traced whole): a 2^24 outline
   with a 16 x 16 window costs well under 5 ms. Only where the rasteriser's polar angle
   steps (elongations up to 8) move the point within 2^-20 of a pixel or more along x
   or y is the outline stepped far from the window: a narrow band, up to some ten
   thousand steps on the largest outlines measured (about a millisecond in Release).
   With dot spacing above 1 the points of the parts passed over are counted, not
   stepped: an outline up to 65536 pixels long is stepped whole and counted exactly; on
   a longer one the count is exact along the grid-line walk (elongations above 8, but
   where the curve passes exactly through a pixel corner) and an estimate along the
   polar-angle walk, so there the dots in the window keep their spacing but may be
   shifted along the curve (by less than the spacing) from those of the outline drawn
   whole.
   A call that draws (any mode but 0) leaves the image record as opening the point queue on
   it does, whichever way its pixels go: the queue sets the image's block transfers up for
   its values, through a converter view where the image does not take them itself (memory
   images other than 32-bit unsigned and double ones), and that view's window exchange
   discards the image's set-ups, its maps included (imap answers 0 until imapset is called
   again); image2's line I/O is set up for 'R', 'W', 'b' and 'c'. Mode 0 leaves the record
   as it was.
   Each returns 0, QV_EARG for a missing geometry pointer or an invalid window, the
   abort callback's answer, or the point queue's failure (count then untouched), or
   QV_ENOMEM when the pixels gathered in 'x', '+' or '-' cannot be recorded (count
   untouched and nothing drawn, thin or thick: a failure of memory never leaves part of
   an outline). */
#ifndef QV_DRAW_H
#define QV_DRAW_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_region.h"

QV_BEGIN_DECLS

QV_API int qvip8_drawline(qvabort *ab, qvimage *img, const qvxy *p0, const qvxy *p1, int dot, int thick, int mode,
                          const uint32_t *values, qvimage *img2, int *count);
/* box: x0, y0, x1, y1, two opposite corners, both drawn. */
QV_API int qvip8_drawbox(qvabort *ab, qvimage *img, const int32_t box[4], int dot, int thick, int mode,
                         const uint32_t *values, qvimage *img2, int *count);
/* width and height are the full axis lengths; angle in radians, turning the ellipse
   counter-clockwise on the screen (rows growing downwards): at a small positive angle the
   right end of the width's axis lies above the centre. QV_EARG, drawing nothing,
   also for an angle (or an arc's start or end) that is not finite, and for a centre or
   axis beyond +-2^24 (16777216), which the rasteriser refuses (qv_raster.h): nothing is
   drawn and count is left untouched, even where the curve crosses the window. */
QV_API int qvip8_drawellipse(qvabort *ab, qvimage *img, const qvxy *centre, int width, int height, double angle,
                             int dot, int thick, int mode, const uint32_t *values, qvimage *img2, int *count);
QV_API int qvip8_drawellipsesect(qvabort *ab, qvimage *img, const qvxy *centre, int width, int height, double angle,
                                 double start, double end, int dot, int thick, int mode, const uint32_t *values,
                                 qvimage *img2, int *count);
/* points: npts int32 (x, y) pairs; more than 10 control points draw nothing. The curve is
   pfdraw_bezier's. A curve moving at most 32768 pixels per unit of its parameter (its
   degree times the largest step between successive control points) is followed whole;
   a faster one is stepped only near the window (widened by the disc's reach and 64
   pixels): its parts whose control points all lie beyond one side of that box are
   skipped, and after such a part the curve is stepped afresh (the dot spacing counting
   on from the last point sent), so control points as far out as +-2^31 cost what the
   curve's pixels near the window cost. */
QV_API int qvip8_drawbezier(qvabort *ab, qvimage *img, int npts, const int32_t *points, int dot, int thick, int mode,
                            const uint32_t *values, qvimage *img2, int *count);
/* An arrow whose tip is at tip, pointing in direction angle (radians, counter-clockwise with
   rows growing downwards), length long; aspect divides vertical distances. head1 == 'v'
   draws a head at the tip, head2 == 'v' one at the tail, each of two barbs of the given
   length turned by the given angle from the shaft. QV_EARG also for aspect 0 or a non-finite
   real argument. */
QV_API int qvip8_drawarrow(qvabort *ab, qvimage *img, const qvxy *tip, int head1, int head2, double length,
                           double angle, double aspect, double headlen1, double headangle1, double headlen2,
                           double headangle2, int dot, int thick, int mode, const uint32_t *values, qvimage *img2,
                           int *count);

/* ---- Text ------------------------------------------------------------------- */

/* Draws length bytes of text (every byte a glyph of the 8x8 or 8x16 code-page font) with
   ink width `width` and capital height `height`; the cell is (8 width + 3) / 7 wide and
   (16 height + 5) / 10 high when height > 9 and width > 6, else (8 height + 3) / 7. The
   baseline of the first character lies on row position.y - vgap; hgap columns of
   background lead and follow every character, vgap rows lie above and below. angle
   (radians) turns the text clockwise on the screen. With a background, mode 's' (or 'v')
   fills the box's non-ink pixels with it; other modes ignore it. In 'x', '+' and '-' each
   ink pixel changes once, however many characters ink it (cells overlapping through a
   negative gap, turned cells sharing pixels). Only the characters,
   gaps and bands that meet the window are visited, each cut to it, so sizes and gaps up to
   the int range cost what the pixels in the window cost. 0, QV_EARG for null arguments, a
   bad window, a negative size or an angle that is not finite (count untouched), the
   queue's failure (count 0), or QV_ENOMEM when the ink in 'x', '+' or '-' cannot be
   recorded (count untouched, nothing drawn). A zero size or length draws nothing with
   count 0. */
QV_API int qvip8_drawchars3(qvabort *ab, qvimage *img, const qvxy *position, const uint8_t *text, size_t length,
                            int width, int height, double angle, int hgap, int vgap, int mode, const uint32_t *values,
                            const uint32_t *background, qvimage *img2, int *count);
/* Draws a width x height bitmap (row after row, nonzero ink) as one character whose
   baseline is bitmap row `baseline` (0..height); rotated pixels take two samples.
   QV_EARG (count untouched) also for an angle that is not finite. */
QV_API int qvip8_drawchars4(qvabort *ab, qvimage *img, const qvxy *position, const uint8_t *bitmap, int width,
                            int height, double angle, int baseline, int hgap, int vgap, int mode,
                            const uint32_t *values, const uint32_t *background, qvimage *img2, int *count);

/* ---- Region painting and outlines ------------------------------------------ */

/* Pattern parameters: horizontal period sx, vertical period sy (both raised to at least 1
   in the caller's record by painting) and the share of pixels the dither paints, 0-100. */
typedef struct qvpaintparms {
    int32_t sx, sy, percent;
} qvpaintparms;

/* Paints the region's pixels (full-image coordinates) in a style: 'f' dither of percent,
   'h' rows y % sy == 0, 'v' columns x % sx == 0, 'b' both, 'l' (x - y) % sy == 0,
   'r' (x + y) % sx == 0, 'c' both diagonals, 's' solid. With a pattern style, pattern
   pixels are sent with the pattern values and the others with the fill values, or not
   at all when fillflag is -1; solid style sends every pixel of the region with the fill
   values, whatever fillflag (fillvalues is then required). mode 0 or 'v' writes the
   values each pixel is sent with (solid: the fill values); 's', 'x', '+' and '-' apply
   the pattern values to every pixel sent, the fill values only deciding which pixels
   are touched (solid with mode 's': every pixel takes the pattern values). The abort callback is asked (run, runs) every 8 runs.
   0, QV_EARG for a bad window, style or missing values (params may be null only for 's'),
   the failure of the scan-list conversion (QV_ERANGE for a shape out of range, see Range
   in qv_region.h) or the queue, or the abort answer. */
QV_API int qvirp8_paintregion(qvabort *ab, qvimregion *region, int style, qvpaintparms *params, int fillflag,
                              const uint32_t *fillvalues, const uint32_t *patternvalues, int mode);
/* Draws the region's outline, and the inner one of the ring shapes, with the drawing tail.
   QV_ERANGE, drawing nothing, for a shape out of range (see Range in qv_region.h). */
QV_API int qvirp8_drawboundary(qvabort *ab, qvimregion *region, int reserved, int dot, int thick, int mode,
                               const uint32_t *values, qvimage *img2, int *count);

/* ---- Icons ------------------------------------------------------------------ */

/* An icon is a bitmap of size.y rows of (size.x + 7) / 8 bytes (most significant bit
   leftmost, 1 = icon) whose pixel (c, r) lands at position + (c, r) - offset; or, without
   a bitmap, a cross-hair of a horizontal bar size.x wide and offset.y high and a vertical
   bar offset.x wide and size.y high, centred on the position, which itself is never drawn.
   qvip8_drawicon draws it once with the drawing tail (end points: thickness and spacing
   are not used); only the icon's points inside the window are visited, so bars of any
   size up to the int range cost what their part in the window costs. With anywhere 0
   nothing is drawn (count untouched) unless the position lies inside the window. 0,
   QV_EARG for missing arguments or a bad window, or the queue's failure. */
QV_API int qvip8_drawicon(qvimage *img, const qvxy *position, const uint8_t *bitmap, const qvxy *size,
                          const qvxy *offset, int anywhere, int mode, const uint32_t *values, qvimage *img2,
                          int *count);

/* A persistent icon: its points inside the window (three int32 each, opaque once prepared
   for the image's block transfers) and one saved pixel per point in the image's own pixel
   type. */
typedef struct qvip8icon {
    int32_t count;
    int32_t *points;
    void *saved;
} qvip8icon;

/* Makes a persistent icon in *icon (which must be null): sizes and bars 1 to 128. Nothing
   is made (0, *icon null) for an empty shape or, with anywhere 0, a position outside the
   window. 0, QV_EARG bad arguments, QV_ENOMEM no memory. */
QV_API int qvip8_drawiconinit(qvimage *img, const qvxy *position, const uint8_t *bitmap, const qvxy *size,
                              const qvxy *offset, int anywhere, qvip8icon **icon);
/* Draws or undraws the icon: 's', '+' and 'x' load the values (at most four; real images
   take v as min + (max - min) v / 4294967295) into the saved pixels, then 's' exchanges
   them with the image's, '+' adds, 'x' exclusive-ors, '-' subtracts the saved pixels and
   any other mode exchanges them. 'b' first reads the saved pixels from image2's window
   in scan order (image2 must have the image's pixie count, else QV_EARG). */
QV_API int qvip8_drawiconhit(qvimage *img, qvip8icon *icon, int mode, const uint32_t *values, qvimage *img2);
/* Waits for the icon's transfers: the image's answer (1 when done); in mode 'b' then
   writes the saved pixels to image2's window. */
QV_API int qvip8_drawiconhitw(qvimage *img, qvip8icon *icon, int wait, int mode, qvimage *img2);
/* Waits, frees the icon and nulls *icon. */
QV_API int qvip8_drawiconfree(qvimage *img, qvip8icon **icon);

/* ---- Keyed overlay ------------------------------------------------------------ */

/* Lays the graphics window (8- or 16-bit unsigned, 1 to 4 pixies) over the destination
   window, scaled to it: graphics pixel (x, y) goes to (x dw / gw, y dh / gh) of the window,
   or with fill 1 to its whole block up to ((x + 1) dw / gw, (y + 1) dh / gh). Pixels whose
   pixies are all 0 are transparent. values (null: the graphics pixel's own, a single pixie
   repeated to every destination pixie) give what is written. 0, QV_EARG for null images or
   more than 4 pixies, the frame's or the queue's failure, or the abort answer. */
QV_API int qvip8_ckeygraphics(qvabort *ab, qvimage *graphics, qvimage *dst, int reserved, int fill,
                              const uint32_t *values);

QV_END_DECLS

#endif /* QV_DRAW_H */
