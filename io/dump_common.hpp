// Shared pieces of the pixel dumps: one interface over the two- and
// three-dimensional operation frames, the I/O setting as the dumps use it,
// and a C stream with the setting's buffer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qv_bufio.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_io_setting.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"

namespace qv::dump {

// The two- and three-dimensional operation frames behind one set of names.
template <int N> struct frame_of;

template <> struct frame_of<2> {
    using image = qvimage;
    using state = qvip8state;
    static int init(state *st, image *img, u32 flags, int nbuf, int dtype, u32 pixiemask)
    {
        return qvip8init(st, img, nullptr, nullptr, flags, nbuf, dtype, pixiemask);
    }
    static void release(state *st) { qvip8initr(st); }
    static i64 depth(const state &) { return 1; }
    static u32 read(image *io, void *b, u32 n, int y, int) { return io->ioread(io, 0, b, n, 0, y); }
    static u32 write(image *io, void *b, u32 n, int y, int) { return io->iorite(io, 0, b, n, 0, y); }
    static int map(image *io, qvimap *m, int y, int) { return io->imap(io, m, 0, y); }
};

template <> struct frame_of<3> {
    using image = qvimage3;
    using state = qvip8state3;
    static int init(state *st, image *img, u32 flags, int nbuf, int dtype, u32 pixiemask)
    {
        return qvip8init3(st, img, nullptr, nullptr, flags, nbuf, dtype, pixiemask);
    }
    static void release(state *st) { qvip8init3r(st); }
    static i64 depth(const state &st) { return st.block[0].depth; }
    static u32 read(image *io, void *b, u32 n, int y, int z) { return io->ioread(io, 0, b, n, 0, y, z); }
    static u32 write(image *io, void *b, u32 n, int y, int z) { return io->iorite(io, 0, b, n, 0, y, z); }
    static int map(image *io, qvimap *m, int y, int z) { return io->imap(io, m, 0, y, z); }
};

// A walk over the window's lines, plane by plane, through the operation
// frame. A two-dimensional image is one plane.
template <int N> struct walk {
    using F = frame_of<N>;
    using image = typename F::image;
    typename F::state st{};
    bool live = false;
    int init(image *img, u32 flags, int nbuf, int dtype, u32 pixiemask)
    {
        int r = F::init(&st, img, flags, nbuf, dtype, pixiemask);
        live = r >= 0;
        return r;
    }
    ~walk() { done(); }
    void done()
    {
        unmap();
        if (live) F::release(&st);
        live = false;
    }
    i64 width() const { return st.block[0].width; }
    i64 height() const { return st.block[0].height; }
    i64 depth() const { return F::depth(st); }
    void *buf(int i) const { return st.bufs[i]; }
    u32 read(void *b, i64 n, i64 y, i64 z) const
    {
        return F::read(st.block[0].ioimage, b, static_cast<u32>(n), static_cast<int>(y), static_cast<int>(z));
    }
    u32 write(void *b, i64 n, i64 y, i64 z) const
    {
        return F::write(st.block[0].ioimage, b, static_cast<u32>(n), static_cast<int>(y), static_cast<int>(z));
    }

    // Direct access to the caller's memory, for lines moved without a buffer:
    // the address of line (y, z) and the number of whole lines, up to
    // maxlines, that follow it in memory; null when the image offers none.
    bool direct = false, runon = false;
    qvimap map{};
    bool held = false;
    void enable_direct(u32 dt, u32 pixiemask)
    {
        auto *io = st.block[0].ioimage;
        direct = io == st.block[0].image && st.block[0].imapresult >= 0 && (st.block[0].imapresult & QVIM_MAP_DIRECT);
        if (!direct) return;
        const int r = io->imapset(io, QVIM_SCAN_WRAP, dt, pixiemask);
        runon = r >= 0 && (r & (QVIM_MAP_DIRECT | QVIM_MAP_RUNSON)) == (QVIM_MAP_DIRECT | QVIM_MAP_RUNSON);
        if (!runon) io->imapset(io, 0, dt, pixiemask);
    }
    void *map_lines(i64 y, i64 z, i64 maxlines, i64 *lines)
    {
        if (!direct) return nullptr;
        auto *io = st.block[0].ioimage;
        map = qvimap{};
        const int r = F::map(io, &map, static_cast<int>(y), static_cast<int>(z));
        if (r <= 0 || map.count == 0) {
            direct = false;
            return nullptr;
        }
        held = true;
        const i64 wd = width();
        if (map.increment != io->facts.pixsize || map.length < static_cast<u64>(wd)) {
            unmap();
            direct = false;
            return nullptr;
        }
        i64 k = runon ? static_cast<i64>(map.length / static_cast<u64>(wd)) : 1;
        *lines = k < maxlines ? k : maxlines;
        return map.address;
    }
    void unmap()
    {
        if (held) st.block[0].ioimage->imapr(st.block[0].ioimage, &map);
        held = false;
    }
};

// The abort callback's answer (0 without a callback).
inline int ask(qvabort *ab, i64 a, i64 b)
{
    return ab && ab->f ? ab->f(ab, static_cast<int>(a), static_cast<int>(b)) : 0;
}

// The window shift of the raw dumps' buffered file: the setting, with 0 and
// negative values meaning the default and values beyond the largest window
// taken as the largest.
inline u64 raw_shift()
{
    const int n = qvio8_getiobufsize();
    if (n <= 0) return 0;
    return n > BUFIO_SHIFT_MAX ? BUFIO_SHIFT_MAX : static_cast<u64>(n);
}

// A C stream of the text and hexadecimal dumps. With a positive setting n it
// gets a full buffer of min(2^n, 2^31 - 1) bytes; when that much memory is
// not to be had the stream keeps its default buffering.
struct stream {
    FILE *f = nullptr;
    void *vbuf = nullptr;
    bool open(const char *path, const char *mode)
    {
        f = std::fopen(path, mode);
        if (!f) return false;
        const int n = qvio8_getiobufsize();
        if (n > 0) {
            const u64 size = n >= 31 ? u64{0x7FFFFFFF} : u64{1} << n;
            vbuf = qvmalloc(static_cast<size_t>(size));
            if (vbuf && std::setvbuf(f, static_cast<char *>(vbuf), _IOFBF, static_cast<size_t>(size)) != 0) {
                qvfree(vbuf);
                vbuf = nullptr;
            }
        }
        return true;
    }
    // Closes; false when the stream had an error or the final flush failed.
    bool close()
    {
        if (!f) return true;
        bool ok = std::ferror(f) == 0;
        if (std::fclose(f) != 0) ok = false;
        f = nullptr;
        if (vbuf) qvfree(vbuf);
        vbuf = nullptr;
        return ok;
    }
    ~stream() { close(); }
};

}  // namespace qv::dump
