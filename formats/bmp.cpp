// BMP files: the reader of uncompressed bitmaps (and of the first image of an
// icon file) as a file image, its information record, and the writer.
#include <cstring>

#include "formats/bmp.hpp"
#include "formats/dib.hpp"
#include "formats/file_patch.hpp"
#include "qv_bits.h"
#include "qv_colour_kernels.h"
#include "qv_bmp.h"
#include "qv_memory.h"
#include "primitives/memory.hpp"

namespace qv::bmp {
namespace {

using fileimage::le16;
using fileimage::le32;
using fileimage::put_le16;
using fileimage::put_le32;

struct handle {
    fileimage::handle_common hc;
    unsigned char palette[256 * 3];
    unsigned char *rowbuf;
    unsigned char *unpack;
    i32 grey;
    // File header and information header as read.
    u32 filesize, dataoffset;
    dib::header bi;
    ico_entry ico;
};

#pragma pack(push, 4)
struct state {
    dib::row_source src;
    u64 rowlen;
    u64 dataoffset;
    i32 topdown;
};
#pragma pack(pop)

void read_row(qvimage *img, void *buf, u32 n, i64 x, i64 y, i64)
{
    state *s = fileimage::format_state<state, 2>(img);
    bufio *io = &fileimage::handle_of<2>(img)->io;
    const i64 r = s->topdown ? y : img->extent.se.y - 1 - y;
    const u64 base = s->dataoffset + static_cast<u64>(r) * s->rowlen;
    dib::deliver(
        s->src, [&](u64 at, unsigned char *dst, u64 len) { fileimage::read_at(io, base + at, dst, len); }, x, n,
        static_cast<unsigned char *>(buf));
}

// Runs of whole rows straight from the file, where pixels are delivered as
// stored; otherwise the rows from y that lie past the end of the file, as the
// first one repeated.
u32 read_rows(qvimage *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64)
{
    state *s = fileimage::format_state<state, 2>(img);
    bufio *io = &fileimage::handle_of<2>(img)->io;
    auto *out = static_cast<unsigned char *>(buf);
    if (dib::deliver_rows(s->src, io, s->dataoffset, s->rowlen, s->topdown != 0, img->extent.se.y, x, n, k, y, out))
        return k;
    const u32 m = dib::rows_past_end(s->dataoffset, s->rowlen, s->topdown != 0, img->extent.se.y, y, k, io->max);
    if (m == 0) return 0;
    read_row(img, buf, n, x, y, 0);
    fileimage::repeat_first(out, u64{n} * static_cast<u64>(img->facts.pixsize), m);
    return m;
}

const fileimage::driver<2> bmp_driver = {read_row, nullptr, 0x2002, 0x2001, read_rows};

void free_handle(handle *h)
{
    if (!h) return;
    bufio_done(&h->hc.io);
    qvfree(h->rowbuf);
    qvfree(h->unpack);
    qvfree(h);
}

int open_file(qvimage *img, qvimage *pal, handle *h, const char *path, const char *mode, int bufsize, int rgb,
              int acceptcompressed, int icon)
{
    const int r = bufio_init(&h->hc.io, path, mode ? mode : "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    bufio *io = &h->hc.io;
    const u64 len = io->max;
    constexpr u64 file_header = 14;  // the "BM" header before the information header
    u64 hdroffset = file_header, dataoffset = 0, paloffset = 0;
    if (icon) {
        const int e = ico_locate(io, len, &h->ico);
        if (e < 0) return e;
        hdroffset = h->ico.offset;
    } else {
        if (len < file_header + 4) return QV_EDATA;  // up to the information header's size
        unsigned char fh[file_header];
        fileimage::read_at(io, 0, fh, sizeof fh);
        if (fh[0] != 'B' || fh[1] != 'M') return QV_EDATA;
        h->filesize = le32(fh + 2);
        h->dataoffset = le32(fh + 10);
        dataoffset = h->dataoffset;
    }
    // The OS/2 headers (core and 2.x) are valid bitmaps this reader does not
    // take, once the whole header lies in the file; the longer Windows
    // headers begin with the 40-byte fields. The header is looked at before
    // the file size: some OS/2 writers put the size of the two headers there.
    unsigned char ih[40];
    fileimage::read_at(io, hdroffset, ih, 4);
    if (bufio_err(io) != 0) return bufio_err(io);
    if (dib::os2_header(le32(ih))) return hdroffset + le32(ih) <= len ? QV_ENOTOFFERED : QV_EDATA;
    if (!dib::known_header_size(le32(ih))) return QV_EDATA;
    if (!icon && h->filesize != 0 && h->filesize != len) return QV_EDATA;
    if (len < hdroffset + dib::header_size) return QV_EDATA;
    fileimage::read_at(io, hdroffset, ih, sizeof ih);
    h->bi = dib::parse(ih);
    if (icon && i64{h->bi.height} == 2 * i64{h->ico.height}) h->bi.height = h->ico.height;
    const int bits = h->bi.bitcount;
    // A PNG or JPEG image in place of the rows: valid, never read as rows,
    // whatever acceptcompressed says (its bit count is 0).
    if (h->bi.compression == dib::compression_jpeg || h->bi.compression == dib::compression_png)
        return QV_ENOTOFFERED;
    // Bit-field masks follow the 40-byte fields: inside the longer headers,
    // or in 12 bytes of their own after a 40-byte header (as Windows writes
    // 32-bit bitmaps), where the palette and the pixels come after them.
    const bool bitfields = h->bi.compression == dib::compression_bitfields;
    const u64 masks = bitfields && h->bi.size == dib::header_size && bits >= 16 ? dib::mask_bytes : 0;
    if (!icon && dataoffset < file_header + h->bi.size + masks) return QV_EDATA;  // the pixels follow the headers
    paloffset = hdroffset + h->bi.size + masks;
    if (icon) dataoffset = paloffset;
    // Colour masks that give the plain blue-green-red order of 24- and 32-bit
    // pixels store them uncompressed.
    bool stored = h->bi.compression == dib::compression_none;
    if (bitfields && h->bi.size + masks >= dib::header_size + dib::mask_bytes) {
        unsigned char m[dib::mask_bytes];
        fileimage::read_at(io, hdroffset + dib::header_size, m, sizeof m);
        stored = dib::plain_masks(m, bits);
    }
    if (bufio_err(io) != 0) return bufio_err(io);
    if (!stored && !acceptcompressed) return QV_ENOTOFFERED;
    if (bits == 16) return QV_ENOTOFFERED;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return QV_EDATA;
    // INT32_MIN has no magnitude in 32 bits.
    if (h->bi.width == 0 || h->bi.height == 0 || h->bi.width == INT32_MIN || h->bi.height == INT32_MIN) return QV_EDATA;
    // Palettes of 1-, 4- and 8-bit pixels have at most 256 entries; 24- and
    // 32-bit pixels may carry an optional palette of up to 2^bits entries,
    // which plays no part in the pixels (the pixel offset skips it).
    if (h->bi.colorsused > (bits <= 8 ? 256u : bits == 24 ? 1u << 24 : 0xFFFFFFFFu)) return QV_EDATA;

    u64 entries = 0;
    if (bits <= 8) {
        entries = dib::palette_entries(h->bi);
        unsigned char pe[256 * 4];
        fileimage::read_at(io, paloffset, pe, entries * 4);
        h->grey = dib::take_palette(pe, entries, bits, rgb != 0, h->palette);
        if (icon) dataoffset += 4 * entries;
        if (bufio_err(io) != 0) return bufio_err(io);
    } else if (icon) {
        dataoffset += 4 * u64{h->bi.colorsused};  // an icon's rows follow its optional palette
    }

    const u64 w = dib::magnitude(h->bi.width), ht = dib::magnitude(h->bi.height);
    const u64 rowlen = dib::row_length(w, bits);
    // The pixel rows start inside the file and the file holds at least one
    // stored row (row buffers are never larger than the file). Files read
    // with any compression code hold fewer bytes than their rows.
    if (dataoffset > len) return QV_EDATA;
    if (stored ? rowlen > len - dataoffset : rowlen > 256 * len) return QV_EDATA;

    h->rowbuf = static_cast<unsigned char *>(qvmallocz(rowlen));
    h->unpack = static_cast<unsigned char *>(qvmallocz(w));
    if (!h->rowbuf || !h->unpack) return QV_ENOMEM;

    int pixies = 1, hint = QVIM_HINT_GREY, ebits = bits, f;
    if (bits == 32) {
        pixies = 4;
        hint = rgb ? QVIM_HINT_RGBPAD : QVIM_HINT_BGRPAD;
        ebits = 8;
        f = dib::f32;
    } else if (bits == 24) {
        pixies = 3;
        hint = rgb ? QVIM_HINT_RGB : QVIM_HINT_BGR;
        ebits = 8;
        f = dib::f24;
    } else if (h->grey || pal) {
        hint = h->grey ? QVIM_HINT_GREY : QVIM_HINT_PALETTE;
        f = bits == 8 ? dib::f8one : dib::fpackedone;
    } else {
        pixies = 3;
        hint = rgb ? QVIM_HINT_RGB : QVIM_HINT_BGR;
        ebits = 8;
        f = bits == 8 ? dib::f8lut : dib::fpackedlut;
    }

    qvimage_defnull(img);
    img->extent.se.x = img->window.se.x = static_cast<int32_t>(w);
    img->extent.se.y = img->window.se.y = static_cast<int32_t>(ht);
    qviminitdata(&img->data, QVIM_UINT8, ebits, pixies, hint);
    qviminitfacts(&img->facts, &img->data);
    qviminithints(&img->hints, QVIM_UNIT_METRE, QVIM_UNIT_METRE, 0, h->bi.xppm ? 1.0f / static_cast<float>(h->bi.xppm) : 0.0f,
                  h->bi.yppm ? 1.0f / static_cast<float>(h->bi.yppm) : 0.0f, 0.0f);
    state *s = fileimage::format_state<state, 2>(img);
    s->src = dib::row_source{h->rowbuf, h->unpack, h->palette, bits, f, rgb != 0};
    s->rowlen = rowlen;
    s->dataoffset = dataoffset;
    s->topdown = h->bi.height < 0;
    fileimage::install<2>(img, &bmp_driver, &h->hc, "QVIMBMP");

    dib::palette_image(pal, h->palette, bits, rgb != 0, bits <= 8 && !h->grey);
    return QV_OK;
}

}  // namespace
}  // namespace qv::bmp

QV_EXPORT int qvimage_bmpread(qvimage *img, qvimage *palette, void **phandle, const char *path, const char *mode,
                              int bufsize, int rgb, int acceptcompressed, int icon)
{
    using namespace qv::bmp;
    if (palette) qvimage_defnull(palette);
    if (!img) return QV_EARG;
    qvimage_defnull(img);
    return qv::fileimage::open_reader_handle<handle>(
        phandle, path, [&](handle *h) { return open_file(img, palette, h, path, mode, bufsize, rgb, acceptcompressed, icon); }, free_handle, [&] {
            qvimage_defnull(img);
            if (palette) qvimage_defnull(palette);
        });
}

QV_EXPORT int qvimage_bmpreaddone(qvimage *img, qvimage *palette, void **phandle)
{
    qv::fileimage::free_reader_handle<qv::bmp::handle>(phandle, qv::bmp::free_handle);
    if (img) qvimage_defnull(img);
    if (palette) qvimage_defnull(palette);
    return QV_OK;
}

QV_EXPORT int qvimage_bmpreadinfo(void *phandle, qvimfileinfo *info, int icon)
{
    if (!phandle || !info) return QV_EARG;
    const auto *h = static_cast<const qv::bmp::handle *>(phandle);
    qv::fileinfo::begin(info, &h->hc, 1, icon ? "ico" : "bmp");
    qv::dib::describe(info->fmt.bmp, h->bi, h->grey != 0);
    info->fmt.bmp.images = 1;
    return QV_OK;
}

int qv::bmp::describe(qvimfileinfo *info, const char *path, const char *mode, int bufsize, bool acceptcompressed,
                      int icon)
{
    if (!info || !path) return QV_EARG;
    qvimage img, pal;
    void *h = nullptr;
    const int r = qvimage_bmpread(&img, &pal, &h, path, mode, bufsize, 0, acceptcompressed ? 1 : 0, icon);
    if (r < 0) return r;
    const int d = qvimage_bmpreadinfo(h, info, icon);
    qvimage_bmpreaddone(&img, &pal, &h);
    return d < 0 ? d : QV_OK;
}

QV_EXPORT int qvimage_bmpinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int icon)
{
    return qv::bmp::describe(info, path, mode, bufsize, true, icon);
}

QV_EXPORT int qvimage_bmpwrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                               int bufsize, const qvimfileinfo *parms, int rgb, int prgb, int write4as32)
{
    using namespace qv;
    using qv::fileimage::put_le16;
    using qv::fileimage::put_le32;
    if (!img || !path) return QV_EARG;
    const int pixies = img->data.pixies;
    int bits = 24;
    if (pixies == 1) {
        bits = (img->facts.flags & QVIM_FACT_INTEGER) ? static_cast<int>(qv::used_bits(img)) : 8;
        // Only these depths make a valid bitmap with one byte-packed index.
        if (bits != 1 && bits != 4 && bits != 8) return QV_EARG;
    } else if (pixies == 4 && write4as32) {
        bits = 32;
    }
    const i64 w = width_of(img), ht = height_of(img);
    if (w <= 0 || ht <= 0) return QV_EARG;
    const u64 rowlen = dib::row_length(static_cast<u64>(w), bits);
    const u64 entries = bits < 24 ? u64{1} << bits : 0;
    const u64 dataoffset = 54 + 4 * entries;
    const u64 filesize = dataoffset + static_cast<u64>(ht) * rowlen;
    if (filesize > 0xFFFFFFFFu) return QV_ERANGE;  // the header's size field has 32 bits
    const u64 bpp = bits < 24 ? 1 : static_cast<u64>(bits / 8);
    const u64 buflen = rowlen > static_cast<u64>(w) * bpp ? rowlen : static_cast<u64>(w) * bpp;

    // Asked before any work: a nonzero answer returns the answer of a second call.
    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    fileimage::writer_file out;
    int result = out.start(path, mode, "wb", bufsize, true);
    if (result < 0) return out.finish(path, result);
    // Header and palette, all that goes out before the first row.
    result = out.keep_head(dataoffset);
    if (result < 0) return out.finish(path, result);
    qv::block<unsigned char> row(buflen, true), packed(rowlen, true);
    if (!row || !packed) return out.finish(path, QV_ENOMEM);

    unsigned char hdr[54] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    put_le32(hdr + 2, static_cast<u32>(filesize));
    put_le32(hdr + 10, static_cast<u32>(dataoffset));
    put_le32(hdr + 14, 40);
    put_le32(hdr + 18, static_cast<u32>(w));
    put_le32(hdr + 22, static_cast<u32>(ht));
    put_le16(hdr + 26, 1);
    put_le16(hdr + 28, static_cast<u32>(bits));
    if (parms) {
        put_le32(hdr + 38, static_cast<u32>(parms->fmt.bmp.xppm));
        put_le32(hdr + 42, static_cast<u32>(parms->fmt.bmp.yppm));
    }
    bufio_io(&out.io, hdr, sizeof hdr, 'w');

    if (entries) {
        // A null image (what the reader leaves for grey files) is no palette.
        if (palette && tag_is(palette->tag, "NULL2")) palette = nullptr;
        const int pr = palette ? palette->ioset(palette, 0, 0x201, 7) : 1;
        if (pr < 0) return out.finish(path, pr);
        for (u64 i = 0; i < entries; ++i) {
            unsigned char e[4] = {};
            if (palette) {
                palette->ioread(palette, 0, e, 1, static_cast<int>(i), 0);
                e[3] = 0;
                if (prgb) fileimage::swap_02(e, 1, 4);
            } else {
                e[0] = e[1] = e[2] = dib::ramp(i, bits);
            }
            bufio_io(&out.io, e, 4, 'w');
        }
    }

    const u32 mask = pixies == 1 ? 1u : bits == 32 ? 15u : 7u;
    const int ir = img->ioset(img, 0, 0x201, mask);
    if (ir < 0) return out.finish(path, ir);

    i64 written = 0;
    for (i64 n = ht - 1; n >= 0; --n, ++written) {
        const int at = static_cast<int>(ht - n), rows = static_cast<int>(ht);
        if (fileimage::ask_abort(ab, at, rows) != 0) {
            // The second answer is the result. Before the first row the file
            // would hold no image: it goes, or is put back as it was.
            result = fileimage::ask_abort(ab, at, rows);
            if (written == 0) {
                const int e = out.drop(path);
                return e < 0 ? e : result;
            }
            // A file that is kept holds the rows written: the bottom ones, its
            // height and size cut to them.
            // Patched straight to the file: the header's window may be gone,
            // and a write-only stream cannot read it back.
            unsigned char field[4];
            put_le32(field, static_cast<u32>(dataoffset + static_cast<u64>(written) * rowlen));
            fileimage::patch_at(&out.io, 2, field, 4);
            put_le32(field, static_cast<u32>(written));
            fileimage::patch_at(&out.io, 22, field, 4);
            break;
        }
        if (written == 0) out.release_head();
        img->ioread(img, 0, row.get(), static_cast<u32>(w), 0, static_cast<int>(n));
        const unsigned char *src = row.get();
        if (bits < 8) {
            // An index above the palette's last entry is stored as that entry.
            fileimage::limit_samples(row.get(), static_cast<u64>(w), 1, bits);
            std::memset(packed.get(), 0, rowlen);
            npfbit8_stuff(row.get(), packed.get(), static_cast<size_t>(w), bits, 3);
            src = packed.get();
        } else if (rgb && bits >= 24) {
            fileimage::swap_02(row.get(), static_cast<u64>(w), bits / 8);
        }
        bufio_io(&out.io, const_cast<unsigned char *>(src), rowlen, 'w');
    }
    return out.finish(path, result);
}
