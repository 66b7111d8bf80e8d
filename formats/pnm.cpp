// PBM, PGM and PPM files (P4, P5, P6): header parsing shared by the reader and
// the appending writers, the reader as a three-dimensional file image, the
// information record, and the writers (one frame, all planes, sequences).
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "formats/file_image.hpp"
#include "qv_bits.h"
#include "qv_memory.h"
#include "qv_pnm.h"
#include "primitives/memory.hpp"

namespace qv::pnm {
namespace {

constexpr int max_comments = 4;
constexpr size_t max_comment = 65535;  // longer comment text is skipped

inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A file holds frames of one size and format in one of two layouts: one
// header followed by raw frames back to back (what this library writes), or
// a sequence of netpbm images, each frame after its own header (what netpbm,
// ImageMagick and `cat` of single images make). The layout is decided once,
// at open, by what follows frame 0 (see find_frames).
struct header {
    char magic[2];
    u64 width, height, maxval;
    u64 dataoffset;  // of frame 0
    u64 framesize;
    u64 frames;
    bool own_headers;  // every frame follows a header of its own
    u64 stride;        // from one frame's first byte to the next one's
    u64 *offsets;      // null, or the data offset of every frame (headers of differing lengths)
    int bytes;  // per sample
    int pixies;
    char *comments[max_comments];
};

void free_header(header *hd)
{
    for (char *&c : hd->comments) qvfreep(&c);
    qvfree(hd->offsets);
    hd->offsets = nullptr;
}

// The file offset of frame k's first sample (k < hd.frames, or 0).
u64 frame_offset(const header &hd, u64 k) { return hd.offsets ? hd.offsets[k] : hd.dataoffset + k * hd.stride; }

// Reads a comment from pos to the end of its line; kept in *keep when given.
int read_comment(bufio *io, char **keep)
{
    int c = bufio_getc(io);
    while (c == ' ' || c == '\t') c = bufio_getc(io);
    qv::pod_list<char> text;
    while (c >= 0 && c != '\n' && c != '\r' && c != 0xFF) {
        if (keep && text.size() < static_cast<std::int64_t>(max_comment) && !text.push(static_cast<char>(c)))
            return QV_ENOMEM;
        c = bufio_getc(io);
    }
    if (c == '\n' || c == '\r') bufio_ungetc(io);
    if (keep) {
        if (!text.push(0)) return QV_ENOMEM;
        *keep = text.release();
    }
    return QV_OK;
}

constexpr int overflow = -2;  // read_digits: the number does not fit

// Reads the run of decimal digits that starts with c into *v; answers the byte
// after the run (-1 at the end of the file), or `overflow`.
int read_digits(bufio *io, int c, u64 *v)
{
    *v = 0;
    while (c >= '0' && c <= '9') {
        if (*v > (0xFFFFFFFFFFFFFFFFull - static_cast<u64>(c - '0')) / 10) return overflow;
        *v = *v * 10 + static_cast<u64>(c - '0');
        c = bufio_getc(io);
    }
    return c;
}

// Checks a PAM header (after "P7"): lines of a keyword and its value up to
// ENDHDR. One that gives a width, height, depth and maxval in range is a
// valid file this driver does not read: -11; anything else -10.
int check_pam(bufio *io)
{
    static const char *const keys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    u64 vals[4] = {};
    bool seen[4] = {};
    for (;;) {
        int c;
        do c = bufio_getc(io);
        while (is_space(c));
        if (c == '#') {
            const int r = read_comment(io, nullptr);
            if (r < 0) return r;
            continue;
        }
        char word[16];
        size_t n = 0;
        while (c >= 0 && !is_space(c) && n + 1 < sizeof word) {
            word[n++] = static_cast<char>(c);
            c = bufio_getc(io);
        }
        word[n] = 0;
        if (n == 0 || !is_space(c)) return QV_EDATA;  // the end of the file, or no keyword this long
        if (std::strcmp(word, "ENDHDR") == 0) break;
        if (std::strcmp(word, "TUPLTYPE") == 0) {
            while (c >= 0 && c != '\n') c = bufio_getc(io);
            continue;
        }
        int k = 0;
        while (k < 4 && std::strcmp(word, keys[k]) != 0) ++k;
        if (k == 4) return QV_EDATA;
        while (c == ' ' || c == '\t') c = bufio_getc(io);
        if (c < '0' || c > '9') return QV_EDATA;
        c = read_digits(io, c, &vals[k]);
        if (c == overflow || !is_space(c)) return QV_EDATA;
        seen[k] = true;
    }
    if (bufio_err(io) == QV_EIO) return QV_EIO;
    for (int k = 0; k < 4; ++k)
        if (!seen[k] || vals[k] == 0) return QV_EDATA;
    if (vals[0] > 0x7FFFFFFF || vals[1] > 0x7FFFFFFF || vals[3] > 65535) return QV_EDATA;
    return QV_ENOTOFFERED;
}

// Parses the header that starts at offset `at` and derives the frame size;
// the comments are kept in hd only when `keep`. A comment may stand wherever
// white space may: after the magic number, between the numbers, and in place
// of the single white-space byte after the last one (the byte that ends the
// comment's line is that byte).
int parse_at(bufio *io, u64 at, header *hd, bool keep)
{
    std::memset(hd, 0, sizeof *hd);
    io->pos = at;
    const int c0 = bufio_getc(io), c1 = bufio_getc(io);
    int c = bufio_getc(io);
    if (!is_space(c) && c != '#') return QV_EDATA;
    // P1, P2 and P3 (samples as decimal text) share the header of their
    // binary kin; P7 has a header of its own. Valid headers of these kinds
    // are answered as not offered.
    const bool plain = c1 == '1' || c1 == '2' || c1 == '3';
    if (c0 != 'P' || (!plain && c1 != '4' && c1 != '5' && c1 != '6' && c1 != '7')) return QV_EDATA;
    if (c == '#') bufio_ungetc(io);  // read again as a comment below
    if (c1 == '7') return check_pam(io);
    hd->magic[0] = 'P';
    hd->magic[1] = static_cast<char>(c1);
    const int want = c1 == '4' || c1 == '1' ? 2 : 3;
    u64 nums[3] = {};
    int got = 0, ncomments = 0;
    auto comment = [&]() {
        char **slot = keep && ncomments < max_comments ? &hd->comments[ncomments] : nullptr;
        ++ncomments;
        return read_comment(io, slot);
    };
    while (got < want) {
        do c = bufio_getc(io);
        while (is_space(c));
        if (c == '#') {
            const int r = comment();
            if (r < 0) return r;
            continue;
        }
        if (c < '0' || c > '9') return QV_EDATA;
        u64 v = 0;
        c = read_digits(io, c, &v);
        if (c == overflow) return QV_EDATA;
        nums[got++] = v;
        // The digit run ended on the byte in c: it is the one after the last
        // number, or is looked at again by the next round.
        if (got < want && c >= 0) bufio_ungetc(io);
    }
    if (c == '#') {
        const int r = comment();
        if (r < 0) return r;
        c = bufio_getc(io);  // the line end that closed the comment
        if (c != '\n' && c != '\r') return QV_EDATA;
    }
    if (!is_space(c)) return QV_EDATA;
    hd->dataoffset = io->pos;
    hd->width = nums[0];
    hd->height = nums[1];
    hd->maxval = want == 2 ? 2 : nums[2];
    // Extents are 32-bit; samples run from 0 to maxval, which is 1 to 65535.
    if (hd->width > 0x7FFFFFFF || hd->height > 0x7FFFFFFF || hd->maxval > 65535 || hd->maxval == 0) return QV_EDATA;
    if (plain) return hd->width != 0 && hd->height != 0 ? QV_ENOTOFFERED : QV_EDATA;
    hd->pixies = c1 == '6' ? 3 : 1;
    hd->bytes = hd->maxval < 256 ? 1 : 2;
    u64 fs = 0;
    if (c1 == '4') {
        fs = hd->height * ((hd->width + 7) / 8);
    } else if (__builtin_mul_overflow(hd->width * hd->height, static_cast<u64>(hd->pixies * hd->bytes), &fs)) {
        return QV_EDATA;
    }
    hd->framesize = fs;
    hd->stride = fs;
    return bufio_err(io) == QV_EIO ? QV_EIO : QV_OK;
}

bool same_image_format(const header &a, const header &b)
{
    return a.magic[1] == b.magic[1] && a.width == b.width && a.height == b.height && a.maxval == b.maxval;
}

// The offset of the first byte from `at` on that is neither white space nor
// inside a comment ("#" up to the end of its line); the file's length when
// the file ends first.
u64 skip_gap(bufio *io, u64 at)
{
    io->pos = at;
    for (;;) {
        int c = bufio_getc(io);
        if (c == '#') {
            while (c >= 0 && c != '\n' && c != '\r') c = bufio_getc(io);
        }
        if (c < 0) return io->max;
        if (!is_space(c)) return io->pos - 1;
    }
}

// Counts the frames and learns where each starts. When the bytes after frame
// 0, from the first one that is neither white space nor inside a comment,
// parse as a netpbm header (of any kind or size), the file is a sequence of
// netpbm images: its frames are the images, each after its own header, from
// the first on for as long as each header has frame 0's magic, width, height
// and maxval and its samples are all there (an image of another format, bytes
// that are no header, or an image cut short end the frames). White space and
// comments may stand between any two images, as netpbm skips white space
// there. Otherwise the frames follow the one header back to back: as many as
// the file holds whole. Walking the headers reads one header per image and
// the bytes between images.
int find_frames(bufio *io, header *hd)
{
    const u64 fs = hd->framesize, len = io->max, first = hd->dataoffset;
    hd->frames = 0;
    hd->own_headers = false;
    if (fs == 0 || len < first || len - first < fs) return QV_OK;
    u64 at = first + fs;
    header next;
    int r = parse_at(io, skip_gap(io, at), &next, false);
    if (r == QV_EIO || bufio_err(io) == QV_EIO) return QV_EIO;
    const bool follows = (r == QV_OK && next.width != 0 && next.height != 0) || r == QV_ENOTOFFERED;
    if (!follows) {
        hd->frames = (len - first) / fs;
        return QV_OK;
    }
    hd->own_headers = true;
    u64 count = 1, cap = 0;
    while (r == QV_OK && same_image_format(next, *hd) && len - next.dataoffset >= fs) {
        const u64 data = next.dataoffset;
        if (count == 1) hd->stride = data - first;
        if (!hd->offsets && data != first + count * hd->stride) {
            // Headers of differing lengths: every frame's offset is kept.
            cap = count < 8 ? 16 : 2 * count;
            hd->offsets = static_cast<u64 *>(qvmalloc(cap * sizeof(u64)));
            if (!hd->offsets) return QV_ENOMEM;
            for (u64 k = 0; k < count; ++k) hd->offsets[k] = first + k * hd->stride;
        }
        if (hd->offsets) {
            if (count == cap) {
                void *grown = qvrealloc(hd->offsets, 2 * cap * sizeof(u64));
                if (!grown) return QV_ENOMEM;
                hd->offsets = static_cast<u64 *>(grown);
                cap *= 2;
            }
            hd->offsets[count] = data;
        }
        ++count;
        at = data + fs;
        r = parse_at(io, skip_gap(io, at), &next, false);
        if (r == QV_EIO || bufio_err(io) == QV_EIO) return QV_EIO;
    }
    hd->frames = count;
    return QV_OK;
}

// Parses the file's header (its comments kept) and finds its frames. A
// header that cannot be read (a write-only stream, a failing device) answers
// QV_EIO, not a malformed header's QV_EDATA: the bytes read as zeros.
int parse_header(bufio *io, header *hd)
{
    const int r = parse_at(io, 0, hd, true);
    if (r < 0) return bufio_err(io) == QV_EIO ? QV_EIO : r;
    return find_frames(io, hd);
}

// Bits in use of a maxval: the bits of its highest set bit, so that no
// sample exceeds them; maxval 1 stands for the whole element.
int bits_of(const header &hd)
{
    if (hd.magic[1] == '4') return 1;
    if (hd.maxval == 1) return 0;
    return 64 - __builtin_clzll(hd.maxval);
}

void build_data(const header &hd, qvimdata *d)
{
    qviminitdata(d, hd.bytes == 1 ? QVIM_UINT8 : QVIM_UINT16, bits_of(hd), hd.pixies,
                 hd.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY);
    d->place.justify = QVIM_JUST_LOW;
}

// ---- Reader -------------------------------------------------------------------

struct handle {
    fileimage::handle_common hc;
    header hd;
    i64 depth;  // frames opened
};

#pragma pack(push, 4)
struct state {
    u64 dataoffset;  // of the first frame opened
    u64 stride;      // from one frame's first sample to the next one's
    const u64 *offsets;  // null, or every frame's first sample (owned by the handle)
    u64 width;
    i32 bytes;  // per sample
    i32 p4;
    i32 pixsize;
};
#pragma pack(pop)

// 16-bit samples from the file's big-endian order, in place.
void swap_samples(unsigned char *out, u64 samples)
{
    for (u64 i = 0; i < samples; ++i) {
        const unsigned char t = out[2 * i];
        out[2 * i] = out[2 * i + 1];
        out[2 * i + 1] = t;
    }
}

u64 frame_offset(const state *s, i64 z)
{
    return s->offsets ? s->offsets[z] : s->dataoffset + static_cast<u64>(z) * s->stride;
}

void read_row(qvimage3 *img, void *buf, u32 n, i64 x, i64 y, i64 z)
{
    state *s = fileimage::format_state<state, 3>(img);
    bufio *io = &fileimage::handle_of<3>(img)->io;
    auto *out = static_cast<unsigned char *>(buf);
    const u64 frame = frame_offset(s, z);
    if (!s->p4) {
        const u64 pos = frame + (static_cast<u64>(x) + static_cast<u64>(y) * s->width) * static_cast<u64>(s->pixsize);
        fileimage::read_at(io, pos, out, u64{n} * static_cast<u64>(s->pixsize));
        if (s->bytes == 2) swap_samples(out, u64{n} * static_cast<u64>(s->pixsize) / 2);
        return;
    }
    // P4: whole bytes covering the pixels, complemented and unpacked.
    const u64 rowbytes = (s->width + 7) / 8;
    unsigned char packed[256], bits[2048];
    u32 done = 0;
    while (done < n) {
        const u64 px = static_cast<u64>(x) + done;
        const u32 skip = static_cast<u32>(px % 8);
        const u32 piece = n - done < 2048 - skip ? n - done : 2048 - skip;
        const u64 nbytes = (skip + piece + 7) / 8;
        fileimage::read_at(io, frame + static_cast<u64>(y) * rowbytes + px / 8, packed, nbytes);
        for (u64 i = 0; i < nbytes; ++i) packed[i] = static_cast<unsigned char>(~packed[i]);
        npfbit8_unstuff(bits, packed, skip + piece, 1, 3);
        std::memcpy(out + done, bits + skip, piece);
        done += piece;
    }
}

// Runs of whole rows: rows of whole bytes that follow one another in the file
// in one read (zeros past its end written at once); 1-bit rows, where all of
// them lie past the end of the file, as the first one repeated.
u32 read_rows(qvimage3 *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64 z)
{
    state *s = fileimage::format_state<state, 3>(img);
    bufio *io = &fileimage::handle_of<3>(img)->io;
    auto *out = static_cast<unsigned char *>(buf);
    const u64 frame = frame_offset(s, z), ps = static_cast<u64>(s->pixsize);
    if (!s->p4) {
        if (n != s->width) return 0;
        const u64 row = s->width * ps;
        fileimage::read_at(io, frame + static_cast<u64>(y) * row, out, static_cast<size_t>(k * row));
        if (s->bytes == 2) swap_samples(out, k * row / 2);
        return k;
    }
    if (frame + static_cast<u64>(y) * ((s->width + 7) / 8) < io->max) return 0;
    read_row(img, buf, n, x, y, z);
    fileimage::repeat_first(out, n * ps, k);
    return k;
}

const fileimage::driver<3> pnm_driver = {read_row, nullptr, 0x2002, 0x2001, read_rows};

void free_handle(handle *h)
{
    if (!h) return;
    bufio_done(&h->hc.io);
    free_header(&h->hd);
    qvfree(h);
}

int open_file(qvimage3 *img, handle *h, const char *path, const char *mode, int bufsize, i64 frame)
{
    const int r = bufio_init(&h->hc.io, path, mode ? mode : "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    header &hd = h->hd;
    const int e = parse_header(&h->hc.io, &hd);
    if (e < 0) return e;
    // An image needs pixels (a single frame of such a file is never there either).
    if (hd.width == 0 || hd.height == 0) return QV_EDATA;
    i64 depth = 1;
    u64 offset = hd.dataoffset;
    if (frame < 0) {
        depth = hd.frames < 1 ? 1 : hd.frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i64>(hd.frames);
    } else {
        if (static_cast<u64>(frame) >= hd.frames) return QV_EDATA;
        offset = frame_offset(hd, static_cast<u64>(frame));
    }
    h->depth = depth;
    qvimage3_defnull(img);
    img->extent.se.x = img->window.se.x = static_cast<int32_t>(hd.width);
    img->extent.se.y = img->window.se.y = static_cast<int32_t>(hd.height);
    img->extent.se.z = img->window.se.z = static_cast<int32_t>(depth);
    build_data(hd, &img->data);
    qviminitfacts(&img->facts, &img->data);
    state *s = fileimage::format_state<state, 3>(img);
    s->dataoffset = offset;
    s->stride = hd.stride;
    s->offsets = frame < 0 ? hd.offsets : nullptr;
    s->width = hd.width;
    s->bytes = hd.bytes;
    s->p4 = hd.magic[1] == '4';
    s->pixsize = img->facts.pixsize;
    fileimage::install<3>(img, &pnm_driver, &h->hc, "QVIMPGM");
    return QV_OK;
}

// ---- Writers --------------------------------------------------------------------

// What a writer writes for an image.
struct plan {
    char magic;
    int comps;     // components written: 1 or 3
    int bits;
    int elem;      // bytes per element delivered by the image: 1 or 2
    int bytes;     // bytes per sample in the file
    u32 dtype, mask;
    u64 width, height, maxval;
};

int make_plan(const qvimdata &d, const qvimfacts &f, i64 w, i64 ht, int allow4, plan *p)
{
    const int pix = d.pixies;
    if (pix != 1 && pix != 3 && !(pix == 4 && allow4)) return QV_EARG;
    if (w <= 0 || ht <= 0) return QV_EARG;
    // Unsigned 8- and 16-bit samples only: other elements have no maxval.
    if (d.pixtype != QVIM_UINT8 && d.pixtype != QVIM_UINT16) return QV_ETYPE;
    const int bits = static_cast<int>(qv::used_bits(d));
    if (bits < 1 || bits > 8 * f.elemsize) return QV_ETYPE;
    p->comps = pix == 1 ? 1 : 3;
    p->bits = bits;
    p->magic = pix == 1 ? (bits == 1 ? '4' : '5') : '6';
    p->elem = f.elemsize;
    p->maxval = (u64{1} << bits) - 1;
    p->bytes = p->maxval < 256 ? 1 : 2;  // the sample size follows the maxval
    p->dtype = p->elem == 1 ? 0x201u : 0x202u;
    p->mask = pix == 4 ? 7u : pix == 3 ? 7u : 1u;
    p->width = static_cast<u64>(w);
    p->height = static_cast<u64>(ht);
    return QV_OK;
}

bool same_format(const plan &p, const header &hd)
{
    return hd.magic[1] == p.magic && hd.width == p.width && hd.height == p.height &&
           (p.magic == '4' || hd.maxval == p.maxval);
}

struct writer {
    fileimage::writer_file out;
    char *path;  // the file this writer opened
    plan pl;
    qv::block<unsigned char> row, packed;
    u64 rowbytes = 0;    // bytes of one row in the file
    u64 next = 0;        // file offset of the next frame (of its header, with own_headers)
    bool own_headers = false;  // the file is a sequence of netpbm images: each frame gets its header
    u64 heightpos = 0;   // header offset of the height digits (files this writer created)
    int heightlen = 0;
    u64 added = 0;       // frames a sequence handle has finished
};

void write_text(bufio *io, const char *t) { bufio_io(io, const_cast<char *>(t), std::strlen(t), 'w'); }

// Writes the header of a file (or of a frame of a file of netpbm images)
// with the comments of parms (may be null) at the position.
void write_header(writer *w, const qvimfileinfo *parms)
{
    bufio *io = &w->out.io;
    char line[64];
    std::snprintf(line, sizeof line, "P%c\n", w->pl.magic);
    write_text(io, line);
    for (int k = 0; parms && k < max_comments; ++k) {
        if (!parms->text[k]) continue;
        write_text(io, "# ");
        write_text(io, parms->text[k]);
        write_text(io, "\n");
    }
    std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(w->pl.width));
    write_text(io, line);
    w->heightpos = io->pos;
    w->heightlen = std::snprintf(line, sizeof line, "%llu", static_cast<unsigned long long>(w->pl.height));
    write_text(io, line);
    write_text(io, "\n");
    if (w->pl.magic != '4') {
        std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(w->pl.maxval));
        write_text(io, line);
    }
}

// A file this writer created, cut to its first `rows` rows: the height in
// the header becomes rows, right-aligned in the digits' place (white space
// may precede a header number), and the file ends after those rows.
void keep_rows(writer *w, u64 rows)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%*llu", w->heightlen, static_cast<unsigned long long>(rows));
    w->out.io.pos = w->heightpos;
    bufio_io(&w->out.io, digits, static_cast<size_t>(w->heightlen), 'w');
    w->out.restore_from(w->next + rows * w->rowbytes);
}

// Opens the file for frame `frame` (creating it for 0, else checking that it
// holds exactly `frame` frames of this format) and allocates the buffers. An
// existing file's bytes from the new frame on are remembered, so that it can
// be put back as it was. Frames added to a file of netpbm images go right
// after the samples of its image `frame - 1` (over any white space or comment
// that followed them), each with a header of its own, so that the file keeps
// its layout; those added to a file of one header follow its frames.
int open_writer(writer *w, const char *path, const char *mode, int bufsize, int frame, const qvimfileinfo *parms)
{
    if (frame < 0) return QV_EARG;
    // A mode that empties the file leaves no frame to add to: refused before
    // the file is touched, as a file of another frame count is.
    if (frame > 0 && mode && mode[0] == 'w') return QV_EDATA;
    w->path = qvmalstrdup(path);
    if (!w->path) return QV_ENOMEM;
    int r = w->out.start(path, mode, frame == 0 ? "w+b" : "r+b", bufsize, frame == 0);
    if (r < 0) return r;
    const plan &p = w->pl;
    w->rowbytes = p.magic == '4' ? (p.width + 7) / 8 : p.width * static_cast<u64>(p.comps * p.bytes);
    if (frame == 0) {
        // The header: the magic number, three numbers and the comments.
        u64 head = 96;
        for (int k = 0; parms && k < max_comments; ++k)
            if (parms->text[k]) head += std::strlen(parms->text[k]) + 3;
        r = w->out.keep_head(head);
        if (r < 0) return r;
        write_header(w, parms);
        w->next = w->out.io.pos;
    } else {
        header hd;
        r = parse_header(&w->out.io, &hd);
        const u64 end = r < 0 || hd.frames == 0 ? 0 : frame_offset(hd, hd.frames - 1) + hd.framesize;
        free_header(&hd);
        if (r < 0) return r;
        if (hd.frames != static_cast<u64>(frame)) return QV_EDATA;
        if (!same_format(w->pl, hd)) return QV_EARG;
        w->next = end;
        w->own_headers = hd.own_headers;
        r = w->out.remember(w->next);
        if (r < 0) return r;
    }
    const u64 padded = (w->pl.width + 7) / 8 * 8;
    if (!w->row.allocate(padded * static_cast<u64>(w->pl.comps * w->pl.elem), true)) return QV_ENOMEM;
    if (!w->packed.allocate((w->pl.width + 7) / 8, true)) return QV_ENOMEM;
    return QV_OK;
}

// Writes one row held in w->row.
void write_row(writer *w, int rgb)
{
    const plan &p = w->pl;
    bufio *io = &w->out.io;
    unsigned char *r = w->row.get();
    const u64 n = p.width;
    // An element may hold more than its bits in use: a sample above maxval is
    // stored as maxval, and a P4 pixel other than 0 as 1 (white).
    fileimage::limit_samples(r, n * static_cast<u64>(p.comps), p.elem, p.bits);
    if (p.magic == '4') {
        if (p.elem == 2) {
            const auto *s = reinterpret_cast<const uint16_t *>(r);
            for (u64 i = 0; i < n; ++i) r[i] = static_cast<unsigned char>(s[i]);
        }
        const u64 nb = (n + 7) / 8;
        npfbit8_stuff(r, w->packed.get(), static_cast<size_t>(n), 1, 3);
        unsigned char *pk = w->packed.get();
        for (u64 i = 0; i < nb; ++i) pk[i] = static_cast<unsigned char>(~pk[i]);
        if (n % 8) pk[nb - 1] &= static_cast<unsigned char>(0xFF00 >> (n % 8));  // padding bits clear
        bufio_io(io, pk, nb, 'w');
        return;
    }
    const u64 samples = n * static_cast<u64>(p.comps);
    if (rgb && p.comps == 3) {
        if (p.elem == 1) {
            fileimage::swap_02(r, n, 3);
        } else {
            auto *s = reinterpret_cast<uint16_t *>(r);
            for (u64 i = 0; i < n; ++i) std::swap(s[3 * i], s[3 * i + 2]);
        }
    }
    if (p.elem == 2) {
        const auto *s = reinterpret_cast<const uint16_t *>(r);
        if (p.bytes == 1) {
            for (u64 i = 0; i < samples; ++i) r[i] = static_cast<unsigned char>(s[i]);  // in place, forward
        } else {
            for (u64 i = 0; i < samples; ++i) {
                const uint16_t v = s[i];
                r[2 * i] = static_cast<unsigned char>(v >> 8);
                r[2 * i + 1] = static_cast<unsigned char>(v);
            }
        }
    }
    bufio_io(io, r, samples * static_cast<u64>(p.bytes), 'w');
}

// How a plane ended when the abort callback stopped it.
struct stop {
    bool stopped = false;
    int answer = 0;  // the second answer
    u64 rows = 0;    // rows written of the plane
};

// The rows of one plane (z for 3-D images) at w->next, which moves past a
// finished frame. 0 (also when stopped: see st) or the ioset status.
template <typename Img>
int write_plane(writer *w, qvabort *ab, Img *img, int z, int rgb, stop *st)
{
    const int r = img->ioset(img, 0x200, w->pl.dtype, w->pl.mask);
    if (r < 0) return r;  // the image cannot deliver these samples
    const int rows = static_cast<int>(w->pl.height);
    w->out.io.pos = w->next;
    for (int i = 0; i < rows; ++i) {
        if (fileimage::ask_abort(ab, i, rows) != 0) {
            st->stopped = true;
            st->answer = fileimage::ask_abort(ab, i, rows);
            st->rows = static_cast<u64>(i);
            return QV_OK;
        }
        if (i == 0) {
            w->out.release_head();
            if (w->own_headers) write_header(w, nullptr);
        }
        if constexpr (std::is_same_v<Img, qvimage3>)
            img->ioread(img, 0, w->row.get(), static_cast<u32>(w->pl.width), 0, i, z);
        else
            img->ioread(img, 0, w->row.get(), static_cast<u32>(w->pl.width), 0, i);
        write_row(w, rgb);
    }
    w->next = w->out.io.pos;
    return QV_OK;
}

void free_writer(writer *w)
{
    if (!w) return;
    qvfree(w->path);
    w->~writer();
    qvfree(w);
}

writer *new_writer()
{
    void *m = qvmallocz(sizeof(writer));
    return m ? new (m) writer() : nullptr;
}

// Finishes a writer: closes (a negative result removes a created file and
// puts an appended file back as it was) and frees it.
int end_writer(writer *w, int result)
{
    result = w->out.finish(w->path, result);
    free_writer(w);
    return result;
}

// Ends a write that leaves no image behind: the file is cleaned up as after a
// failure (a file the writer created is removed, one it added to is put back
// byte for byte) and the writer freed. The result is `answer` whatever its
// sign, or the file's error when putting it back failed.
int drop_writer(writer *w, int answer)
{
    const int e = w->out.drop(w->path);
    free_writer(w);
    return e < 0 ? e : answer;
}

// One frame, or every plane of a 3-D image, from frame index `frame` on.
// A stop before the first row of the first frame leaves nothing (a file this
// call created would hold no image): the file goes or is put back as after a
// failure and the second answer is the result. A later stop keeps the frames
// finished and drops the partial one; a file this call created that has no
// finished frame keeps the rows written as a single frame of that height. A
// negative answer while appending puts the file back as it was. The result of
// such a stop is 0.
template <typename Img>
int write_frames(qvabort *ab, Img *img, const char *path, const char *mode, int bufsize, int frame,
                 const qvimfileinfo *parms, int rgb, int allow4)
{
    if (!img || !path) return QV_EARG;
    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    writer *w = new_writer();
    if (!w) return QV_ENOMEM;
    int r = make_plan(img->data, img->facts, width_of(img), height_of(img), allow4, &w->pl);
    if (r < 0) {
        free_writer(w);
        return r;
    }
    r = open_writer(w, path, mode, bufsize, frame, parms);
    if (r < 0) return end_writer(w, r);
    stop st;
    int z = 0;
    if constexpr (std::is_same_v<Img, qvimage3>) {
        for (; z < depth_of(img); ++z) {
            r = write_plane(w, ab, img, z, rgb, &st);
            if (r < 0 || st.stopped) break;
        }
    } else {
        r = write_plane(w, ab, img, 0, rgb, &st);
    }
    if (r == 0 && st.stopped) {
        if (z == 0 && st.rows == 0) return drop_writer(w, st.answer);
        if (w->out.created && z == 0) keep_rows(w, st.rows);
        else if (!w->out.created && st.answer < 0) w->out.restore_from(w->out.savedpos);
        else w->out.restore_from(w->next);
    }
    return end_writer(w, r);
}

}  // namespace
}  // namespace qv::pnm

using namespace qv;

QV_EXPORT int qvimage3_pgmread(qvimage3 *img, void **phandle, const char *path, const char *mode, int bufsize,
                               int64_t frame)
{
    if (!img) return QV_EARG;
    qvimage3_defnull(img);
    if (!phandle || *phandle || !path) return QV_EARG;
    auto *h = static_cast<pnm::handle *>(qvmallocz(sizeof(pnm::handle)));
    if (!h) return QV_ENOMEM;
    const int r = pnm::open_file(img, h, path, mode, bufsize, frame);
    if (r < 0) {
        pnm::free_handle(h);
        qvimage3_defnull(img);
        return r;
    }
    *phandle = h;
    return QV_OK;
}

QV_EXPORT int qvimage3_pgmreaddone(qvimage3 *img, void **phandle)
{
    if (phandle && *phandle) {
        pnm::free_handle(static_cast<pnm::handle *>(*phandle));
        *phandle = nullptr;
    }
    if (img) qvimage3_defnull(img);
    return QV_OK;
}

QV_EXPORT int qvimage_pgmreadinfo(void *phandle, qvimfileinfo *info, int)
{
    if (!phandle || !info) return QV_EARG;
    const auto *h = static_cast<const pnm::handle *>(phandle);
    const char m = h->hd.magic[1];
    fileinfo::begin(info, &h->hc, h->depth, m == '4' ? "pbm" : m == '5' ? "pgm" : "ppm");
    info->fmt.pnm.frames = h->hd.frames > 0x7FFFFFFFFFFFFFFFull ? INT64_MAX : static_cast<int64_t>(h->hd.frames);
    info->fmt.pnm.magic = m;
    return fileinfo::set_texts(info, h->hd.comments, pnm::max_comments, qvimage_pgminfodone);
}

QV_EXPORT int qvimage_pgminfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int frame)
{
    if (!info || !path) return QV_EARG;
    qvimage3 img;
    void *h = nullptr;
    const int r = qvimage3_pgmread(&img, &h, path, mode, bufsize, frame);
    if (r < 0) return r;
    const int e = qvimage_pgmreadinfo(h, info, 0);
    qvimage3_pgmreaddone(&img, &h);
    return e;
}

QV_EXPORT int qvimage_pgmwrite(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize, int frame,
                               const qvimfileinfo *parms, int rgb, int allow4)
{
    return pnm::write_frames(ab, img, path, mode, bufsize, frame, parms, rgb, allow4);
}

QV_EXPORT int qvimage_pgmwriteseq(qvabort *ab, qvimage3 *img, const char *path, const char *mode, int bufsize,
                                  int frame, const qvimfileinfo *parms, int rgb, int allow4)
{
    return pnm::write_frames(ab, img, path, mode, bufsize, frame, parms, rgb, allow4);
}

QV_EXPORT int qvimage_pgmwriteinit(qvabort *, void **phandle, const char *path, const char *mode, int bufsize,
                                   qvimage *img, int frame, const qvimfileinfo *parms, int, int allow4)
{
    if (!phandle || *phandle || !img || !path) return QV_EARG;
    pnm::writer *w = pnm::new_writer();
    if (!w) return QV_ENOMEM;
    int r = pnm::make_plan(img->data, img->facts, width_of(img), height_of(img), allow4, &w->pl);
    if (r < 0) {
        pnm::free_writer(w);
        return r;
    }
    r = pnm::open_writer(w, path, mode, bufsize, frame, parms);
    if (r < 0) return pnm::end_writer(w, r);
    *phandle = w;
    return QV_OK;
}

QV_EXPORT int qvimage_pgmwriteadd(qvabort *ab, void **phandle, const char *, const char *, int, qvimage *img, int,
                                  int rgb, int allow4)
{
    if (!phandle || !*phandle || !img) return QV_EARG;
    auto *w = static_cast<pnm::writer *>(*phandle);
    pnm::plan p;
    int r = pnm::make_plan(img->data, img->facts, width_of(img), height_of(img), allow4, &p);
    if (r < 0) return r;
    // A frame of another size or format would corrupt the file.
    if (p.magic != w->pl.magic || p.width != w->pl.width || p.height != w->pl.height || p.maxval != w->pl.maxval ||
        p.elem != w->pl.elem)
        return QV_EARG;
    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    pnm::stop st;
    r = pnm::write_plane(w, ab, img, 0, rgb, &st);
    if (r == 0 && st.stopped) {
        // A stopped frame is dropped and the sequence goes on, unless the
        // file init created would be left without a frame: then the sequence
        // ends as after a failure (the file removed, the handle freed) and
        // the second answer is the result. A stop before the first row
        // writes nothing and answers the second answer too.
        if (w->out.created && w->added == 0) {
            *phandle = nullptr;
            return pnm::drop_writer(w, st.answer);
        }
        w->out.restore_from(w->next);
    }
    const int e = bufio_err(&w->out.io);
    if (r < 0 || e < 0) {
        *phandle = nullptr;
        return pnm::end_writer(w, r < 0 ? r : e);
    }
    if (st.stopped) return st.rows == 0 ? st.answer : QV_OK;
    ++w->added;
    return QV_OK;
}

QV_EXPORT int qvimage_pgmwritedone(qvabort *, void **phandle, const char *, const char *, int)
{
    if (!phandle || !*phandle) return QV_EARG;
    auto *w = static_cast<pnm::writer *>(*phandle);
    *phandle = nullptr;
    // No frame was added: a file init created holds no image and goes, one it
    // opened is put back byte for byte as it was (the header init wrote over
    // or after its bytes taken away again).
    if (w->added == 0) return pnm::drop_writer(w, QV_OK);
    return pnm::end_writer(w, QV_OK);
}
