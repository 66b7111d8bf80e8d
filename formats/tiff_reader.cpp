// TIFF reader: one page as a read-only file image, every page as the planes of
// a three-dimensional file image, and the information record of a page.
//
// Rows are decoded into a handle buffer holding the file's samples at their
// element width: uncompressed rows with one positioned read, compressed rows
// through the strip codec (decoding restarts at the first row of a strip when
// a row is asked out of order). Samples of 16, 32 and 64 bits of an "MM" file
// are brought to the machine's order whether or not the strip was compressed,
// before the horizontal predictor is undone.
#include <cstring>

#include "formats/tiff.hpp"
#include "primitives/memory.hpp"
#include "qv_bits.h"
#include "qv_colour_kernels.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace qv::tiff {
namespace {

// The largest row buffer a page may ask for.
constexpr u64 MAX_ROW_BYTES = u64{1} << 30;
// Decoded rows kept for reading them again: of a page, and of each page of a
// three-dimensional image.
constexpr u64 CACHE_BYTES = u64{32} << 20;
constexpr u64 PAGE_CACHE_BYTES = u64{2} << 20;
// Pages a three-dimensional image keeps parsed besides the one it reads, with
// their decoders and rows (frame order over more pages parses them again).
constexpr i32 KEPT_PAGES = 32;

struct desc {
    u32 width, height;
    qvimdata data;
    qvimfacts facts;
    qvimhints hints;
};

template <typename T>
void undo_predictor(T *p, u64 w, int spp, T mask)
{
    for (u64 i = 1; i < w; ++i) {
        for (int c = 0; c < spp; ++c) {
            const u64 k = i * static_cast<u64>(spp) + c;
            p[k] = static_cast<T>((p[k] + p[k - spp]) & mask);
        }
    }
}

template <typename T>
void negate(T *p, u64 n, T mask)
{
    for (u64 i = 0; i < n; ++i) p[i] = static_cast<T>((mask - p[i]) & mask);
}

u64 negmask(const state *s)
{
    const int b = s->maxbits;
    return b >= 64 ? ~u64{0} : (u64{1} << b) - 1;
}

bool whole_samples(const state *s) { return s->p.bitspersample[0] == 8 * s->elemsize; }

// Negation of WhiteIsZero pages and the YCrCb component order, over n pixels
// of the file's samples at element width.
void post_process(state *s, unsigned char *p, u64 npix)
{
    const u64 n = npix * s->p.samplesperpixel;
    if (s->p.photometric == 0 && s->p.sampleformat[0] == 1) {
        const u64 m = negmask(s);
        if (s->elemsize == 1) negate(p, n, static_cast<u8>(m));
        else if (s->elemsize == 2) negate(reinterpret_cast<u16 *>(p), n, static_cast<u16>(m));
        else negate(reinterpret_cast<u32 *>(p), n, static_cast<u32>(m));
    }
    if (s->p.samplesperpixel == 3 && s->p.photometric == 6) fileimage::swap_chroma(p, npix, s->elemsize, 3);
}

// Byte order, unpacking and the predictor of a decoded row whose file bytes
// lie in dst (packed rows at its end when the samples are narrower than
// elements).
void finish_row(state *s, unsigned char *dst)
{
    const u64 w = s->p.imagewidth, spp = s->p.samplesperpixel, n = w * spp;
    const int es = s->elemsize;
    if (whole_samples(s)) {
        if (swapped(s) && es > 1) byteswap_elements(dst, n, es);
    } else {
        unpack_samples(s, dst, dst + (s->filerow - s->packedrow), n);
    }
    if (s->p.compression == 5 && s->p.predictor == 2) {
        const u64 m = negmask(s);
        const int ispp = static_cast<int>(spp);
        if (es == 1) undo_predictor(dst, w, ispp, static_cast<u8>(m));
        else if (es == 2) undo_predictor(reinterpret_cast<u16 *>(dst), w, ispp, static_cast<u16>(m));
        else if (es == 4) undo_predictor(reinterpret_cast<u32 *>(dst), w, ispp, static_cast<u32>(m));
        else undo_predictor(reinterpret_cast<u64 *>(dst), w, ispp, ~u64{0});
    }
}

// ---- Uncompressed pages: the pixels asked for, read where they lie ----------

inline u64 gcd(u64 a, u64 b)
{
    while (b) {
        const u64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Reads len bytes at file offset pos of a strip that ends at `limit`: bytes
// past it are missing (zeros, with QV_EDATA pending), as the bytes after a
// strip belong to something else.
void read_in_strip(state *s, u64 limit, u64 pos, unsigned char *dst, u64 len)
{
    u64 take = len;
    if (pos + len > limit) {
        take = pos < limit ? limit - pos : 0;
        std::memset(dst + take, 0, static_cast<size_t>(len - take));
        s->codecerr = QV_EDATA;
    }
    if (take) fileimage::read_at(&s->hc.io, pos, dst, static_cast<size_t>(take));
}

// The first row buffer with room for `bytes` (at most a row): it grows with
// the reads, so that a page costs what is read of it rather than its declared
// width. Null without memory (QV_ENOMEM pending).
unsigned char *read_buffer(state *s, u64 bytes)
{
    if (s->rowcap >= bytes) return s->row[0];
    const u64 twice = 2 * s->rowcap < s->rowsize ? 2 * s->rowcap : s->rowsize;
    const u64 cap = bytes > twice ? bytes : twice;
    qvfreep(&s->row[0]);
    s->rowcap = 0;
    s->row[0] = static_cast<unsigned char *>(qvmalloc(static_cast<size_t>(cap)));
    if (!s->row[0]) {
        s->codecerr = QV_ENOMEM;
        return nullptr;
    }
    s->rowcap = cap;
    return s->row[0];
}

// Pixels x .. x + n - 1 of row r as the file's samples at element width, in
// the first row buffer. Packed samples are read from the byte where a pixel at
// or before x begins. Nothing is read past the strip's byte count; without
// StripByteCounts, or with a count of 0 (which some writers leave), rows are
// read where they would lie.
const unsigned char *plain_pixels(state *s, u32 r, u64 x, u64 n)
{
    const u32 rps = s->p.rowsperstrip, k = r / rps;
    const u64 strip = s->p.stripoffsets[k];
    const u64 rowpos = strip + u64{r % rps} * s->packedrow;
    const u64 limit = s->p.stripbytecounts && s->p.stripbytecounts[k] ? strip + s->p.stripbytecounts[k] : ~u64{0};
    const u64 spp = s->p.samplesperpixel, es = static_cast<u64>(s->elemsize);
    if (whole_samples(s)) {
        unsigned char *buf = read_buffer(s, n * spp * es);
        if (!buf) return nullptr;
        read_in_strip(s, limit, rowpos + x * spp * es, buf, n * spp * es);
        if (swapped(s) && es > 1) byteswap_elements(buf, n * spp, static_cast<int>(es));
        post_process(s, buf, n);
        return buf;
    }
    const u64 sum = static_cast<u64>(s->sumbits);
    const u64 step = 8 / gcd(sum, 8);  // pixels of a run that begins and ends on byte boundaries
    const u64 x0 = x - x % step, m = x - x0 + n;
    const u64 packed = (m * sum + 7) / 8, unpacked = m * spp * es;
    unsigned char *buf = read_buffer(s, unpacked);
    if (!buf) return nullptr;
    unsigned char *src = buf + (unpacked - packed);
    read_in_strip(s, limit, rowpos + x0 * sum / 8, src, packed);
    unpack_samples(s, buf, src, m * spp);
    unsigned char *first = buf + (x - x0) * spp * es;
    post_process(s, first, n);
    return first;
}

// ---- Compressed pages: the rows of the current strip ------------------------

// Where the input of strip k ends: the end of its byte count, as the bytes
// after a strip belong to something else (a strip whose data end before its
// rows do leaves those rows missing instead of decoding the next strip), or
// the end of the file. A page without StripByteCounts, and an LZW or PackBits
// strip whose count is 0 (which some writers leave), are read on to the end of
// the file; a predictive arithmetic strip of count 0 is empty (its decoder
// feeds zero bits past its input, for a few bytes only).
u64 strip_end(const state *s, u32 k)
{
    const u64 len = s->hc.io.max;
    if (!s->p.stripbytecounts) return len;
    const u32 count = s->p.stripbytecounts[k];
    if (count == 0 && s->p.compression != 32885) return len;
    const u64 e = u64{s->p.stripoffsets[k]} + count;
    return e < len ? e : len;
}

// Reads the next piece of the strip into the codec's input buffer: 1024 bytes,
// or less with a small file window (a strip often ends long before 1024 bytes,
// and a small window reads them a window at a time).
void feed(state *s)
{
    bufio *io = &s->hc.io;
    const u64 avail = s->strippos < s->stripend ? s->stripend - s->strippos : 0;
    const u64 piece = io->size < 64 ? 64 : io->size < sizeof s->cbuf ? io->size : sizeof s->cbuf;
    const u64 take = avail < piece ? avail : piece;
    if (take) fileimage::read_at(io, s->strippos, s->cbuf, take);
    s->strippos += take;
    s->in.start = s->in.cur = s->cbuf;
    s->in.end = s->cbuf + take;
    s->in.size = sizeof s->cbuf;
    s->in.more = avail >= piece ? 1 : 0;
}

// Decodes the next row of the strip into dst (rowsize bytes). A codec that
// fails, ends its data or stops delivering before the row is complete leaves
// the strip short: QV_EDATA (other statuses of the codec, such as QV_ENOMEM,
// as they are).
int decode_row(state *s, unsigned char *dst)
{
    const bool prar = s->p.compression == 32885;
    const u64 len = prar ? s->filerow : s->packedrow;
    unsigned char *o = dst + (prar ? 0 : s->filerow - s->packedrow);
    std::memset(&s->out, 0, sizeof s->out);
    s->out.start = s->out.cur = o;
    s->out.end = o + len;
    s->out.size = static_cast<i64>(len);
    for (;;) {
        if (s->in.cur == s->in.end && (s->in.more > 0 || s->in.start == nullptr)) feed(s);
        const unsigned char *ib = s->in.cur, *ob = s->out.cur;
        const int rr = s->decode(s->codec, &s->in, &s->out);
        if (s->out.cur == s->out.end) break;
        if (rr < 0) return rr == QV_EARG ? QV_EDATA : rr;
        // The codec's data ended (1), or it can go no further on input that is all there is.
        if (rr > 0 || (s->in.cur == s->in.end && s->in.more <= 0 && s->in.cur == ib && s->out.cur == ob))
            return QV_EDATA;
    }
    if (!prar) finish_row(s, dst);
    post_process(s, dst, s->p.imagewidth);
    return QV_OK;
}

inline unsigned char *slot_of(state *s, u32 row) { return s->cache + u64{row % s->cachecap} * s->rowsize; }

// The decoded row r, or null.
inline const unsigned char *cached_row(state *s, u32 r)
{
    return s->cachecap && s->rowtag[r % s->cachecap] == r ? slot_of(s, r) : nullptr;
}

// Moves the rows into a cache of ncap slots; false without memory.
bool grow_cache(state *s, u32 ncap)
{
    auto *mem = static_cast<unsigned char *>(qvmalloc(static_cast<size_t>(u64{ncap} * s->rowsize)));
    auto *tags = static_cast<u32 *>(qvmalloc(sizeof(u32) * ncap));
    if (!mem || !tags) {
        qvfree(mem);
        qvfree(tags);
        return false;
    }
    for (u32 i = 0; i < ncap; ++i) tags[i] = NO_STRIP;
    for (u32 i = 0; i < s->cachecap; ++i) {
        const u32 r = s->rowtag[i];
        if (r == NO_STRIP) continue;
        tags[r % ncap] = r;
        std::memcpy(mem + u64{r % ncap} * s->rowsize, s->cache + u64{i} * s->rowsize, static_cast<size_t>(s->rowsize));
    }
    qvfree(s->cache);
    qvfree(s->rowtag);
    s->cache = mem;
    s->rowtag = tags;
    s->cachecap = ncap;
    return true;
}

// The slot row r is decoded into: the cache grows (up to its largest size)
// rather than drop a row it holds.
unsigned char *slot_for(state *s, u32 r)
{
    if (s->cachecap < s->cachemax &&
        (!s->cachecap || (s->cgrow && s->rowtag[r % s->cachecap] != NO_STRIP && s->rowtag[r % s->cachecap] != r))) {
        u32 ncap = s->cachecap ? 2 * s->cachecap : 16;
        if (ncap > s->cachemax || ncap < s->cachecap) ncap = s->cachemax;
        if (!grow_cache(s, ncap)) {
            if (!s->cachecap) return nullptr;
            s->cachemax = s->cachecap;  // go on with the slots there are
        }
    }
    s->rowtag[r % s->cachecap] = NO_STRIP;  // until the row is complete
    return slot_of(s, r);
}

// Positions the decoder at the first row of strip k; a codec that cannot
// start breaks the strip off at its first row.
int start_strip(state *s, u32 k)
{
    s->cstrip = k;
    s->cnext = k * s->p.rowsperstrip;
    s->strippos = s->p.stripoffsets[k];
    s->stripend = strip_end(s, k);
    s->cpast = s->csure = NO_STRIP;
    std::memset(&s->in, 0, sizeof s->in);
    const int r = codec_restart(s);
    return r == QV_EARG ? QV_EDATA : r;
}

// Records that strip k delivers no row from r on; answers err.
int break_strip(state *s, u32 k, u32 r, int err)
{
    if (!s->breaks) {
        s->breaks = static_cast<state::strip_break *>(qvmalloc(sizeof(state::strip_break) * s->nstrips));
        if (!s->breaks) return err;
        for (u32 i = 0; i < s->nstrips; ++i) s->breaks[i] = {NO_STRIP, 0};
    }
    s->breaks[k] = {r, err};
    s->cstrip = NO_STRIP;
    return err;
}

// Breaks strip k off at row `from` with err pending, forgetting the rows from
// there on that are cached.
void drop_rows(state *s, u32 k, u32 from, int err)
{
    for (u32 y = from; y < s->cnext; ++y)
        if (s->rowtag[y % s->cachecap] == y) s->rowtag[y % s->cachecap] = NO_STRIP;
    s->codecerr = break_strip(s, k, from, err);
}

// The first row of the strip the decoder is in that is not known right: rows
// decoded past a predictive arithmetic strip's input are right once the stream
// of the rows decoded up to one of them is seen to end within the input.
inline u32 first_unsure(const state *s)
{
    if (s->cpast == NO_STRIP) return s->cnext;
    return s->csure == NO_STRIP ? s->cpast : s->csure + 1;
}

// Decodes the rows of strip k from the decoder's next one up to r into their
// cache slots; *dst receives the slot of the last. A failure breaks the strip
// off at the first row not known right (its error pending) and answers false.
bool decode_rows(state *s, u32 k, u32 r, unsigned char **dst)
{
    while (s->cnext <= r) {
        *dst = slot_for(s, s->cnext);
        const int e = *dst ? decode_row(s, *dst) : QV_ENOMEM;
        if (e < 0) {
            drop_rows(s, k, first_unsure(s), e);
            return false;
        }
        if (s->p.compression == 32885) {
            if (s->cpast == NO_STRIP && prar_past_input(s->codec)) s->cpast = s->cnext;
            if (s->cpast != NO_STRIP && prar_check_end(s->codec) == QV_OK) s->csure = s->cnext;
        }
        s->rowtag[s->cnext % s->cachecap] = s->cnext;
        ++s->cnext;
        if (s->cnext > s->cdone) s->cdone = s->cnext;
    }
    return true;
}

// Row r of a compressed page, decoded once: decoded rows stay in the cache
// (as many as its budget holds, once reads go back to earlier rows), so that
// pieces, components and columns of a row read again come from there. A row further on in the strip the decoder
// is in decodes the rows up to it; any other row decodes its strip from the
// start. Rows from where a strip broke off are not decoded again: they leave
// the strip's error pending. Null on failure.
const unsigned char *compressed_row(state *s, u32 r)
{
    if (const unsigned char *c = cached_row(s, r)) return c;
    if (r < s->cdone) s->cgrow = 1;  // decoded before and dropped since: keep more rows
    const u32 k = r / s->p.rowsperstrip;
    if (s->breaks && r >= s->breaks[k].row) {
        s->codecerr = s->breaks[k].err;
        return nullptr;
    }
    if (s->cstrip != k || r < s->cnext) {
        const int e = start_strip(s, k);
        if (e < 0) {
            s->codecerr = break_strip(s, k, s->cnext, e);
            return nullptr;
        }
    }
    unsigned char *dst = nullptr;
    if (!decode_rows(s, k, r, &dst)) return nullptr;
    if (r >= first_unsure(s)) {
        // The predictive arithmetic decoder went past the strip's bytes, and the
        // stream of the rows so far does not end within them: the rows that
        // follow in the strip are decoded (row r kept aside, as they may take its
        // slot) until the stream is seen to end within the bytes. A stream cut
        // short leaves the rows from the first not known right missing.
        const u64 end = (u64{k} + 1) * s->p.rowsperstrip;
        const u32 last = static_cast<u32>((end < s->p.imagelength ? end : s->p.imagelength) - 1);
        if (r < last) {
            if (!s->row[1]) s->row[1] = static_cast<unsigned char *>(qvmalloc(static_cast<size_t>(s->rowsize)));
            if (!s->row[1]) {
                s->codecerr = QV_ENOMEM;
                return nullptr;
            }
            std::memcpy(s->row[1], dst, static_cast<size_t>(s->rowsize));
            dst = s->row[1];
        }
        while (r >= first_unsure(s) && s->cnext <= last) {
            unsigned char *next = nullptr;
            if (!decode_rows(s, k, s->cnext, &next)) return nullptr;
        }
        if (r >= first_unsure(s)) {
            drop_rows(s, k, first_unsure(s), QV_EDATA);
            return nullptr;
        }
    }
    return dst;
}

// Bits per component of the converted palette of a page of b-bit indices: the
// ColorMap's 16 bits cut to the 8 of a byte for pages of at most 8 bits, kept
// whole above. The index element holds them either way, so colours and indices
// share one element type.
inline int palette_bits(int b) { return b <= 8 ? 8 : 16; }

// Converts the ColorMap (n = 2^b red, n green, n blue 16-bit values) into n
// colour triples of palette_bits(b) bits at the element width; a map whose
// values all scale to 0 (8-bit values stored in 16-bit fields) is taken as it is.
int build_palette(state *s, int b)
{
    // A ColorMap the pages share is converted once.
    const tag &t = s->tags[R_COLORMAP];
    const bool shared = t.flags & F_SHARED;
    const u32 kind = KIND_PALETTE | static_cast<u32>(b);
    if (shared) {
        if (void *pal = shared_find(s, t.offset, t.count, kind)) {
            s->p.colormap = pal;
            return QV_OK;
        }
    }
    const u64 n = u64{1} << b;
    const auto *map = static_cast<const u16 *>(s->p.colormap);
    const int es = s->elemsize;
    const int shift = 16 - palette_bits(b);
    auto *pal = static_cast<unsigned char *>(qvmallocz(static_cast<size_t>(n * 3 * es)));
    if (!pal) return QV_ENOMEM;
    bool allzero = true;
    for (u64 i = 0; i < 3 * n && allzero; ++i) allzero = (map[i] >> shift) == 0;
    for (u64 i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const u32 v16 = map[c * n + i];
            intuput(pal + (3 * i + c) * es, es, allzero ? v16 : v16 >> shift);
        }
    }
    if (shared) {
        if (const int e = shared_keep(s, t.offset, t.count, kind, pal, 0)) return e;
    } else {
        qvfree(s->p.colormap);
    }
    s->p.colormap = pal;
    return QV_OK;
}

// The largest StripByteCounts value of the page (0 without the tag); found once for
// an array the pages share.
u32 largest_strip(state *s)
{
    const tag &t = s->tags[R_STRIPBYTECOUNTS];
    const u32 *c = s->p.stripbytecounts;
    if (!c) return 0;
    const bool shared = t.flags & F_SHARED;
    const u64 key = reinterpret_cast<uintptr_t>(c);
    if (shared) {
        if (const void *m = shared_find(s, key, t.count, KIND_LARGEST)) return *static_cast<const u32 *>(m);
    }
    u32 m = 0;
    for (u32 i = 0; i < t.count; ++i) m = c[i] > m ? c[i] : m;
    if (shared) {
        auto *keep = static_cast<u32 *>(qvmalloc(sizeof(u32)));
        if (keep) {
            *keep = m;
            shared_keep(s, key, t.count, KIND_LARGEST, keep, 0);  // without memory it is found again next time
        }
    }
    return m;
}

// Whether every strip can hold its rows, taking for its input all the bytes of
// the file (strips lie in the file; their byte counts may be short or 0 and are
// not needed) at the codec's greatest expansion:
// - uncompressed: a byte per byte;
// - PackBits: a run of 128 bytes per 2 bytes of input, 64 per byte;
// - LZW: codes of 9 bits at least, each a string of at most 4096 bytes (the
//   table holds 4096 entries, each one byte longer than an earlier one);
// - predictive arithmetic: every sample decodes a symbol, which leaves at
//   most 1 - (n - 1) / 32768 of the coder's range for n = 2^b symbols (the
//   model's total stays under 16384, the range above 16384 after every input
//   bit; the most frequent symbol leaves the most, the others at most half),
//   so that ln 2 * 32768 / (n - 1) < 32768 / (n - 1) samples take an input bit;
//   the 16 bits of the first value and 4 zero bytes past the input count too.
// A directory that fails declares rows its file cannot hold in any form:
// reading it could deliver nothing but missing rows, and its declared width
// would cost memory out of proportion to the file's bytes.
bool strips_hold_rows(const state *s)
{
    const u64 len = s->hc.io.max;
    if (len >> 40) return true;  // bounds below stay within 64 bits
    const parms &p = s->p;
    u64 unit = s->packedrow, cap = len;  // per row, and at most per strip
    switch (p.compression) {
    case 32773: cap = 64 * len; break;
    case 5: cap = 4096 * (8 * len / 9 + 1); break;
    case 32885: {
        const u64 n = u64{1} << (s->maxbits < 16 ? s->maxbits : 16);
        unit = u64{p.imagewidth} * p.samplesperpixel;
        cap = (32768 / (n - 1) + 1) * (8 * (len + 4) + 16);
        break;
    }
    default: break;
    }
    return u64{p.rowsperstrip} <= cap / unit;
}

// Checks the parsed directory and describes the page; allocates the row
// buffers, installs the codec and builds the palette.
int tiffreadinit(state *s, u64 ifd, desc *out, qvimage *palette, int infoonly)
{
    int r = tiffreadifd(s, ifd, infoonly);
    if (r < 0) return r;
    parms &p = s->p;
    tag *t = s->tags;
    const int spp = p.samplesperpixel;
    const int nb = spp < 4 ? spp : 4;
    int maxb = 0, minb = 0x7FFFFFFF, sum = 0;
    for (int i = 0; i < nb; ++i) {
        maxb = p.bitspersample[i] > maxb ? p.bitspersample[i] : maxb;
        minb = p.bitspersample[i] < minb ? p.bitspersample[i] : minb;
        sum += p.bitspersample[i];
    }
    s->maxbits = maxb;
    s->minbits = minb;
    s->sumbits = sum;
    if (p.imagewidth == 0 || p.imagelength == 0 || spp == 0 || minb == 0) return QV_EDATA;
    // Extents are signed 32-bit numbers.
    if (p.imagewidth > 0x7FFFFFFFu || p.imagelength > 0x7FFFFFFFu) return QV_ENOTOFFERED;
    if (static_cast<u32>(spp) != t[R_BITS].count) return QV_EDATA;
    if (!(t[R_SAMPLEFORMAT].flags & F_ABSENT)) {
        // Samples are read in one format: SampleFormat values that all agree hold
        // for every sample, however many are given (writers give one for several
        // samples, or several for one). Values that differ from sample to sample
        // (unsigned red with signed blue) are refused whatever their count, as are
        // more than the four kept when they are not one per sample.
        const u32 n = t[R_SAMPLEFORMAT].count;
        if (n > 4 && n != static_cast<u32>(spp)) return QV_EDATA;
        const u32 kept = n < 4 ? n : 4;
        for (u32 i = 1; i < kept; ++i)
            if (p.sampleformat[i] != p.sampleformat[0]) return QV_EDATA;
        for (u16 &f : p.sampleformat) f = p.sampleformat[0];
    }
    // Valid layouts that are not read: tiles, separate planes of several samples,
    // bits stored least significant first in their bytes, and YCbCr pages whose
    // chroma is subsampled (YCbCrSubSampling other than 1, 1; a page without the
    // tag has the default 2, 2).
    if (s->tiled || (p.planarconfig == 2 && spp > 1) || p.fillorder != 1) return QV_ENOTOFFERED;
    if (p.photometric == 6 && (p.ycbcrsubsampling[0] != 1 || p.ycbcrsubsampling[1] != 1)) return QV_ENOTOFFERED;
    if (!(t[R_STRIPBYTECOUNTS].flags & F_ABSENT) && t[R_STRIPBYTECOUNTS].count != t[R_STRIPOFFSETS].count)
        return QV_EDATA;
    if (p.rowsperstrip > p.imagelength) p.rowsperstrip = p.imagelength;
    if (p.rowsperstrip == 0) return QV_EDATA;
    const u64 nstrips = (u64{p.imagelength} + p.rowsperstrip - 1) / p.rowsperstrip;
    if ((t[R_STRIPOFFSETS].flags & F_ABSENT) || nstrips != t[R_STRIPOFFSETS].count) return QV_EDATA;
    s->nstrips = static_cast<u32>(nstrips);
    if (p.planarconfig != 1 && !(p.planarconfig == 2 && spp == 1)) return QV_EDATA;
    const bool colormap = !(t[R_COLORMAP].flags & F_ABSENT);
    // A palette page without its palette has no colours to deliver.
    if (p.photometric == 3 && !colormap) return QV_EDATA;
    if (colormap) {
        p.haspalette = 1;
        // Palettes of more than 16 bits are not read (ColorMap values are SHORT).
        if (p.bitspersample[0] > 16) return QV_ENOTOFFERED;
        if (t[R_COLORMAP].count != 3u << p.bitspersample[0]) return QV_EDATA;
        // Indices with extra samples (an alpha sample) are a valid layout that is not read.
        if (spp != 1) return QV_ENOTOFFERED;
    }
    if (const int e = bufio_err(&s->hc.io)) return e;
    if (p.compression != 1 && p.compression != 5 && p.compression != 32773 && p.compression != 32885)
        return QV_ENOTOFFERED;
    if (p.compression == 5 && p.predictor != 1 && p.predictor != 2) return QV_ENOTOFFERED;
    if (spp > 4) return QV_ENOTOFFERED;
    if (maxb != minb) return QV_ENOTOFFERED;

    desc d{};
    d.width = p.imagewidth;
    d.height = p.imagelength;
    int pixtype;
    if (p.sampleformat[0] == 1) {
        if (maxb <= 8) pixtype = QVIM_UINT8;
        else if (maxb <= 16) pixtype = QVIM_UINT16;
        else if (maxb <= 32) pixtype = QVIM_UINT32;
        else return QV_ENOTOFFERED;
    } else if (p.sampleformat[0] == 3) {
        if (maxb == 32) pixtype = QVIM_FLOAT;
        else if (maxb == 64) pixtype = QVIM_DOUBLE;
        else return QV_ENOTOFFERED;
        if (p.haspalette) return QV_ENOTOFFERED;
    } else {
        return QV_ENOTOFFERED;
    }
    int hint = 0;
    if (spp == 1) hint = (p.photometric == 0 || p.photometric == 1) ? 1 : 0;
    else if (spp == 3) hint = p.photometric == 2 ? 67 : p.photometric == 6 ? 19 : 0;
    else if (spp == 4 && p.photometric == 5) hint = 68;
    int pixies = spp;
    // Bits in use of what the page delivers: its samples, or the palette's colours.
    int dbits = p.sampleformat[0] == 1 ? maxb : 0;
    s->delivercolours = 0;
    if (p.haspalette) {
        if (palette) {
            hint = 17;
        } else {
            pixies = 3;
            hint = 67;
            dbits = palette_bits(maxb);
            s->delivercolours = 1;
        }
    }
    qviminitdata(&d.data, static_cast<u32>(pixtype), dbits, pixies, hint);
    if (p.sampleformat[0] == 3) {
        d.data.use.minimum = 0.0f;
        d.data.place.maximum = 0.0f;
    }
    qviminitfacts(&d.facts, &d.data);
    if (p.sampleformat[0] == 1 && d.facts.elemsize * 8 != dbits) d.data.place.justify = QVIM_JUST_LOW;
    if (p.xresolution[0]) d.hints.xsize = static_cast<float>(p.xresolution[1]) / static_cast<float>(p.xresolution[0]);
    if (p.yresolution[0]) d.hints.ysize = static_cast<float>(p.yresolution[1]) / static_cast<float>(p.yresolution[0]);
    if (!(t[R_RESUNIT].flags & F_ABSENT)) {
        const u8 unit = p.resolutionunit == 2 ? 188 : p.resolutionunit == 3 ? 171 : p.resolutionunit == 1 ? 114 : 0;
        d.hints.xunit = d.hints.yunit = unit;
    }
    s->pixtype = pixtype;
    s->elemsize = d.facts.elemsize;
    s->pixies = pixies;

    // Row sizes.
    const double w = p.imagewidth;
    const double lim = 18446744073709551616.0;
    s->samplerow = w * maxb >= lim ? 0 : (u64{p.imagewidth} * maxb + 7) / 8;
    s->packedrow = w * sum >= lim ? 0 : (u64{p.imagewidth} * static_cast<u64>(sum) + 7) / 8;
    s->imagerow = w * d.facts.pixsize >= lim ? 0 : u64{p.imagewidth} * static_cast<u64>(d.facts.pixsize);
    s->filerow = u64{p.imagewidth} * static_cast<u64>(spp) * static_cast<u64>(d.facts.elemsize);
    if (!s->samplerow || !s->packedrow || !s->imagerow) return QV_ENOTOFFERED;
    // The coder's own refusals (predictive arithmetic coding of more bits than it
    // takes, for instance) come before the size checks and hold for a description
    // too, so that it answers as the read does. The codec's state (a row of
    // samples for predictive arithmetic coding) is taken by the reads, when a strip
    // starts.
    if (p.compression != 1) {
        r = ptifsetup(s);
        if (r >= 0) r = codec_check(s);
        if (r < 0) return QV_ENOTOFFERED;
    }
    if (!strips_hold_rows(s)) return QV_EDATA;
    u64 rowbuf = s->packedrow > s->imagerow ? s->packedrow : s->imagerow;
    if (s->filerow > rowbuf) rowbuf = s->filerow;
    if (rowbuf > MAX_ROW_BYTES) return QV_ENOTOFFERED;
    // Row buffers are allocated by the reads that need them, at the size they need.
    s->rowsize = rowbuf;
    s->reading = !infoonly;

    if (palette) qvimage_defnull(palette);
    if (p.haspalette && p.colormap && (t[R_COLORMAP].flags & (F_OWNED | F_SHARED))) {
        const int b = maxb;
        r = build_palette(s, b);
        if (r < 0) return r;
        if (palette) {
            qvimdata pd;
            qviminitdata(&pd, static_cast<u32>(pixtype), palette_bits(b), 3, 67);
            const qvxy dims{static_cast<int32_t>(1u << b), 1};
            if (qvimage_memdata(palette, p.colormap, 0, &dims, 0, &pd, nullptr, 0) < 0) return QV_EARG;
        }
    }
    s->hc.window = qvxyzwind{{0, 0, 0}, {static_cast<int32_t>(d.width), static_cast<int32_t>(d.height), 1}};
    s->hc.data = d.data;
    s->hc.hints = d.hints;
    if (p.compression != 1) {
        const u64 budget = s->cachebudget ? s->cachebudget : CACHE_BYTES;
        const u64 rows = budget / s->rowsize;
        s->cachemax = rows < 1 ? 1 : rows > p.imagelength ? p.imagelength : static_cast<u32>(rows);
    }
    s->cstrip = NO_STRIP;
    if (out) *out = d;
    return QV_OK;
}

void describe(qvimage *img, const desc &d)
{
    std::memset(static_cast<void *>(img), 0, sizeof *img);
    img->extent.se.x = static_cast<int32_t>(d.width);
    img->extent.se.y = static_cast<int32_t>(d.height);
    img->window = img->extent;
    img->data = d.data;
    img->facts = d.facts;
    img->hints = d.hints;
}

void describe(qvimage3 *img, const desc &d, i64 depth)
{
    std::memset(static_cast<void *>(img), 0, sizeof *img);
    img->extent.se.x = static_cast<int32_t>(d.width);
    img->extent.se.y = static_cast<int32_t>(d.height);
    img->extent.se.z = static_cast<int32_t>(depth);
    img->window = img->extent;
    img->data = d.data;
    img->facts = d.facts;
    img->hints = d.hints;
}

bool same_layout(const desc &a, const desc &b)
{
    return a.width == b.width && a.height == b.height && a.data.pixtype == b.data.pixtype &&
           a.data.pixies == b.data.pixies && a.facts.pixsize == b.facts.pixsize;
}

// A kept page slot that holds page z, or null.
state *find_kept(state *s, i64 z)
{
    for (i32 i = 0; i < s->nkept; ++i)
        if (s->kept[i].current == z) return &s->kept[i];
    return nullptr;
}

// A slot for the page the state holds: an empty one (the slots grow up to
// KEPT_PAGES), else the one used least recently, whose page is released. Null
// when no slot can be allocated.
state *free_slot(state *s)
{
    for (i32 i = 0; i < s->nkept; ++i)
        if (s->kept[i].current < 0) return &s->kept[i];
    if (s->nkept < KEPT_PAGES) {
        const i32 n = s->nkept ? (2 * s->nkept < KEPT_PAGES ? 2 * s->nkept : KEPT_PAGES) : 4;
        // Kept pages point into nothing of their own slot: they move as they are.
        auto *grown = static_cast<state *>(qvmallocz(sizeof(state) * static_cast<size_t>(n)));
        if (grown) {
            if (s->nkept) std::memcpy(static_cast<void *>(grown), s->kept, sizeof(state) * static_cast<size_t>(s->nkept));
            for (i32 i = s->nkept; i < n; ++i) grown[i].current = -1;
            qvfree(s->kept);
            s->kept = grown;
            const i32 first = s->nkept;
            s->nkept = n;
            return &s->kept[first];
        }
        if (!s->nkept) return nullptr;
    }
    state *best = &s->kept[0];
    for (i32 i = 1; i < s->nkept; ++i)
        if (s->kept[i].stamp < best->stamp) best = &s->kept[i];
    release_page(best);
    best->current = -1;
    return best;
}

// Puts the page the state holds into a kept slot (or releases it when it
// failed or no slot can be had); the state then holds no page.
void stash_page(state *s)
{
    state *slot = s->current >= 0 ? free_slot(s) : nullptr;
    if (!slot) {
        tiffreinit(s);
        return;
    }
    std::memcpy(static_cast<void *>(slot), s, sizeof *s);
    slot->stamp = ++s->stamp;
    tiffforget(s);
}

// Makes page z the one the state is parsed for (three-dimensional image). The
// page the state held is kept in a slot with its decoder and decoded rows, so
// that reads going back and forth between pages (frame order) parse and decode
// each page once.
int switch_page(state *s, i64 z, const qvimage3 *img)
{
    if (z < 0 || z >= s->npages) return QV_EARG;
    state *k = find_kept(s, z);
    if (s->current >= 0 && k) {
        // Exchange the state's page and the kept one.
        const state held = *s;
        tiffforget(s);
        move_page(s, k);
        std::memcpy(static_cast<void *>(k), &held, sizeof held);
        k->stamp = ++s->stamp;
        s->current = z;
        return QV_OK;
    }
    stash_page(s);
    s->current = -1;
    k = find_kept(s, z);  // the slots may have moved
    if (k) {
        move_page(s, k);
        k->current = -1;
        s->current = z;
        return QV_OK;
    }
    desc d{};
    qvimage pal;
    const int r = tiffreadinit(s, s->pages[z], &d, s->wantpalette ? &pal : nullptr, 0);
    if (r < 0) return r;
    if (d.width != static_cast<u32>(img->extent.se.x) || d.height != static_cast<u32>(img->extent.se.y) ||
        d.data.pixtype != img->data.pixtype || d.data.pixies != img->data.pixies)
        return QV_ENOTOFFERED;
    s->current = z;
    return QV_OK;
}

template <int N>
void row_fn(fileimage::img_t<N> *img, void *buf, u32 n, i64 x, i64 y, i64 z)
{
    auto *s = static_cast<state *>(static_cast<void *>(fileimage::handle_of<N>(img)));
    const u64 ps = static_cast<u64>(img->facts.pixsize);
    if constexpr (N == 3) {
        if (z != s->current) {
            const int r = switch_page(s, z, img);
            if (r < 0) {
                s->codecerr = r;
                std::memset(buf, 0, n * ps);
                return;
            }
        }
    }
    const u64 fps = static_cast<u64>(s->p.samplesperpixel) * static_cast<u64>(s->elemsize);
    const unsigned char *px = nullptr;
    if (s->reading) {
        if (s->p.compression == 1) {
            px = plain_pixels(s, static_cast<u32>(y), static_cast<u64>(x), n);
        } else {
            px = compressed_row(s, static_cast<u32>(y));
            if (px) px += static_cast<u64>(x) * fps;
        }
    }
    if (!px) {
        std::memset(buf, 0, n * ps);
        return;
    }
    if (s->delivercolours) {
        const int es = s->elemsize;
        // The palette holds 2^b entries for the b bits of the samples, and
        // every delivered sample lies below 2^b (unpacked at b bits, or whole
        // elements of b bits).
        const void *pal = s->p.colormap;
        const i64 ds = 3 * i64{es};
        switch (es) {
        case 1: npfclx1_BGRLut3toBGRx(px, static_cast<u8 *>(buf), 1, ds, n, static_cast<const u8 *>(pal)); break;
        case 2:
            npfclx2_BGRLut3toBGRx(reinterpret_cast<const u16 *>(px), static_cast<u16 *>(buf), 2, ds, n,
                                  static_cast<const u16 *>(pal));
            break;
        default:
            npfclx4_BGRLut3toBGRx(reinterpret_cast<const u32 *>(px), static_cast<u32 *>(buf), 4, ds, n,
                                  static_cast<const u32 *>(pal));
            break;
        }
    } else {
        std::memcpy(buf, px, n * ps);
    }
}

// Whether row r can only be missing, and with it the rows after it in its
// strip: rows of a coded strip from where it broke off, and uncompressed rows
// that begin at or past the end of their strip's bytes or of the file.
bool row_missing(const state *s, u32 r)
{
    const u32 rps = s->p.rowsperstrip, k = r / rps;
    if (s->p.compression != 1) return s->breaks && r >= s->breaks[k].row;
    const u64 strip = s->p.stripoffsets[k];
    u64 end = s->hc.io.max;
    if (s->p.stripbytecounts && s->p.stripbytecounts[k] && strip + s->p.stripbytecounts[k] < end)
        end = strip + s->p.stripbytecounts[k];
    return strip + u64{r % rps} * s->packedrow >= end;
}

// Runs of missing rows from row y: the first through row_fn (its zeros, or the
// colour of index 0, and its pending error), the others as copies of it.
template <int N>
u32 rows_fn(fileimage::img_t<N> *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64 z)
{
    auto *s = static_cast<state *>(static_cast<void *>(fileimage::handle_of<N>(img)));
    if (N == 3 && z != s->current) return 0;
    if (!s->reading) return 0;
    const u32 rps = s->p.rowsperstrip;
    u32 m = 0;
    while (m < k && row_missing(s, static_cast<u32>(y + m))) {
        const u32 left = rps - static_cast<u32>(y + m) % rps;  // in the strip
        m += left < k - m ? left : k - m;
    }
    if (m == 0) return 0;
    row_fn<N>(img, buf, n, x, y, z);
    fileimage::repeat_first(static_cast<unsigned char *>(buf), u64{n} * static_cast<u64>(img->facts.pixsize), m);
    return m;
}

template <int N>
int error_fn(fileimage::img_t<N> *img, int clear)
{
    auto *s = static_cast<state *>(static_cast<void *>(fileimage::handle_of<N>(img)));
    if (!s) return 0;
    int e = bufio_err(&s->hc.io);
    if (e) {
        if (clear) bufio_errclear(&s->hc.io);
        return e;
    }
    e = s->codecerr;
    if (clear) s->codecerr = 0;
    return e;
}

const fileimage::driver<2> page_driver{row_fn<2>, error_fn<2>, 0x402002, 0x402001, rows_fn<2>};
const fileimage::driver<3> pages_driver{row_fn<3>, error_fn<3>, 10000000, 10000000, rows_fn<3>};

int open_file(state **h, const char *path, const char *mode, int bufsize)
{
    int r = tiffinit(h, path, mode ? mode : "rb", bufsize);
    if (r < 0) return r;
    r = tiffhead(*h);
    return r;
}

struct page_ctx {
    i64 page;
    u64 ifd;  // of that page, 0 until the walk reaches it
};

int find_page(void *vc, u64 ifd, i64 index)
{
    auto *c = static_cast<page_ctx *>(vc);
    if (index == c->page) c->ifd = ifd;
    return QV_OK;
}

struct pages_ctx {
    state *s;
    qvimage *palette;
    int infoonly;
    desc first, last;
    block<u32> table;
    i64 cap;
};

int collect_page(void *vc, u64 ifd, i64 index)
{
    auto *c = static_cast<pages_ctx *>(vc);
    state *s = c->s;
    // Pages parsed here stay parsed for the reads that follow.
    stash_page(s);
    s->current = -1;
    const int r = tiffreadinit(s, ifd, &c->last, c->palette, c->infoonly);
    if (r < 0) return r;
    if (index == 0) c->first = c->last;
    else if (!same_layout(c->first, c->last)) return QV_ENOTOFFERED;
    if (index >= c->cap) {
        const i64 ncap = c->cap ? c->cap * 2 : 16;
        block<u32> nt(static_cast<size_t>(ncap));
        if (!nt) return QV_ENOMEM;
        if (index) std::memcpy(nt.get(), c->table.get(), static_cast<size_t>(index) * 4);
        c->table = std::move(nt);
        c->cap = ncap;
    }
    c->table[static_cast<size_t>(index)] = static_cast<u32>(ifd);
    s->current = index;
    return QV_OK;
}

struct info_ctx {
    state *s;
    qvimfileinfo *info;
    int n, filled;
    i64 first, pages;
};

int fill_page(void *vc, u64 ifd, i64 index)
{
    auto *c = static_cast<info_ctx *>(vc);
    if (c->filled >= c->n) return QV_ESTATE;  // stop: all records filled
    if (index < c->first) return QV_OK;
    tiffreinit(c->s);
    const int r = tiffreadinit(c->s, ifd, nullptr, nullptr, 1);
    if (r < 0) return r;
    qvimage_tiffreadinfo(c->s, &c->info[c->filled], index);
    ++c->filled;
    return QV_OK;
}

}  // namespace
}  // namespace qv::tiff

using namespace qv::tiff;
using qv::u32;
using qv::u64;
using qv::i64;

QV_EXPORT int qvimage_tiffread(qvimage *image, qvimage *palette, void **handle, const char *path, const char *mode,
                               int bufsize, int page, int infoonly)
{
    if (!image || !handle || *handle || !path) {
        if (image) qvimage_defnull(image);
        if (palette) qvimage_defnull(palette);
        return QV_EARG;
    }
    state *s = nullptr;
    int r = open_file(&s, path, mode, bufsize);
    desc d{};
    if (r >= 0) {
        // One walk along the chain counts the pages and finds the one asked for.
        page_ctx c{page, 0};
        s->npages = walk(s, INT64_MAX, find_page, &c, nullptr, nullptr);
        r = c.ifd ? tiffreadinit(s, c.ifd, &d, palette, infoonly) : QV_EDATA;
    }
    if (r < 0) {
        tiffclose(&s);
        qvimage_defnull(image);
        if (palette) qvimage_defnull(palette);
        return r;
    }
    s->current = page;
    describe(image, d);
    qv::fileimage::install<2>(image, &page_driver, &s->hc, "TIFF");
    *handle = s;
    return QV_OK;
}

QV_EXPORT int qvimage_tiffreaddone(qvimage *image, qvimage *palette, void **handle)
{
    if (handle && *handle) {
        auto *s = static_cast<state *>(*handle);
        tiffclose(&s);
        *handle = nullptr;
    }
    if (image) qvimage_defnull(image);
    if (palette) qvimage_defnull(palette);
    return QV_OK;
}

QV_EXPORT int qvimage3_tiffread(qvimage3 *image, qvimage *palette, void **handle, const char *path,
                                const char *mode, int bufsize, int infoonly)
{
    if (!image || !handle || *handle || !path) {
        if (image) qvimage3_defnull(image);
        if (palette) qvimage_defnull(palette);
        return QV_EARG;
    }
    state *s = nullptr;
    int r = open_file(&s, path, mode, bufsize);
    pages_ctx c{s, palette, infoonly, {}, {}, {}, 0};
    i64 n = 0;
    if (r >= 0) {
        s->cachebudget = PAGE_CACHE_BYTES;
        int end = 0;
        n = walk(s, INT64_MAX, collect_page, &c, nullptr, &end);
        r = end < 0 ? end : n == 0 ? QV_EDATA : QV_OK;
    }
    if (r < 0) {
        tiffclose(&s);
        qvimage3_defnull(image);
        if (palette) qvimage_defnull(palette);
        return r;
    }
    s->pages = c.table.release();
    s->npages = n;
    s->wantpalette = palette != nullptr;
    // The caller's palette record outlives page switches: it gets a copy of
    // its own in the handle.
    if (palette && palette->extent.se.x > 0 && s->p.colormap) {
        const size_t bytes = static_cast<size_t>(palette->extent.se.x) * static_cast<size_t>(palette->facts.pixsize);
        s->palkeep = qvmalloc(bytes);
        if (!s->palkeep) {
            tiffclose(&s);
            qvimage3_defnull(image);
            qvimage_defnull(palette);
            return QV_ENOMEM;
        }
        std::memcpy(s->palkeep, s->p.colormap, bytes);
        const qvimdata pd = palette->data;
        const qvxy dims{palette->extent.se.x, 1};
        qvimage_memdata(palette, s->palkeep, 0, &dims, 0, &pd, nullptr, 0);
    }
    describe(image, c.last, n);
    qv::fileimage::install<3>(image, &pages_driver, &s->hc, "TIFF3");
    *handle = s;
    return QV_OK;
}

QV_EXPORT int qvimage3_tiffreaddone(qvimage3 *image, qvimage *palette, void **handle)
{
    if (handle && *handle) {
        auto *s = static_cast<state *>(*handle);
        tiffclose(&s);
        *handle = nullptr;
    }
    if (image) qvimage3_defnull(image);
    if (palette) qvimage_defnull(palette);
    return QV_OK;
}

QV_EXPORT int qvimage_tiffreadinfo(void *handle, qvimfileinfo *info, int64_t page)
{
    if (!handle || !info) return QV_EARG;
    auto *s = static_cast<state *>(handle);
    qv::fileinfo::begin(info, &s->hc, s->npages, "tif");
    qvimfileinfo_tiff &t = info->fmt.tiff;
    const parms &p = s->p;
    t.xresnum = p.xresolution[0];
    t.xresden = p.xresolution[1];
    t.yresnum = p.yresolution[0];
    t.yresden = p.yresolution[1];
    if (!(s->tags[R_RESUNIT].flags & F_ABSENT)) t.resunit = p.resolutionunit;
    t.compression = p.compression;
    if (p.compression == 5 && !(s->tags[R_PREDICTOR].flags & F_ABSENT) && p.predictor == 2) t.compression = 517;
    const int nb = p.samplesperpixel < 4 ? p.samplesperpixel : 4;
    for (int i = 0; i < nb; ++i) {
        t.bitspersample[i] = p.bitspersample[i];
        t.sampleformat[i] = p.sampleformat[i];
    }
    t.colormap = static_cast<int32_t>(p.haspalette);
    t.pages = s->npages;
    t.page = page;
    if (s->nstrips < 2) {
        t.stripsize = 0xFFFFFFFF;
    } else {
        t.stripsize = largest_strip(s);
    }
    const char *const texts[4] = {p.datetime, p.software, p.imagedescription, p.copyright};
    return qv::fileinfo::set_texts(info, texts, 4, qvimage_tiffinfodone);
}

QV_EXPORT int qvimage_tiffinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int page)
{
    if (!info || !path) return QV_EARG;
    qvimage img, pal;
    void *h = nullptr;
    const int r = qvimage_tiffread(&img, &pal, &h, path, mode, bufsize, page, 1);
    if (r < 0) return r;
    const int f = qvimage_tiffreadinfo(h, info, page);
    qvimage_tiffreaddone(&img, &pal, &h);
    return f;
}

QV_EXPORT int qvimage_tiffinfoN(qvimfileinfo *info, int n, const char *path, const char *mode, int bufsize,
                                int64_t first)
{
    if (!info || !path || n <= 0) return QV_EARG;
    state *s = nullptr;
    int r = open_file(&s, path, mode, bufsize);
    if (r < 0) {
        tiffclose(&s);
        return r;
    }
    s->npages = tiffimagecount(s);
    info_ctx c{s, info, n, 0, first, s->npages};
    int end = 0;
    walk(s, INT64_MAX, fill_page, &c, nullptr, &end);
    tiffclose(&s);
    if (end < 0 && end != QV_ESTATE) {
        // A failure leaves nothing for the caller to release: the texts of the
        // records filled before it are freed.
        for (int i = 0; i < c.filled; ++i) qvimage_tiffinfodone(&info[i]);
        return end;
    }
    return c.filled;
}
