/* Rendering into a display image: the window of a source image drawn into the
   window of a display image (an image record over display memory, such as a
   memory image over a frame buffer), fitted, copied one to one or zoomed by
   an integer factor, reduced to 8-bit values, optionally through a look-up
   table, bit-reduced or dithered for grey displays, onto grey, three- or
   four-component colour and 4:2:2 displays (colour hints 18, 34, 50, 66),
   by interlaced field, with an optional cross-hair cursor; the mapping of
   coordinates between source and display in both directions; the stand-alone
   cursor exchange; and a scrolling waterfall display of a one-line source.

   Modes: 'b' bilinear fit of the whole source window into the whole display
   window, 'n' nearest-neighbour fit ('o' with the parity-adjusted index
   lists), '1' one to one from the upper-left corners, 's' integer reduction
   (the smallest factor that fits) or enlargement (the largest that fits), the
   picture in the upper-left corner. Any other letter draws nothing and the
   rendering answers 0; the coordinate functions treat it as 's'. Mode 'b'
   needs a display window of at least 2 x 2 pixels: into one 1 pixel wide or
   1 pixel high the rendering answers QV_ESMALL and draws nothing.

   Field modes: 1 and 2 show every second source line from line 0 or 1 (half
   the height), 41 and 42 draw them onto every second display line from line 0
   or 1, 21 and 22 show each field at full height (each line pair repeats line
   2i + 1 or 2i); any other value shows the whole window. Field modes 1 and 2
   need a source window of at least two lines (else QV_EARG everywhere).

   bits (0..8) is the number of bits a grey display shows. flags: 1 dither when
   reducing bits (grey displays), 2 apply a look-up table of more than 8 bits
   before the reduction to 8 bits (sources of 1- and 2-byte elements only:
   QV_ETYPE otherwise), 4 apply the look-up table to the 8-bit values. A
   look-up table is a one-line image whose first line is the table (1, 3 or 4
   pixies; 256 entries or a power of two seen as 256).

   The abort record is asked (0, 0) before any work; modes '1' and 's' ask it
   every eighth line and stop silently on a nonzero answer (the result is then
   0, or 1 when a cursor was drawn); modes 'b', 'n' and 'o' return the
   answer of the resizing copy's own abort handling. */
#ifndef QV_DISPLAY_H
#define QV_DISPLAY_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Flags of the rendering functions. */
#define QVIO8_DISPLAY_DITHER 0x1
#define QVIO8_DISPLAY_PRELUT 0x2
#define QVIO8_DISPLAY_LUT 0x4

/* The rendering state that qvio8_vgadisplayInit hands out: one library
   block, released by the caller with qvfreep (or qvfree). */
typedef struct qvio8_displaystate qvio8_displaystate;

/* Renders source's window into display's window. lut, cursorpos and cursor
   may be null; a cursor is drawn when cursorpos (in source window
   coordinates) and cursor are both given and the position is shown: the
   cursor image's first line (read with wrapping) holds the vertical line's dh
   pixels, one per display line, then the horizontal line's dw pixels; after
   the call it holds the display pixels the cursor covers (4:2:2 displays draw
   no cursor). 1 when a cursor was drawn, 0 without one, or a negative status:
   QV_EARG bad arguments, QV_ENOMEM memory, QV_ESTATE a look-up table
   shorter than asked, QV_ETYPE a display or table that cannot serve 8-bit
   values, QV_EPIXIES an unsupported pair of source and display layouts
   (2-pixie sources; any source onto a 2-pixie display whose colour hint is
   not 18, 34, 50 or 66, hint 0 included; more than 4 pixies with flag 2). */
QV_API int qvio8_vgadisplay(qvabort *abort, qvimage *source, qvimage *lut, int bits, int mode, int flags,
                            int fieldmode, qvimage *display, qvxy *cursorpos, qvimage *cursor);

/* The same checks and set-up as qvio8_vgadisplay without drawing: on success
   (0) *state receives the state (it must be null on entry; QV_EARG otherwise
   or when state is null), to be released with qvfreep; on failure *state stays
   null and the status is returned. */
QV_API int qvio8_vgadisplayInit(qvabort *abort, qvio8_displaystate **state, qvimage *source, qvimage *lut,
                                int bits, int mode, int flags, int fieldmode, qvimage *display, qvxy *cursorpos,
                                qvimage *cursor);
/* Records lut and display in the state and draws nothing: 0, or QV_EARG when
   state or *state is null. The other arguments are not read. */
QV_API int qvio8_vgadisplayDraw(qvabort *abort, qvio8_displaystate **state, qvimage *source, qvimage *lut,
                                int bits, int mode, int flags, int fieldmode, qvimage *display);
/* Does nothing and answers 0 (the state is released with qvfreep). */
QV_API int qvio8_vgadisplayDone(void);

/* Source window to display window coordinates for mode and field mode, in
   place: 1 inside the displayed area, 0 outside, QV_EARG for an invalid or
   empty window or a null point. */
QV_API int qvio8_vgacoord(qvimage *source, int mode, int fieldmode, qvimage *display, qvxy *point);
/* Display to source coordinates: 1 inside the source window, 0 outside,
   QV_EARG as above. */
QV_API int qvio8_vgacoord1(qvimage *source, int mode, int fieldmode, qvimage *display, qvxy *point);
/* The same with the display given as a window rectangle; unused is not read. */
QV_API int qvio8_GDICoord(qvimage *source, int mode, int fieldmode, void *unused, const qvxywind *window,
                          qvxy *point);
QV_API int qvio8_GDICoord1(qvimage *source, int mode, int fieldmode, void *unused, const qvxywind *window,
                           qvxy *point);

/* Exchanges the display pixels under the cross-hair at sourcepos with the
   cursor image's pixels (laid out as for qvio8_vgadisplay): a second call at
   the same position restores display and cursor image. A positive value when
   exchanged, 0 when the position is not shown (nothing changes), QV_EARG bad
   arguments or a cursor image of fewer pixels, QV_ENOMEM memory, or the
   refusal of the display or the cursor image; a refusal part way leaves the
   pixels already exchanged. */
QV_API int qvio8_vgacursor(qvabort *abort, qvimage *source, int mode, int fieldmode, qvimage *display,
                           qvxy *sourcepos, qvimage *cursor);

/* Scrolling display of source's first window line: whenever counter(user)
   changes, the line is resampled for mode and drawn as a new display line.
   With linecb, lines are drawn in blocks of every lines (from line every - 1
   up to 0 when dir is 0, else at the bottom of the displayed height) and
   linecb(data, display, dir, every) is called after each block; without it the
   display window's picture moves down (dir 0) or up by one line after each
   line. The call polls counter (the caller synchronises the counter itself)
   and asks abort(0, 0) between polls; it returns only through the abort
   callback (its nonzero answer), so without an abort record it never returns.
   stats (may be null) receives the first counter value, the counter value at
   the end and the number of lines taken. QV_EARG for bad arguments (null
   counter, every below 1 or above the display window height, bits outside
   0..8, invalid windows) or a set-up failure as for qvio8_vgadisplay. */
QV_API int qvio8_vgawaterfall(qvabort *abort, int (*counter)(void *user), void *user, qvimage *source,
                              qvimage *lut, int bits, int mode, int flags, int dir, qvimage *display, int every,
                              void (*linecb)(void *data, qvimage *display, int dir, int every), void *data,
                              int32_t *stats);

QV_END_DECLS

#endif /* QV_DISPLAY_H */
