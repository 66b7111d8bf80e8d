// The rendering state shared by the display front ends: displayed sizes and
// the coordinate maps, the views that adapt the source, the line writers'
// tables and buffers, and the cursor buffers. One library block holds the
// state and every buffer, so that a state handed to the caller is released
// with one qvfree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv_display.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "ops/frame.hpp"

namespace qv::display {

using u8 = std::uint8_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using u32 = std::uint32_t;

// Line flags given to the writers.
constexpr u32 kLineChangeable = 0x1000;  // the line is a buffer the writer may modify
constexpr u32 kLineBuffer = 0x4000;      // given together with it

// Size, zoom and field record of one rendering (int32 fields in this order).
struct sizes {
    i32 dw, dh;            // displayed size
    i32 sw, sh;            // source window width, lines taking part
    i32 xzoom, yzoom;      // irecip ratios (mode 's' and other letters)
    i32 mode, fieldmode;
    i32 step;              // source line step
    i32 first;             // first source line
    i32 skip;              // display lines skipped after each drawn one
    i32 firstdisp;         // first display line
};
static_assert(sizeof(sizes) == 48, "displayed sizes: twelve int32");

// Displayed sizes of a source window of sw x srch on a display window of
// width x height. -1 for field modes 1 and 2 on a one-line source.
int compute_sizes(sizes &z, i32 sw, i32 srch, i32 width, i32 height, int mode, int fieldmode);
// Source to display, in place: 1 when inside the displayed area.
int to_display(const sizes &z, qvxy &p);
// Display to source, in place: 1 when inside the source window (srch lines).
int to_source(const sizes &z, qvxy &p, i32 srch);
// Cursor position: 1 inside; else coordinates outside become -1 and the
// answer is 0 when the other is inside, -1 when neither is.
int cursor_position(const sizes &z, qvxy &p);

struct state;
using writer_fn = void (*)(state *s, const u8 *line, u32 flags, int y);

enum class lutkind { none, grey, two, colour };

struct state {
    // Images.
    qvimage *source;      // current source (the caller's or a view below)
    qvimage *display;
    qvimage *lut;
    qvimage *cursorimg;   // the cursor image or its colour view
    // The views keep 8-byte records in their private areas.
    alignas(8) qvimage yodd;         // odd/even line view
    alignas(8) qvimage prelut;       // table view of a deep source
    alignas(8) qvimage grey;         // colour-to-grey view
    alignas(8) qvimage conv8;        // 8-bit view for the renderers
    alignas(8) qvimage pseudo;       // the line-writer target of the resizing copies
    alignas(8) qvimage curview;      // colour view of the cursor image
    alignas(8) qvimage lutconv;      // LUT read as 8-bit values
    alignas(8) qvimage lut256;       // ... seen as 256 entries

    // Call arguments.
    int bits, mode, flags, fieldmode;
    bool applylut, dither;
    lutkind lk;
    sizes z;
    int srcwinh;          // source window height (for the field modes)

    // Writer tables.
    u8 *tables;           // 1024 bytes: single, three planes or palette
    u8 *shift;            // 256
    u8 *round;            // 256
    u8 *dout, *derr;      // 4096 each (dithering)
    bool bits7;

    // Chosen writer and what it treats.
    writer_fn writer;
    int srcpix;           // components per source pixel
    bool swap;            // red and blue exchanged between source and display
    int dpix;             // display pixies the writer writes
    int dhint;            // display colour hint as the writer treats it
    u32 dmask;            // pixie mask given to the display
    int phase;            // 4:2:2 chroma phase
    bool is422;
    bool plaingrey;       // the writer hands 8-bit grey lines on unchanged
    // The display's rows in memory, for the writers that fill them in place
    // (set up on first use for the display it was made for).
    qv::frame::mapper dmap;

    // Buffers.
    u8 *line;             // line buffer
    u8 *scratch;          // scratch buffer
    u8 *zoom;             // resampled source lines
    size_t linebytes, scratchbytes, zoombytes;

    // Pre-LUT tables.
    void *pretab[4];

    // Cursor.
    bool curactive, exchanged;
    int cx, cy;
    u8 *curbuf[2];
    size_t curbytes;      // bytes of one cursor buffer
    int p;                // bytes per display pixel
    u32 curdtype;

    u8 *block_end;        // first byte past the block
};

// Builds the state (steps 3 to 9 of the rendering set-up: views, sizes,
// buffers, writer). On failure *out stays null and the status is returned.
int build_state(state **out, qvimage *source, qvimage *lut, int bits, int mode, int flags, int fieldmode,
                qvimage *display, int cursorbufs);
void free_state(state *s);

// Writer choice and preparation (tables, display set-up).
int choose_writer(state *s);
// Cursor buffers: prepare (reads the cursor image into buffer 0, and buffer 1
// when n is 2), clean-up (writes buffer `which` back to the cursor image).
int cursor_prepare(state *s, qvimage *cursor, int nbufs, int hint, int npix, u32 dtype);
int cursor_cleanup(state *s, int which);
// Renders every display line of modes '1', 's' and the fits.
int render(state *s, qvabort *abort);
// Resamples a source line of sw pixels by the x zoom into s->zoom.
const u8 *zoom_line(state *s, const u8 *line, int spx);
// Views a source as 8-bit values in s->conv8: every source other than uint8
// with 8 bits (always false), or real sources only (always true).
int view8(state *s, qvimage **src, bool always);

// Source lines: direct memory while the image offers it, else read into the
// frame's buffer.
struct line_source {
    qvip8state fs{};
    bool live = false;
    qvimage *io = nullptr;
    u8 *buf = nullptr;
    int spx = 1;
    // Direct map of the last line, with the walk's try counter.
    int credit = 1;
    qvimap map{};
    bool held = false;

    int open(qvimage *src);
    // Line y, n pixels; *flags tells whether the line may be changed.
    const u8 *get(int y, i32 n, u32 *flags);
    void done();
    ~line_source();
};

}  // namespace qv::display

struct qvio8_displaystate {
    qv::display::state s;
};
