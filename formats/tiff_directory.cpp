// TIFF file state, header, directory entries in either byte order, and the
// chain of directories.
//
// Every size taken from a file is computed in 64 bits and checked against the
// file length before anything is allocated or read, so a count or an offset
// cannot wrap, allocate without bound or reach outside the file. Texts are
// stored with a NUL of their own whether or not the file ends them with one.
#include <cstring>

#include "formats/tiff.hpp"
#include "primitives/memory.hpp"
#include "qv_bits.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

namespace qv::tiff {
namespace {

constexpr u8 type_size[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

inline bool integer_type(u32 t) { return t == T_BYTE || t == T_SHORT || t == T_LONG; }

int io_status(const state *s)
{
    return bufio_err(&s->hc.io);
}

// Stores v at the element width; false when it does not fit.
bool store(u8 *p, int width, u32 v)
{
    if (width == 1) {
        if (v > 0xFF) return false;
        *p = static_cast<u8>(v);
    } else if (width == 2) {
        if (v > 0xFFFF) return false;
        const u16 w = static_cast<u16>(v);
        std::memcpy(p, &w, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
    return true;
}

void release_field(state *s, tag &t)
{
    if (!(t.flags & (F_OWNED | F_SHARED))) return;
    void **pp = reinterpret_cast<void **>(field_ptr(&s->p, t));
    if (t.flags & F_OWNED) qvfree(*pp);  // shared values belong to the file
    *pp = nullptr;
    t.flags = static_cast<u8>(t.flags & ~(F_OWNED | F_SHARED));
}

// Open-addressing set of directory offsets: a chain that comes back to a
// directory already visited is a loop.
class offset_set {
public:
    // 1 inserted, 0 already present, QV_ENOMEM.
    int insert(u32 v)
    {
        if ((n_ + 1) * 2 > cap_ && !grow()) return QV_ENOMEM;
        const u32 key = v + 1;  // 0 marks a free slot
        size_t i = hash(key) & (cap_ - 1);
        while (slots_[i] != 0) {
            if (slots_[i] == key) return 0;
            i = (i + 1) & (cap_ - 1);
        }
        slots_[i] = key;
        ++n_;
        return 1;
    }

    bool contains(u32 v) const
    {
        if (!cap_) return false;
        const u32 key = v + 1;
        for (size_t i = hash(key) & (cap_ - 1); slots_[i] != 0; i = (i + 1) & (cap_ - 1)) {
            if (slots_[i] == key) return true;
        }
        return false;
    }

private:
    static size_t hash(u32 k) { return static_cast<size_t>(k * 2654435761u); }
    bool grow()
    {
        const size_t ncap = cap_ ? cap_ * 2 : 64;
        block<u32> ns(ncap, true);
        if (!ns) return false;
        for (size_t i = 0; i < cap_; ++i) {
            const u32 k = slots_[i];
            if (!k) continue;
            size_t j = hash(k) & (ncap - 1);
            while (ns[j] != 0) j = (j + 1) & (ncap - 1);
            ns[j] = k;
        }
        slots_ = std::move(ns);
        cap_ = ncap;
        return true;
    }
    block<u32> slots_;
    size_t cap_ = 0, n_ = 0;
};

}  // namespace

// Open-addressing table of the values shared by the pages of a file.
struct shared_values {
    struct slot {
        u64 offset;
        u32 count, kind;
        void *mem;  // null: a free slot
    };
    slot *slots;
    size_t cap, n;
    u64 filebytes;  // bytes of the file the values were read from
};

namespace {

size_t shared_hash(u64 offset, u32 count, u32 kind)
{
    u64 h = offset * 0x9E3779B97F4A7C15ull;
    h ^= (u64{count} << 32 | kind) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
}

void shared_free(shared_values *v)
{
    if (!v) return;
    for (size_t i = 0; i < v->cap; ++i) qvfree(v->slots[i].mem);
    qvfree(v->slots);
    qvfree(v);
}

}  // namespace

void *shared_find(const state *s, u64 offset, u32 count, u32 kind)
{
    const shared_values *v = s->shared;
    if (!v || !v->cap) return nullptr;
    for (size_t i = shared_hash(offset, count, kind) & (v->cap - 1); v->slots[i].mem; i = (i + 1) & (v->cap - 1)) {
        const auto &e = v->slots[i];
        if (e.offset == offset && e.count == count && e.kind == kind) return e.mem;
    }
    return nullptr;
}

int shared_keep(state *s, u64 offset, u32 count, u32 kind, void *mem, u64 filebytes)
{
    if (!s->shared) {
        s->shared = static_cast<shared_values *>(qvmallocz(sizeof(shared_values)));
        if (!s->shared) {
            qvfree(mem);
            return QV_ENOMEM;
        }
    }
    shared_values *v = s->shared;
    if (v->filebytes + filebytes > s->hc.io.max) {
        qvfree(mem);
        return QV_EDATA;
    }
    if ((v->n + 1) * 2 > v->cap) {
        const size_t ncap = v->cap ? 2 * v->cap : 16;
        auto *ns = static_cast<shared_values::slot *>(qvmallocz(ncap * sizeof(shared_values::slot)));
        if (!ns) {
            qvfree(mem);
            return QV_ENOMEM;
        }
        for (size_t i = 0; i < v->cap; ++i) {
            const auto &e = v->slots[i];
            if (!e.mem) continue;
            size_t j = shared_hash(e.offset, e.count, e.kind) & (ncap - 1);
            while (ns[j].mem) j = (j + 1) & (ncap - 1);
            ns[j] = e;
        }
        qvfree(v->slots);
        v->slots = ns;
        v->cap = ncap;
    }
    size_t i = shared_hash(offset, count, kind) & (v->cap - 1);
    while (v->slots[i].mem) i = (i + 1) & (v->cap - 1);
    v->slots[i] = {offset, count, kind, mem};
    ++v->n;
    v->filebytes += filebytes;
    return QV_OK;
}

int tiffinit(state **h, const char *path, const char *mode, int bufsize)
{
    if (!h || *h || !path) return QV_EARG;
    auto *s = static_cast<state *>(qvmallocz(sizeof(state)));
    if (!s) return QV_ENOMEM;
    const int r = bufio_init(&s->hc.io, path, mode, static_cast<u64>(bufsize > 0 ? bufsize : 0), 1);
    if (r < 0) {
        qvfree(s);
        return r;
    }
    std::memcpy(s->tags, tags, sizeof s->tags);
    s->p = parmx;
    s->current = -1;
    s->cstrip = NO_STRIP;
    *h = s;
    return QV_OK;
}

int tiffhead(state *s)
{
    s->hc.io.pos = 0;
    unsigned char b[4];
    bufio_io(&s->hc.io, b, 4, 'r');
    if (const int e = io_status(s)) return e;
    s->byteorder = static_cast<u16>(b[0] | b[1] << 8);
    if (s->byteorder == 0x4949) s->magic = static_cast<u16>(b[2] | b[3] << 8);
    else if (s->byteorder == 0x4D4D) s->magic = static_cast<u16>(b[2] << 8 | b[3]);
    else return QV_EDATA;
    // 43: BigTIFF, a valid file of 64-bit offsets this driver does not read.
    return s->magic == 42 ? QV_OK : s->magic == 43 ? QV_ENOTOFFERED : QV_EDATA;
}

u32 readuint(state *s, int type)
{
    unsigned char b[4] = {0, 0, 0, 0};
    int n;
    switch (type) {
    case T_BYTE: n = 1; break;
    case T_SHORT: n = 2; break;
    case T_LONG:
    case T_RATIONAL: n = 4; break;
    default: return 0;
    }
    bufio_io(&s->hc.io, b, static_cast<size_t>(n), 'r');
    if (n == 1) return b[0];
    if (n == 2) return swapped(s) ? u32{b[0]} << 8 | b[1] : u32{b[1]} << 8 | b[0];
    return swapped(s) ? u32{b[0]} << 24 | u32{b[1]} << 16 | u32{b[2]} << 8 | b[3]
                      : u32{b[3]} << 24 | u32{b[2]} << 16 | u32{b[1]} << 8 | b[0];
}

void writeshort(state *s, u32 v)
{
    unsigned char b[2];
    if (swapped(s)) {
        b[0] = static_cast<unsigned char>(v >> 8);
        b[1] = static_cast<unsigned char>(v);
    } else {
        b[0] = static_cast<unsigned char>(v);
        b[1] = static_cast<unsigned char>(v >> 8);
    }
    bufio_io(&s->hc.io, b, 2, 'w');
}

void writelong(state *s, u32 v)
{
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) {
        const int sh = swapped(s) ? 24 - 8 * i : 8 * i;
        b[i] = static_cast<unsigned char>(v >> sh);
    }
    bufio_io(&s->hc.io, b, 4, 'w');
}

i64 walk(state *s, i64 maxsteps, visit_fn visit, void *ctx, u64 *link, int *end)
{
    offset_set seen;
    u64 l = 4;
    i64 n = 0;
    int status = QV_OK;
    const u64 len = s->hc.io.max;
    // Bytes of the header and of the directories walked so far. Directories of
    // a well-formed file are disjoint, so together they fit in the file; a
    // chain whose directories add up to more shares bytes between them
    // (directories laid over one another), which would let a small file make
    // every page parse the same long run of entries again.
    u64 held = 8;
    while (n < maxsteps) {
        s->hc.io.pos = l;
        const u32 d = readuint(s, T_LONG);
        if (io_status(s)) { status = QV_EDATA; break; }
        if (d == 0) break;
        const int ins = seen.insert(d);
        if (ins <= 0) { status = ins < 0 ? ins : QV_EDATA; break; }
        s->hc.io.pos = d;
        const u32 entries = readuint(s, T_SHORT);
        if (io_status(s)) { status = QV_EDATA; break; }
        const u64 next = u64{d} + 2 + 12 * u64{entries};
        if (next + 4 > len || next > 0xFFFFFFFFu) { status = QV_EDATA; break; }
        held += next + 4 - d;
        if (held > len) { status = QV_EDATA; break; }
        if (visit) {
            const int r = visit(ctx, d, n);
            if (r < 0) { status = r; break; }
        }
        l = next;
        ++n;
    }
    if (n == maxsteps && status == QV_OK) {
        // The link reached may lead back into the chain: that is no further page.
        s->hc.io.pos = l;
        const u32 d = readuint(s, T_LONG);
        if (!io_status(s) && d != 0 && seen.contains(d)) status = QV_EDATA;
    }
    bufio_errclear(&s->hc.io);
    if (link) *link = l;
    if (end) *end = status;
    return n;
}

i64 tiffimagecount(state *s)
{
    return walk(s, INT64_MAX, nullptr, nullptr, nullptr, nullptr);
}

u64 tiffimageseek(state *s, i64 index)
{
    if (index < 0) return 0;
    u64 l = 0;
    int end = 0;
    const i64 n = walk(s, index, nullptr, nullptr, &l, &end);
    return n == index && end == QV_OK ? l : 0;
}

namespace {

// Fixed arrays kept in the parameter record itself: the most values stored (a
// longer entry keeps its first values and its count), or 0 for other tags.
u32 field_capacity(u32 number)
{
    switch (number) {
    case 258:
    case 339: return 4;  // a page of more samples is refused once the directory is parsed
    case 530: return 2;
    default: return 0;
    }
}

// Reads the values of the directory entry at epos into its table row t.
int read_entry(state *s, tag *t, u64 epos, int infoonly)
{
    bufio *io = &s->hc.io;
    io->pos = epos;
    const u32 number = readuint(s, T_SHORT);
    const u32 type = readuint(s, T_SHORT);
    const u32 count = readuint(s, T_LONG);
    const u64 size = u64{count} * type_size[type];
    u64 vpos = epos + 8;
    if (size > 4) vpos = readuint(s, T_LONG);
    if (const int e = io_status(s)) return e;
    if (infoonly && (number == 320 || number == 273)) {
        // Their values are not read for a description, but an entry of a type
        // the reader refuses is refused here too, so that the description
        // answers as the read does.
        if (!integer_type(type)) return QV_EDATA;
        t->count = count;
        t->flags = static_cast<u8>(t->flags & ~F_ABSENT);
        return QV_OK;
    }
    u8 *f = field_ptr(&s->p, *t);
    io->pos = vpos;
    if ((t->flags & F_SCALAR) && integer_type(t->type)) {
        if (!integer_type(type) || count != 1) return QV_EDATA;
        const u32 v = readuint(s, static_cast<int>(type));
        if (!store(f, t->width, v)) return (number == 256 || number == 257) ? QV_ENOTOFFERED : QV_EDATA;
    } else if ((t->flags & F_SCALAR) && t->type == T_RATIONAL) {
        if (type != T_RATIONAL || count != 1) return QV_EDATA;
        const u32 num = readuint(s, T_LONG), den = readuint(s, T_LONG);
        std::memcpy(f, &num, 4);
        std::memcpy(f + 4, &den, 4);
    } else if (t->type == T_ASCII && (t->flags & F_ARRAY)) {
        if (type != T_ASCII) return QV_EDATA;
        release_field(s, *t);
        const u32 kind = kind_values(type, 1);
        auto *text = static_cast<char *>(size > 4 ? shared_find(s, vpos, count, kind) : nullptr);
        if (!text) {
            text = static_cast<char *>(qvmalloc(size_t{count} + 1));
            if (!text) return QV_ENOMEM;
            bufio_io(io, text, count, 'r');
            text[count] = 0;  // terminated even when the file's value is not
            if (const int e = io_status(s)) {
                qvfree(text);
                return e;
            }
            if (size > 4) {
                if (const int e = shared_keep(s, vpos, count, kind, text, size)) return e;
            }
        }
        std::memcpy(f, &text, sizeof text);
        t->flags |= size > 4 ? F_SHARED : F_OWNED;
        t->offset = size > 4 ? static_cast<u32>(vpos) : 0;
    } else {
        if (!integer_type(t->type) || (t->flags & F_SCALAR) || !integer_type(type)) return QV_EDATA;
        if (const u32 cap = field_capacity(number)) {
            // YCbCrSubSampling holds exactly a horizontal and a vertical factor.
            if (number == 530 && count != 2) return QV_EDATA;
            const u32 n = count < cap ? count : cap;
            for (u32 i = 0; i < n; ++i) {
                if (!store(f + u64{i} * t->width, t->width, readuint(s, static_cast<int>(type)))) return QV_EDATA;
            }
        } else {
            if (!(t->flags & F_ARRAY)) return QV_EDATA;
            release_field(s, *t);
            // Values at an offset are read once for all the pages that point at them.
            const bool at_offset = size > 4;
            const u32 kind = kind_values(type, t->width);
            void *mem = at_offset ? shared_find(s, vpos, count, kind) : nullptr;
            if (!mem) {
                block<u8> m(size_t{count} * t->width);
                if (!m) return QV_ENOMEM;
                for (u32 i = 0; i < count; ++i) {
                    if (!store(m.get() + u64{i} * t->width, t->width, readuint(s, static_cast<int>(type))))
                        return QV_EDATA;
                }
                if (const int e = io_status(s)) return e;
                mem = m.release();
                if (at_offset) {
                    if (const int e = shared_keep(s, vpos, count, kind, mem, size)) return e;
                }
            }
            std::memcpy(f, &mem, sizeof mem);
            t->flags |= at_offset ? F_SHARED : F_OWNED;
            t->offset = at_offset ? static_cast<u32>(vpos) : 0;
        }
    }
    if (const int e = io_status(s)) return e;
    t->count = count;
    t->flags = static_cast<u8>(t->flags & ~F_ABSENT);
    return QV_OK;
}

}  // namespace

int tiffreadifd(state *s, u64 d, int infoonly)
{
    bufio *io = &s->hc.io;
    const u64 len = io->max;
    io->pos = d;
    const u32 entries = readuint(s, T_SHORT);
    if (const int e = io_status(s)) return e;
    if (d + 6 + 12 * u64{entries} > len) return QV_EDATA;
    // Every entry is checked first, and the entry that counts for each tag of
    // the table is found: the last one with values, as a repeated tag replaces
    // what came before. Only those entries' values are then read, so that a
    // directory costs time in proportion to its entries however often a tag
    // repeats.
    u32 counting[NTAGS] = {};  // entry index + 1 of the entry that counts; 0: none
    for (u32 k = 0; k < entries; ++k) {
        const u64 epos = d + 2 + 12 * u64{k};
        io->pos = epos;
        const u32 number = readuint(s, T_SHORT);
        const u32 type = readuint(s, T_SHORT);
        const u32 count = readuint(s, T_LONG);
        if (const int e = io_status(s)) return e;
        // Tiles are not read: the page is refused once the directory is parsed.
        if (number == 322) s->tiled = 1;
        int row = -1;
        for (int i = 0; i < NTAGS; ++i) {
            if (s->tags[i].number == number) { row = i; break; }
        }
        // A type of a later TIFF revision (13, IFD, for Exif and GPS pointers; the 64-bit
        // types) has no size known here: such an entry is passed over, unless the tag is
        // one of the table's, whose value must then be of a type read here.
        if (type < 1 || type > 12) {
            if (row >= 0) return QV_EDATA;
            continue;
        }
        const u64 size = u64{count} * type_size[type];
        if (size > 4) {
            const u64 vpos = readuint(s, T_LONG);
            if (io_status(s) || vpos + size > len) return QV_EDATA;
        }
        if (count == 0 || row < 0) continue;
        counting[row] = k + 1;
    }
    for (int i = 0; i < NTAGS; ++i) {
        if (!counting[i]) continue;
        const int r = read_entry(s, &s->tags[i], d + 2 + 12 * u64{counting[i] - 1}, infoonly);
        if (r < 0) return r;
    }
    return QV_OK;
}

namespace {

// Samples of whole bytes in 32-bit elements (24 bits; 8 and 16 bits of wide
// images the writer packs) of an "II" file: lowest byte first, as the 32-bit
// packer's low-bit kind takes the element's bytes from the bottom up. In an
// "MM" file they are one run of bits, high byte first.
inline bool low_byte_first(const state *s, int bits) { return bits % 8 == 0 && !swapped(s); }

}  // namespace

void pack_samples(const state *s, unsigned char *src, unsigned char *packed, u64 count)
{
    const int bits = s->p.bitspersample[0];
    if (s->elemsize == 1) {
        npfbit8_stuff(src, packed, count, bits, 3);
    } else if (s->elemsize == 2) {
        npfbit16_stuff(reinterpret_cast<u16 *>(src), packed, count, bits, 3);
    } else if (low_byte_first(s, bits)) {
        npfbit32_stuff(reinterpret_cast<u32 *>(src), packed, count, bits, 3);
    } else {
        // One run of bits, most significant first: the high-bit kind packs the
        // top bits of each element, where the sample is moved first.
        u32 *e = reinterpret_cast<u32 *>(src);
        for (u64 i = 0; i < count; ++i) e[i] <<= 32 - bits;
        npfbit32_stuff(e, packed, count, bits, 1);
    }
}

void unpack_samples(const state *s, unsigned char *dst, const unsigned char *src, u64 count)
{
    const int bits = s->p.bitspersample[0];
    if (s->elemsize == 1) {
        npfbit8_unstuff(dst, src, count, bits, 3);
    } else if (s->elemsize == 2) {
        npfbit16_unstuff(reinterpret_cast<u16 *>(dst), src, count, bits, 3);
    } else if (low_byte_first(s, bits)) {
        npfbit32_unstuff(reinterpret_cast<u32 *>(dst), src, count, bits, 3);
    } else {
        u32 *e = reinterpret_cast<u32 *>(dst);
        npfbit32_unstuff(e, src, count, bits, 1);
        for (u64 i = 0; i < count; ++i) e[i] >>= 32 - bits;
    }
}

void writeifdentry(state *s, tag *t)
{
    bufio *io = &s->hc.io;
    const u8 *f = field_ptr(&s->p, *t);
    const void *ptr = nullptr;
    if (t->flags & F_ARRAY) std::memcpy(&ptr, f, sizeof ptr);
    const char *text = static_cast<const char *>(ptr);
    size_t tlen = 0;
    if (t->type == T_ASCII) {
        tlen = text ? std::strlen(text) : 0;
        // The count covers the text and its NUL; a pad byte that keeps the
        // next value on an even offset follows outside the count (a NUL
        // inside the count would be read as part of the text).
        t->count = static_cast<u32>(tlen + 1);
    }
    writeshort(s, t->number);
    writeshort(s, t->type);
    writelong(s, t->count);
    u64 esize = t->type == T_SHORT ? 2 : t->type == T_LONG ? 4 : t->type == T_RATIONAL ? 8 : 1;
    const u64 size = u64{t->count} * esize;
    u64 back = 0;
    if (size > 4) {
        if (t->offset == 0) t->offset = static_cast<u32>(io->max);
        writelong(s, t->offset);
        back = io->pos;
        io->pos = t->offset;
    }
    const u64 start = io->pos;
    if (t->type == T_ASCII) {
        if (tlen) bufio_io(io, const_cast<char *>(text), tlen, 'w');
        bufio_putc(io, 0);
        if (size > 4 && (size & 1)) bufio_putc(io, 0);
    } else {
        const u8 *src = (t->flags & F_ARRAY) ? static_cast<const u8 *>(ptr) : f;
        const u32 n = t->type == T_RATIONAL ? 2 * t->count : t->count;
        for (u32 i = 0; src && i < n; ++i) {
            u32 v;
            if (t->flags & F_CONVERT) v = static_cast<u32>(intuget(src + u64{i} * t->width, t->width));
            else if (t->type == T_SHORT) v = static_cast<u32>(intuget(src + 2 * u64{i}, 2));
            else if (t->type == T_BYTE) v = src[i];
            else v = static_cast<u32>(intuget(src + 4 * u64{i}, 4));
            if (t->type == T_BYTE) bufio_putc(io, static_cast<int>(v));
            else if (t->type == T_SHORT) writeshort(s, v);
            else writelong(s, v);
        }
    }
    while (io->pos < start + 4) bufio_putc(io, 0);
    if (back) io->pos = back;
}

int tiffwriteifdinit(state *s, u64 *link)
{
    bufio *io = &s->hc.io;
    const u64 d = io->max;
    io->pos = *link;
    writelong(s, static_cast<u32>(d));
    s->ifdpos = d;
    u32 n = 0;
    for (const tag *t = s->tags; t->number; ++t) n += (t->flags & F_WRITE) ? 1 : 0;
    io->pos = d;
    writeshort(s, n);
    const u64 next = d + 2 + 12 * u64{n};
    io->pos = next;
    writelong(s, 0);
    io->pos = d + 2;
    for (tag *t = s->tags; t->number; ++t) {
        if (t->flags & F_WRITE) writeifdentry(s, t);
    }
    *link = next;
    return QV_OK;
}

int tiffwriteifd(state *s)
{
    bufio *io = &s->hc.io;
    const u64 saved = io->pos;
    io->pos = s->ifdpos + 2;
    for (tag *t = s->tags; t->number; ++t) {
        if (!(t->flags & F_WRITE)) continue;
        if (t->number == 273 || t->number == 279) writeifdentry(s, t);
        else io->pos += 12;
    }
    io->pos = saved;
    return QV_OK;
}

void tagfree(state *s)
{
    for (tag *t = s->tags; t->number; ++t) release_field(s, *t);
}

void release_page(state *s)
{
    qvfreep(&s->row[0]);
    qvfreep(&s->row[1]);
    qvfreep(&s->cache);
    qvfreep(&s->rowtag);
    qvfreep(&s->breaks);
    if (s->codec && s->done) s->done(&s->codec);
    s->codec = nullptr;
    tagfree(s);
}

namespace {

// Copies the file part of a state (what outlives its pages) from `from`.
void copy_file_part(state *to, const state &from)
{
    to->hc = from.hc;
    to->pages = from.pages;
    to->palkeep = from.palkeep;
    to->kept = from.kept;
    to->nkept = from.nkept;
    to->stamp = from.stamp;
    to->shared = from.shared;
    to->cachebudget = from.cachebudget;
    to->npages = from.npages;
    to->current = from.current;
    to->wantpalette = from.wantpalette;
    to->created = from.created;
    to->byteorder = from.byteorder;
    to->magic = from.magic;
    to->link = from.link;
}

}  // namespace

void tiffforget(state *s)
{
    // Kept: the file and its header's byte order, the page table, the current
    // page, the palette request, the kept pages, the row cache budget and the
    // sequence writer's link and created flag.
    const state keep = *s;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    copy_file_part(s, keep);
    s->cstrip = NO_STRIP;
    std::memcpy(s->tags, tags, sizeof s->tags);
    s->p = parmx;
}

void move_page(state *to, state *from)
{
    const state keep = *to;
    std::memcpy(static_cast<void *>(to), from, sizeof *to);
    copy_file_part(to, keep);
    tiffforget(from);
}

void tiffreinit(state *s)
{
    release_page(s);
    tiffforget(s);
}

int tiffclose(state **h)
{
    if (!h || !*h) return QV_OK;
    state *s = *h;
    release_page(s);
    for (i32 i = 0; i < s->nkept; ++i) release_page(&s->kept[i]);
    qvfreep(&s->kept);
    qvfreep(&s->pages);
    qvfreep(&s->palkeep);
    shared_free(s->shared);
    bufio_done(&s->hc.io);
    const int e = bufio_err(&s->hc.io);
    qvfree(s);
    *h = nullptr;
    return e;
}

}  // namespace qv::tiff

namespace qv::tiff {
namespace {
int prar_init(void **st, const void *p) { return ptifprar_stateinit(st, static_cast<const i32 *>(p)); }
}  // namespace

int ptifsetup(state *s)
{
    s->init = nullptr;
    s->encode = s->decode = nullptr;
    s->done = nullptr;
    switch (s->p.compression) {
    case 1: return QV_OK;
    case 5:
        s->init = ptiflzw_stateinit;
        s->encode = ptiflzw_encode;
        s->decode = ptiflzw_decode;
        s->done = ptiflzw_statedone;
        return QV_OK;
    case 32773: {
        const u64 rowbytes = (u64{s->p.bitspersample[0]} * s->p.samplesperpixel * s->p.imagewidth + 7) / 8;
        if (rowbytes == 0 || rowbytes > 0x7FFFFFFF) return QV_EARG;
        s->cparms[0] = static_cast<i32>(rowbytes);
        s->cparms[1] = 0;
        s->init = ptifpabi_stateinit;
        s->encode = ptifpabi_encode;
        s->decode = ptifpabi_decode;
        s->done = ptifpabi_statedone;
        return QV_OK;
    }
    case 32885:
        if (s->p.imagewidth > 0x7FFFFFFF) return QV_EARG;
        s->cparms[0] = s->p.bitspersample[0];
        s->cparms[1] = static_cast<i32>(s->p.imagewidth);
        s->cparms[2] = s->p.samplesperpixel;
        s->init = prar_init;
        s->encode = ptifprar_encode;
        s->decode = ptifprar_decode;
        s->done = ptifprar_statedone;
        return QV_OK;
    default: return QV_ENOTOFFERED;
    }
}

int codec_check(const state *s)
{
    return s->p.compression == 32885 ? prar_check_parms(s->cparms) : QV_OK;
}

int codec_restart(state *s)
{
    if (s->codec && s->done) s->done(&s->codec);
    s->codec = nullptr;
    return s->init ? s->init(&s->codec, s->cparms) : QV_OK;
}

}  // namespace qv::tiff
