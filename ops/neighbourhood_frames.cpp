// Neighbourhood frames: a ring of N source lines (per pixie, or for the whole
// interleaved pixel), one kernel call per output line, border rows and
// columns filled with zeros or with the nearest computed pixel.
//
// The ring turns by moving pointers; each source line is read once. Ring
// lines are allocated zeroed, so a window narrower than N (which the kernels
// leave unwritten) yields zeros, never heap contents. Border rows are written
// whatever the width: only the border columns need a window of N or more.
#include <cstring>

#include "qv_bits.h"
#include "qv_convert.h"
#include "qv_neighbourhood.h"
#include "primitives/memory.hpp"
#include "ops/frame.hpp"

namespace qv::frame {
namespace {

struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

inline i64 element_bytes(const qvimage *io, int dtype)
{
    if (dtype) return qvimdatasize(static_cast<u32>(dtype));
    return io->facts.elemsize;
}

inline int element_type(const qvimage *io, int dtype) { return dtype ? (dtype & 0xFF) : io->data.pixtype; }

// Strided element copy that splits or joins the pixies of a line.
inline pfbixfunc copy_kernel(int type)
{
    switch (type) {
    case 1: return npfbix_1to1_n;
    case 2: return npfbix_2to2_n;
    case 4: return npfbix_4to4_n;
    case 16: return npfbix_ftof_n;
    case 32: return npfbix_dtod_n;
    default: return nullptr;
    }
}

// Per-pixie rings of `entries` lines of `linebytes` bytes each, zeroed.
struct rings {
    block<u8> mem;
    block<u8 *> ptr;
    int npix = 0, entries = 0;

    bool allocate(int npix_, int entries_, i64 linebytes)
    {
        npix = npix_;
        entries = entries_;
        const unsigned __int128 total = static_cast<unsigned __int128>(npix) * entries * static_cast<u64>(linebytes);
        if (total == 0 || total > (unsigned __int128)SIZE_MAX) return false;
        if (!ptr.allocate(static_cast<size_t>(npix) * entries, true)) return false;
        if (!mem.allocate(static_cast<size_t>(total), true)) return false;
        for (int p = 0; p < npix; ++p)
            for (int e = 0; e < entries; ++e)
                ptr[static_cast<size_t>(p) * entries + e] =
                    mem.get() + (static_cast<size_t>(p) * entries + e) * static_cast<size_t>(linebytes);
        return true;
    }
    u8 **of(int p) const { return ptr.get() + static_cast<size_t>(p) * entries; }
    // Entries 1..N-1 take 2..N; entry N takes the former entry 1.
    void turn(int N) const
    {
        for (int p = 0; p < npix; ++p) {
            u8 **r = of(p);
            u8 *first = r[1];
            for (int k = 1; k < N; ++k) r[k] = r[k + 1];
            r[N] = first;
        }
    }
};

// Reads and writes whole lines of one image, splitting and joining pixies
// through the frame buffer when there are several.
struct lineio {
    qvimage *io = nullptr;
    u32 width = 0;
    int npix = 1;
    i64 eb = 1;
    pfbixfunc copy = nullptr;
    u8 *buf = nullptr;

    void read(int y, const rings &r, int entry) const
    {
        if (npix == 1) {
            io->ioread(io, 0, r.of(0)[entry], width, 0, y);
            return;
        }
        io->ioread(io, QVIM_IO_SCRATCH, buf, width, 0, y);
        for (int p = 0; p < npix; ++p) copy(buf + p * eb, r.of(p)[entry], eb * npix, eb, width, 0, 0);
    }
    // Writes, for every pixie p, the line line_of(p) at y.
    template <typename F>
    void write(int y, F line_of) const
    {
        if (npix == 1) {
            io->iorite(io, 0, line_of(0), width, 0, y);
            return;
        }
        for (int p = 0; p < npix; ++p) copy(line_of(p), buf + p * eb, eb, eb * npix, width, 0, 0);
        io->iorite(io, QVIM_IO_SCRATCH, buf, width, 0, y);
    }
};

// Border columns of one output line: the first h1 and the last h2 elements
// become 0 or repeat the nearest computed element.
inline void border_columns(u8 *line, i64 width, int N, i64 eb, bool replicate)
{
    const i64 h1 = (N - 1) / 2, h2 = N / 2;
    if (replicate) {
        if (h1) npfbyte_repl(line, line + h1 * eb, static_cast<unsigned>(eb), static_cast<unsigned>(h1));
        if (h2) npfbyte_repl(line + (width - h2) * eb, line + (width - h2 - 1) * eb, static_cast<unsigned>(eb),
                             static_cast<unsigned>(h2));
    } else {
        std::memset(line, 0, static_cast<size_t>(h1 * eb));
        std::memset(line + (width - h2) * eb, 0, static_cast<size_t>(h2 * eb));
    }
}

// Pixie mask of the 8-bit and row-stepping frames: all pixies of the source
// (at most 4) under QVIP8_PIXIES, else pixie 0.
inline int frame_pixies(const qvimage *src, u32 flags, u32 *mask)
{
    if (!(flags & QVIP8_PIXIES)) {
        *mask = 1;
        return 0;
    }
    if (src->data.pixies > 4) return QV_EPIXIES;
    *mask = all_pixies_of(src);
    return 0;
}

}  // namespace
}  // namespace qv::frame

using namespace qv;
using namespace qv::frame;

QV_EXPORT int qvip8_nbynold(qvabort *ab, qvimage *src, qvimage *dst, pfpix1_lineconvfunc kernel, int N,
                            uint32_t flags, const int32_t *coef, int32_t a, int32_t b, uint32_t c)
{
    if (!src || !dst || !kernel) return QV_EARG;
    u32 mask;
    if (int r = frame_pixies(src, flags, &mask)) return r;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, (flags & QVIP8_PIXIES) | QVIP8_UINT8, 1, qvip8comptype(), mask);
    if (r < 0) return r;
    released guard{&st};
    const i64 width = st.block[0].width, height = st.block[0].height, dheight = st.block[2].height;
    if (N < 1 || height - N + 1 < 1) return QV_EARG;
    const i64 R = height - N + 1;
    const int npix = popcount(mask);
    rings ring;
    if (!ring.allocate(npix, N + 1, width)) return QV_ENOMEM;
    u8 *buf = static_cast<u8 *>(st.bufs[0]);
    const lineio in{st.block[0].ioimage, static_cast<u32>(width), npix, 1, npfbix_1to1_n, buf};
    const lineio out{st.block[2].ioimage, static_cast<u32>(width), npix, 1, npfbix_1to1_n, buf};
    const bool replicate = (flags & QVIP8_REPLICATE) != 0;
    // Border columns need a window of N or more; border rows are written at
    // any width (the output lines of a narrower window stay zero).
    const bool wide = width >= N;

    for (int k = 0; k < N - 1; ++k) in.read(k, ring, k + 1);
    i64 y = 0;
    for (i64 row = 0; row < R; ++row) {
        if (int ans = abort_check(ab, y, dheight)) return ans;
        in.read(static_cast<int>(row + N - 1), ring, N);
        for (int p = 0; p < npix; ++p) kernel(static_cast<u64>(width), N, ring.of(p), coef, a, b, c);
        if (wide)
            for (int p = 0; p < npix; ++p) border_columns(ring.of(p)[0], width, N, 1, replicate);
        if (row == 0) {
            if (!replicate)
                for (int p = 0; p < npix; ++p) std::memset(ring.of(p)[1], 0, static_cast<size_t>(width));
            for (int t = 0; t < (N - 1) / 2; ++t, ++y) {
                if (int ans = abort_check(ab, y, dheight)) return ans;
                out.write(static_cast<int>(y), [&](int p) { return ring.of(p)[replicate ? 0 : 1]; });
            }
        }
        out.write(static_cast<int>(y), [&](int p) { return ring.of(p)[0]; });
        ++y;
        ring.turn(N);
    }
    if (!replicate)
        for (int p = 0; p < npix; ++p) std::memset(ring.of(p)[1], 0, static_cast<size_t>(width));
    for (int t = 0; t < N / 2; ++t, ++y) {
        if (int ans = abort_check(ab, y, dheight)) return ans;
        out.write(static_cast<int>(y), [&](int p) { return ring.of(p)[replicate ? 0 : 1]; });
    }
    return 0;
}

QV_EXPORT int qvip8_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip8nbyfunc kernel, int N,
                            void *p1, void *p2, uint32_t flags, int dtype)
{
    if (!src || !kernel) return QV_EARG;
    u32 mask;
    if (int r = frame_pixies(src, flags, &mask)) return r;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, flags, 1, dtype, mask);
    if (r < 0) return r;
    released guard{&st};
    if (N < 1 || rowstep < 1) return QV_EARG;
    const i64 width = st.block[0].width, height = st.block[0].height;
    const i64 S = (height + rowstep - 1) / rowstep;
    const i64 R = S - N + 1;
    if (R < 1) return QV_EARG;
    const int npix = popcount(mask);
    qvimage *sio = st.block[0].ioimage;
    qvimage *dio = dst ? st.block[2].ioimage : nullptr;
    const i64 dheight = dst ? st.block[2].height : 0;
    const i64 seb = element_bytes(sio, dtype);
    const i64 deb = dio ? element_bytes(dio, dtype) : seb;
    const pfbixfunc scopy = copy_kernel(element_type(sio, dtype));
    const pfbixfunc dcopy = dio ? copy_kernel(element_type(dio, dtype)) : scopy;
    if (npix > 1 && (!scopy || !dcopy)) return QV_ETYPE;
    rings ring;
    if (!ring.allocate(npix, N + 2, width * (seb > deb ? seb : deb))) return QV_ENOMEM;
    u8 *buf = static_cast<u8 *>(st.bufs[0]);
    const lineio in{sio, static_cast<u32>(width), npix, seb, scopy, buf};
    const lineio out{dio, static_cast<u32>(width), npix, deb, dcopy, buf};
    // Border columns need a window of N or more; border rows are written at
    // any width (the output lines of a narrower window hold what the kernel
    // wrote, zeros where it wrote nothing).
    const bool wide = width >= N;
    const bool replicate = wide && (flags & QVIP8_REPLICATE);
    // Border line: the cleared extra entry in zero mode, else the output line.
    const int border = (flags & QVIP8_REPLICATE) ? 0 : N + 1;
    auto put = [&](i64 y, int entry) {
        if (y < dheight) out.write(static_cast<int>(y), [&](int p) { return ring.of(p)[entry]; });
    };

    for (int k = 0; k < N - 1; ++k) in.read(k * rowstep, ring, k + 1);
    i64 s = static_cast<i64>(N - 1) * rowstep, y = 0;
    // A single-pixie output line goes straight into destination memory where
    // the destination maps it (the source rows still needed are copies in the
    // ring, so this holds in place too). Not for narrow windows and not under
    // QVIP8_CLEAROUT, where the kernel may rely on the output line it left.
    const bool direct = dio && npix == 1 && wide && !(flags & QVIP8_CLEAROUT);
    mapper dm{direct ? dio : nullptr};
    const i64 T = (static_cast<i64>(N - 1) * rowstep) / 2;
    for (i64 step = 0; step < R; ++step) {
        if (int ans = abort_check(ab, s, height)) return ans;
        in.read(static_cast<int>(s), ring, N);
        s += rowstep;
        const i64 yo = y + (step == 0 ? T : 0);
        u8 *dl = direct && yo < dheight ? static_cast<u8 *>(dm.line(static_cast<int>(yo), width, deb)) : nullptr;
        if (dl) {
            u8 **rp = ring.of(0);
            kernel(reinterpret_cast<const void *const *>(rp + 1), dl, static_cast<u32>(N), static_cast<u64>(width), p1,
                   p2);
            if (!(flags & QVIP8_OWNCOLUMNS)) border_columns(dl, width, N, deb, replicate);
            // The output line is also the border line in replicate mode.
            if (border == 0 && (step == 0 || rowstep > 1 || step == R - 1))
                std::memcpy(rp[0], dl, static_cast<size_t>(width * deb));
            dm.release();
        } else {
            for (int p = 0; p < npix; ++p) {
                u8 **rp = ring.of(p);
                kernel(reinterpret_cast<const void *const *>(rp + 1), rp[0], static_cast<u32>(N),
                       static_cast<u64>(width), p1, p2);
            }
            if (dio && wide && !(flags & QVIP8_OWNCOLUMNS))
                for (int p = 0; p < npix; ++p) border_columns(ring.of(p)[0], width, N, deb, replicate);
        }
        if (dio) {
            if (step == 0) {
                for (i64 t = 0; t < T; ++t) {
                    if (int ans = abort_check(ab, s, height)) return ans;
                    put(y + t, border);
                }
                y += T;
            }
            if (!dl) put(y, 0);
            for (int k = 1; k < rowstep; ++k) {
                if (int ans = abort_check(ab, s, height)) return ans;
                put(y + k, border);
            }
            y += rowstep;
        }
        ring.turn(N);
    }
    if (dio) {
        for (; y < dheight; ++y) {
            if (int ans = abort_check(ab, s, height)) return ans;
            put(y, border);
        }
    }
    return 0;
}

QV_EXPORT int qvip8_nbynew2(qvabort *ab, qvimage *src, qvimage *dst, qvip8nby2func kernel, int N, void *parm,
                            void *extra, uint32_t flags, int dtype)
{
    if (N < 1 || (N & 1) == 0 || !src || !kernel) return QV_EARG;
    const u32 mask = (flags & QVIP8_PIXIES) ? all_pixies_of(src) : 1u;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, flags, 0, dtype, mask);
    if (r < 0) return r;
    released guard{&st};
    const i64 width = st.block[0].width, height = st.block[0].height;
    // Fewer lines than the window: the ring could not be filled from the window.
    if (height < N) return QV_EARG;
    qvimage *sio = st.block[0].ioimage;
    qvimage *dio = dst ? st.block[2].ioimage : nullptr;
    const int npix = popcount(mask);
    const i64 eb = element_bytes(sio, dtype);
    const u64 count = static_cast<u64>(width) * npix;
    rings ring;
    if (!ring.allocate(1, N + 1, static_cast<i64>(count) * eb)) return QV_ENOMEM;
    u8 **rp = ring.of(0);
    const u32 w = static_cast<u32>(width);
    auto run = [&](int centre) {
        kernel(reinterpret_cast<const void *const *>(rp + 1), rp[centre], rp[0], static_cast<u32>(N), count, parm,
               extra);
    };
    i64 y = 0;
    auto put = [&]() {
        if (dio) dio->iorite(dio, 0, rp[0], w, 0, static_cast<int>(y));
        ++y;
    };
    for (int k = 0; k < N; ++k) {
        if (int ans = abort_check(ab, k, height)) return ans;
        sio->ioread(sio, 0, rp[k + 1], w, 0, k);
    }
    for (int j = 0; j <= N / 2; ++j) {
        run(1 + j);
        put();
    }
    for (i64 line = N; line < height; ++line) {
        if (int ans = abort_check(ab, line, height)) return ans;
        ring.turn(N);
        sio->ioread(sio, 0, rp[N], w, 0, static_cast<int>(line));
        run(1 + N / 2);
        put();
    }
    for (int j = N / 2 + 1; j < N; ++j) {
        if (int ans = abort_check(ab, y, height)) return ans;
        run(1 + j);
        put();
    }
    return 0;
}

#define QV_NBYNEW1_ENTRY(name, ktype)                                                                             \
    QV_EXPORT int name(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, ktype kernel, int N, void *p1,      \
                       void *p2, uint32_t flags, int dtype)                                                      \
    {                                                                                                            \
        return qvip8_nbynew1(ab, src, dst, rowstep, fn_cast<qvip8nbyfunc>(kernel), N, p1, p2, flags, dtype);     \
    }
QV_NBYNEW1_ENTRY(qvip81_nbynew1, qvip81nbyfunc)
QV_NBYNEW1_ENTRY(qvip82_nbynew1, qvip82nbyfunc)
QV_NBYNEW1_ENTRY(qvip8f_nbynew1, qvip8fnbyfunc)
QV_NBYNEW1_ENTRY(qvip8d_nbynew1, qvip8dnbyfunc)
#undef QV_NBYNEW1_ENTRY

#define QV_NBYNEW2_ENTRY(name, ktype)                                                                             \
    QV_EXPORT int name(qvabort *ab, qvimage *src, qvimage *dst, ktype kernel, int N, void *parm, void *extra,    \
                       uint32_t flags, int dtype)                                                                \
    {                                                                                                            \
        return qvip8_nbynew2(ab, src, dst, fn_cast<qvip8nby2func>(kernel), N, parm, extra, flags, dtype);        \
    }
QV_NBYNEW2_ENTRY(qvip81_nbynew2, qvip81nby2func)
QV_NBYNEW2_ENTRY(qvip82_nbynew2, qvip82nby2func)
QV_NBYNEW2_ENTRY(qvip8f_nbynew2, qvip8fnby2func)
#undef QV_NBYNEW2_ENTRY
