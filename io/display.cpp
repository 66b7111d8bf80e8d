// Display rendering: the displayed sizes and coordinate maps, the set-up of
// the rendering state (views, pre-LUT tables, buffers, writer), the pseudo
// image through which the resizing copies hand finished lines to the line
// writer, the line walks of the one-to-one and zoom modes, and the entry
// points qvio8_vgadisplay, qvio8_vgadisplayInit, Draw and Done.
#include <algorithm>
#include <cstring>

#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_intmath.h"
#include "qv_memory.h"
#include "qv_resample_kernels.h"
#include "qv_resize.h"
#include "qv_status.h"
#include "qv_views.h"
#include "io/display.hpp"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"

namespace qv::display {

namespace {

// These modes stretch the source to the whole display window; render runs them through the
// resizing copies and the pseudo image instead of its own line walks.
inline bool fit_mode(int m) { return m == 'b' || m == 'n' || m == 'o'; }
// Field modes 1 and 2 keep one field at half height, so z.sh counts field lines and is half the
// source window's height.
inline bool field_half(int f) { return f == 1 || f == 2; }
inline i32 win_w(const qvimage *i) { return i->window.se.x - i->window.nw.x; }
inline i32 win_h(const qvimage *i) { return i->window.se.y - i->window.nw.y; }
inline bool rgb_hint(int h) { return h == QVIM_HINT_RGBPAD || h == QVIM_HINT_RGB; }
inline bool bgr_hint(int h) { return h == QVIM_HINT_BGR || h == QVIM_HINT_BGRPAD; }
// The lowest n bits set: 3 components give 7. Shifting a 32-bit value by 32 is undefined, hence
// the separate answer from 32 on.
inline u32 mask_of(int n) { return n >= 32 ? 0xFFFFFFFFu : (u32{1} << n) - 1; }
// Rounds up to a multiple of 64: 65 becomes 128, 64 stays 64.
inline size_t align64(size_t n) { return (n + 63) & ~size_t{63}; }

}  // namespace

// Works out the displayed size dw x dh and how source rows are picked: start at first and go on by
// step. The fit modes take the display's size, mode '1' crops to the smaller of source and
// display, and other modes use a whole-number zoom per axis.
int compute_sizes(sizes &z, i32 sw, i32 srch, i32 width, i32 height, int mode, int fieldmode)
{
    z = sizes{};
    z.sw = sw;
    z.sh = srch;
    z.step = 1;
    z.mode = mode;
    z.fieldmode = fieldmode;
    switch (fieldmode) {
    case 1: z.sh = srch / 2; z.step = 2; break;
    case 2: z.sh = srch / 2; z.step = 2; z.first = 1; break;
    // Modes 41 and 42 keep the full height and leave gaps in the display: in mode '1', 41 puts
    // source rows 0, 2, 4 on display rows 0, 2, 4, and 42 puts rows 1, 3, 5 on rows 1, 3, 5.
    case 41: z.step = 2; z.skip = 1; break;
    case 42: z.step = 2; z.first = 1; z.skip = 1; z.firstdisp = 1; break;
    default: break;
    }
    // Also catches a one-line source in field modes 1 and 2, where 1 / 2 gives no line at all. The
    // divisions by z.sh later on rely on this.
    if (z.sh <= 0) return QV_EARG;
    if (fit_mode(mode)) {
        z.dw = width;
        z.dh = height;
    } else if (mode == '1') {
        z.dw = width < sw ? width : sw;
        z.dh = height < z.sh ? height : z.sh;
    } else {
        // A negative zoom enlarges and a positive one reduces, as the axis maps below read it: -3
        // shows each source pixel three times, 2 takes every second one.
        z.xzoom = pfmath_irecip(sw, width);
        z.yzoom = pfmath_irecip(z.sh, height);
        z.dw = pfmath_irecip1(sw, z.xzoom);
        z.dh = pfmath_irecip1(z.sh, z.yzoom);
    }
    return 0;
}

namespace {

// One axis, source to display.
i32 axis_to_display(const sizes &z, i32 v, i32 n, i32 d, i32 zoom)
{
    // The product is formed in 64 bits, since display size times coordinate can pass 32 bits. With
    // n 100 and d 250, source pixel 40 lands on 100.
    if (z.mode == 'b') return static_cast<i32>(static_cast<i64>(d) * v / n);
    if (z.mode == 'n' || z.mode == 'o') {
        // Coordinates outside the source answer -1 or d, both outside the display, so that the
        // caller's range test fails and the kernel sees valid positions only.
        if (v < 0) return -1;
        if (v >= n) return d;
        int f = 0, l = 0;
        pfpix0_linterncoord1(static_cast<size_t>(n), static_cast<size_t>(d), v, &f, &l);
        // Takes the middle of the display range from f to l that the kernel gives for the source
        // pixel: f 4 and l 7 give 5.
        return f + (l - f) / 2;
    }
    if (z.mode == '1') return v;
    // At zoom -3 source pixel 10 starts at display pixel 30; at zoom 2 it falls on display pixel
    // 5.
    if (zoom < 0) return static_cast<i32>(static_cast<i64>(v) * -static_cast<i64>(zoom));
    if (zoom > 0) return v / zoom;
    return v;
}

// One axis, display to source.
i32 axis_to_source(const sizes &z, i32 v, i32 n, i32 d, i32 zoom)
{
    if (z.mode == 'b') return static_cast<i32>(static_cast<i64>(n) * v / d);
    if (z.mode == 'n' || z.mode == 'o') {
        if (v < 0) return -1;
        if (v >= d) return n;
        return static_cast<i32>(pfpix0_linterncoord0(static_cast<size_t>(n), static_cast<size_t>(d), v).quot);
    }
    if (z.mode == '1') return v;
    if (zoom < 0) return v / -zoom;
    if (zoom > 0) return static_cast<i32>(static_cast<i64>(v) * zoom);
    return v;
}

}  // namespace

// Overwrites p with display coordinates whether or not they are inside; the answer 1 tells that
// both axes lie within dw x dh.
int to_display(const sizes &z, qvxy &p)
{
    p.x = axis_to_display(z, p.x, z.sw, z.dw, z.xzoom);
    p.y = axis_to_display(z, p.y, z.sh, z.dh, z.yzoom);
    if (field_half(z.fieldmode)) p.y /= 2;
    return p.x >= 0 && p.x < z.dw && p.y >= 0 && p.y < z.dh ? 1 : 0;
}

int to_source(const sizes &z, qvxy &p, i32 srch)
{
    p.x = axis_to_source(z, p.x, z.sw, z.dw, z.xzoom);
    p.y = axis_to_source(z, p.y, z.sh, z.dh, z.yzoom);
    // The halved fields show every second line: the answer is a line of the
    // whole source window.
    const i32 lines = field_half(z.fieldmode) ? srch : z.sh;
    if (field_half(z.fieldmode)) p.y = static_cast<i32>(static_cast<i64>(p.y) * 2);
    return p.x >= 0 && p.x < z.sw && p.y >= 0 && p.y < lines ? 1 : 0;
}

// Answers 1 with both axes on the display, 0 with one and -1 with none. An axis that falls outside
// is set to -1 in p, so the caller can tell which one it was.
int cursor_position(const sizes &z, qvxy &p)
{
    if (to_display(z, p) == 1) return 1;
    const bool xin = p.x >= 0 && p.x < z.dw, yin = p.y >= 0 && p.y < z.dh;
    if (!xin) p.x = -1;
    if (!yin) p.y = -1;
    return (xin || yin) ? 0 : -1;
}

// ---- Set-up ------------------------------------------------------------------

namespace {

// Pre-LUT tables: one per source component (or per LUT component for a
// one-pixie source expanded to colour), each 2^(8 x element size) entries of
// the source's element type filled from the LUT's first line read at the
// source's own bits; an index beyond the LUT's length takes its last entry.
int fill_prelut(state *s, qvimage *src, qvimage *lut, int ntab, int expand)
{
    const int es = src->facts.elemsize;
    const size_t entries = size_t{1} << (8 * es);
    qvimdata d{};
    // Describes the LUT's values in the source's own element type and bits in use, but with the
    // LUT's components. The tables then turn source samples into samples of the same depth: a
    // 16-bit LUT behind a 12-bit source yields 12-bit entries.
    int r = qviminitdata(&d, static_cast<u32>(src->data.pixtype), static_cast<int>(qv::used_bits(src)),
                         lut->data.pixies, lut->data.colorhint);
    if (r < 0) return r;
    d.place.justify = QVIM_JUST_LOW;
    r = qvimage_converter(&s->lutconv, lut, &d, 0, 0, static_cast<int>(qv::used_bits(src)), 0);
    if (r < 0) return r;
    qvimage *v = &s->lutconv;
    const u32 lw = static_cast<u32>(win_w(v));
    const u32 n = lw < entries ? lw : static_cast<u32>(entries);
    const u32 dt = static_cast<u32>(src->data.pixtype) | QVIM_DT_LOW;
    for (int i = 0; i < ntab; ++i) {
        // A one-component LUT serves every table. Otherwise table i takes component i, and tables
        // past the last component repeat it: four tables over a three-component LUT read 0, 1, 2,
        // 2.
        const int c = lut->data.pixies == 1 ? 0 : (i < lut->data.pixies ? i : lut->data.pixies - 1);
        r = v->ioset(v, 0, dt, u32{1} << c);
        if (r < 0) return r;
        u8 *t = static_cast<u8 *>(s->pretab[i]);
        if (v->ioread(v, 0, t, n, 0, 0) < n) return QV_ESTATE;
        // Makes every possible element value a valid index. For uint16 samples and a LUT of 4096
        // entries, entries 4096 to 65535 repeat entry 4095.
        for (size_t k = n; k < entries; ++k) std::memcpy(t + k * es, t + (n - 1) * es, static_cast<size_t>(es));
    }
    const int sp = expand ? ntab : src->data.pixies;
    const int sh = expand ? lut->data.colorhint : src->data.colorhint;
    // When source and LUT order red and blue the opposite way, table 0 must come from LUT
    // component 2 and the reverse, so the two are exchanged. An expanded source has no order of
    // its own and takes the LUT's.
    if (sp >= 3 && !expand) {
        const int lh = lut->data.colorhint;
        if ((rgb_hint(sh) && bgr_hint(lh)) || (bgr_hint(sh) && rgb_hint(lh))) {
            void *t = s->pretab[0];
            s->pretab[0] = s->pretab[2];
            s->pretab[2] = t;
        }
    }
    void *w[4] = {s->pretab[0], s->pretab[1], s->pretab[2], s->pretab[3]};
    r = qvimage_lut2(&s->prelut, src, 0, s->pretab, w, expand ? ntab : 0, expand ? lut->data.colorhint : 0, 0, 0x2);
    if (r < 0) return r;
    return 0;
}

}  // namespace

// Builds the rendering state in one block and stacks the views on s->source in a fixed order: line
// view, pre-LUT, grey conversion. On success the caller owns *out and gives it to free_state; on
// failure *out stays null and the block is freed.
int build_state(state **out, qvimage *source, qvimage *lut, int bits, int mode, int flags, int fieldmode,
                qvimage *display, int cursorbufs)
{
    *out = nullptr;
    sizes z;
    const i32 sw = win_w(source), srch = win_h(source);
    int r = compute_sizes(z, sw, srch, win_w(display), win_h(display), mode, fieldmode);
    if (r < 0) return r;

    // Pre-LUT plan.
    int ntab = 0, expand = 0;
    size_t tabbytes = 0;
    // The pre-LUT flag takes effect only when source and LUT are both integer images of more than
    // 8 bits; otherwise it is passed over without an error.
    const bool deep = lut && (source->facts.flags & QVIM_FACT_INTEGER) && (lut->facts.flags & QVIM_FACT_INTEGER) &&
                      qv::used_bits(source) > 8 && qv::used_bits(lut) > 8;
    if ((flags & QVIO8_DISPLAY_PRELUT) && deep) {
        if (source->data.pixies > 4 || lut->data.pixies > 4) return QV_EPIXIES;
        // A table has one entry per possible element value, so elements of 4 bytes would need 2^32
        // entries.
        if (source->facts.elemsize > 2) return QV_ETYPE;
        ntab = source->data.pixies;
        // A grey source becomes colour here when the LUT has three or more components, one table
        // for each. With QVIO8_DISPLAY_LUT set it stays one component.
        if (ntab == 1 && lut->data.pixies >= 3 && !(flags & QVIO8_DISPLAY_LUT)) {
            ntab = lut->data.pixies;
            expand = 1;
        }
        // Size of one table: 256 bytes for one-byte elements, 65536 x 2 = 131072 bytes for
        // two-byte ones.
        tabbytes = (size_t{1} << (8 * source->facts.elemsize)) * static_cast<size_t>(source->facts.elemsize);
    }

    // Buffer sizes: pixels of up to `unit` bytes.
    const int spx = source->data.pixies > ntab ? source->data.pixies : ntab;
    const int dpx = display->data.pixies * display->facts.elemsize;
    // Bytes per pixel that the line buffers allow for: at least 4, more if the source has more
    // components or the display wider pixels.
    size_t unit = 4;
    if (static_cast<size_t>(spx) > unit) unit = static_cast<size_t>(spx);
    if (static_cast<size_t>(dpx) > unit) unit = static_cast<size_t>(dpx);
    // The buffers are sized for the wider of a source line and a display line, as they may have to
    // hold either.
    const size_t wmax = static_cast<size_t>(z.dw > sw ? z.dw : sw);
    const size_t w256 = wmax > 256 ? wmax : 256;
    const size_t lineb = align64(unit * w256), scratchb = align64(unit * w256), zoomb = align64(unit * wmax);
    const size_t curb = align64(static_cast<size_t>(z.dw + z.dh) * unit);
    const size_t ditherb = (flags & QVIO8_DISPLAY_DITHER) ? 8192 : 0;
    // This sum must match the carving below piece by piece: 1024 for tables, 512 for shift and
    // round, 8192 for dout and derr when dithering. A buffer added below without its bytes here
    // would run past the block.
    const size_t total = align64(sizeof(qvio8_displaystate)) + 1024 + 512 + ditherb +
                         static_cast<size_t>(ntab) * align64(tabbytes) + lineb + scratchb + zoomb +
                         static_cast<size_t>(cursorbufs) * curb;
    u8 *blk = static_cast<u8 *>(qvmallocz(total));
    if (!blk) return QV_ENOMEM;
    state *s = &reinterpret_cast<qvio8_displaystate *>(blk)->s;
    u8 *p = blk + align64(sizeof(qvio8_displaystate));
    s->tables = p; p += 1024;
    s->shift = p; p += 256;
    s->round = p; p += 256;
    if (ditherb) {
        s->dout = p; p += 4096;
        s->derr = p; p += 4096;
    }
    for (int i = 0; i < ntab; ++i) {
        s->pretab[i] = p;
        p += align64(tabbytes);
    }
    s->line = p; p += lineb;
    s->scratch = p; p += scratchb;
    s->zoom = p; p += zoomb;
    s->linebytes = lineb;
    s->scratchbytes = scratchb;
    s->zoombytes = zoomb;
    s->curbytes = curb;
    for (int i = 0; i < cursorbufs; ++i) {
        s->curbuf[i] = p;
        p += curb;
    }
    s->block_end = p;

    s->display = display;
    s->bits = bits;
    s->lut = lut;
    s->source = source;
    s->mode = mode;
    s->flags = flags;
    s->fieldmode = fieldmode;
    s->z = z;
    s->srcwinh = srch;
    s->dither = (flags & QVIO8_DISPLAY_DITHER) != 0;

    auto fail = [&](int code) {
        qvfree(blk);
        return code;
    };
    // Odd/even line view.
    if (fieldmode == 21 || fieldmode == 22) {
        r = qvimage_yodd(&s->yodd, s->source, 0, fieldmode == 21 ? 1 : 0);
        if (r < 0) return fail(r);
        s->source = &s->yodd;
    }
    if (ntab) {
        r = fill_prelut(s, s->source, lut, ntab, expand);
        if (r < 0) return fail(r);
        s->source = &s->prelut;
        // The LUT is already in the tables; clearing it keeps lk at none below, so it is not
        // applied a second time.
        s->lut = nullptr;
    }
    s->lk = lutkind::none;
    if (s->lut && (flags & QVIO8_DISPLAY_LUT)) {
        const int lp = s->lut->data.pixies;
        s->lk = lp == 1 ? lutkind::grey : lp == 2 ? lutkind::two : lutkind::colour;
    }
    s->applylut = s->lk != lutkind::none && display->data.pixies == 1;
    // Tests the source after the pre-LUT, because a grey source may have been expanded to colour
    // there and then needs turning back to grey for a one-component display.
    if (s->source->data.pixies > 2 && display->data.pixies == 1) {
        r = qvimage_colorconverter(&s->grey, s->source, QVIM_HINT_GREY, 0);
        if (r < 0) return fail(r);
        s->source = &s->grey;
    }
    // Comes last, when source, LUT kind and applylut have their final values.
    r = choose_writer(s);
    if (r < 0) return fail(r);
    *out = s;
    return 0;
}

void free_state(state *s)
{
    // The cast back holds only while s sits at the very start of qvio8_displaystate, which is also
    // the address that was allocated. Buffers and view records go with the block.
    if (s) qvfree(reinterpret_cast<qvio8_displaystate *>(s));
}

// ---- The pseudo image -----------------------------------------------------------

namespace {

constexpr char kPseudoTag[8] = {'G', 'D', 'A', 'B', 'I', 'L', 'I', 0};

// The state's address is kept as raw bytes in priv, written by build_pseudo; copying it out makes
// no demand on the alignment of priv.
state *pseudo_state(const qvimage *img)
{
    state *s;
    std::memcpy(&s, img->priv, sizeof s);
    return s;
}

// Declared ahead because pseudo_ioset and pseudo_xwind put the slots back, while pseudo_slots
// itself names both of them.
void pseudo_slots(qvimage *img);

// Accepts just what the writer can take: the image's own sample type without conversion, all
// components at once (mask 7 for three) and a scan along x.
int pseudo_ioset(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask)
{
    if (!qvimdatasupportedwoutconversion(img, dtype)) return QV_ETYPE;
    if (pixiemask != mask_of(img->data.pixies)) return QV_EPIXIES;
    if (mode & (QVIM_SCAN_Y | QVIM_SCAN_Z)) return QV_EARG;
    pseudo_slots(img);
    return 1;
}

uint32_t pseudo_iolen(qvimage *img, uint32_t count, int x, int y)
{
    const uint64_t n = qvimacclen(img, x, y, 0);
    return n < count ? static_cast<uint32_t>(n) : count;
}

uint32_t pseudo_iorite(qvimage *img, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    state *s = pseudo_state(img);
    // The writer works on finished whole lines, so a part of a line or a row off the display is
    // refused with 0 pixels written.
    if (x != 0 || count != static_cast<uint32_t>(s->z.dw) || y < 0 || y >= s->z.dh) return 0;
    // A caller's scratch buffer may be overwritten by the writer; without that option the line is
    // passed as read-only.
    const u32 f = (opt & QVIM_IO_SCRATCH) ? (kLineChangeable | kLineBuffer) : 0u;
    s->writer(s, static_cast<const u8 *>(buf), f, y);
    return count;
}

uint32_t pseudo_aeiou(qvimage *, uint32_t code, int, int, void *)
{
    switch (code) {
    case 'B': case 'I': return 256;
    case 'b': case 'i': case 'm': return 0x1201;
    default: return 0;
    }
}

qvxywind *pseudo_xwind(qvimage *img, qvxywind *w, int letter)
{
    qvxywind *pw = w;
    qvimxwind(img, &pw, letter);
    if (letter == 's') pseudo_slots(img);
    return pw;
}

void pseudo_slots(qvimage *img)
{
    img->ioset = pseudo_ioset;
    img->iolen = pseudo_iolen;
    img->iorite = pseudo_iorite;
    img->aeiou = pseudo_aeiou;
    img->xwind = pseudo_xwind;
}

// Makes an image of dw x dh with the source's pixel layout, whose written rows go to s->writer. It
// holds the state's address, so it must not be used after the state is freed.
void build_pseudo(state *s, qvimage *img, const qvimage *src)
{
    qvimage_defnull(img);
    img->window.nw = {0, 0};
    img->window.se = {s->z.dw, s->z.dh};
    img->extent = img->window;
    std::memcpy(img->tag, kPseudoTag, 8);
    img->data = src->data;
    img->data.readmask = 0;
    img->data.writemask = 0;
    if ((src->facts.flags & QVIM_FACT_INTEGER) && img->data.place.justify == QVIM_JUST_HIGH)
        img->data.place.justify = QVIM_JUST_LOW;
    // The facts are derived from the data description and so must follow the change of
    // justification above.
    qviminitfacts(&img->facts, &img->data);
    img->hints = src->hints;
    std::memcpy(img->priv, &s, sizeof s);
    pseudo_slots(img);
}

}  // namespace

// Puts an 8-bit converter over *src when needed and points *src at it. With always false, anything
// but full 8-bit uint8 is converted, for the resizing copies; with always true only floating point
// sources are, since line_source asks for 8-bit samples itself.
int view8(state *s, qvimage **src, bool always)
{
    qvimage *c = *src;
    if (!always && c->data.pixtype == QVIM_UINT8 && qv::used_bits(c) == 8) return 0;
    if (always && !(c->facts.flags & QVIM_FACT_REAL)) return 0;
    qvimdata d{};
    int r = qviminitdata(&d, QVIM_UINT8, 8, c->data.pixies, c->data.colorhint);
    if (r < 0) return r;
    d.place.justify = QVIM_JUST_ALL;
    r = qvimage_converter(&s->conv8, c, &d, 0, 0, 8, 1);
    if (r < 0) return r;
    *src = &s->conv8;
    return 0;
}

int line_source::open(qvimage *src)
{
    int r = qvip8init(&fs, src, nullptr, nullptr, QVIP8_CONSTANTS | QVIP8_PIXIES | QVIP8_UINT8, 1,
                      QVIM_UINT8 | QVIM_DT_TOP, mask_of(src->data.pixies));
    if (r < 0) return r;
    // Set only after the frame is up, so that the destructor does not release a frame that failed
    // to open.
    live = true;
    io = fs.block[0].ioimage;
    buf = static_cast<u8 *>(fs.bufs[0]);
    spx = src->data.pixies;
    return 0;
}

// The frame keeps trying direct access while it succeeds more often than not.
const u8 *line_source::get(int y, i32 n, u32 *flags)
{
    // A usable map raises credit, a failed or unsuitable one lowers it. At 0 this branch, which
    // holds the increment, is no longer entered and lines are read into buf from then on.
    if (credit > 0) {
        map = qvimap{};
        const int r = io->imap(io, &map, 0, y);
        if (r > 0 && map.count != 0) {
            held = true;
            // The line must hold n pixels packed without gaps, as the writers and zoom_line step
            // by spx bytes. Any other map is given back and the line read instead.
            if (map.length >= static_cast<uint64_t>(n) && map.increment == spx) {
                ++credit;
                *flags = 0;
                // This may be the source's own memory: the flags stay 0 so that nobody writes to
                // it, and the pointer is good only until done().
                return static_cast<const u8 *>(map.address);
            }
            done();
        }
        --credit;
    }
    io->ioread(io, 0, buf, static_cast<u32>(n), 0, y);
    *flags = kLineChangeable | kLineBuffer;
    return buf;
}

// May be called repeatedly: held makes the second call do nothing, which the zoom walk in render
// relies on.
void line_source::done()
{
    if (held) io->imapr(io, &map);
    held = false;
}

line_source::~line_source()
{
    // Gives back a map still held before the frame that owns the image is closed.
    done();
    if (live) qvip8initr(&fs);
}

namespace {

// Every step-th pixel of P bytes.
template <int P>
void pick_pixels(const u8 *src, u8 *dst, i32 step, size_t n)
{
    // Bytes between the pixels taken: step 3 with 4-byte pixels reads at 0, 12, 24.
    const size_t st = static_cast<size_t>(step) * P;
    for (size_t i = 0; i < n; ++i) {
        const u8 *a = src + i * st;
        u8 *q = dst + i * P;
        for (int c = 0; c < P; ++c) q[c] = a[c];
    }
}

}  // namespace

// Resamples a source line by the x zoom into s->zoom (dw pixels).
const u8 *zoom_line(state *s, const u8 *line, int spx)
{
    // Returns the line itself when there is nothing to zoom; otherwise the answer is s->zoom,
    // which the next call overwrites.
    if (s->z.xzoom >= -1 && s->z.xzoom <= 1) return line;
    const i32 xz = s->z.xzoom;
    const size_t dw = static_cast<size_t>(s->z.dw);
    u8 *out = s->zoom;
    if (xz > 1) {
        if (spx == 1) {
            // The fixed factors have their own picking kernels.
            switch (xz) {
            case 2: npfpix1_subsample2_i(line, out, 0, dw); return out;
            case 3: npfpix1_subsample3_i(line, out, 0, dw); return out;
            case 4: npfpix1_subsample4_i(line, out, 0, dw); return out;
            default: npfpix1_replicate_1n(line, out, xz, 1, dw); return out;
            }
        }
        // Pixels of 3 and 4 bytes are copied whole. Other component counts go one component at a
        // time, reading xz * spx bytes apart and writing spx bytes apart.
        if (spx == 3) pick_pixels<3>(line, out, xz, dw);
        else if (spx == 4) pick_pixels<4>(line, out, xz, dw);
        else
            for (int c = 0; c < spx; ++c)
                npfpix1_replicate_1n(line + c, out + c, static_cast<i64>(xz) * spx, spx, dw);
        return out;
    }
    // Enlarging repeats each of the sw source pixels k times: width 100 at zoom -3 writes 300
    // pixels.
    const i32 k = -xz;
    const size_t n = static_cast<size_t>(s->z.sw);
    if (spx == 1) {
        using ifn = void (*)(const u8 *, u8 *, uint64_t);
        using ffn = void (*)(const u8 *, u8 *, uint64_t, uint64_t);
        // The selector answers one general pointer type, but the kernels differ: factors up to 4
        // take three arguments, larger ones the factor as a fourth. The cast must match, as a call
        // through the wrong type is undefined.
        qvip8replicatefunc f = qvip8selectreplicateifunc(-k, nullptr, nullptr);
        if (k <= 4) reinterpret_cast<ifn>(f)(line, out, n);
        else reinterpret_cast<ffn>(f)(line, out, n, static_cast<uint64_t>(k));
        return out;
    }
    // With three components and k 2, pixel 1 (bytes 3 to 5) fills output bytes 6 to 11.
    for (size_t i = 0; i < n; ++i)
        for (i32 m = 0; m < k; ++m)
            std::memcpy(out + (i * static_cast<size_t>(k) + static_cast<size_t>(m)) * spx, line + i * spx,
                        static_cast<size_t>(spx));
    return out;
}

namespace {

// The switch that sends the one-to-one copy of 8-bit grey lines down the
// plain path: every line read from the source and written to the display
// through their line transfers.
bool display_reference() { return qv::reference_switch("QV_DISPLAY_REFERENCE"); }

// Rows [y0, y1] of an image's window straight in memory, one byte a pixel, at
// least w pixels each: row y at base + y * pitch.
struct memory_rows {
    // Address that row 0 would have, worked back from a mapped row; pitch may be negative when
    // rows run upwards in memory.
    u8 *base;
    i64 pitch;
};

bool rows_in_memory(qvimage *img, i64 y0, i64 y1, i32 w, memory_rows &out)
{
    line_pitch lp{};
    // The pitch must be that of this very image, and both end rows must lie in the range [ylo,
    // yhi) for which it holds.
    if (img->aeiou(img, query_line_pitch, 0, 0, &lp) != 1 || lp.image != img || y0 < lp.ylo || y1 >= lp.yhi)
        return false;
    qvimap m{};
    const int r = img->imap(img, &m, 0, static_cast<int>(y0));
    if (r <= 0 || m.count == 0) return false;
    const bool fits = m.increment == 1 && m.length >= static_cast<uint64_t>(w);
    u8 *a = static_cast<u8 *>(m.address);
    // A memory image's maps hold nothing to release: the rows stay where they are.
    img->imapr(img, &m);
    if (!fits) return false;
    // Only row y0 was mapped; the others follow from the pitch. With y0 1 and pitch 640 the base
    // lies 640 bytes before the mapped row.
    out = memory_rows{a - y0 * lp.pitch, lp.pitch};
    return true;
}

// The bytes [lo, hi) that rows y0, y0 + step, ... (n of them, w bytes each) take.
void span_of(const memory_rows &m, i64 y0, i64 step, i64 n, i32 w, const u8 *&lo, const u8 *&hi)
{
    // With a negative pitch the last row has the lower address, so the ends are sorted before the
    // width is added. n must be at least 1.
    const u8 *a = m.base + y0 * m.pitch, *b = m.base + (y0 + (n - 1) * step) * m.pitch;
    lo = a < b ? a : b;
    hi = (a < b ? b : a) + w;
}

// Mode '1' through a writer that hands 8-bit grey lines on unchanged, with
// no cursor: where the source's and the display's rows lie in memory and
// apart, they are copied straight (runs of rows that follow one another in
// both, in one go). What the line walk writes, with the same abort checks.
// True when done; false when the line walk is to run.
bool copy_rows(state *s, line_source &ls, qvabort *abort)
{
    const sizes &z = s->z;
    // A cursor, a LUT or pixels of more than one byte need the writer's work on each line, so
    // those cases are left to the line walk.
    if (!s->plaingrey || s->curactive || ls.spx != 1 || s->dpix != 1 || z.dw <= 0) return false;
    const i64 dstep = i64{z.skip} + 1, sstep = z.step;
    if (z.firstdisp >= z.dh || z.first >= s->srcwinh) return true;  // no line to draw, no question
    // Lines drawn: the smaller of what display and source offer, each rounded up. In field mode 42
    // with 480 display and 479 source lines these are 240 and 239, so rows 1, 3, ... 477 are
    // copied.
    const i64 n = std::min((i64{z.dh} - z.firstdisp + dstep - 1) / dstep, (i64{s->srcwinh} - z.first + sstep - 1) / sstep);
    memory_rows sr, dr;
    if (!rows_in_memory(ls.io, z.first, z.first + (n - 1) * sstep, z.dw, sr)) return false;
    qvimage *d = s->display;
    if (d->imapset(d, 0, QVIM_UINT8 | QVIM_DT_LOW, s->dmask) < 0 ||
        !rows_in_memory(d, z.firstdisp, z.firstdisp + (n - 1) * dstep, z.dw, dr))
        return false;
    const u8 *slo, *shi, *dlo, *dhi;
    span_of(sr, z.first, sstep, n, z.dw, slo, shi);
    span_of(dr, z.firstdisp, dstep, n, z.dw, dlo, dhi);
    // Compares the whole address ranges, so rows that merely interleave are refused too. memcpy
    // does not allow overlap, and the line walk's result would depend on its order.
    if (slo < dhi && dlo < shi) return false;  // the display over the source's memory
    const size_t w = static_cast<size_t>(z.dw);
    const i64 sp = sstep * sr.pitch, dp = dstep * dr.pitch;
    const u8 *from = sr.base + i64{z.first} * sr.pitch;
    u8 *to = dr.base + i64{z.firstdisp} * dr.pitch;
    const bool ask = abort && abort->f;
    // Rows that follow one another without gaps in both images go in one copy. With an abort
    // callback the rows are taken singly, so that it can be asked between them.
    if (!ask && sp == z.dw && dp == z.dw) {
        std::memcpy(to, from, w * static_cast<size_t>(n));
        return true;
    }
    for (i64 k = 0; k < n; ++k) {
        const i64 row = z.first + k * sstep;
        // Asked at source rows divisible by 8, as in the line walk. A stop still counts as done:
        // running the walk afterwards would draw the lines again.
        if (ask && (row & 7) == 0 && abort->f(abort, static_cast<int>(row), s->srcwinh) != 0) break;
        std::memcpy(to + k * dp, from + k * sp, w);
    }
    return true;
}

}  // namespace

// Draws the whole picture through s->writer. The fit modes return the resizing copy's answer,
// including a positive abort answer; in the line walks an abort ends the loop and the result is 0.
// Modes other than these draw nothing.
int render(state *s, qvabort *abort)
{
    const int mode = s->mode;
    qvimage *src = s->source;
    if (fit_mode(mode)) {
        int r = view8(s, &src, false);
        if (r < 0) return r;
        build_pseudo(s, &s->pseudo, src);
        if (mode == 'b') return qvip8_copyinterpbilinear(abort, src, &s->pseudo, mode, 0);
        return qvip8_copyinterpnearest(abort, src, &s->pseudo, mode, 0);
    }
    if (mode != '1' && mode != 's') return 0;
    int r = view8(s, &src, true);
    if (r < 0) return r;
    line_source ls;
    if ((r = ls.open(src)) < 0) return r;
    const sizes &z = s->z;
    const bool ask = abort && abort->f;
    if (mode == '1') {
        if (!display_reference() && copy_rows(s, ls, abort)) return 0;
        for (i32 l = z.firstdisp, row = z.first; l < z.dh && row < s->srcwinh; l += z.skip + 1, row += z.step) {
            if (ask && (row & 7) == 0 && abort->f(abort, row, s->srcwinh) != 0) break;
            u32 f = 0;
            // Mode '1' crops, so only the dw pixels that are shown are fetched.
            const u8 *line = ls.get(row, z.dw, &f);
            s->writer(s, line, f, l);
            ls.done();
        }
        return 0;
    }
    const bool plain = z.xzoom >= -1 && z.xzoom <= 1;
    for (i32 i = 0; i < z.dh; ++i) {
        if (ask && (i & 7) == 0 && abort->f(abort, i, z.dh) != 0) break;
        const i64 row = static_cast<i64>(i) * z.sh / z.dh * z.step + z.first;
        if (row >= s->srcwinh) continue;  // field lines beyond the window are not drawn
        u32 f = 0;
        const u8 *line = ls.get(static_cast<int>(row), z.sw, &f);
        if (plain) {
            s->writer(s, line, f, i);
        } else {
            const u8 *zl = zoom_line(s, line, ls.spx);
            // The zoomed line is in s->zoom by now, so the source's map can be given back before
            // the writer runs.
            ls.done();
            s->writer(s, zl, kLineChangeable | kLineBuffer, i);
        }
        ls.done();
    }
    return 0;
}

}  // namespace qv::display

using namespace qv::display;

namespace {

bool valid(const qvimage *img) { return img && qvimchkimage(img) >= 1; }

// Steps 1 and 2 of the rendering functions.
bool bad_args(const qvimage *source, const qvimage *lut, int bits, const qvimage *display, const qvimage *cursor)
{
    // bits must be 0 to 8, source and display must be valid images; LUT and cursor may be null but
    // not invalid.
    return bits < 0 || bits > 8 || !valid(source) || !valid(display) || (lut && !valid(lut)) ||
           (cursor && !valid(cursor));
}

// The cursor of step 10: prepared when the position is shown.
int cursor_start(state *s, const qvxy *cursorpos, qvimage *cursor)
{
    // Without a position or a cursor, or with is422 set, rendering goes on without one and this is
    // no error.
    if (!cursorpos || !cursor || s->is422) return 0;
    qvxy p = *cursorpos;
    if (cursor_position(s->z, p) != 1) return 0;
    s->cx = p.x;
    s->cy = p.y;
    int r = cursor_prepare(s, cursor, 1, s->dhint, s->p, QVIM_UINT8 | QVIM_DT_LOW);
    if (r < 0) return r;
    // Set only once the cursor is prepared; it also keeps copy_rows from bypassing the writer.
    s->curactive = true;
    return 0;
}

}  // namespace

// Builds a state, renders once and frees it. Answers 1 when the cursor was drawn, 0 when not, a
// negative status, or in the fit modes the nonzero answer of the resizing copy.
QV_EXPORT int qvio8_vgadisplay(qvabort *abort, qvimage *source, qvimage *lut, int bits, int mode, int flags,
                               int fieldmode, qvimage *display, qvxy *cursorpos, qvimage *cursor)
{
    QV_ABORT_START(abort);
    if (bad_args(source, lut, bits, display, cursor)) return QV_EARG;
    state *s = nullptr;
    const int nbuf = (cursor && cursorpos) ? 1 : 0;
    int r = build_state(&s, source, lut, bits, mode, flags, fieldmode, display, nbuf);
    if (r < 0) return r;
    if ((r = cursor_start(s, cursorpos, cursor)) < 0) {
        free_state(s);
        return r;
    }
    r = render(s, abort);
    const bool fit = mode == 'b' || mode == 'n' || mode == 'o';
    // Read before free_state, as the flag lives in the freed block.
    const bool drawn = s->exchanged;
    if (drawn) {
        // Runs even after a failed render; its own error is returned only when the render had
        // none.
        int c = cursor_cleanup(s, 0);
        if (c < 0 && r >= 0) r = c;
    }
    free_state(s);
    if (r < 0) return r;
    if (fit && r != 0) return r;
    return drawn ? 1 : 0;
}

// Checks and prepares as qvio8_vgadisplay does but renders nothing. The handle must be null on
// entry and stays null on failure; on success it receives the state.
QV_EXPORT int qvio8_vgadisplayInit(qvabort *abort, qvio8_displaystate **state_out, qvimage *source, qvimage *lut,
                                   int bits, int mode, int flags, int fieldmode, qvimage *display, qvxy *cursorpos,
                                   qvimage *cursor)
{
    QV_ABORT_START(abort);
    if (!state_out || *state_out) return QV_EARG;
    if (bad_args(source, lut, bits, display, cursor)) return QV_EARG;
    state *s = nullptr;
    const int nbuf = (cursor && cursorpos) ? 1 : 0;
    int r = build_state(&s, source, lut, bits, mode, flags, fieldmode, display, nbuf);
    if (r < 0) return r;
    if ((r = cursor_start(s, cursorpos, cursor)) < 0) {
        free_state(s);
        return r;
    }
    *state_out = reinterpret_cast<qvio8_displaystate *>(s);
    return 0;
}

QV_EXPORT int qvio8_vgadisplayDraw(qvabort *, qvio8_displaystate **st, qvimage *, qvimage *lut, int, int, int, int,
                                   qvimage *display)
{
    if (!st || !*st) return QV_EARG;
    (*st)->s.lut = lut;
    (*st)->s.display = display;
    return 0;
}

QV_EXPORT int qvio8_vgadisplayDone(void) { return 0; }
