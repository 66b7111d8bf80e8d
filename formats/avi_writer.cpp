// AVI writer: frames stored as one uncompressed bitmap video stream, as an
// AVI 1.0 file (kind 1: one RIFF "AVI " indexed by "idx1") or an OpenDML file
// (kind 2: RIFF "AVI " and RIFF "AVIX" segments of about 1 GiB, each indexed by
// an "ix00" standard index that the "indx" super index points to, plus an
// "idx1" for the first segment). The one-shot writer runs the sequence
// writer over the planes of a three-dimensional image.
//
// Sizes and counts are written as placeholders and patched once known. A
// frame stopped by the abort callback is dropped (a stop before its first row
// writes nothing of it, a later one cuts the file back to its chunk); the
// file then stays valid, its counts those of the frames kept. A one-shot
// write whose frames are all dropped leaves no file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/dib.hpp"
#include "formats/file_image.hpp"
#include "qv_avi.h"
#include "qv_bits.h"
#include "qv_memory.h"
#include "image/image_record.hpp"
#include "primitives/memory.hpp"

namespace qv::avi {
namespace {

using fileimage::put_le16;
using fileimage::put_le32;

constexpr u64 riff_limit = 0xFFFFFFFFu;
constexpr u64 table_max = 0x0FFFFFFF;

inline void put_le64(unsigned char *p, u64 v)
{
    put_le32(p, static_cast<u32>(v));
    put_le32(p + 4, static_cast<u32>(v >> 32));
}

// The frame image: a two-dimensional image or one plane of a three-dimensional one.
struct source {
    qvimage *img2 = nullptr;
    qvimage3 *img3 = nullptr;
    int z = 0;

    const qvimdata &data() const { return img2 ? img2->data : img3->data; }
    const qvimfacts &facts() const { return img2 ? img2->facts : img3->facts; }
    i64 width() const { return img2 ? width_of(img2) : width_of(img3); }
    i64 height() const { return img2 ? height_of(img2) : height_of(img3); }
    int ioset(u32 mask) const { return img2 ? img2->ioset(img2, 0, 0x201, mask) : img3->ioset(img3, 0, 0x201, mask); }
    u32 read(void *buf, u32 n, int y) const
    {
        return img2 ? img2->ioread(img2, 0, buf, n, 0, y) : img3->ioread(img3, 0, buf, n, 0, y, z);
    }
};

// The stored form of the frames.
struct format {
    i64 w = 0, h = 0;
    int pixies = 0;
    int bits = 0;      // 1, 4, 8 or 24
    int inbits = 0;    // bits in use of the image (one pixie)
    u64 L = 0, R = 0;  // packed and padded row lengths
    u64 frame() const { return R * static_cast<u64>(h); }
};

int make_format(const source &src, format *f)
{
    f->w = src.width();
    f->h = src.height();
    if (f->w <= 0 || f->h <= 0) return QV_EARG;
    f->pixies = src.data().pixies;
    if (f->pixies == 1) {
        const int b = (src.facts().flags & QVIM_FACT_INTEGER) ? static_cast<int>(qv::used_bits(src.data())) : 8;
        // A palette bitmap holds exactly these depths.
        if (b != 1 && b != 4 && b != 8) return QV_EARG;
        f->bits = f->inbits = b;
        f->L = (static_cast<u64>(f->w) * static_cast<u64>(b) + 7) / 8;
    } else {
        f->bits = 24;
        f->inbits = static_cast<int>(qv::used_bits(src.data()));
        f->L = (3 * static_cast<u64>(f->w) + 3) & ~u64{3};
    }
    f->R = (f->L + 3) & ~u64{3};
    // A frame chunk's size has 32 bits.
    if (f->R * static_cast<u64>(f->h) > 0xFFFFFFF0u) return QV_ERANGE;
    return QV_OK;
}

struct writer {
    fileimage::writer_file out;
    char *path = nullptr;
    format fmt;
    int kind = 0;
    int rgb = 0;
    u32 rate = 0, scale = 0;
    char *texts[4] = {};  // ICRD, ISFT, ICMT, ICOP
    u64 expected = 0;     // E
    u64 written = 0;      // frames kept
    u64 P = 0, S = 0;     // frames per segment, segments reserved
    u64 slots = 0;        // super index entry slots
    u64 inuse = 0;        // super index entries written
    u64 segfirst = 0;     // first frame of the current segment
    u64 riff = 0, movi = 0;  // current RIFF and "movi" list offsets
    u64 avih = 0, strh = 0, indx = 0, dmlh = 0;  // chunk offsets
    qv::block<u64> frames;  // file offset of each frame's data
    u64 capacity = 0;
    qv::block<unsigned char> row, packed;

    bufio *io() { return &out.io; }
    ~writer()
    {
        qvfree(path);
        for (char *&t : texts) qvfree(t);
    }
};

void destroy(writer *wr)
{
    wr->~writer();
    qvfree(wr);
}

void put_bytes(writer *wr, const void *p, size_t n) { bufio_io(wr->io(), const_cast<void *>(p), n, 'w'); }

void put_fourcc(writer *wr, const char *id, u32 size)
{
    unsigned char b[8];
    std::memcpy(b, id, 4);
    put_le32(b + 4, size);
    put_bytes(wr, b, 8);
}

// A list header with a placeholder size; answers its offset.
u64 begin_list(writer *wr, const char *id, const char *type)
{
    const u64 at = wr->io()->pos;
    put_fourcc(wr, id, 0);
    put_bytes(wr, type, 4);
    return at;
}

void put_zeros(writer *wr, u64 n)
{
    static const unsigned char zero[4096] = {};
    while (n) {
        const u64 k = n < sizeof zero ? n : sizeof zero;
        put_bytes(wr, zero, static_cast<size_t>(k));
        n -= k;
    }
}

void patch32(writer *wr, u64 at, u32 v)
{
    const u64 pos = wr->io()->pos;
    unsigned char b[4];
    put_le32(b, v);
    wr->io()->pos = at;
    put_bytes(wr, b, 4);
    wr->io()->pos = pos;
}

// Rewrites the size field of the chunk or list at `at`, ending at the position.
void patch_size(writer *wr, u64 at) { patch32(wr, at + 4, static_cast<u32>(wr->io()->pos - at - 8)); }

// ---- Headers --------------------------------------------------------------------

void write_avih(writer *wr, u32 total)
{
    const format &f = wr->fmt;
    unsigned char b[56] = {};
    const double us = std::floor(static_cast<double>(wr->scale) * 1000000.0 / (wr->rate ? wr->rate : 1) + 0.5);
    const double bps = std::floor(static_cast<double>(f.L) * static_cast<double>(f.h) * wr->rate /
                                      (wr->scale ? wr->scale : 1) + 0.5);
    put_le32(b, us > 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(us));
    put_le32(b + 4, bps > 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(bps));
    put_le32(b + 12, 0x810);
    put_le32(b + 16, total);
    put_le32(b + 24, 1);
    put_le32(b + 28, static_cast<u32>(f.frame()));
    put_le32(b + 32, static_cast<u32>(f.w));
    put_le32(b + 36, static_cast<u32>(f.h));
    wr->avih = wr->io()->pos;
    put_fourcc(wr, "avih", 56);
    put_bytes(wr, b, 56);
}

void write_strh(writer *wr, u32 length)
{
    const format &f = wr->fmt;
    const bool wide = wr->kind == QVIM_AVI_KIND_AVI1;
    unsigned char b[64] = {};
    std::memcpy(b, "vids", 4);
    std::memcpy(b + 4, "DIB ", 4);
    put_le32(b + 20, wr->scale);
    put_le32(b + 24, wr->rate);
    put_le32(b + 32, length);
    put_le32(b + 36, static_cast<u32>(f.frame()));
    put_le32(b + 40, 1);
    if (wide) {
        put_le32(b + 56, static_cast<u32>(f.w));
        put_le32(b + 60, static_cast<u32>(f.h));
    } else {
        put_le16(b + 52, static_cast<u32>(f.w));
        put_le16(b + 54, static_cast<u32>(f.h));
    }
    wr->strh = wr->io()->pos;
    put_fourcc(wr, "strh", wide ? 64 : 56);
    put_bytes(wr, b, wide ? 64 : 56);
}

int write_strf(writer *wr, qvimage *pal, const qvimfileinfo *params, int prgb)
{
    const format &f = wr->fmt;
    const u64 entries = f.bits < 24 ? u64{1} << f.bits : 0;
    unsigned char b[40] = {};
    put_le32(b, 40);
    put_le32(b + 4, static_cast<u32>(f.w));
    put_le32(b + 8, static_cast<u32>(f.h));
    put_le16(b + 12, 1);
    put_le16(b + 14, static_cast<u32>(f.bits));
    put_le32(b + 20, static_cast<u32>(f.frame()));
    put_le32(b + 24, static_cast<u32>(params->fmt.avi.xppm));
    put_le32(b + 28, static_cast<u32>(params->fmt.avi.yppm));
    put_le32(b + 32, static_cast<u32>(entries));
    put_fourcc(wr, "strf", static_cast<u32>(40 + 4 * entries));
    put_bytes(wr, b, 40);
    if (!entries) return QV_OK;
    // A null image (what readers leave for files without a palette) is no palette.
    if (pal && tag_is(pal->tag, "NULL2")) pal = nullptr;
    if (pal) {
        const int r = pal->ioset(pal, 0, 0x201, 7);
        if (r < 0) return r;
    }
    for (u64 i = 0; i < entries; ++i) {
        unsigned char e[4] = {};
        if (pal) {
            pal->ioread(pal, 0, e, 1, static_cast<int>(i), 0);
            e[3] = 0;
            if (prgb) fileimage::swap_02(e, 1, 4);
        } else {
            e[0] = e[1] = e[2] = dib::ramp(i, f.bits);
        }
        put_bytes(wr, e, 4);
    }
    return QV_OK;
}

// The super index header: entry size 4 words, type 0, entries in use, "00db".
void write_indx_header(writer *wr)
{
    unsigned char b[24] = {};
    put_le16(b, 4);
    put_le32(b + 4, static_cast<u32>(wr->inuse));
    std::memcpy(b + 8, "00db", 4);
    const u64 pos = wr->io()->pos;
    wr->io()->pos = wr->indx;
    put_bytes(wr, b, 24);
    wr->io()->pos = pos;
}

// The RIFF "AVI " header and the "hdrl" list (for kind 2 "indx", "odml" and
// the "JUNK" that puts the "movi" list on a multiple of 8192), then the first
// "movi" list header.
int write_headers(writer *wr, qvimage *pal, const qvimfileinfo *params, int prgb)
{
    const bool odml = wr->kind == QVIM_AVI_KIND_ODML;
    const u64 E = wr->expected;
    wr->riff = begin_list(wr, "RIFF", "AVI ");
    const u64 hdrl = begin_list(wr, "LIST", "hdrl");
    write_avih(wr, static_cast<u32>(odml ? (wr->P < E ? wr->P : E) : E));
    const u64 strl = begin_list(wr, "LIST", "strl");
    write_strh(wr, static_cast<u32>(E));
    const int r = write_strf(wr, pal, params, prgb);
    if (r < 0) return r;
    if (odml) {
        put_fourcc(wr, "indx", static_cast<u32>(24 + 16 * wr->slots));
        wr->indx = wr->io()->pos;
        write_indx_header(wr);
        wr->io()->pos += 24;
        for (u64 j = 0; j < wr->slots; ++j) {
            unsigned char e[16] = {};
            put_le32(e + 12, static_cast<u32>(E));
            put_bytes(wr, e, 16);
        }
    }
    patch_size(wr, strl);
    if (odml) {
        const u64 list = begin_list(wr, "LIST", "odml");
        wr->dmlh = wr->io()->pos;
        put_fourcc(wr, "dmlh", 248);
        unsigned char d[248] = {};
        put_le32(d, static_cast<u32>(E));
        put_bytes(wr, d, 248);
        patch_size(wr, list);
    }
    patch_size(wr, hdrl);
    if (odml) {
        const u64 after = wr->io()->pos + 8;
        const u64 pad = (8192 - after % 8192) % 8192;
        put_fourcc(wr, "JUNK", static_cast<u32>(pad));
        put_zeros(wr, pad);
    }
    wr->movi = begin_list(wr, "LIST", "movi");
    return bufio_err(wr->io());
}

// Bytes of the INFO list for the texts present (0 without any).
u64 info_size(const writer *wr)
{
    u64 n = 0;
    for (const char *t : wr->texts) {
        if (!t) continue;
        const u64 len = std::strlen(t);
        n += 8 + ((len + 2) & ~u64{1});
    }
    return n ? n + 12 : 0;
}

void write_info(writer *wr)
{
    if (!info_size(wr)) return;
    const u64 list = begin_list(wr, "LIST", "INFO");
    static const int order[4] = {1, 2, 3, 0};  // ISFT, ICMT, ICOP, ICRD
    static const char *const ids[4] = {"ICRD", "ISFT", "ICMT", "ICOP"};
    for (int k : order) {
        const char *t = wr->texts[k];
        if (!t) continue;
        const u64 len = std::strlen(t);
        const u64 size = (len + 2) & ~u64{1};  // text, NUL and a pad byte for even lengths
        put_fourcc(wr, ids[k], static_cast<u32>(size));
        put_bytes(wr, t, static_cast<size_t>(len));
        put_zeros(wr, size - len);
    }
    patch_size(wr, list);
}

// ---- Segments -------------------------------------------------------------------

void write_idx1(writer *wr, u64 n)
{
    put_fourcc(wr, "idx1", static_cast<u32>(16 * n));
    const u32 size = static_cast<u32>(wr->fmt.frame());
    unsigned char e[16];
    std::memcpy(e, "00db", 4);
    put_le32(e + 4, 0x10);
    put_le32(e + 12, size);
    for (u64 i = 0; i < n; ++i) {
        // Counted from the "movi" list type to the frame's chunk.
        put_le32(e + 8, static_cast<u32>(wr->frames[i] - wr->movi - 16));
        put_bytes(wr, e, 16);
    }
}

// The standard index of the current segment and its super index entry.
void write_ix00(writer *wr)
{
    const u64 n = wr->written - wr->segfirst;
    const u64 at = wr->io()->pos;
    put_fourcc(wr, "ix00", static_cast<u32>(24 + 8 * n));
    unsigned char hd[24] = {};
    put_le16(hd, 2);
    hd[3] = 1;
    put_le32(hd + 4, static_cast<u32>(n));
    std::memcpy(hd + 8, "00db", 4);
    put_le64(hd + 12, wr->movi);
    put_bytes(wr, hd, 24);
    const u32 size = static_cast<u32>(wr->fmt.frame());
    for (u64 i = wr->segfirst; i < wr->written; ++i) {
        unsigned char e[8];
        put_le32(e, static_cast<u32>(wr->frames[i] - wr->movi));
        put_le32(e + 4, size);
        put_bytes(wr, e, 8);
    }
    unsigned char se[16];
    put_le64(se, at);
    put_le32(se + 8, static_cast<u32>(32 + 8 * n));
    put_le32(se + 12, static_cast<u32>(n));
    const u64 pos = wr->io()->pos;
    wr->io()->pos = wr->indx + 24 + 16 * wr->inuse;
    put_bytes(wr, se, 16);
    wr->io()->pos = pos;
    ++wr->inuse;
    write_indx_header(wr);
}

// Closes the current segment; unless it is the last one, opens the next
// RIFF "AVIX" with its "movi" list.
void close_segment(writer *wr, bool last)
{
    const bool odml = wr->kind == QVIM_AVI_KIND_ODML;
    if (odml) write_ix00(wr);
    patch_size(wr, wr->movi);
    if (wr->riff == 0) {
        const u64 n = odml ? (wr->P < wr->written ? wr->P : wr->written) : wr->written;
        write_idx1(wr, n);
        write_info(wr);
    }
    patch_size(wr, wr->riff);
    if (last) return;
    wr->riff = begin_list(wr, "RIFF", "AVIX");
    wr->movi = begin_list(wr, "LIST", "movi");
    wr->segfirst = wr->written;
}

// ---- Frames ---------------------------------------------------------------------

bool same_format(const format &a, const format &b)
{
    return a.w == b.w && a.h == b.h && a.pixies == b.pixies && a.bits == b.bits && a.inbits == b.inbits;
}

// Writes one frame chunk from the bottom row up, after the segment change
// that is due before it (kind 2). Answers 0, a negative status, or a positive
// abort answer (the frame is then dropped). A stop before the first row,
// whatever the answer's sign, writes nothing at all (no segment change, no
// chunk) and sets *untouched.
int write_frame(writer *wr, qvabort *ab, const source &src, bool *untouched)
{
    *untouched = false;
    const format &f = wr->fmt;
    const int ir = src.ioset(f.pixies == 1 ? 1u : 7u);
    if (ir < 0) return ir;
    u64 at = 0;
    unsigned char *row = wr->row.get();
    const int h = static_cast<int>(f.h);
    for (int k = 1; k <= h; ++k) {
        if (fileimage::ask_abort(ab, k, h) != 0) {
            const int a = fileimage::ask_abort(ab, k, h);
            if (k == 1) {
                *untouched = true;
                return a;
            }
            if (a < 0) return a;
            // The frame is dropped: the file ends before its chunk again.
            fileimage::cut_file(wr->io(), at);
            wr->io()->pos = at;
            return a;
        }
        if (k == 1) {
            if (wr->kind == QVIM_AVI_KIND_ODML && wr->written > 0 && wr->written % wr->P == 0 &&
                wr->written != wr->segfirst)
                close_segment(wr, false);
            at = wr->io()->pos;
            put_fourcc(wr, "00db", static_cast<u32>(f.frame()));
        }
        src.read(row, static_cast<u32>(f.w), h - k);
        const unsigned char *out = row;
        if (f.bits < 8) {
            // An index above the palette's last entry is stored as that entry.
            fileimage::limit_samples(row, static_cast<u64>(f.w), 1, f.bits);
            std::memset(wr->packed.get(), 0, f.R);
            npfbit8_stuff(row, wr->packed.get(), static_cast<size_t>(f.w), f.bits, 3);
            out = wr->packed.get();
        } else {
            if (f.bits == 24 && wr->rgb && f.pixies > 2) fileimage::swap_02(row, static_cast<u64>(f.w), 3);
            const u64 used = static_cast<u64>(f.w) * static_cast<u64>(f.bits / 8);
            std::memset(row + used, 0, f.R - used);
        }
        put_bytes(wr, out, f.R);
    }
    if (wr->written >= wr->capacity) return QV_ESTATE;  // the caller grows the table first
    wr->frames[wr->written++] = at + 8;
    return QV_OK;
}

// File size once `frames` frames are written and the file is finished (kind 1).
u64 avi1_size(const writer *wr, u64 movi_end, u64 frames)
{
    return movi_end + 8 + 16 * frames + info_size(wr);
}

// Room for one more frame: the frame table grows, and the layout's limits hold.
int make_room(writer *wr)
{
    const u64 chunk = 8 + wr->fmt.frame();
    if (wr->kind == QVIM_AVI_KIND_AVI1) {
        if (avi1_size(wr, wr->io()->pos + chunk, wr->written + 1) > riff_limit) return QV_EDATA;
    } else if (wr->written + 1 > wr->slots * wr->P) {
        return QV_EDATA;
    }
    if (wr->written < wr->capacity) return QV_OK;
    const u64 E = wr->expected;
    u64 grow = E < 100 ? 100 : E < 1000 ? E : E / 2;
    u64 cap = wr->capacity + grow;
    if (cap > table_max) cap = table_max;
    if (cap <= wr->capacity) return QV_ENOMEM;
    qv::block<u64> t(static_cast<size_t>(cap), true);
    if (!t) return QV_ENOMEM;
    if (wr->capacity) std::memcpy(t.get(), wr->frames.get(), wr->capacity * sizeof(u64));
    wr->frames = std::move(t);
    wr->capacity = cap;
    return QV_OK;
}

// One frame of a sequence: a segment change when due, then the chunk (see
// write_frame, also for *untouched).
int add_frame(writer *wr, qvabort *ab, const source &src, bool *untouched)
{
    const int r = write_frame(wr, ab, src, untouched);
    if (r < 0) return r;
    const int e = bufio_err(wr->io());
    return e < 0 ? e : r;
}

// Patches the counts to the frames kept and closes the last segment.
int finish_frames(writer *wr)
{
    close_segment(wr, true);
    const bool odml = wr->kind == QVIM_AVI_KIND_ODML;
    const u64 n = wr->written;
    if (n != wr->expected) {
        patch32(wr, wr->avih + 8 + 16, static_cast<u32>(odml ? (wr->P < n ? wr->P : n) : n));
        patch32(wr, wr->strh + 8 + 32, static_cast<u32>(n));
        if (odml) patch32(wr, wr->dmlh + 8, static_cast<u32>(n));
    }
    return bufio_err(wr->io());
}

// A new writer for frames like src; the file is created and its headers written.
int start(writer **pw, const char *path, int bufsize, const source &src, qvimage *pal,
          const qvimfileinfo *params, int rgb, int prgb, u64 expected, int kind, bool oneshot)
{
    if (!path || !params) return QV_EARG;
    if (kind != QVIM_AVI_KIND_AVI1 && kind != QVIM_AVI_KIND_ODML) return QV_EARG;
    format f;
    if (const int r = make_format(src, &f); r < 0) return r;
    void *mem = qvmalloc(sizeof(writer));
    if (!mem) return QV_ENOMEM;
    auto *wr = new (mem) writer;
    wr->fmt = f;
    wr->kind = kind;
    wr->rgb = rgb;
    wr->rate = static_cast<u32>(params->fmt.avi.rate);
    wr->scale = static_cast<u32>(params->fmt.avi.scale);
    wr->expected = expected;
    const u64 fb = f.frame();
    wr->P = fb > 0x40000000u ? 1 : 0x40000000u / f.R / static_cast<u64>(f.h);
    if (wr->P < 1) wr->P = 1;
    wr->S = expected ? (expected + wr->P - 1) / wr->P : 1;
    wr->slots = kind == QVIM_AVI_KIND_ODML ? wr->S + (oneshot ? 1 : 0) : 0;
    int r = QV_OK;
    wr->path = qvmalstrdup(path);
    if (!wr->path) r = QV_ENOMEM;
    for (int k = 0; k < 4; ++k) {
        const char *t = params->text[k];
        if (t && r == QV_OK && !(wr->texts[k] = qvmalstrdup(t))) r = QV_ENOMEM;
    }
    if (r == QV_OK && kind == QVIM_AVI_KIND_AVI1 && oneshot) {
        // Header, frame chunks, idx1 and INFO must fit the 32-bit RIFF size.
        const u64 head = 12 + 12 + 64 + 12 + 72 + 48 + (f.bits < 24 ? 4 * (u64{1} << f.bits) : 0) + 12;
        if (avi1_size(wr, head + expected * (8 + fb), expected) > riff_limit) r = QV_EDATA;
    }
    const u64 buflen = f.R > static_cast<u64>(f.w) * 3 ? f.R : static_cast<u64>(f.w) * 3;
    if (r == QV_OK && (!wr->row.allocate(static_cast<size_t>(buflen), true) ||
                       !wr->packed.allocate(static_cast<size_t>(f.R), true)))
        r = QV_ENOMEM;
    if (r == QV_OK && expected > 0) {
        wr->capacity = expected < table_max ? expected : table_max;
        if (!wr->frames.allocate(static_cast<size_t>(wr->capacity), true)) r = QV_ENOMEM;
    }
    if (r < 0) {
        destroy(wr);
        return r;
    }
    r = wr->out.start(path, "w+b", "w+b", bufsize, true);
    if (r < 0) {
        destroy(wr);
        return r;
    }
    r = write_headers(wr, pal, params, prgb);
    if (r < 0) {
        const int e = wr->out.finish(path, r);
        destroy(wr);
        return e;
    }
    *pw = wr;
    return QV_OK;
}

// Ends a writer: closes the file with `result` (removing the file on a
// negative one when remove is set) and frees the state.
int end(writer *wr, int result, bool remove)
{
    const int r = wr->out.finish(remove ? wr->path : nullptr, result);
    destroy(wr);
    return r;
}

}  // namespace
}  // namespace qv::avi

using namespace qv::avi;

QV_EXPORT int qvimage3_aviwrite(qvabort *ab, qvimage3 *img, qvimage *palette, const char *path, const char *,
                                int bufsize, const qvimfileinfo *params, int rgb, int prgb, int kind)
{
    using qv::fileimage::ask_abort;
    if (!img || !path || !params) return QV_EARG;
    const qv::i64 depth = qv::depth_of(img);
    if (depth <= 0) return QV_EARG;
    if (ask_abort(ab, 0, 0)) return ask_abort(ab, 0, 0);
    source src;
    src.img3 = img;
    writer *wr = nullptr;
    int r = start(&wr, path, bufsize, src, palette, params, rgb, prgb, static_cast<qv::u64>(depth), kind, true);
    if (r < 0) return r;
    int stopped = 0;  // the answer of the last stop that dropped a frame
    for (int z = 0; z < depth; ++z) {
        // The segment's end frame, as the per-frame question's second argument.
        const qv::u64 segend = wr->kind == QVIM_AVI_KIND_ODML
                                   ? ((static_cast<qv::u64>(z) / wr->P + 1) * wr->P < static_cast<qv::u64>(depth)
                                          ? (static_cast<qv::u64>(z) / wr->P + 1) * wr->P
                                          : static_cast<qv::u64>(depth))
                                   : static_cast<qv::u64>(depth);
        ask_abort(ab, z + 1, -static_cast<int>(segend));
        r = make_room(wr);
        if (r < 0) return end(wr, r, true);
        src.z = z;
        bool untouched = false;
        r = add_frame(wr, ab, src, &untouched);
        // A positive answer drops only that frame; a negative one ends the write.
        if (r < 0) return end(wr, r, true);
        if (r > 0) stopped = r;
    }
    if (wr->written == 0 && stopped) {
        // Every frame was dropped: the file would hold no image, so it goes,
        // and the answer that dropped the last one is the result.
        const int e = wr->out.drop(wr->path);
        destroy(wr);
        return e < 0 ? e : stopped;
    }
    r = finish_frames(wr);
    return end(wr, r < 0 ? r : QV_OK, true);
}

QV_EXPORT int qvimage_aviwriteinit(qvabort *ab, void **handle, const char *path, const char *, int bufsize,
                                   qvimage *img, qvimage *palette, const qvimfileinfo *params, int rgb, int prgb,
                                   int frames, int kind)
{
    using qv::fileimage::ask_abort;
    if (!handle || *handle || !path || !img || frames < 0) return QV_EARG;
    if (ask_abort(ab, 0, 0)) return ask_abort(ab, 0, 0);
    source src;
    src.img2 = img;
    writer *wr = nullptr;
    const int r = start(&wr, path, bufsize, src, palette, params, rgb, prgb, static_cast<qv::u64>(frames), kind,
                        false);
    if (r < 0) return r;
    *handle = wr;
    return QV_OK;
}

QV_EXPORT int qvimage_aviwriteadd(qvabort *ab, void **handle, const char *path, const char *, int, qvimage *img,
                                  qvimage *, const void *, int rgb, int)
{
    using qv::fileimage::ask_abort;
    if (!handle || !*handle || !img) return QV_EARG;
    auto *wr = static_cast<writer *>(*handle);
    source src;
    src.img2 = img;
    format f;
    if (make_format(src, &f) < 0 || !same_format(f, wr->fmt)) return QV_EARG;
    if (ask_abort(ab, 0, 0)) return ask_abort(ab, 0, 0);
    int r = make_room(wr);
    if (r == QV_EDATA) return r;  // refused: file and handle unchanged
    wr->rgb = rgb;
    bool untouched = false;
    if (r >= 0) r = add_frame(wr, ab, src, &untouched);
    // A frame stopped before its first row left the file as it was: the
    // answer is the result, whatever its sign, and the handle goes on.
    if (untouched) return r;
    if (r < 0) {
        *handle = nullptr;
        return end(wr, r, path != nullptr);
    }
    return r;
}

QV_EXPORT int qvimage_aviwritedone(qvabort *, void **handle, const char *path, const char *, int)
{
    if (!handle || !*handle) return QV_EARG;
    auto *wr = static_cast<writer *>(*handle);
    *handle = nullptr;
    const int r = finish_frames(wr);
    return end(wr, r < 0 ? r : QV_OK, path != nullptr);
}
