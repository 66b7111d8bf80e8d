// The operation state: checks and prepares up to three images for an
// operation (windows, types, bits, pixies, sizes, converter views, direct
// access, value masks, line buffers) and releases all of it again. One
// template serves two and three dimensions.
#include <cstring>

#include "qv_converter.h"
#include "qv_find_kernels.h"
#include "qv_memory.h"
#include "qv_point_kernels.h"
#include "image/memory_image.hpp"
#include "ops/frame.hpp"

namespace qv::frame {
namespace {

// Gathers what differs between two and three dimensions, so that setup, init and release are
// written once. The three-dimensional variant ignores the scale argument of convert and the data
// mask.
template <int N> struct dims;
template <> struct dims<2> {
    using image = qvimage;
    using wind = qvxywind;
    using state = qvip8state;
    using block = qvip8block;
    static int chk(const qvimage *i) { return qvimchkimage(i); }
    static int convert(qvimage *v, qvimage *p, int mask, int scale) { return qvimage_converter(v, p, nullptr, 0, mask, 0, scale); }
    static void sizes(block &b, const wind &w)
    {
        b.width = w.se.x - w.nw.x;
        b.height = w.se.y - w.nw.y;
    }
    static void set_masks(state &st, u32 vm, u32 dm)
    {
        st.valuemask = vm;
        st.datamask = dm;
    }
};
template <> struct dims<3> {
    using image = qvimage3;
    using wind = qvxyzwind;
    using state = qvip8state3;
    using block = qvip8block3;
    static int chk(const qvimage3 *i) { return qvim3chkimage(i); }
    static int convert(qvimage3 *v, qvimage3 *p, int mask, int) { return qvimage3_converter(v, p, nullptr, 0, mask, 0, 0); }
    static void sizes(block &b, const wind &w)
    {
        b.width = w.se.x - w.nw.x;
        b.height = w.se.y - w.nw.y;
        b.depth = w.se.z - w.nw.z;
    }
    static void set_masks(state &st, u32 vm, u32) { st.valuemask = vm; }
};

// Largest value of an element of the given size: 255 for one byte, 65535 for two. Four bytes and
// more take the constant, since shifting a 32-bit value by 32 is undefined.
inline u32 element_max(u32 bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (u32{1} << (8 * bytes)) - 1; }

template <typename Img>
bool integer(const Img *i) { return (i->facts.flags & QVIM_FACT_INTEGER) != 0; }

// Maxima over the images set up so far. init compares each image with width and height, and sizes
// the line buffers from line and elem, where elem is in bytes.
struct running {
    i64 width = 0, height = 0, line = 0, elem = 0;
};

// Whether p points into the room (whose pieces are never freed).
inline bool in_room(const void *p, const state_room *room)
{
    if (!room || !p) return false;
    // Compared as integers, because ordering pointers into different objects is unspecified in
    // C++.
    auto a = reinterpret_cast<std::uintptr_t>(p), lo = reinterpret_cast<std::uintptr_t>(room);
    return a >= lo && a < lo + sizeof *room;
}

// Undoes setup and init, also when they stopped halfway: entries not yet filled are null and are
// skipped. Pointers are cleared as they are released, so a second call does nothing. Pieces inside
// the room are not freed, which means the room used for setup must be passed here too.
template <int N>
void release(typename dims<N>::state *st, const state_room *room)
{
    for (int i = 3; i >= 0; --i) {
        if (st->bufs[i] && !in_room(st->bufs[i], room)) qvfree(st->bufs[i]);
        st->bufs[i] = nullptr;
    }
    for (auto &b : st->block) {
        if (b.savedwind) {
            b.image->xwind(b.image, b.savedwind, 's');
            if (!in_room(b.savedwind, room)) qvfree(b.savedwind);
            b.savedwind = nullptr;
        }
    }
}

// Prepares one image and raises the maxima in run. It does not clean up after an error; init calls
// release for that, so anything taken here must be recorded in b before the next step that can
// fail. A missing image gets zero sizes and counts as success.
template <int N>
int setup(typename dims<N>::block &b, u32 flags, u32 whole, u32 column, u32 pixiemask, int dtype, running &run,
          void *windroom, bool want_run_on, bool *ran_on, state_room *later, int index)
{
    using D = dims<N>;
    auto *img = b.image;
    if (!img) {
        b.width = b.height = 0;
        if constexpr (N == 3) b.depth = 0;
        return 0;
    }
    bool sized = false;
    // The size is normally taken from the window before it is reset, so the operation keeps the
    // extent the caller had chosen. With 0x800000 set, sized stays false and the size is read at
    // the end, from the window then in force.
    if (flags & whole) {
        if (!(flags & 0x800000)) {
            D::sizes(b, *reinterpret_cast<typename D::wind *>(&img->window));
            sized = true;
        }
        auto *saved = static_cast<typename D::wind *>(windroom ? windroom : qvmalloc(sizeof(typename D::wind)));
        if (!saved) return QV_ENOMEM;
        std::memcpy(saved, &img->window, sizeof *saved);
        // Recorded before the window is reset, so that release restores it if a later step fails.
        // A failed allocation returns earlier, with the window still untouched.
        b.savedwind = saved;
        img->xwind(img, nullptr, 's');
    }
    u32 mode = (flags & column) ? 0x02u : 0u;
    if (flags & 0x40) mode |= 0x40;
    if (flags & 0x4000) mode |= 0x4000;
    // With 0x80 each image uses all its own pixies, otherwise the common mask. 32 pixies are
    // handled apart to avoid an undefined shift.
    u32 mask = (flags & 0x80) ? (img->data.pixies >= 32 ? 0xFFFFFFFFu : (u32{1} << img->data.pixies) - 1) : pixiemask;
    // Without an explicit dtype the lines are accessed in the image's own element type.
    u32 dt = dtype ? static_cast<u32>(dtype) : ((static_cast<u32>(img->data.pixtype) & 0xFF) | 0x200u);
    // Stays negative when the 0x30000 bits rule out using the image itself; the converter branch
    // is then taken without calling ioset on it.
    int r = -1;
    // The maps: where asked for and the lines go in plain row order, maps
    // that run on first; the plain maps where the image refuses them (a
    // memory image that declines them has set up its plain maps already: the
    // answer and state of asking for them, so it is not asked twice).
    const bool wrap = want_run_on && mode == 0;
    auto mapset = [&](auto *io) {
        if (wrap) {
            // Both bits of 0x9 must be granted, since one alone does not count as running on.
            // ran_on is written without a null test because want_run_on is set only when a room
            // exists, and init then supplies the pointer.
            const int m = io->imapset(io, 0x40, dt, pixiemask);
            if (m >= 0 && (m & 0x9) == 0x9) {
                *ran_on = true;
                return m;
            }
            if constexpr (N == 2)
                if (m >= 0 && memimage::declined_run_on_sets_plain_maps(io)) return m;
        }
        return io->imapset(io, mode, dt, pixiemask);
    };
    bool set = false;
    if constexpr (N == 2) {
        // Where the walk sets up the lines itself when it needs them: a memory
        // image's maps alone, if they are granted and its lines surely would be.
        int m = 0;
        if (later && !(flags & 0x30000) && mode == 0 &&
            memimage::set_up_maps_lines_later(img, wrap ? 0x40u : mode, dt, mask, pixiemask, m)) {
            if (wrap && (m & 0x9) == 0x9) *ran_on = true;
            // Type and mask are stored for set_up_pending_lines, which later has to set up the
            // lines with the same values. Until then the image has its maps but no lines.
            later->lines_pending[index] = true;
            later->line_dt[index] = dt;
            later->line_mask[index] = mask;
            b.imapresult = m;
            b.ioimage = img;
            set = true;
        }
    }
    if (!set && !(flags & 0x30000)) r = img->ioset(img, mode, dt, mask);
    if (set) {
        // Set up above.
    } else if (r >= 0 && !(flags & 0x30000)) {
        b.imapresult = mapset(img);
        b.ioimage = img;
    } else {
        // Reached when the image refused ioset or a converter was demanded. The view lives inside
        // the block, so ioimage points into the state itself, and the state must not be copied or
        // moved while it is in use.
        int c = D::convert(&b.conv, img, (flags & 0x20000) ? 1 : 0, (flags & 0x4000000) ? 1 : 0);
        if (c < 0) return c;
        r = b.conv.ioset(&b.conv, mode, dt, mask);
        if (r < 0) return r;
        b.imapresult = mapset(&b.conv);
        b.ioimage = &b.conv;
    }
    if (!sized) D::sizes(b, *reinterpret_cast<typename D::wind *>(&b.ioimage->window));
    // With column access a line runs down the image: for 640 by 480 it has 480 elements instead of
    // 640. The buffers are sized by the longest line of all the images.
    i64 linelen = (mode & 0x02) ? b.height : b.width;
    if (b.width > run.width) run.width = b.width;
    if (b.height > run.height) run.height = b.height;
    if (linelen > run.line) run.line = linelen;
    if (img->facts.elemsize > run.elem) run.elem = img->facts.elemsize;
    i64 ds = data_size(dt);
    // A requested dtype can be wider than the image's own elements, and a buffer has to be large
    // enough for both.
    if (ds > run.elem) run.elem = ds;
    return 0;
}

// Order matters here: pointers are cleared first, arguments are checked before any image is
// touched, then the images are set up and compared, and the buffers come last. From the first
// setup on, every error path calls release, so a failed call leaves nothing for the caller to
// release.
template <int N>
int init(typename dims<N>::state *st, typename dims<N>::image *i1, typename dims<N>::image *i2,
         typename dims<N>::image *i3, u32 flags, int nbuf, int dtype, u32 pixiemask, state_room *room)
{
    using D = dims<N>;
    if (!st) return QV_EARG;
    typename D::image *imgs[3] = {i1, i2, i3};
    for (int i = 0; i < 4; ++i) st->bufs[i] = nullptr;
    for (int i = 0; i < 3; ++i) {
        st->block[i].savedwind = nullptr;
        st->block[i].image = imgs[i];
        st->block[i].ioimage = imgs[i];
        st->block[i].imapresult = 0;
        st->block[i].width = st->block[i].height = 0;
    }
    if (!i1 && !i2 && !i3) return QV_EARG;
    for (auto *im : imgs)
        if (im && D::chk(im) <= 0) return QV_EARG;
    if (nbuf < 0 || nbuf > 4) return QV_EARG;
    // The mask decides how many pixies a buffer element needs. With 0x80 it is raised to the
    // largest pixie count among the images, as each then uses all its own.
    int npix = popcount(pixiemask);
    if (npix == 0) return QV_EARG;
    if (flags & 0x80)
        for (auto *im : imgs)
            if (im && im->data.pixies > npix) npix = im->data.pixies;
    // The last image given is the reference for type, bits, pixies and value masks. Callers that
    // pass the destination third have the sources measured against it.
    typename D::image *ref = i3 ? i3 : i2 ? i2 : i1;
    if (!(flags & QVIP8_PIXIES) && ref->data.pixies > 1) return QV_EPIXIES;
    // The low byte of flags is a set of accepted types, tested against the type's own bits: 0x03
    // accepts types 1 and 2 and refuses 4. An explicit dtype skips this test.
    if (dtype == 0)
        for (auto *im : imgs)
            if (im && !(flags & static_cast<u32>(im->data.pixtype) & 0xFFu)) return QV_ETYPE;
    // The value mask follows the used bits of the reference, with zero for real images. An
    // explicit dtype with any of its low four bits set replaces it by the full range of that
    // element, so 65535 for two bytes even if the image uses fewer bits.
    u32 vm = integer(ref) ? max_of_image(ref) : 0u;
    u32 dm = vm;
    if (dtype) {
        u32 em = element_max(data_size(static_cast<u32>(dtype)));
        if ((dtype & 0xF) != 0) vm = em;
        dm = (dtype & 0xF) != 0 ? em : 0xFFFFFFFFu;
    }
    D::set_masks(*st, vm, dm);
    running run;
    static constexpr u32 whole[3] = {0x100000, 0x200000, 0x400000};
    static constexpr u32 column[3] = {0x800, 0x1000, 0x2000};
    for (int i = 0; i < 3; ++i) {
        void *windroom = nullptr;
        if constexpr (N == 2)
            if (room) windroom = &room->winds[i];
        bool *ran_on = room ? &room->ran_on[i] : nullptr;
        if (ran_on) *ran_on = false;
        if (room) room->lines_pending[i] = false;
        int r = setup<N>(st->block[i], flags, whole[i], column[i], pixiemask, dtype, run, windroom,
                         room && room->run_on, ran_on, room && room->lines_later ? room : nullptr, i);
        if (r < 0) {
            release<N>(st, room);
            return r;
        }
        if (dtype == 0 && imgs[i]) {
            // Each difference from the reference is an error unless its flag allows it: 0x200 for
            // type, 0x400 for used bits, 0x80 for pixies. The image is already set up at this
            // point, hence the release.
            bool bad = (!(flags & 0x200) && imgs[i]->data.pixtype != ref->data.pixtype) ||
                       (!(flags & 0x400) && integer(ref) && used_bits(imgs[i]) != used_bits(ref)) ||
                       (!(flags & 0x80) && imgs[i]->data.pixies != ref->data.pixies);
            if (bad) {
                release<N>(st, room);
                return QV_EARG;
            }
        }
    }
    if (!(flags & 0x100)) {
        for (int i = 0; i < 3; ++i) {
            if (!imgs[i]) continue;
            // Comparing with the maxima is enough: if every image equals the largest width and
            // height, they all equal each other.
            if (st->block[i].width != run.width || st->block[i].height != run.height) {
                release<N>(st, room);
                return QV_EARG;
            }
        }
    }
    unsigned __int128 size = static_cast<unsigned __int128>(run.elem) * static_cast<u64>(npix) *
                             static_cast<u64>(run.line);
    // The product is formed in 128 bits so that an overflow is noticed, and zero marks it. Zero
    // bytes, from overflow or an empty line, end in QV_ENOMEM whether or not buffers were asked
    // for.
    size_t bytes = size > static_cast<unsigned __int128>(SIZE_MAX) ? 0 : static_cast<size_t>(size);
    if (nbuf == 0 && bytes == 0) {
        release<N>(st, room);
        return QV_ENOMEM;
    }
    // Line buffers that all fit the room are carved from it, each at a
    // multiple of 64 bytes, instead of coming from the heap.
    const size_t piece = (bytes + 63) & ~size_t{63};
    // A length of 1000 bytes takes a piece of 1024. The test piece >= bytes catches a rounding
    // that wrapped past SIZE_MAX. If the pieces do not all fit, every buffer comes from the heap.
    const bool roomy = room && bytes && piece >= bytes && static_cast<size_t>(nbuf) * piece <= state_room::line_bytes;
    for (int i = 0; i < nbuf; ++i) {
        // Zeroed, so that a short read never carries stale memory into an image.
        if (roomy) {
            st->bufs[i] = room->lines + static_cast<size_t>(i) * piece;
            std::memset(st->bufs[i], 0, bytes);
            continue;
        }
        st->bufs[i] = bytes ? qvmallocz(bytes) : nullptr;
        if (!st->bufs[i]) {
            release<N>(st, room);
            return QV_ENOMEM;
        }
    }
    return 0;
}

}  // namespace
}  // namespace qv::frame

using namespace qv::frame;

// A state set up with a room must go back through release_in_room with the same room. qvip8initr
// knows no room and would pass pointers into it to qvfree.
int qv::frame::init_in_room(qvip8state *st, qvimage *img1, qvimage *img2, qvimage *img3, u32 flags, int nbuf,
                            int dtype, u32 pixiemask, state_room *room)
{
    return init<2>(st, img1, img2, img3, flags, nbuf, dtype, pixiemask, room);
}
// Call this only while lines_pending[i] is set, as the stored type and mask are valid only then,
// and before the first line access through io.
void qv::frame::state_room::set_up_pending_lines(qvimage *io, int i)
{
    lines_pending[i] = false;
    memimage::set_up_lines(io, line_dt[i], line_mask[i]);
}
void qv::frame::release_in_room(qvip8state *st, const state_room *room)
{
    if (st) release<2>(st, room);
}

QV_EXPORT int qvip8init(qvip8state *st, qvimage *img1, qvimage *img2, qvimage *img3, uint32_t flags, int nbuf,
                        int dtype, uint32_t pixiemask)
{
    return init<2>(st, img1, img2, img3, flags, nbuf, dtype, pixiemask, nullptr);
}
QV_EXPORT void qvip8initr(qvip8state *st)
{
    if (st) release<2>(st, nullptr);
}
QV_EXPORT int qvip8init3(qvip8state3 *st, qvimage3 *img1, qvimage3 *img2, qvimage3 *img3, uint32_t flags, int nbuf,
                         int dtype, uint32_t pixiemask)
{
    return init<3>(st, img1, img2, img3, flags, nbuf, dtype, pixiemask, nullptr);
}
QV_EXPORT void qvip8init3r(qvip8state3 *st)
{
    if (st) release<3>(st, nullptr);
}

QV_EXPORT int qvip8comptype(void) { return 0x101; }

QV_EXPORT int qvip8mapcond(int cond, int negate)
{
    // The 0x80 bit inverts the condition, so together with negate it cancels out. It has to be
    // removed before the switch, which knows the bare codes only.
    if (cond & 0x80) {
        negate ^= 1;
        cond &= ~0x80;
    }
    int idx;
    switch (cond) {
    case 2: idx = 0; break;
    case 24: idx = 1; break;
    case 19: idx = 2; break;
    case 9: idx = 3; break;
    case 20: idx = 4; break;
    case 11: idx = 5; break;
    case 92: idx = 6; break;
    case 93: idx = 7; break;
    default: return QV_EARG;
    }
    // Opposite conditions occupy neighbouring indices, so flipping the lowest bit negates: code 9
    // gives 3 (le), and negated gives 2 (gt). Only the lowest bit of negate counts.
    return idx ^ (negate & 1);
}

namespace {
// The column order (ge, lt, gt, le, eq, ne, map1, map0) is the index returned by qvip8mapcond. It
// must stay the same in all the tables, with each condition next to its opposite.
#define QV_FIND_TABLE(T, SUF)                                                                                   \
    {fn_cast<qvip8findfunc>(npfpix##T##_findge##SUF), fn_cast<qvip8findfunc>(npfpix##T##_findlt##SUF), \
     fn_cast<qvip8findfunc>(npfpix##T##_findgt##SUF), fn_cast<qvip8findfunc>(npfpix##T##_findle##SUF), \
     fn_cast<qvip8findfunc>(npfpix##T##_findeq##SUF), fn_cast<qvip8findfunc>(npfpix##T##_findne##SUF), \
     fn_cast<qvip8findfunc>(npfpix##T##_findmap1##SUF), fn_cast<qvip8findfunc>(npfpix##T##_findmap0##SUF)}
const qvip8findfunc find_up[2][8] = {QV_FIND_TABLE(1, up), QV_FIND_TABLE(2, up)};
const qvip8findfunc find_dn[2][8] = {QV_FIND_TABLE(1, dn), QV_FIND_TABLE(2, dn)};
#undef QV_FIND_TABLE
#define QV_FIND_TABLE(T, F, K)                                                                                  \
    {fn_cast<F>(npfpix##T##_##K##ge), fn_cast<F>(npfpix##T##_##K##lt),                        \
     fn_cast<F>(npfpix##T##_##K##gt), fn_cast<F>(npfpix##T##_##K##le),                        \
     fn_cast<F>(npfpix##T##_##K##eq), fn_cast<F>(npfpix##T##_##K##ne),                        \
     fn_cast<F>(npfpix##T##_##K##map1), fn_cast<F>(npfpix##T##_##K##map0)}
const qvip8find2func find2[2][8] = {QV_FIND_TABLE(1, qvip8find2func, find2), QV_FIND_TABLE(2, qvip8find2func, find2)};
const qvip8find3func find3[2][8] = {QV_FIND_TABLE(1, qvip8find3func, find3), QV_FIND_TABLE(2, qvip8find3func, find3)};
#undef QV_FIND_TABLE

// Compares the whole value, so the caller must pass the bare type without further bits; anything
// but 1 or 2 has no row.
inline int type_row(int pixtype) { return pixtype == 1 ? 0 : pixtype == 2 ? 1 : -1; }
}  // namespace

// The outputs receive the nop kernel first, so they hold a valid function even when an error is
// returned. Either pointer may be null. The condition is checked before the type, so QV_EARG wins
// if both are bad.
QV_EXPORT int qvip8selectfindfunc(int pixtype, int cond, int negate, qvip8findfunc *up, qvip8findfunc *down)
{
    auto nop = fn_cast<qvip8findfunc>(npfpix0_findnop);
    if (up) *up = nop;
    if (down) *down = nop;
    int idx = qvip8mapcond(cond, negate);
    if (idx < 0) return QV_EARG;
    int row = type_row(pixtype);
    if (row < 0) return QV_ETYPE;
    if (up) *up = find_up[row][idx];
    if (down) *down = find_dn[row][idx];
    return 0;
}

// Follows the same steps as qvip8selectfindfunc but has a single output, since this kernel family
// has no separate up and down forms. The same holds for qvip8selectfind3func.
QV_EXPORT int qvip8selectfind2func(int pixtype, int cond, int negate, qvip8find2func *out)
{
    if (out) *out = fn_cast<qvip8find2func>(npfpix0_find2nop);
    int idx = qvip8mapcond(cond, negate);
    if (idx < 0) return QV_EARG;
    int row = type_row(pixtype);
    if (row < 0) return QV_ETYPE;
    if (out) *out = find2[row][idx];
    return 0;
}

QV_EXPORT int qvip8selectfind3func(int pixtype, int cond, int negate, qvip8find3func *out)
{
    if (out) *out = fn_cast<qvip8find3func>(npfpix0_find3nop);
    int idx = qvip8mapcond(cond, negate);
    if (idx < 0) return QV_EARG;
    int row = type_row(pixtype);
    if (row < 0) return QV_ETYPE;
    if (out) *out = find3[row][idx];
    return 0;
}
