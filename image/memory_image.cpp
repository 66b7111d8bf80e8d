// Memory image slots (two and three dimensions) and the two-dimensional
// constructors. Byte offsets are formed in 64 bits, so buffers of 4 GiB and
// more are addressed correctly.
#include "image/memory_image.hpp"

#include <cstring>

#include "qv_memory.h"
#include "primitives/memory.hpp"
#include "image/view_kit_slots.hpp"

namespace qv::memimage {

// Serves images that lie in plain memory, where a pixel's address is the buffer plus z, y and x
// times their pitches. build fills the record and its state and installs the set-up slots. ioset,
// imapset and bxts each put their own transfer slots back to do-nothing versions, check the
// request, store the chosen kernels and scan in the state and then install the working slots, so a
// transfer depends on the last set-up of its kind. Line I/O, maps and block transfers keep
// separate fields in that state. One set of templates covers both dimensions, with a
// two-dimensional image treated as a single frame.
constexpr int chunk_bytes = 2048;

template <int N>
using img_t = typename dim_traits<N>::image;

// ---- Geometry helpers -----------------------------------------------------

// A window-relative point, z unused in two dimensions.
using pos3 = viewkit::pt;

// Axis 2 answers 0 here, and 1 for the sizes below, so that the three-axis code runs unchanged on
// a two-dimensional image.
inline i64 nw_of(const qvimage *img, int a) { return a == 0 ? img->window.nw.x : a == 1 ? img->window.nw.y : 0; }
inline i64 nw_of(const qvimage3 *img, int a) { return coord(img->window.nw, a); }
inline i64 size_of(const qvimage *img, int a)
{
    return a == 2 ? 1 : i64{coord(img->window.se, a)} - coord(img->window.nw, a);
}
inline i64 size_of(const qvimage3 *img, int a) { return i64{coord(img->window.se, a)} - coord(img->window.nw, a); }
// The extent is taken to start at 0, so its far corner is both the size and the upper bound of an
// axis.
inline i64 ext_of(const qvimage *img, int a) { return a == 2 ? 1 : coord(img->extent.se, a); }
inline i64 ext_of(const qvimage3 *img, int a) { return coord(img->extent.se, a); }

// Takes extent coordinates, not window ones, and checks no bounds. The pitches are signed, so rows
// or frames may run downwards in memory from the buffer pointer.
template <typename Img>
inline unsigned char *address(Img *img, const state *st, i64 ax, i64 ay, i64 az)
{
    return st->buffer + az * st->framepitch + ay * st->pitch + ax * i64{img->facts.pixsize};
}

// Address of window position p (plus a byte offset).
template <typename Img>
inline unsigned char *window_address(Img *img, const state *st, const pos3 &p)
{
    // With a window corner of (10, 5), a pitch of 1000 and 3-byte pixels, window position (0, 0)
    // lies at byte 5 * 1000 + 10 * 3 = 5030.
    return address(img, st, p.c[0] + nw_of(img, 0), p.c[1] + nw_of(img, 1), p.c[2] + nw_of(img, 2));
}

// The state holds the function as an untyped pointer so that both dimensions can share one layout.
// The cast must name the type pick_acclen stored for the same kind of image; the overloads keep
// the two in step.
inline u64 call_acclen(const qvimage *img, void *fn, const pos3 &p)
{
    return reinterpret_cast<qvimacclenfn>(fn)(img, p.c[0], p.c[1]);
}
inline u64 call_acclen(const qvimage3 *img, void *fn, const pos3 &p)
{
    return reinterpret_cast<qvim3acclenfn>(fn)(img, p.c[0], p.c[1], p.c[2]);
}

inline void *pick_acclen(const qvimage *img, u32 mode) { return reinterpret_cast<void *>(qvimacclenfunc(img, mode)); }
inline void *pick_acclen(const qvimage3 *img, u32 mode)
{
    return reinterpret_cast<void *>(qvim3acclenfunc(img, mode));
}

// Axis order of a scan: fastest, middle, slowest.
constexpr int scan_axes[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};

// ---- Run movers -------------------------------------------------------------

// Copies `count` opaque items of K bytes between strided memory.
template <size_t K>
inline void copy_items(const unsigned char *src, unsigned char *dst, i64 ss, i64 ds, u64 count)
{
    // A memcpy of constant size copies items at any alignment, which typed loads would not allow.
    for (u64 i = 0; i < count; ++i, src += ss, dst += ds) std::memcpy(dst, src, K);
}

// Turns a run-time size into a compile-time one for the listed sizes, so the size is not looked at
// again for every item. Other sizes, such as 24 bytes for three doubles, take the loop at the end.
inline void copy_items(const unsigned char *src, unsigned char *dst, i64 ss, i64 ds, u64 count, size_t k)
{
    switch (k) {
    case 1: copy_items<1>(src, dst, ss, ds, count); return;
    case 2: copy_items<2>(src, dst, ss, ds, count); return;
    case 3: copy_items<3>(src, dst, ss, ds, count); return;
    case 4: copy_items<4>(src, dst, ss, ds, count); return;
    case 6: copy_items<6>(src, dst, ss, ds, count); return;
    case 8: copy_items<8>(src, dst, ss, ds, count); return;
    case 12: copy_items<12>(src, dst, ss, ds, count); return;
    case 16: copy_items<16>(src, dst, ss, ds, count); return;
    default:
        for (u64 i = 0; i < count; ++i) std::memcpy(dst + static_cast<i64>(i) * ds, src + static_cast<i64>(i) * ss, k);
    }
}

// One direction's share of the state, gathered once per transfer. elem is bytes per pixie, nsel
// the number of pixies selected, and bufpix their product, the distance between pixels in the
// caller's buffer.
struct run_plan {
    u32 code;
    u32 param;
    select::copy_kernel adjust;
    select::copy_kernel swap;
    i32 elem;
    i32 nsel;
    i32 bufpix;
    bool whole;  // x-scan over all pixies: pixels are contiguous on both sides
    bool stored_swapped;  // the image stores the other byte order
};

// Moves `run` pixels between image memory (pixel stride `istride`) and the
// packed buffer. Write = buffer to image.
template <bool Write>
void move_run(const run_plan &pl, unsigned char *img, i64 istride, unsigned char *buf, u64 run)
{
    const i64 e = pl.elem;
    // Nothing to adjust: the bytes are moved as they are. When pixels are not contiguous, the
    // selected pixies of one pixel still lie side by side, so each pixel is copied as one item of
    // bufpix bytes.
    if (pl.code == 0) {
        if (pl.whole) {
            size_t bytes = static_cast<size_t>(run) * static_cast<size_t>(pl.bufpix);
            // The caller's buffer may overlap the image memory, hence memmove.
            if (Write) std::memmove(img, buf, bytes);
            else std::memmove(buf, img, bytes);
        } else if (Write) {
            copy_items(buf, img, pl.bufpix, istride, run, static_cast<size_t>(pl.bufpix));
        } else {
            copy_items(img, buf, istride, pl.bufpix, run, static_cast<size_t>(pl.bufpix));
        }
        return;
    }
    // True when both a byte swap and a shift or mask are needed, which no single kernel here does.
    const bool two = (pl.code & select::adj_swap) && (pl.code & (select::adj_left | select::adj_right | select::adj_mask));
    // param is a shift count or a mask depending on the code, so the kernels receive it in both
    // argument places.
    const auto shift = static_cast<i32>(pl.param);
    if (!two) {
        select::copy_kernel k = (pl.code == select::adj_swap) ? pl.swap : pl.adjust;
        if (pl.whole) {
            // With contiguous pixels the pixie boundaries do not matter: 100 pixels of 3 pixies
            // are one run of 300 elements.
            u64 n = run * static_cast<u64>(pl.nsel);
            if (Write) k(buf, img, e, e, n, shift, pl.param);
            else k(img, buf, e, e, n, shift, pl.param);
        } else {
            // Otherwise each selected pixie gets its own pass, stepping by whole pixels on both
            // sides.
            for (i32 q = 0; q < pl.nsel; ++q) {
                if (Write) k(buf + q * e, img + q * e, pl.bufpix, istride, run, shift, pl.param);
                else k(img + q * e, buf + q * e, istride, pl.bufpix, run, shift, pl.param);
            }
        }
        return;
    }
    // Byte order and bit adjustment: two kernels through an intermediate
    // chunk. Values are adjusted while they are in the machine's byte order:
    // when the image stores the other order the swap comes first on reads and
    // last on writes; when the caller asks for the other order, the reverse.
    alignas(16) unsigned char tmp[chunk_bytes];
    // Example: a read of the 12-bit value 0x0ABC stored in the other order loads as 0xBC0A.
    // Swapping first and then shifting left by 4 gives 0xABC0; shifting first would lose the top
    // digit and end as 0xA0C0.
    const bool swap_first = Write != pl.stored_swapped;
    auto run_kernel = [&](bool swap, const unsigned char *src, unsigned char *dst, i64 ss, i64 ds, u64 count) {
        if (swap) pl.swap(src, dst, ss, ds, count, 0, 0);
        else pl.adjust(src, dst, ss, ds, count, shift, pl.param);
    };
    // One chunk: from `from` (stride fs) through tmp (stride e) into `to` (stride ts).
    auto chunk = [&](const unsigned char *from, i64 fs, unsigned char *to, i64 ts, u64 count) {
        // Exactly one of the two calls swaps and the other adjusts. tmp is always dense, so the
        // caller must keep count * e within chunk_bytes.
        run_kernel(swap_first, from, tmp, fs, e, count);
        run_kernel(!swap_first, tmp, to, e, ts, count);
    };
    if (pl.whole) {
        // Whole pixels per chunk: 2-byte elements with 3 pixies give 2048 / 6 = 341 pixels, or
        // 1023 elements.
        u64 per = static_cast<u64>(chunk_bytes / (e * pl.nsel));
        if (per == 0) per = 1;
        for (u64 done = 0; done < run;) {
            u64 c = run - done < per ? run - done : per;
            u64 n = c * static_cast<u64>(pl.nsel);
            // Both sides step by bufpix, because with every pixie selected it equals the stored
            // pixel size.
            unsigned char *ip = img + static_cast<i64>(done) * pl.bufpix;
            unsigned char *bp = buf + static_cast<i64>(done) * pl.bufpix;
            if (Write) chunk(bp, e, ip, e, n);
            else chunk(ip, e, bp, e, n);
            done += c;
        }
        return;
    }
    // One pixie at a time passes through tmp here, so the limit counts elements rather than
    // pixels: 1024 for 2-byte ones.
    u64 per = static_cast<u64>(chunk_bytes / e);
    for (u64 done = 0; done < run;) {
        u64 c = run - done < per ? run - done : per;
        unsigned char *ip = img + static_cast<i64>(done) * istride;
        unsigned char *bp = buf + static_cast<i64>(done) * pl.bufpix;
        for (i32 q = 0; q < pl.nsel; ++q) {
            if (Write) chunk(bp + q * e, pl.bufpix, ip + q * e, istride, c);
            else chunk(ip + q * e, istride, bp + q * e, pl.bufpix, c);
        }
        done += c;
    }
}

// ---- Line I/O ---------------------------------------------------------------

template <int N, bool Write>
u32 transfer(img_t<N> *img, void *vbuf, u32 count, pos3 p)
{
    state *st = state_of<state>(img);
    u64 avail = call_acclen(img, st->acclen, p);
    // The count is cut to what the access-length function allows from this position, so the answer
    // can be smaller than the request. That limit is also what keeps the line stepping below
    // within the image.
    u64 n = count < avail ? count : avail;
    const int *ax = scan_axes[st->scan];
    // Bytes between neighbouring pixels along the scan: one pixel, one row or one frame.
    const i64 istride = st->scan == 0 ? i64{img->facts.pixsize} : st->scan == 1 ? st->pitch : st->framepitch;
    run_plan pl{Write ? st->wcode : st->rcode, Write ? st->wparam : st->rparam,
                Write ? st->wadjust : st->radjust, Write ? st->wswap : st->rswap,
                img->facts.elemsize, st->nsel, st->bufpix,
                st->scan == 0 && st->nsel == img->data.pixies, img->data.byteorder != 0};
    unsigned char *buf = static_cast<unsigned char *>(vbuf);
    const i64 fsize = size_of(img, ax[0]), msize = size_of(img, ax[1]);
    u64 left = n;
    while (left > 0) {
        i64 line = fsize - p.c[ax[0]];
        // Only an unchecked position lies beyond the line end: it is taken as given.
        if (line <= 0) line = static_cast<i64>(left);
        u64 run = left < static_cast<u64>(line) ? left : static_cast<u64>(line);
        // Starts at the first selected pixie, not at the start of the pixel.
        unsigned char *ip = window_address(img, st, p) + i64{st->first} * img->facts.elemsize;
        move_run<Write>(pl, ip, istride, buf, run);
        buf += static_cast<i64>(run) * pl.bufpix;
        left -= run;
        // Leaves before the position is moved on, since no further line is needed.
        if (left == 0) break;
        // The next run starts at the beginning of the next line of the scan.
        p.c[ax[0]] = 0;
        // Carries like an odometer. In a column scan the fastest axis is y, so the end of a column
        // steps x, and the end of the last column steps z.
        if (++p.c[ax[1]] >= msize) {
            p.c[ax[1]] = 0;
            ++p.c[ax[2]];
        }
    }
    return static_cast<u32>(n - left);
}

// Whole pixels in row order in the stored form: plain copies of line runs.
template <int N, bool Write>
u32 transfer_copy(img_t<N> *img, void *vbuf, u32 count, pos3 p)
{
    // Selected pixies and kernels are not looked at: ioset installs this path only for a row scan
    // over all pixies with adjustment code 0.
    state *st = state_of<state>(img);
    u64 avail = call_acclen(img, st->acclen, p);
    u64 n = count < avail ? count : avail;
    const i64 bpp = img->facts.pixsize;
    const i64 W = size_of(img, 0), H = size_of(img, 1);
    unsigned char *buf = static_cast<unsigned char *>(vbuf);
    u64 left = n;
    while (left > 0) {
        i64 line = W - p.c[0];
        if (line <= 0) line = static_cast<i64>(left);
        u64 run = left < static_cast<u64>(line) ? left : static_cast<u64>(line);
        unsigned char *ip = window_address(img, st, p);
        size_t bytes = static_cast<size_t>(run * static_cast<u64>(bpp));
        // As in move_run, buffer and image may overlap.
        if (Write) std::memmove(ip, buf, bytes);
        else std::memmove(buf, ip, bytes);
        buf += bytes;
        left -= run;
        p.c[0] = 0;
        if (++p.c[1] >= H) {
            p.c[1] = 0;
            ++p.c[2];
        }
    }
    return static_cast<u32>(n - left);
}

template <int N, bool Write, bool Copy>
u32 io(img_t<N> *img, u32, void *buf, u32 count, const pos3 &p)
{
    // Copy is a template argument, so the choice is made when the slot is installed and not on
    // each call.
    return Copy ? transfer_copy<N, Write>(img, buf, count, p) : transfer<N, Write>(img, buf, count, p);
}

template <int N>
u32 iolen(img_t<N> *img, u32 count, const pos3 &p)
{
    u64 a = call_acclen(img, state_of<state>(img)->acclen, p);
    // The same limit that the transfers apply, so the answer matches what they would move.
    return count < a ? count : static_cast<u32>(a);
}

template <typename Img>
inline void install_io(Img *img, bool on, bool copy_read, bool copy_write)
{
    constexpr int N = viewkit::dims_of<Img>;
    using E = viewkit::entry<N>;
    // The slots are cleared even when new ones follow, so a call with on = false is enough to
    // disable line I/O.
    viewkit::nop_lines(img);
    if (!on) return;
    // Reads and writes choose their path separately: an image can be read by plain copies while
    // its writes still need a mask.
    img->ioread = copy_read ? E::template io<io<N, false, true>> : E::template io<io<N, false, false>>;
    img->iorite = copy_write ? E::template io<io<N, true, true>> : E::template io<io<N, true, false>>;
    img->iolen = E::template len<iolen<N>>;
}

// The adjustment for one side as the two-buffer kernels serve it.
struct side_choice {
    u32 code;
    u32 param;
    select::copy_kernel adjust, swap;
};

// False means that the request cannot be served on this side. A code of 0 succeeds with null
// kernels, which is fine because move_run never calls them for that code.
template <typename Img>
bool choose_side(const Img *img, int side, u32 dtype, side_choice &out)
{
    select::adjustment a = select::bit_adjust(img->data, img->facts, side, dtype);
    out.code = a.code;
    out.param = a.param;
    out.adjust = nullptr;
    out.swap = nullptr;
    if (a.code == 0) return true;
    // Eight-byte integers have no shift or mask kernels: only whole values serve.
    if (img->facts.elemsize == 8 && (a.code & (select::adj_left | select::adj_right | select::adj_mask))) return false;
    // Both kernels are fetched even when the code needs one of them, so a gap in either table
    // refuses the request.
    out.adjust = select::two_buffer_adjust(a.index);
    out.swap = select::swap_copy(a.swap_slot);
    return out.adjust != nullptr && out.swap != nullptr;
}

template <int N>
int ioset(img_t<N> *img, u32 mode, u32 dtype, u32 pixiemask)
{
    state *st = state_of<state>(img);
    // Comes before the checks, so that each refusal below leaves the image with do-nothing line
    // I/O instead of the previous set-up.
    install_io(img, false, false, false);
    st->acclen = pick_acclen(img, mode);
    // The element type has to match exactly: placement, masks and byte order are adjusted here,
    // but one type is never converted to another.
    if ((dtype & 0xFF) != static_cast<u32>(img->data.pixtype)) return QV_ETYPE;
    int first = 0;
    int n = qvimcolormap(img->data.pixies, pixiemask, &first);
    if (n == 0) return QV_EPIXIES;
    const u32 scan = mode & 0x06;
    // Frame scans (0x04) exist in three dimensions only, and the combination 0x06 names no scan.
    if (scan == 0x06 || (N == 2 && scan == 0x04)) return QV_ENOTOFFERED;
    side_choice r, w;
    // Both directions must be possible, even for a caller that means only to read.
    if (!choose_side(img, 0, dtype, r) || !choose_side(img, 1, dtype, w)) return QV_ETYPE;
    st->first = first;
    st->nsel = n;
    st->bufpix = n * img->facts.elemsize;
    // The result is the row of scan_axes that transfer uses.
    st->scan = scan == 0 ? 0 : scan == 0x02 ? 1 : 2;
    st->rcode = r.code;
    st->rparam = r.param;
    st->radjust = r.adjust;
    st->rswap = r.swap;
    st->wcode = w.code;
    st->wparam = w.param;
    st->wadjust = w.adjust;
    st->wswap = w.swap;
    // Plain copies need contiguous pixels on both sides; the code of each direction then decides
    // for that direction alone.
    bool whole = st->scan == 0 && n == img->data.pixies;
    install_io(img, true, whole && r.code == 0, whole && w.code == 0);
    return 1;
}

// ---- Direct map -------------------------------------------------------------

template <int N>
int imap_impl(img_t<N> *img, qvimap *map, pos3 p)
{
    state *st = state_of<state>(img);
    // Uses mapacclen, not acclen, so maps and line I/O can be set up with different modes at the
    // same time.
    u64 n = call_acclen(img, st->mapacclen, p);
    if (n == 0) {
        map->count = 0;
        return 0;
    }
    map->count = 1;
    // The map points straight into the image buffer, so writes through it change the image at
    // once, and it is good only as long as the buffer lives.
    map->address = window_address(img, st, p);
    map->increment = st->mapinc;
    // Counted in pixels from p; consecutive pixels are increment bytes apart.
    map->length = n;
    return 1;
}
template <typename Img>
void imapr(Img *, qvimap *map)
{
    // Nothing was copied or locked by the map, so releasing it only marks it empty.
    if (map) map->count = 0;
}

inline bool supported(const qvimage *img, u32 t) { return qvimdatasupportedwoutconversion(img, t); }
inline bool supported(const qvimage3 *img, u32 t) { return qvim3datasupportedwoutconversion(img, t); }

template <int N>
int imapset(img_t<N> *img, u32 mode, u32 dtype, u32 pixiemask)
{
    state *st = state_of<state>(img);
    if constexpr (N == 2) {
        img->imap = qvimnopimap;
        img->imapr = qvimnopimapr;
    } else {
        img->imap = qvim3nopimap;
        img->imapr = qvim3nopimapr;
    }
    // A map exposes the stored bytes directly, so neither a conversion nor a choice of pixies can
    // be offered.
    if (!supported(img, dtype)) return QV_ETYPE;
    if (pixiemask != all_pixies(img->data.pixies)) return QV_EPIXIES;
    const u32 scan = mode & 0x06;
    const i64 bpp = img->facts.pixsize;
    if (scan == 0) {
        st->mapinc = bpp;
        // Rows run on only if the window spans the full width and rows have no padding. With 100
        // pixels of 3 bytes a pitch of 300 qualifies, while 304 leaves 4 bytes that a running map
        // would take for pixels.
        bool lines_follow = size_of(img, 0) == ext_of(img, 0) && size_of(img, 0) * bpp == st->pitch;
        // In three dimensions the map also runs on from frame to frame, so the
        // frames of the window must follow one another too.
        bool frames_follow = N == 2 ||
                             (size_of(img, 1) == ext_of(img, 1) && ext_of(img, 1) * st->pitch == st->framepitch);
        // The run-on request (0x40) is dropped, not refused; the caller learns of it from the
        // return value.
        if (!(lines_follow && frames_follow)) mode &= ~u32{0x40};
    } else if (scan == 0x02 || (N == 3 && scan == 0x04)) {
        // Pixels along a column or through the frames are a pitch apart, so the caller has to
        // accept such increments by setting 0x400.
        if (!(mode & 0x400)) return QV_ENOTOFFERED;
        st->mapinc = scan == 0x02 ? st->pitch : st->framepitch;
        mode &= ~u32{0x40};
    } else {
        return QV_EARG;
    }
    // Picked after 0x40 may have been cleared, because the mode decides whether a map's length may
    // pass the end of a line.
    st->mapacclen = pick_acclen(img, mode);
    st->mapruns = scan == 0 && (mode & 0x40) ? 1u : 0u;
    img->imap = viewkit::entry<N>::template map<imap_impl<N>>;
    img->imapr = imapr<img_t<N>>;
    // The answers differ in bit 0x08, set when the map runs on past line ends.
    return (mode & 0x40) ? 0x400D : 0x4005;
}

// ---- Block transfers --------------------------------------------------------

// Offsets of pixels outside the extent: never served.
constexpr i64 outside = INT64_MIN;

// Range of valid pixel start offsets of the buffer, [lo, hi) for the first
// byte and hi as the end of the last pixel.
template <typename Img>
inline void offset_range(const Img *img, const state *st, i64 &lo, i64 &hi)
{
    // A negative pitch puts the last row before the first. Ten rows of 90 bytes with a pitch of
    // -100 give ly = -900, so the range is [-900, 90).
    i64 ly = (ext_of(img, 1) - 1) * st->pitch;
    i64 lz = (ext_of(img, 2) - 1) * st->framepitch;
    lo = (ly < 0 ? ly : 0) + (lz < 0 ? lz : 0);
    hi = (ly > 0 ? ly : 0) + (lz > 0 ? lz : 0) + ext_of(img, 0) * i64{img->facts.pixsize};
}

// Window-relative points to byte offsets in place (8 bytes over the 12 of each
// entry). The geometry is held in locals: the entries are written as bytes,
// which could alias the image record and would force a reload per point.
template <int N>
int bxtp(img_t<N> *img, u32 flags, void *, void *points, u32 count, int)
{
    // Without the flag the entries already hold offsets, and converting them again would ruin
    // them.
    if (!(flags & QVIM_BXT_COORDS) || !points) return 0;
    const state *st = state_of<state>(img);
    const i64 nx = nw_of(img, 0), ny = nw_of(img, 1), nz = nw_of(img, 2);
    const i64 ex = ext_of(img, 0), ey = ext_of(img, 1), ez = ext_of(img, 2);
    const i64 ps = img->facts.pixsize, pitch = st->pitch, framepitch = st->framepitch, first = st->bxoffset;
    unsigned char *e = static_cast<unsigned char *>(points);
    for (u32 i = 0; i < count; ++i, e += 12) {
        int32_t c[3];
        // Entries are 12 bytes apart, so every other one is misaligned for an 8-byte offset;
        // memcpy avoids that.
        std::memcpy(c, e, 12);
        const i64 ax = c[0] + nx, ay = c[1] + ny, az = N == 3 ? c[2] + nz : 0;
        // Tests the extent, not the window, so a point outside the window but still inside the
        // buffer is served. The sums are 64-bit and cannot wrap.
        const bool in = ax >= 0 && ax < ex && ay >= 0 && ay < ey && az >= 0 && az < ez;
        // With a window corner of (2, 1), a pitch of 300 and 3-byte pixels, point (4, 0) becomes
        // 300 + 18 = 318, plus the offset of the first selected pixie.
        const i64 off = in ? az * framepitch + ay * pitch + ax * ps + first : outside;
        // Overwrites the first two coordinates; the list can be used again as offsets, without the
        // coordinate flag.
        std::memcpy(e, &off, 8);
    }
    return 0;
}

template <typename T, int Op>
inline void apply_op(T *px, T *val, i32 n)
{
    for (i32 k = 0; k < n; ++k) {
        T p = load_at<T>(px + k), v = load_at<T>(val + k);
        if constexpr (Op == QVIM_BXT_EXCHANGE) {
            store_at<T>(px + k, v);
            store_at<T>(val + k, p);
        } else if constexpr (Op == QVIM_BXT_ADD) {
            // Integer sums wrap to the element size: 250 + 10 in a byte leaves 4.
            store_at<T>(px + k, static_cast<T>(p + v));
        } else if constexpr (Op == QVIM_BXT_READ) {
            store_at<T>(val + k, p);
        } else if constexpr (Op == QVIM_BXT_WRITE) {
            store_at<T>(px + k, v);
        } else if constexpr (Op == QVIM_BXT_XOR) {
            // Reals have no exclusive or in C++, so for them this operation stores the product.
            if constexpr (is_real_element<T>) store_at<T>(px + k, static_cast<T>(p * v));
            else store_at<T>(px + k, static_cast<T>(p ^ v));
        } else if constexpr (Op == QVIM_BXT_SUB) {
            store_at<T>(px + k, static_cast<T>(p - v));
        }
    }
}

// One operation over the offsets of a point list: entries outside the buffer
// are skipped; the answer is the number of points served. One pixie at a time
// is the common case and gets its own loop.
template <typename T, int Op>
int apply_points(unsigned char *buffer, const unsigned char *e, T *vals, u32 count, i32 n, i64 lo, i64 hi)
{
    // The largest start at which all n elements still fit: with hi = 300 and three 1-byte pixies
    // it is 297.
    const i64 last = hi - i64{n} * static_cast<i64>(sizeof(T));
    int handled = 0;
    if (n == 1) {
        for (u32 i = 0; i < count; ++i, e += 12) {
            i64 off;
            std::memcpy(&off, e, 8);
            // The range is tested even for lists that bxtp did not make, since a caller may pass
            // offsets of its own.
            if (off == outside || off < lo || off > last) continue;
            apply_op<T, Op>(reinterpret_cast<T *>(buffer + off), vals + i, 1);
            ++handled;
        }
        return handled;
    }
    for (u32 i = 0; i < count; ++i, e += 12) {
        i64 off;
        std::memcpy(&off, e, 8);
        if (off == outside || off < lo || off > last) continue;
        // Values are found by list position, so a skipped point still takes up its n places. The
        // index is widened before the multiplication, which could pass 32 bits.
        apply_op<T, Op>(reinterpret_cast<T *>(buffer + off), vals + static_cast<u64>(i) * n, n);
        ++handled;
    }
    return handled;
}

template <int N, typename T>
int bxta(img_t<N> *img, u32 flags, void *values, void *points, u32 count, int op)
{
    state *st = state_of<state>(img);
    // Converts the caller's list in place first, because apply_points understands only byte
    // offsets.
    if (flags & QVIM_BXT_COORDS) bxtp<N>(img, flags, values, points, count, op);
    const i32 n = st->bxn;
    const u64 total = u64{count} * static_cast<u64>(n);
    T *vals = static_cast<T *>(values);
    // Values are adjusted while in the machine's byte order (see move_run).
    const bool stored_swapped = img->data.byteorder != 0;
    // Brings the values into stored form before they meet the image, in the caller's own array;
    // after a plain write the array holds the converted values. All count * n are converted,
    // including those of points that are skipped later.
    if (op != QVIM_BXT_READ) {
        if (!stored_swapped) st->bxswap(vals, sizeof(T), total, 0);
        st->bxwrite(vals, sizeof(T), total, st->bxwparam);
        if (stored_swapped) st->bxswap(vals, sizeof(T), total, 0);
    }
    i64 lo, hi;
    offset_range(img, st, lo, hi);
    unsigned char *buffer = st->buffer;
    const unsigned char *e = static_cast<const unsigned char *>(points);
    int handled = 0;
    switch (op) {
    case QVIM_BXT_EXCHANGE: handled = apply_points<T, QVIM_BXT_EXCHANGE>(buffer, e, vals, count, n, lo, hi); break;
    case QVIM_BXT_ADD: handled = apply_points<T, QVIM_BXT_ADD>(buffer, e, vals, count, n, lo, hi); break;
    case QVIM_BXT_READ: handled = apply_points<T, QVIM_BXT_READ>(buffer, e, vals, count, n, lo, hi); break;
    case QVIM_BXT_WRITE: handled = apply_points<T, QVIM_BXT_WRITE>(buffer, e, vals, count, n, lo, hi); break;
    case QVIM_BXT_XOR: handled = apply_points<T, QVIM_BXT_XOR>(buffer, e, vals, count, n, lo, hi); break;
    case QVIM_BXT_SUB: handled = apply_points<T, QVIM_BXT_SUB>(buffer, e, vals, count, n, lo, hi); break;
    default:
        // An unknown operation touches nothing but serves every point in range.
        handled = apply_points<T, -1>(buffer, e, vals, count, n, lo, hi);
        break;
    }
    // Brings fetched values into the requested form, again over the whole array. An exchange
    // passes through both steps: its values go in converted for storage and the old pixels come
    // back converted for the caller.
    if (op == QVIM_BXT_EXCHANGE || op == QVIM_BXT_READ) {
        if (stored_swapped) st->bxswap(vals, sizeof(T), total, 0);
        st->bxread(vals, sizeof(T), total, st->bxrparam);
        if (!stored_swapped) st->bxswap(vals, sizeof(T), total, 0);
    }
    return handled;
}

// Stands in wherever no conversion is needed, so that bxta can call its three kernels without
// testing them.
void nop_inplace(void *, int64_t, size_t, uint32_t) {}

template <int N>
int bxts(img_t<N> *img, u32, u32 dtype, u32 pixiemask)
{
    state *st = state_of<state>(img);
    if constexpr (N == 2) {
        img->bxta = qvimnopbxta;
        img->bxtp = qvimnopbxtp;
    } else {
        img->bxta = qvim3nopbxta;
        img->bxtp = qvim3nopbxtp;
    }
    // The kernels of an earlier set-up are dropped too; otherwise a request without adjustments
    // would go on using them.
    st->bxread = st->bxwrite = st->bxswap = nop_inplace;
    if ((dtype & 0xFF) != static_cast<u32>(img->data.pixtype)) return QV_ETYPE;
    int first = 0;
    int n = qvimcolormap(img->data.pixies, pixiemask, &first);
    if (n == 0) return QV_EPIXIES;
    st->bxn = n;
    // In bytes, and added by bxtp to each point, so that offsets lead directly to the first
    // selected pixie.
    st->bxoffset = i64{first} * img->facts.elemsize;
    decltype(img->bxta) fn = nullptr;
    switch (img->data.pixtype) {
    case 1: fn = bxta<N, u8>; break;
    case 2: fn = bxta<N, u16>; break;
    case 4: fn = bxta<N, u32>; break;
    case 16: fn = bxta<N, float>; break;
    case 32: fn = bxta<N, double>; break;
    default: return QV_ETYPE;
    }
    select::adjustment r = select::bit_adjust(img->data, img->facts, 0, dtype);
    select::adjustment w = select::bit_adjust(img->data, img->facts, 1, dtype);
    // When neither direction needs work, the three kernels stay at nop_inplace.
    if (r.code | w.code) {
        // Eight-byte integers have no shift or mask kernels: only whole values serve.
        if (img->facts.elemsize == 8 && ((r.code | w.code) & (select::adj_left | select::adj_right | select::adj_mask)))
            return QV_ETYPE;
        select::inplace_kernel ra = select::in_place_adjust(r.index), wa = select::in_place_adjust(w.index);
        // Either adjustment could supply the slot, as it depends only on the stored element size.
        select::inplace_kernel sw = select::in_place_swap(r.swap_slot);
        if (!ra || !wa || !sw) return QV_ETYPE;
        st->bxread = ra;
        st->bxwrite = wa;
        st->bxrparam = r.param;
        st->bxwparam = w.param;
        if ((r.code | w.code) & select::adj_swap) st->bxswap = sw;
    }
    // Installed last, so that each refusal above leaves the do-nothing slots in place.
    img->bxtp = bxtp<N>;
    img->bxta = fn;
    return 1;
}

// ---- Queries and window exchange --------------------------------------------

template <typename Img>
u32 aeiou(Img *img, u32 code, int, int, void *ptr)
{
    switch (code) {
    case query_line_pitch: {
        // Row-order maps (one pixel apart) of a two-dimensional image only.
        if constexpr (viewkit::dims_of<Img> != 2) {
            return 0;
        } else {
            const state *st = state_of<state>(img);
            // Answers only while this file's own map slot is installed with an increment of one
            // pixel; after a refused or column set-up the rows are not described.
            if (!ptr || img->imap != viewkit::entry<2>::template map<imap_impl<2>> ||
                st->mapinc != img->facts.pixsize)
                return 0;
            auto *lp = static_cast<line_pitch *>(ptr);
            lp->image = img;
            lp->pitch = st->pitch;
            // The extent's top and bottom in window coordinates, then clipped to the window. With
            // extent rows 0 to 100 and window rows -10 to 50, top is 10, bottom 110 and h 60, so
            // rows 10 to 60 are reported.
            const i64 top = i64{img->extent.nw.y} - img->window.nw.y, bottom = i64{img->extent.se.y} - img->window.nw.y;
            const i64 h = i64{img->window.se.y} - img->window.nw.y;
            lp->ylo = top > 0 ? top : 0;
            lp->yhi = bottom < h ? bottom : h;
            lp->width = i64{img->window.se.x} - img->window.nw.x;
            lp->runs_on = st->mapruns != 0;
            return 1;
        }
    }
    case 'B': return 0x15555555u;
    case 'I': {
        u32 bpp = static_cast<u32>(img->facts.pixsize);
        // The largest pixel count whose byte size still fits in 32 bits: 1431655765 for 3-byte
        // pixels. A pixel size of 0 counts as 1 to avoid dividing by zero.
        u32 r = 0xFFFFFFFFu / (bpp == 0 ? 1u : bpp);
        return r == 0 ? 1u : r;
    }
    case 'b':
    case 'i':
    // One is added so that a stored access of 0 would still differ from the 0 given to unknown
    // queries.
    case 'm': return state_of<state>(img)->access + 1;
    default: return 0;
    }
}

template <typename Img>
void reset_setups(Img *img)
{
    constexpr int N = viewkit::dims_of<Img>;
    // Only the set-up slots are named here; the transfer slots come from ioset, bxts and imapset
    // once a caller runs them.
    viewkit::initial_set(img, ioset<N>, bxts<N>, imapset<N>);
}

qvxywind *xwind2(qvimage *img, qvxywind *w, int letter) { return viewkit::own_xwind<qvimage, reset_setups>(img, w, letter); }
qvxyzwind *xwind3(qvimage3 *img, qvxyzwind *w, int letter)
{
    return viewkit::own_xwind<qvimage3, reset_setups>(img, w, letter);
}

// ---- Construction -------------------------------------------------------------

// Fills a cleared record as a memory image over `data`; the caller has
// checked the arguments. Answers -1 (and leaves a null image) when the
// buffer is smaller than the image.
template <int N>
int build(img_t<N> *img, void *data, size_t datasize, const i64 (&dims)[3], int pitch, int framepitch,
          const qvimdata *d, const qvimhints *h, int access)
{
    if constexpr (N == 2) qvimage_defnull(img);
    else qvimage3_defnull(img);
    for (int a = 0; a < N; ++a) set_coord(img->extent.se, a, static_cast<int32_t>(dims[a]));
    img->data = *d;
    // The facts are derived from the data description and supply the pixel size, so this has to
    // precede the pitches below.
    qviminitfacts(&img->facts, &img->data);
    if (h) img->hints = *h;
    state *st = state_of<state>(img);
    st->buffer = static_cast<unsigned char *>(data);
    const i64 bpp = img->facts.pixsize;
    // A pitch of 0 asks for packed rows: 100 pixels of 3 bytes give 300.
    st->pitch = pitch != 0 ? i64{pitch} : dims[0] * bpp;
    st->framepitch = N == 3 ? (framepitch != 0 ? i64{framepitch} : dims[0] * dims[1] * bpp) : 0;
    st->access = access != 0 ? static_cast<u32>(access) : 0x200u;
    // The block kernels are callable from the start, before bxts has run.
    st->bxread = st->bxwrite = st->bxswap = nop_inplace;
    set_tag(img->tag, N == 2 ? "QVIMMEM" : "QVIMMEM3");
    if constexpr (N == 2) {
        img->aeiou = aeiou<qvimage>;
        img->xwind = xwind2;
    } else {
        img->aeiou = aeiou<qvimage3>;
        img->xwind = xwind3;
    }
    img->xwind(img, nullptr, 's');
    // A datasize of 0 means that the size is unknown, and the check is skipped.
    if (datasize != 0) {
        // The line (frame) pitch is taken unsigned: a negative pitch needs a datasize of 0.
        const i64 pv = N == 2 ? st->pitch : st->framepitch;
        // A pitch of -300 becomes 4294966996 here, so the size needed exceeds nearly any real
        // buffer and the image is refused.
        const u64 pu = pv >= 0 ? static_cast<u64>(pv) : u64{static_cast<u32>(pv)};
        // The last row counts with its full pitch, padding included: 10 rows at a pitch of 304
        // need 3040 bytes even when only 300 of each are used.
        const u64 need = static_cast<u64>(dims[N - 1]) * pu;
        if (datasize < need) {
            if constexpr (N == 2) qvimage_defnull(img);
            else qvimage3_defnull(img);
            return QV_EARG;
        }
    }
    return QV_OK;
}

// The template's body is in this file, so both forms are instantiated for callers that see only
// the declaration.
template int build<2>(qvimage *, void *, size_t, const i64 (&)[3], int, int, const qvimdata *, const qvimhints *, int);
template int build<3>(qvimage3 *, void *, size_t, const i64 (&)[3], int, int, const qvimdata *, const qvimhints *,
                      int);

unsigned char *buffer_of(const qvimage *img) { return state_of<state>(img)->buffer; }

// Recognised by the address of the query function, not by the tag.
bool is_memory_image(const qvimage *img) { return img->aeiou == aeiou<qvimage>; }

bool declined_run_on_sets_plain_maps(const qvimage *img)
{
    // imapset<2> answers a row request it cannot run on with a plain map instead of an error; the
    // test makes sure that this very function is still installed.
    return img->aeiou == aeiou<qvimage> && img->imapset == imapset<2>;
}

// Sets up maps now and leaves the lines for set_up_lines. The checks before imapset cover what
// ioset would refuse, so the later call with the same type and pixies cannot fail. False may also
// come after imapset has run, with the map slots already changed.
bool set_up_maps_lines_later(qvimage *img, u32 mapmode, u32 dtype, u32 iomask, u32 mapmask, int &mapresult)
{
    if (img->ioset != ioset<2> || img->imapset != imapset<2>) return false;
    if ((dtype & 0xFF) != static_cast<u32>(img->data.pixtype)) return false;
    if (qvimcolormap(img->data.pixies, iomask, nullptr) == 0) return false;
    if (select::bit_adjust(img->data, img->facts, 0, dtype).code != 0 ||
        select::bit_adjust(img->data, img->facts, 1, dtype).code != 0)
        return false;
    mapresult = imapset<2>(img, mapmode, dtype, mapmask);
    // Bit 0x1 is set in both of imapset's success answers.
    return mapresult >= 0 && (mapresult & 0x1) != 0;
}

// Mode 0 asks for a plain row scan.
int set_up_lines(qvimage *img, u32 dtype, u32 iomask) { return ioset<2>(img, 0, dtype, iomask); }

bool window_rows(const qvimage *img, unsigned char *&first, i64 &pitch)
{
    if (!is_memory_image(img)) return false;
    // Rebuilds the data type under which the image is stored, and asks whether its rows can be
    // used as they lie. On refusal first and pitch are left untouched.
    const u32 own = static_cast<u32>(img->data.pixtype) | img->data.readmask | img->data.writemask |
                    static_cast<u32>(img->data.place.justify);
    if (!supported(img, own)) return false;
    const state *st = state_of<state>(img);
    // A default position is the window's corner, so row y of the window starts at first + y *
    // pitch.
    first = window_address(img, st, pos3{});
    pitch = st->pitch;
    return true;
}
unsigned char *buffer_of(const qvimage3 *img) { return state_of<state>(img)->buffer; }

// Size in bytes of a new buffer, refused (0) when a partial product exceeds
// 2^64 or the size is 0.
size_t alloc_size(const i64 (&dims)[3], int axes, const qvimdata &d)
{
    qvimfacts f{};
    qviminitfacts(&f, &d);
    // The double shows when a product grows too large, which the wrapping 64-bit product cannot;
    // the exact one then supplies the size.
    double prod = 1.0;
    u64 exact = 1;
    for (int a = 0; a < axes; ++a) {
        prod *= static_cast<double>(dims[a]);
        if (prod > 18446744073709551616.0) return 0;
        exact *= static_cast<u64>(dims[a]);
    }
    prod *= f.pixsize;
    // Two sides of 2^32 reach 2^64 exactly and pass the test in the loop, but exact has wrapped to
    // 0 by then; this comparison refuses them.
    if (prod > 18446744073709551616.0 || prod >= static_cast<double>(SIZE_MAX)) return 0;
    return static_cast<size_t>(exact * static_cast<u64>(f.pixsize));
}

}  // namespace qv::memimage

using namespace qv::memimage;

QV_EXPORT int qvimage_memdata(qvimage *img, void *data, size_t datasize, const qvxy *dims, int pitch,
                              const qvimdata *d, const qvimhints *h, int access)
{
    if (!img) return QV_EARG;
    // A side of 0 cannot describe a buffer, nor can a negative one.
    if (!data || !dims || !d || !qvimchkxy(dims) || dims->x < 0 || dims->y < 0) {
        qvimage_defnull(img);
        return QV_EARG;
    }
    const qv::i64 dm[3] = {dims->x, dims->y, 1};
    return build<2>(img, data, datasize, dm, pitch, 0, d, h, access);
}

QV_EXPORT int qvimage_memory(qvimage *img, void *data, const qvxy *dims, int pitch, int pixtype, int bitsused,
                             int pixies, int hint, int access)
{
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    // Passes a datasize of 0, so the buffer's size is not checked, and no hints.
    return qvimage_memdata(img, data, 0, dims, pitch, &d, nullptr, access);
}

QV_EXPORT int qvimage_memory2(qvimage *img, void *data, const qvxy *dims, int pitch, int pixtype, int bitsused,
                              int pixies, int hint, int access, float xsize, float ysize, int unit)
{
    return qvimage_memory3(img, data, 0, dims, pitch, pixtype, bitsused, pixies, hint, access, xsize, ysize, unit);
}

QV_EXPORT int qvimage_memory3(qvimage *img, void *data, size_t datasize, const qvxy *dims, int pitch, int pixtype,
                              int bitsused, int pixies, int hint, int access, float xsize, float ysize, int unit)
{
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    qvimhints h{};
    qviminithints(&h, unit, unit, 0, xsize, ysize, 0.0f);
    return qvimage_memdata(img, data, datasize, dims, pitch, &d, &h, access);
}

QV_EXPORT int qvimage_memmalloc(qvimage *img, void **data, const qvxy *dims, int pixtype, int bitsused, int pixies,
                                int hint)
{
    if (!img) return QV_EARG;
    // *data must be null on entry, so that a buffer the caller still holds is not overwritten and
    // lost.
    if (!data || *data || !dims || dims->x <= 0 || dims->y <= 0) {
        qvimage_defnull(img);
        return QV_EARG;
    }
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    const qv::i64 dm[3] = {dims->x, dims->y, 1};
    size_t size = alloc_size(dm, 2, d);
    // A size that alloc_size refuses is reported as lack of memory, just like a failed allocation.
    void *buf = size ? qvmallocf16(size) : nullptr;
    if (!buf) {
        qvimage_defnull(img);
        return QV_ENOMEM;
    }
    *data = buf;
    // Pitch 0 gives packed rows, which is the layout alloc_size counted.
    int r = qvimage_memdata(img, buf, 0, dims, 0, &d, nullptr, 1);
    if (r < 0) qvfreef16p(data);
    return r < 0 ? r : QV_OK;
}

QV_EXPORT int qvimage_memfree(qvimage *img, void **data)
{
    // The buffer must come from the allocator that qvimage_memmalloc uses. Either argument may be
    // null.
    if (data) qvfreef16p(data);
    if (img) qvimage_defnull(img);
    return QV_OK;
}

QV_EXPORT qvimage *qvimage_memmalloc2(void *data, int pixtype, int bitsused, int pixies, int hint, int xdim, int ydim,
                                      float xsize, float ysize, int unit)
{
    if (xdim <= 0 || ydim <= 0) return nullptr;
    qv::block<qvimage> rec(1);
    if (!rec) return nullptr;
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    // Owns the buffer only when it is allocated here. Any early return then frees both record and
    // buffer, while data supplied by the caller is left alone.
    qv::block<unsigned char, true> own;
    if (!data) {
        const qv::i64 dm[3] = {xdim, ydim, 1};
        size_t size = alloc_size(dm, 2, d);
        if (!size || !own.allocate(size)) return nullptr;
        data = own.get();
    }
    qvimhints h{};
    qviminithints(&h, unit, unit, 0, xsize, ysize, 0.0f);
    qvxy dims{xdim, ydim};
    if (qvimage_memdata(rec.get(), data, 0, &dims, 0, &d, &h, 1) < 0) return nullptr;
    // Ownership passes to the caller only after the image was built, when nothing can fail any
    // more.
    own.release();
    return rec.release();
}

QV_EXPORT int qvimage_memfree2(qvimage *img, int keepdata)
{
    if (!img) return QV_OK;
    if (!qv::tag_is(img->tag, "QVIMMEM")) return QV_EARG;
    // With keepdata 0 the buffer is freed even if the caller supplied it to qvimage_memmalloc2, so
    // such a caller passes nonzero. The pointer is read before the record is reset.
    if (!keepdata) qvfreef16(buffer_of(img));
    qvimage_defnull(img);
    // Frees the record itself, so img must come from qvimage_memmalloc2 and not be a local or
    // embedded record.
    qvfree(img);
    return QV_OK;
}
