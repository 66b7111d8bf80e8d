// TIFF writer: the window of an image as one page (directory, long values, then
// the strips), appended to a file only at index = number of pages; one page per
// plane of a three-dimensional image; sequences of pages.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <utility>

#include "formats/tiff.hpp"
#include "primitives/memory.hpp"
#include "qv_bits.h"
#include "qv_converter.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace qv::tiff {
namespace {

// The caller's image, or one plane of a three-dimensional image.
struct source {
    qvimage *img2 = nullptr;
    qvimage3 *img3 = nullptr;
    int z = 0;

    const qvimdata &data() const { return img2 ? img2->data : img3->data; }
    const qvimfacts &facts() const { return img2 ? img2->facts : img3->facts; }
    i64 width() const { return img2 ? i64{img2->window.se.x} - img2->window.nw.x : i64{img3->window.se.x} - img3->window.nw.x; }
    i64 height() const { return img2 ? i64{img2->window.se.y} - img2->window.nw.y : i64{img3->window.se.y} - img3->window.nw.y; }
    int ioset(u32 dtype, u32 mask) const { return img2 ? img2->ioset(img2, 0, dtype, mask) : img3->ioset(img3, 0, dtype, mask); }
    u32 read(void *buf, u32 n, int y) const { return img2 ? img2->ioread(img2, 0, buf, n, 0, y) : img3->ioread(img3, 0, buf, n, 0, y, z); }
};

struct options {
    qvimage *palette;
    const qvimfileinfo *params;
    int rgb, prgb, ycrcb;
};

// Horizontal differencing, right to left so that each difference uses the
// value before differencing.
template <typename T>
void difference(T *p, u64 w, int spp)
{
    for (u64 i = w; i-- > 1;) {
        for (int c = 0; c < spp; ++c) p[i * spp + c] = static_cast<T>(p[i * spp + c] - p[(i - 1) * spp + c]);
    }
}

int ask(qvabort *ab, int a, int b)
{
    return (ab && ab->f) ? ab->f(ab, a, b) : 0;
}

// The local time as "YYYY:MM:DD HH:MM:SS".
bool set_datetime(state *s)
{
    auto *text = static_cast<char *>(qvmallocz(33));
    if (!text) return false;
    const std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::snprintf(text, 33, "%.4u:%.2u:%.2u %.2u:%.2u:%.2u", static_cast<unsigned>(tmv.tm_year + 1900) % 10000u,
                  static_cast<unsigned>(tmv.tm_mon + 1) % 100u, static_cast<unsigned>(tmv.tm_mday) % 100u,
                  static_cast<unsigned>(tmv.tm_hour) % 100u, static_cast<unsigned>(tmv.tm_min) % 100u,
                  static_cast<unsigned>(tmv.tm_sec) % 100u);
    s->p.datetime = text;
    s->tags[R_DATETIME].flags |= F_OWNED;
    return true;
}

// The ColorMap: 2^bits entries of red, then green, then blue, 16-bit values.
// The palette's values are read at their own bits in use b and scaled to 16
// bits with full intensity kept full (v x 65535 / (2^b - 1), rounded: for
// 8-bit values v x 257, whose top byte is v again). A value above 2^b - 1
// (an element may hold more than its bits in use) is full intensity.
int build_colormap(state *s, qvimage *pal, int bits, int prgb)
{
    if (bits > 16) return QV_EARG;  // ColorMap values are SHORT: at most 65536 entries
    const u32 n = u32{1} << bits;
    auto *map = static_cast<u16 *>(qvmallocz(size_t{n} * 3 * 2));
    if (!map) return QV_ENOMEM;
    s->p.colormap = map;
    s->tags[R_COLORMAP].flags |= F_OWNED | F_WRITE;
    s->tags[R_COLORMAP].count = 3 * n;
    s->tags[R_COLORMAP].type = T_SHORT;
    qvimage view;
    qvimage *src = pal;
    constexpr u32 own_bits = QVIM_DT_LOW | QVIM_UINT32;
    if (pal->ioset(pal, 0, own_bits, 7) < 0) {
        if (qvimage_converter(&view, pal, &pal->data, 0, 0, 0, 0) < 0) return QV_EARG;
        src = &view;
        const int r = src->ioset(src, 0, own_bits, 7);
        if (r < 0) return r;
    }
    u32 pb = qv::used_bits(pal);
    if (pb == 0 || pb > 32) pb = 8 * static_cast<u32>(pal->facts.elemsize);
    const u64 top = (u64{1} << pb) - 1;
    for (u32 i = 0; i < n; ++i) {
        u32 px[3] = {0, 0, 0};
        if (src->ioread(src, 0, px, 1, static_cast<int>(i), 0) != 1) continue;
        if (prgb) fileimage::swap_red_blue(reinterpret_cast<unsigned char *>(px), 1, 4, 3);
        u16 v[3];
        for (int c = 0; c < 3; ++c) {
            const u64 x = px[c] < top ? px[c] : top;
            v[c] = static_cast<u16>((x * 65535 * 2 + top) / (2 * top));
        }
        map[i] = v[0];
        map[n + i] = v[1];
        map[2 * u64{n} + i] = v[2];
    }
    return QV_OK;
}

int tiffwritesetup(state *s, const source &src, const options &o)
{
    const i64 w = src.width(), h = src.height();
    if (w <= 0 || h <= 0 || w > 0xFFFFFFFF || h > 0xFFFFFFFF) return QV_EARG;
    parms &p = s->p;
    p.imagewidth = static_cast<u32>(w);
    p.imagelength = static_cast<u32>(h);
    if (w > 65535 || h > 65535) s->tags[R_WIDTH].type = s->tags[R_LENGTH].type = T_LONG;
    const qvimdata &d = src.data();
    if (d.pixies < 1 || d.pixies > 4) return QV_EARG;
    bool wantpredictor = false;
    if (o.params) {
        const qvimfileinfo_tiff &t = o.params->fmt.tiff;
        if (t.compression == 517) {
            p.compression = 5;
            wantpredictor = true;
        } else {
            p.compression = static_cast<u16>(t.compression == 5 ? 5 : t.compression);
            if (t.compression != 5 && static_cast<u32>(t.compression) > 0xFFFF) return QV_EARG;
        }
        p.stripsize = static_cast<u32>(t.stripsize);
        // 0 stands for a page without the tag, whose unit is the default inch.
        if (t.resunit > 0 && t.resunit <= 3) p.resolutionunit = static_cast<u16>(t.resunit);
        p.xresolution[0] = t.xresnum;
        p.xresolution[1] = t.xresden;
        p.yresolution[0] = t.yresnum;
        p.yresolution[1] = t.yresden;
        p.datetime = o.params->text[0];
        p.software = o.params->text[1];
        p.imagedescription = o.params->text[2];
        p.copyright = o.params->text[3];
    }
    if (p.compression == 0) p.compression = 1;
    if (p.compression != 1 && p.compression != 5 && p.compression != 32773 && p.compression != 32885) return QV_EARG;

    const int pixtype = d.pixtype;
    const int spp = (d.pixies == 4 && (d.colorhint == 3 || d.colorhint == 4 || d.colorhint == 36 || d.colorhint == 67))
                        ? 3 : d.pixies;
    p.samplesperpixel = static_cast<u16>(spp);
    int elemsize, bits;
    u16 format = 1;
    switch (pixtype) {
    case QVIM_UINT8: elemsize = 1; break;
    case QVIM_UINT16: elemsize = 2; break;
    case QVIM_UINT32: elemsize = 4; break;
    case QVIM_FLOAT: elemsize = 4; format = 3; break;
    case QVIM_DOUBLE: elemsize = 8; format = 3; break;
    default: return QV_EARG;
    }
    if (format == 3) {
        bits = 8 * elemsize;
        if (p.compression != 1) return QV_EARG;
        s->tags[R_SAMPLEFORMAT].flags |= F_WRITE;
    } else {
        bits = static_cast<int>(qv::used_bits(d));
        if (bits <= 0 || bits > 8 * elemsize) bits = 8 * elemsize;
    }
    for (int c = 0; c < 4; ++c) {
        p.bitspersample[c] = static_cast<u16>(bits);
        p.sampleformat[c] = format;
    }
    s->pixtype = pixtype;
    s->elemsize = elemsize;
    s->pixies = spp;
    const bool palette = o.palette && d.pixies == 1 && format == 1;
    if (d.pixies == 1) p.photometric = palette ? 3 : 1;
    else if (d.pixies == 3 && (d.colorhint == 19 || d.colorhint == 20)) p.photometric = 6;
    else if (d.pixies == 4 && d.colorhint == 68) p.photometric = 5;
    else if (spp == 3 && (d.colorhint == 3 || d.colorhint == 4 || d.colorhint == 36 || d.colorhint == 67)) p.photometric = 2;
    else p.photometric = 1;
    if (p.photometric == 6) {
        // Chroma at full resolution, stated: a YCbCr page without the tag is
        // subsampled 2, 2 to every reader.
        p.ycbcrsubsampling[0] = p.ycbcrsubsampling[1] = 1;
        s->tags[R_YCBCRSUBSAMPLING].flags |= F_WRITE;
    }
    s->tags[R_BITS].count = static_cast<u32>(spp);
    s->tags[R_SAMPLEFORMAT].count = static_cast<u32>(spp);

    // Row sizes.
    const double wd = static_cast<double>(w);
    if (wd * spp * elemsize >= 18446744073709551616.0 || wd * spp * bits >= 18446744073709551616.0) return QV_EARG;
    s->filerow = static_cast<u64>(w) * spp * elemsize;
    s->imagerow = s->filerow;
    s->packedrow = format == 3 ? s->filerow : (static_cast<u64>(w) * spp * bits + 7) / 8;
    if (s->filerow == 0 || s->packedrow == 0 || s->packedrow > 0xFFFFFFFFu) return QV_EARG;

    // Horizontal differencing only where it is applied: whole 8-, 16- or 32-bit samples.
    if (p.compression == 5) {
        p.predictor = (wantpredictor && format == 1 && bits == 8 * elemsize) ? 2 : 1;
        s->tags[R_PREDICTOR].flags |= F_WRITE;
    }

    // Strips.
    u64 strip = p.stripsize ? p.stripsize : 65536;
    if (strip < s->packedrow) strip = s->packedrow;
    u64 rps = strip / s->packedrow;
    if (rps > static_cast<u64>(h)) rps = static_cast<u64>(h);
    p.rowsperstrip = static_cast<u32>(rps);
    s->nstrips = static_cast<u32>((static_cast<u64>(h) + rps - 1) / rps);
    s->tags[R_STRIPOFFSETS].count = s->tags[R_STRIPBYTECOUNTS].count = s->nstrips;
    p.stripoffsets = static_cast<u32 *>(qvmallocz(size_t{s->nstrips} * 4));
    if (p.stripoffsets) s->tags[R_STRIPOFFSETS].flags |= F_OWNED;
    p.stripbytecounts = static_cast<u32 *>(qvmallocz(size_t{s->nstrips} * 4));
    if (p.stripbytecounts) s->tags[R_STRIPBYTECOUNTS].flags |= F_OWNED;
    if (!p.stripoffsets || !p.stripbytecounts) return QV_ENOMEM;
    const u64 rowbuf = s->filerow > s->packedrow ? s->filerow : s->packedrow;
    if (rowbuf > SIZE_MAX / 2) return QV_ENOMEM;
    // The image row buffer holds whole pixels of the image as its I/O delivers them.
    const u64 imgbuf = static_cast<u64>(w) * static_cast<u64>(d.pixies) * elemsize;
    s->row[0] = static_cast<unsigned char *>(qvmalloc(static_cast<size_t>(imgbuf > rowbuf ? imgbuf : rowbuf)));
    s->row[1] = static_cast<unsigned char *>(qvmalloc(static_cast<size_t>(rowbuf)));
    s->rowsize = rowbuf;
    if (!s->row[0] || !s->row[1]) return QV_ENOMEM;

    // Optional tags.
    if (p.software) s->tags[R_SOFTWARE].flags |= F_WRITE;
    if (p.copyright) s->tags[R_COPYRIGHT].flags |= F_WRITE;
    if (p.imagedescription) s->tags[R_DESCRIPTION].flags |= F_WRITE;
    if (p.xresolution[0]) s->tags[R_XRES].flags |= F_WRITE;
    if (p.yresolution[0]) s->tags[R_YRES].flags |= F_WRITE;
    if (p.xresolution[0] || p.yresolution[0]) s->tags[R_RESUNIT].flags |= F_WRITE;
    if (!p.datetime && !set_datetime(s)) return QV_ENOMEM;

    if (palette) {
        const int r = build_colormap(s, o.palette, bits, o.prgb);
        if (r < 0) return r;
    }
    if (p.compression != 1) {
        int r = ptifsetup(s);
        if (r < 0) return r == QV_ENOTOFFERED ? QV_EARG : r;
        r = codec_restart(s);
        if (r < 0) return r;
    }
    return QV_OK;
}

// Narrows n elements of `from` bytes to `to` bytes in place (to < from), in the
// machine's byte order; the values already fit.
void narrow_samples(unsigned char *p, u64 n, int from, int to)
{
    for (u64 i = 0; i < n; ++i) {
        u32 v = 0;
        if (from == 2) {
            u16 e;
            std::memcpy(&e, p + i * 2, 2);
            v = e;
        } else {
            std::memcpy(&v, p + i * 4, 4);
        }
        if (to == 1) {
            p[i] = static_cast<unsigned char>(v);
        } else {
            const u16 e = static_cast<u16>(v);
            std::memcpy(p + i * 2, &e, 2);
        }
    }
}

// Writes the codec output gathered in the byte buffer at the write position.
void flush_output(state *s)
{
    const u64 n = static_cast<u64>(s->out.cur - s->out.start);
    if (n) {
        s->hc.io.pos = s->strippos;
        bufio_io(&s->hc.io, s->out.start, n, 'w');
        s->strippos += n;
    }
    s->out.cur = s->out.start;
}

// Runs the encoder over one row; more: further rows of the strip follow.
int encode_row(state *s, unsigned char *data, u64 n, bool more)
{
    s->in.start = s->in.cur = data;
    s->in.end = data + n;
    s->in.size = static_cast<i64>(n);
    s->in.more = more ? 1 : 0;
    for (;;) {
        const int r = s->encode(s->codec, &s->in, &s->out);
        if (r < 0) return r;
        if (r == 1 || s->out.cur == s->out.end) flush_output(s);
        if (r == 1) return QV_OK;
        if (more && s->in.cur == s->in.end) return QV_OK;
    }
}

void reset_output(state *s)
{
    std::memset(&s->out, 0, sizeof s->out);
    s->out.start = s->out.cur = s->cbuf;
    s->out.end = s->cbuf + sizeof s->cbuf;
    s->out.size = sizeof s->cbuf;
}

// Where a page (or a whole write) began: the file's length, and the link
// field that received the new directory's offset (it held 0 before).
struct mark {
    u64 length;
    u64 link;
};

// How the rows of a page ended.
struct page_end {
    mark start{};         // the file before the page
    bool stopped = false;  // the abort callback stopped the rows
    int answer = 0;        // its second answer
    u64 rows = 0;          // rows written
};

// Puts the file back to a mark: the bytes after it are cut off, the link
// field holds 0 again and the next page goes there.
void rewind_to(state *s, const mark &m)
{
    fileimage::cut_file(&s->hc.io, m.length);
    s->hc.io.pos = m.link;
    unsigned char zero[4] = {};
    bufio_io(&s->hc.io, zero, 4, 'w');
    s->link = m.link;
}

// Rewrites the directory entries of the given tags from the parameter record.
void rewrite_entries(state *s, std::initializer_list<u16> numbers)
{
    bufio *io = &s->hc.io;
    const u64 saved = io->pos;
    io->pos = s->ifdpos + 2;
    for (tag *t = s->tags; t->number; ++t) {
        if (!(t->flags & F_WRITE)) continue;
        bool want = false;
        for (const u16 n : numbers) want |= t->number == n;
        if (want) writeifdentry(s, t);
        else io->pos += 12;
    }
    io->pos = saved;
}

// A page cut to the rows written (at least one): ImageLength, RowsPerStrip
// and the strip arrays describe exactly those rows.
void cut_page(state *s, u64 rows)
{
    parms &p = s->p;
    if (p.rowsperstrip > rows) p.rowsperstrip = static_cast<u32>(rows);
    const u32 strips = static_cast<u32>((rows + p.rowsperstrip - 1) / p.rowsperstrip);
    p.imagelength = static_cast<u32>(rows);
    s->tags[R_STRIPOFFSETS].count = s->tags[R_STRIPBYTECOUNTS].count = strips;
    rewrite_entries(s, {257, 273, 278, 279});
}

// The rows of the page, after its directory. A stop ends the rows: end
// tells how many were written (a compressed strip cut short is ended
// properly) and the strip arrays hold the strips written.
int tiffwritedata(state *s, qvabort *ab, const source &src, const options &o, page_end *end)
{
    parms &p = s->p;
    const u64 w = p.imagewidth, h = p.imagelength, rps = p.rowsperstrip;
    const int spp = p.samplesperpixel, es = s->elemsize, bits = p.bitspersample[0];
    const bool real = p.sampleformat[0] == 3;
    // Samples of whole elements go out in the file's byte order, as they are;
    // narrower samples are packed into a bit stream, which has no byte order.
    const bool whole = real || bits == 8 * es;
    const bool mm = swapped(s) && whole && es > 1;
    const u64 pixbytes = static_cast<u64>(spp) * es;  // a pixel as the image delivers it
    // The predictive arithmetic coder takes samples of one byte (up to 8 bits)
    // or two, as the reader delivers them: wider elements are narrowed to that.
    const int arith_bytes = bits > 8 ? 2 : 1;
    bufio *io = &s->hc.io;
    const u64 start = io->max;
    p.stripoffsets[0] = static_cast<u32>(start);
    s->strippos = start;
    reset_output(s);
    int r = src.ioset(static_cast<u32>(s->pixtype) + 0x200, (1u << spp) - 1);
    if (r < 0) return r;
    unsigned char *img = s->row[0], *packed = s->row[1];
    u64 y = 0;
    for (; y < h; ++y) {
        if (ask(ab, static_cast<int>(y), static_cast<int>(h))) {
            end->stopped = true;
            end->answer = ask(ab, static_cast<int>(y), static_cast<int>(h));
            break;
        }
        // Uncompressed whole samples are read straight into the file's window
        // when the row lies inside it, and changed there.
        const u64 n = p.compression == 32885 ? static_cast<u64>(w) * spp * arith_bytes : s->packedrow;
        unsigned char *row = img;
        if (p.compression == 1) {
            io->pos = start + y * n;
            if (whole) {
                auto *at = static_cast<unsigned char *>(bufio_ptr(io, static_cast<size_t>(n), 'w'));
                if (at) row = at;
            }
        }
        const u32 got = src.read(row, static_cast<u32>(w), static_cast<int>(y));
        if (got < w) std::memset(row + got * pixbytes, 0, static_cast<size_t>((w - got) * pixbytes));
        // Narrower samples than their elements: an element above BitsPerSample's
        // largest value is stored as that value, not as its low bits.
        if (!whole) fileimage::limit_samples(row, w * static_cast<u64>(spp), es, bits);
        if (spp > 2) {
            if (o.rgb) fileimage::swap_red_blue(row, w, es, spp);
            if (o.ycrcb) fileimage::swap_chroma(row, w, es, spp);
        }
        if (p.compression == 5 && p.predictor == 2) {
            if (es == 1) difference(row, w, spp);
            else if (es == 2) difference(reinterpret_cast<u16 *>(row), w, spp);
            else difference(reinterpret_cast<u32 *>(row), w, spp);
        }
        if (p.compression == 32885 && arith_bytes != es) narrow_samples(row, w * static_cast<u64>(spp), es, arith_bytes);
        unsigned char *out = row;
        if (!whole && p.compression != 32885) {
            pack_samples(s, row, packed, w * static_cast<u64>(spp));
            out = packed;
        }
        if (mm) byteswap_elements(out, w * static_cast<u64>(spp), es);
        if (p.compression == 1) {
            if (out != row || row == img) bufio_io(io, out, n, 'w');
            continue;
        }
        const u64 strip = y / rps;
        const bool first = y % rps == 0;
        const bool last = (y + 1) % rps == 0 || y + 1 == h;
        if (first) {
            if (p.compression != 32773) {
                r = codec_restart(s);
                if (r < 0) return r;
                reset_output(s);
            }
            p.stripoffsets[strip] = static_cast<u32>(s->strippos);
        }
        r = encode_row(s, out, n, p.compression != 32773 && !last);
        if (r < 0) return r;
        p.stripbytecounts[strip] = static_cast<u32>(s->strippos - p.stripoffsets[strip]);
    }
    end->rows = y;
    if (p.compression == 1) {
        const u64 strips = (y + rps - 1) / rps;
        for (u64 k = 0; k < strips; ++k) {
            const u64 first = k * rps;
            const u64 rows = y - first < rps ? y - first : rps;
            p.stripoffsets[k] = static_cast<u32>(start + first * s->packedrow);
            p.stripbytecounts[k] = static_cast<u32>(rows * s->packedrow);
        }
    } else if (end->stopped && y % rps != 0 && p.compression != 32773) {
        // End the stream of the strip cut short.
        const u64 strip = y / rps;
        r = encode_row(s, s->row[1], 0, false);
        if (r < 0) return r;
        p.stripbytecounts[strip] = static_cast<u32>(s->strippos - p.stripoffsets[strip]);
    }
    return QV_OK;
}

// One page: set-up, directory, rows, strip arrays. A stopped page is left
// for the caller to cut (cut_page) or drop (rewind_to end->start).
int write_page(state *s, qvabort *ab, const source &src, const options &o, page_end *end)
{
    int r = tiffwritesetup(s, src, o);
    if (r < 0) return r;
    end->start = mark{s->hc.io.max, s->link};
    // A directory begins on a word boundary.
    if (s->hc.io.max & 1) {
        s->hc.io.pos = s->hc.io.max;
        bufio_putc(&s->hc.io, 0);
    }
    r = tiffwriteifdinit(s, &s->link);
    if (r < 0) return r;
    r = tiffwritedata(s, ab, src, o, end);
    if (r < 0) return r;
    if (!end->stopped) {
        r = tiffwriteifd(s);
        if (r < 0) return r;
    }
    return bufio_err(&s->hc.io);
}

// A stopped page: kept cut to the rows written, or dropped. A page without
// rows is always dropped (a page needs at least one row).
void end_stopped_page(state *s, const page_end &end, bool keep)
{
    if (keep && end.rows > 0) cut_page(s, end.rows);
    else rewind_to(s, end.start);
}

// What was at the path before the write, and the first bytes of a file that
// page 0 lays out in place ("r+"): its header goes over them, and every
// other byte of the write lands past the file's old end, so putting them
// back and cutting the file to its old length undoes the whole write.
struct target {
    fileimage::prior_file prior;
    fileimage::kept_head head;
};

// Opens path for writing page `page`: creates it with a header for page 0,
// else checks the header of the existing file. The link field of the page
// must hold 0: the file has exactly `page` pages. t->prior receives what was
// at the path; a file opened with an "a" mode is never taken as created.
int open_for_page(state **h, const char *path, const char *mode, int bufsize, int page, target *t)
{
    if (page < 0) return QV_EARG;
    // A mode that empties the file leaves no page to add to: refused before
    // the file is touched, as a file of another page count is.
    if (page > 0 && mode && mode[0] == 'w') return QV_EDATA;
    const char *m = mode ? mode : page == 0 ? "w+b" : "r+b";
    fileimage::prior_file *prior = &t->prior;
    prior->look(path, m);
    int r = tiffinit(h, prior->target(path), m, bufsize);
    if (r < 0) return r;
    state *s = *h;
    s->created = page == 0 && !prior->cut_back();
    if (page == 0) {
        r = t->head.keep(&s->hc.io, *prior, 8);
        if (r < 0) return r;
        s->byteorder = 0x4949;
        s->magic = 42;
        s->hc.io.pos = 0;
        unsigned char head[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
        bufio_io(&s->hc.io, head, 8, 'w');
        r = bufio_err(&s->hc.io);
    } else {
        r = tiffhead(s);
    }
    if (r < 0) return r;
    s->link = tiffimageseek(s, page);
    if (s->link == 0) return QV_EDATA;
    s->hc.io.pos = s->link;
    if (readuint(s, T_LONG) != 0 || bufio_err(&s->hc.io)) return QV_EDATA;
    return QV_OK;
}

// Closes the state and combines the results. On a negative result (or with
// `dropped`: a negative stop) a file that existed is put back to `origin`
// (what it was before the write) when one is given, and a file appended to
// with an "a" mode is cut back to its old length; on a negative result a file
// created here is removed (see prior_file), and one laid out in place over a
// file that was there is put back as it was.
int close_file(state **h, const char *path, int result, const target &t, const mark *origin = nullptr,
               bool dropped = false)
{
    const fileimage::prior_file &prior = t.prior;
    state *s = *h;
    if (!s) return result;
    const bool created = s->created;
    if (result >= 0) {
        // Written back while the file is open, so that a failure can still be undone.
        bufio_flush(&s->hc.io);
        const int e = bufio_err(&s->hc.io);
        if (e < 0) result = e;
    }
    if (result < 0 || dropped) {
        if (!created && origin) rewind_to(s, *origin);
        prior.undo(&s->hc.io);
        if (result < 0) t.head.put_back(&s->hc.io);
        bufio_flush(&s->hc.io);
    }
    const int e = tiffclose(h);
    if (e < 0 && result >= 0) result = e;
    prior.remove_failed(path, result, created);
    return result;
}

// Ends a write that leaves no page behind: a file created here is removed
// and one that existed is put back to `origin`, as after a failure. The
// result is `answer` whatever its sign, or the file's error when putting it
// back failed.
int drop_write(state **h, const char *path, const target &t, const mark *origin, int answer)
{
    if ((*h)->created) {
        // Any negative result removes the file, or puts one laid out in place back.
        close_file(h, path, QV_EIO, t, origin);
        return answer;
    }
    const int r = close_file(h, path, QV_OK, t, origin, true);
    return r < 0 ? r : answer;
}

// A sequence of pages: the file state and what the file was at the start.
struct sequence {
    state *s;
    char *path;   // the file the sequence opened
    mark origin;  // its length and link field before the first page
    target file;  // what was at the path before
    u64 pages;    // pages added
};

void free_sequence(sequence *q)
{
    qvfree(q->path);
    q->~sequence();
    qvfree(q);
}

}  // namespace
}  // namespace qv::tiff

using namespace qv::tiff;
using qv::u32;
using qv::u64;
using qv::i64;

QV_EXPORT int qvimage_tiffwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, const char *mode,
                                int bufsize, int page, const qvimfileinfo *params, int rgb, int prgb, int ycrcb)
{
    if (!image || !path) return QV_EARG;
    if (ask(abort, 0, 0)) return ask(abort, 0, 0);
    state *s = nullptr;
    target file;
    int r = open_for_page(&s, path, mode, bufsize, page, &file);
    if (r < 0) return close_file(&s, path, r, file);
    const mark origin{s->hc.io.max, s->link};
    source src;
    src.img2 = image;
    page_end end;
    r = write_page(s, abort, src, options{palette, params, rgb, prgb, ycrcb}, &end);
    // A page stopped before its first row leaves nothing and the second
    // answer is the result. A page stopped later keeps the rows written;
    // appended to a file that existed, a negative answer leaves that file as
    // it was.
    if (r >= 0 && end.stopped && end.rows == 0) return drop_write(&s, path, file, &origin, end.answer);
    if (r >= 0 && end.stopped) end_stopped_page(s, end, s->created || end.answer >= 0);
    return close_file(&s, path, r, file, &origin, end.stopped && end.answer < 0);
}

QV_EXPORT int qvimage3_tiffwrite(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path,
                                 const char *mode, int bufsize, int page, const qvimfileinfo *params, int rgb,
                                 int prgb, int ycrcb)
{
    if (!image || !path) return QV_EARG;
    if (ask(abort, 0, 0)) return ask(abort, 0, 0);
    const int depth = image->window.se.z - image->window.nw.z;
    if (depth <= 0) return QV_EARG;
    state *s = nullptr;
    target file;
    int r = open_for_page(&s, path, mode, bufsize, page, &file);
    if (r < 0) return close_file(&s, path, r, file);
    const mark origin{s->hc.io.max, s->link};
    for (int z = 0; z < depth; ++z) {
        // A nonzero answer ends the write with the pages finished; a negative
        // one removes a file this call created or puts back one that existed,
        // as does any answer before the first page.
        const int a = ask(abort, z + 1, -depth);
        if (a && z == 0) return drop_write(&s, path, file, &origin, a);
        if (a) return close_file(&s, path, a, file, &origin);
        tiffreinit(s);
        source src;
        src.img3 = image;
        src.z = z;
        page_end end;
        r = write_page(s, abort, src, options{palette, params, rgb, prgb, ycrcb}, &end);
        if (r < 0) return close_file(&s, path, r, file, &origin);
        if (end.stopped) {
            // A stop before the first row of the first page leaves nothing.
            if (z == 0 && end.rows == 0) return drop_write(&s, path, file, &origin, end.answer);
            // The pages finished so far stay; the page stopped is dropped, unless it
            // is the first page of a file this call created, which keeps its rows.
            if (z == 0 && s->created) end_stopped_page(s, end, true);
            else if (!s->created && end.answer < 0) rewind_to(s, origin);
            else rewind_to(s, end.start);
            return close_file(&s, path, QV_OK, file, &origin, end.answer < 0);
        }
    }
    return close_file(&s, path, QV_OK, file, &origin);
}

QV_EXPORT int qvimage_tiffwriteinit(qvabort *, void **handle, const char *path, const char *mode, int bufsize,
                                    void *, int page)
{
    if (!handle || *handle || !path) return QV_EARG;
    state *s = nullptr;
    target file;
    int r = open_for_page(&s, path, mode, bufsize, page, &file);
    if (r < 0) return close_file(&s, path, r, file);
    void *m = qvmallocz(sizeof(sequence));
    auto *q = m ? new (m) sequence() : nullptr;
    if (q) q->path = qvmalstrdup(path);
    if (!q || !q->path) {
        if (q) free_sequence(q);
        return close_file(&s, path, QV_ENOMEM, file);
    }
    q->s = s;
    q->file = std::move(file);
    q->origin = mark{s->hc.io.max, s->link};
    *handle = q;
    return QV_OK;
}

QV_EXPORT int qvimage_tiffwriteadd(qvabort *abort, void **handle, const char *path, const char *, int,
                                   qvimage *image, qvimage *palette, const qvimfileinfo *params, int rgb, int prgb,
                                   int ycrcb)
{
    if (!handle || !*handle || !image) return QV_EARG;
    auto *q = static_cast<sequence *>(*handle);
    if (ask(abort, 0, 0)) return ask(abort, 0, 0);
    state *s = q->s;
    tiffreinit(s);
    source src;
    src.img2 = image;
    page_end end;
    int r = write_page(s, abort, src, options{palette, params, rgb, prgb, ycrcb}, &end);
    if (r >= 0 && end.stopped) {
        // A stopped page is dropped and the sequence goes on, unless the file
        // the sequence created would be left without a page: then the
        // sequence ends as after a failure and the second answer is the result.
        // A stop before the first row writes nothing and answers the second
        // answer too.
        if (s->created && q->pages == 0) {
            r = drop_write(&q->s, path ? q->path : nullptr, q->file, &q->origin, end.answer);
            free_sequence(q);
            *handle = nullptr;
            return r;
        }
        rewind_to(s, end.start);
        r = bufio_err(&s->hc.io);
    }
    if (r < 0) {
        // The sequence ends: a file it created is removed, one that existed is
        // put back as it was before the sequence began.
        close_file(&q->s, path ? q->path : nullptr, r, q->file, &q->origin);
        free_sequence(q);
        *handle = nullptr;
        return r;
    }
    if (end.stopped) return end.rows == 0 ? end.answer : QV_OK;
    ++q->pages;
    return QV_OK;
}

QV_EXPORT int qvimage_tiffwritedone(qvabort *, void **handle, const char *path, const char *, int)
{
    if (!handle || !*handle) return QV_EARG;
    auto *q = static_cast<sequence *>(*handle);
    *handle = nullptr;
    const char *own = path ? q->path : nullptr;
    // No page was added: a file the sequence created holds no page and goes,
    // one it opened is put back byte for byte as it was.
    const int r = q->pages == 0 ? drop_write(&q->s, own, q->file, &q->origin, QV_OK)
                                : close_file(&q->s, own, QV_OK, q->file, &q->origin);
    free_sequence(q);
    return r;
}
