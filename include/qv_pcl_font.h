/* Text in bitmap soft fonts of the PCL 5 download format: a file of escape
   commands holding a font descriptor (ESC ) s # W) and characters, each a
   character code (ESC * c # E) followed by its descriptor and bitmap
   (ESC ( s # W). The loader reads the whole file (at most 65021 bytes) into
   one block behind an index, converts the fields it uses to native byte order
   and checks every count, size and code against the file; the draw function
   lays a string out along a baseline, drawing only the ink or filling a
   background box. */
#ifndef QV_PCL_FONT_H
#define QV_PCL_FONT_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* A loaded font: one block of 514 + file size bytes. The index holds the
   offset (from the block's start) of the font descriptor's first byte and the
   offsets of the character descriptors by code (0: absent); the file's bytes
   follow from byte 514, the fields below converted in place. Descriptors may
   start at odd offsets: read their fields with memcpy. */
typedef struct qvip8pclfont {
    uint16_t descriptor;
    uint16_t character[256];
} qvip8pclfont;

/* Largest file the loader reads. */
#define QVIP8_PCLFONT_MAXFILE 65021
/* Bytes of the font descriptor and of a character descriptor. */
#define QVIP8_PCLFONT_DESCSIZE 64
#define QVIP8_PCLFONT_CHARDESCSIZE 16

/* Font descriptor fields (byte offsets) after loading: uint16 in native order
   unless noted; pitch, height, x-height, text height and text width in dots
   ((v + 2) >> 2 of the file's quarter dots). */
#define QVIP8_PCLFONT_SIZE 0        /* descriptor size, 64 */
#define QVIP8_PCLFONT_BASELINE 6    /* rows from the cell top to the baseline */
#define QVIP8_PCLFONT_CELLWIDTH 8
#define QVIP8_PCLFONT_CELLHEIGHT 10
#define QVIP8_PCLFONT_SPACING 13    /* byte: 0 fixed, otherwise proportional */
#define QVIP8_PCLFONT_SYMBOLSET 14
#define QVIP8_PCLFONT_PITCH 16
#define QVIP8_PCLFONT_HEIGHT 18
#define QVIP8_PCLFONT_XHEIGHT 20
#define QVIP8_PCLFONT_TEXTHEIGHT 32
#define QVIP8_PCLFONT_TEXTWIDTH 34

/* Character descriptor fields after loading (native order); the bitmap follows
   at byte 16: height rows of (width + 7) / 8 bytes, most significant bit the
   leftmost pixel, 1 ink. */
#define QVIP8_PCLCHAR_LEFT 6        /* int16: columns from the reference point to the bitmap */
#define QVIP8_PCLCHAR_TOP 8         /* int16: rows from the baseline up to the bitmap's top */
#define QVIP8_PCLCHAR_WIDTH 10      /* uint16 */
#define QVIP8_PCLCHAR_HEIGHT 12     /* uint16 */
#define QVIP8_PCLCHAR_DELTAX 14     /* int16: advance in dots */
#define QVIP8_PCLCHAR_BITMAP 16

/* Loads the font file at path into *font, which must be null; reserved is not
   read. 0; QV_EARG a null font pointer or a non-null *font; QV_EOPENREAD the
   file cannot be opened; QV_EIO its size or its bytes cannot be read; QV_EDATA
   too large, a malformed command, a wrong descriptor size or format, a value
   out of range, non-zero bytes after the last command, or no font descriptor;
   QV_ENOMEM no memory. After a failure nothing is allocated and *font stays
   null. */
QV_API int qvip8_pclfontload(const char *path, qvip8pclfont **font, const void *reserved);
/* Frees *font and nulls it; a null font or *font is ignored. */
QV_API void qvip8_pclfontunload(qvip8pclfont **font);
/* The converted font descriptor inside the font; null for a null font. */
QV_API const void *qvip8_pclfontinfo(const qvip8pclfont *font);
/* Copies the 64 descriptor bytes into out. 0; QV_EARG a null font or out, or a
   size other than 64. */
QV_API int qvip8_pclfontinfo2(const qvip8pclfont *font, void *out, int size);
/* The character descriptor of code (0..255); null when absent, for another
   code or a null font. */
QV_API const void *qvip8_pclfontcinfo(const qvip8pclfont *font, int code);
/* Copies the 16 descriptor bytes of code. 0; QV_EARG a null font or out, a code
   outside 0..255 or a size other than 16; QV_EABSENT the code is absent. */
QV_API int qvip8_pclfontcinfo2(const qvip8pclfont *font, int code, void *out, int size);

/* Draws length bytes of text, the first character's reference point on the
   baseline at *position, inside the image's window; position->x is advanced.
   A character advances 2 * gap + its advance (delta X in a proportional font,
   the pitch in a fixed one); a code without a character takes the space's
   advance (or the pitch without a space) and draws nothing, as does the space.
   Drawing stops before the first character whose advance or bitmap would pass
   the window's right edge.
   background -1: only the ink, through the point queue (mode 's', forevalues);
   x ends after the last character drawn. Any other background (8- and 16-bit
   unsigned images only): the box from x and vgap rows above the cell to vgap
   rows below it is filled with backvalues and the ink set to forevalues; the
   box ends after the last character when all fit, otherwise at the window's
   right edge, and x is advanced by the box width. The reserved arguments are
   not read; at most four values are read.
   Returns the number of characters drawn; QV_EARG a null position, text or
   font, an invalid or empty window, a position outside it, or a cell top above
   it; QV_ETYPE a background on another pixel type; the point queue's or the
   frame's failure; the abort callback's answer. */
QV_API int qvip8_pclfontdraw(qvabort *abort, qvimage *image, const qvip8pclfont *font, qvxy *position,
                             const uint8_t *text, int length, int reserved1, int reserved2, int gap, int vgap,
                             int background, const uint32_t *backvalues, const uint32_t *forevalues);

QV_END_DECLS

#endif /* QV_PCL_FONT_H */
