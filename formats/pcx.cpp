// PCX files: the run-length coded writer (one plane of 1, 2, 4 or 8 bits or
// three planes, palette in the header or in the 256-colour trailer) and the
// header check with its information record.
#include <cstdio>
#include <cstring>

#include "formats/file_image.hpp"
#include "formats/file_patch.hpp"
#include "qv_bits.h"
#include "qv_memory.h"
#include "qv_pcx.h"
#include "image/image_record.hpp"
#include "primitives/memory.hpp"

namespace qv::pcx {
namespace {

using fileimage::le16;
using fileimage::put_le16;

constexpr u64 max_side = 65536;

// The 128-byte header, field by field.
struct header {
    u8 manufacturer, version, encoding, bits;
    u16 xmin, ymin, xmax, ymax, hres, vres;
    u8 palette[48];
    u8 reserved, planes;
    u16 bytesperline, paletteinfo, hscreen, vscreen;
    u8 filler[54];
};

struct handle {
    fileimage::handle_common hc;
    header hd;
};

void parse(const unsigned char *b, header *h)
{
    h->manufacturer = b[0];
    h->version = b[1];
    h->encoding = b[2];
    h->bits = b[3];
    h->xmin = static_cast<u16>(le16(b + 4));
    h->ymin = static_cast<u16>(le16(b + 6));
    h->xmax = static_cast<u16>(le16(b + 8));
    h->ymax = static_cast<u16>(le16(b + 10));
    h->hres = static_cast<u16>(le16(b + 12));
    h->vres = static_cast<u16>(le16(b + 14));
    std::memcpy(h->palette, b + 16, 48);
    h->reserved = b[64];
    h->planes = b[65];
    h->bytesperline = static_cast<u16>(le16(b + 66));
    h->paletteinfo = static_cast<u16>(le16(b + 68));
    h->hscreen = static_cast<u16>(le16(b + 70));
    h->vscreen = static_cast<u16>(le16(b + 72));
    std::memcpy(h->filler, b + 74, 54);
}

int check(const header &h)
{
    if (h.manufacturer != 10) return QV_EDATA;
    if (h.version != 0 && h.version != 2 && h.version != 3 && h.version != 4 && h.version != 5) return QV_EDATA;
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8) return QV_EDATA;
    if (h.encoding != 1) return QV_ENOTOFFERED;
    if (h.xmax < h.xmin || h.ymax < h.ymin) return QV_EDATA;
    if (h.bytesperline == 0) return QV_EDATA;
    // Each plane's line holds at least the packed pixels of a row.
    const u64 width = u64{h.xmax} - h.xmin + 1;
    if (h.bytesperline < (width * h.bits + 7) / 8) return QV_EDATA;
    if (h.planes == 0) return QV_EDATA;
    if (h.planes != 1 && h.planes != 3) return QV_ENOTOFFERED;
    // Three planes hold red, green and blue at 8 bits, or the three bits of
    // an 8-colour index at 1 bit (EGA files); at 2 and 4 bits they have no
    // agreed meaning (netpbm refuses them too).
    if (h.planes == 3 && h.bits != 8 && h.bits != 1) return QV_ENOTOFFERED;
    return QV_OK;
}

int open_header(handle *h, const char *path, const char *mode, int bufsize)
{
    const int r = bufio_init(&h->hc.io, path, mode ? mode : "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    if (h->hc.io.max < 128) return QV_EDATA;
    unsigned char b[128];
    fileimage::read_at(&h->hc.io, 0, b, sizeof b);
    parse(b, &h->hd);
    if (const int e = check(h->hd); e < 0) return e;
    if (const int e = bufio_err(&h->hc.io); e < 0) return e;
    // What the information record reports: the header's size and what the
    // planes hold: an index of the bits of one plane, or of the three 1-bit
    // planes together (plane 0 its lowest bit, colours from the header's
    // palette), or red, green and blue of 8 bits.
    const header &hd = h->hd;
    h->hc.window.se.x = hd.xmax - hd.xmin + 1;
    h->hc.window.se.y = hd.ymax - hd.ymin + 1;
    h->hc.window.se.z = 1;
    if (hd.planes == 1) qviminitdata(&h->hc.data, QVIM_UINT8, hd.bits, 1, QVIM_HINT_PALETTE);
    else if (hd.bits == 1) qviminitdata(&h->hc.data, QVIM_UINT8, 3, 1, QVIM_HINT_PALETTE);
    else qviminitdata(&h->hc.data, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    return QV_OK;
}

// Run-length codes n bytes into out (room for 2 n bytes); answers the length.
u64 encode(const unsigned char *in, u64 n, unsigned char *out)
{
    u64 o = 0;
    for (u64 i = 0; i < n;) {
        const unsigned char v = in[i];
        u64 run = 1;
        while (i + run < n && run < 63 && in[i + run] == v) ++run;
        if (run > 1 || v >= 0xC0) out[o++] = static_cast<unsigned char>(0xC0 + run);
        out[o++] = v;
        i += run;
    }
    return o;
}

// Palette entry i: the palette image's pixel (i, 0), or the grey ramp.
void entry(qvimage *pal, u32 i, int bits, int prgb, unsigned char *e)
{
    if (pal) {
        e[0] = e[1] = e[2] = 0;
        pal->ioread(pal, 0, e, 1, static_cast<int>(i), 0);
        if (prgb) fileimage::swap_02(e, 1, 3);
    } else {
        e[0] = e[1] = e[2] = static_cast<unsigned char>(i * 255 / ((1u << bits) - 1));
    }
}

}  // namespace
}  // namespace qv::pcx

QV_EXPORT int qvimage_pcxwrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                               int bufsize, int rgb, int prgb)
{
    using namespace qv;
    using namespace qv::pcx;
    if (!img || !path) return QV_EARG;
    const int pixies = img->data.pixies;
    const int planes = pixies > 2 ? 3 : 1;
    const int bits = (img->facts.flags & QVIM_FACT_INTEGER) ? static_cast<int>(qv::used_bits(img)) : 8;
    // The header's bit field holds these depths only.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return QV_EARG;
    const i64 w = width_of(img), ht = height_of(img);
    if (w <= 0 || ht <= 0 || static_cast<u64>(w) > max_side || static_cast<u64>(ht) > max_side) return QV_EARG;
    u64 bpl = (static_cast<u64>(w) * static_cast<u64>(bits) + 7) / 8;
    bpl += bpl & 1;
    if (bpl > 65534) return QV_EARG;
    if (palette && tag_is(palette->tag, "NULL2")) palette = nullptr;
    if (planes == 3) palette = nullptr;

    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    const u64 line = bpl * static_cast<u64>(planes);
    qv::block<unsigned char> row(static_cast<size_t>(w) * 3, true), comp(static_cast<size_t>(w), true),
        packed(static_cast<size_t>(line), true), coded(static_cast<size_t>(2 * line), true);
    if (!row || !comp || !packed || !coded) return QV_ENOMEM;

    unsigned char hdr[128] = {};
    hdr[0] = 10;
    hdr[1] = 5;
    hdr[2] = 1;
    hdr[3] = static_cast<unsigned char>(bits);
    put_le16(hdr + 8, static_cast<u32>(w - 1));
    put_le16(hdr + 10, static_cast<u32>(ht - 1));
    hdr[65] = static_cast<unsigned char>(planes);
    put_le16(hdr + 66, static_cast<u32>(bpl));
    // A grey image gets the grey ramp, so that readers show it grey.
    const bool trailer = planes == 1 && bits == 8;
    if (palette) {
        const int pr = palette->ioset(palette, 0, 0x201, 7);
        if (pr < 0) return pr;
    }
    if (planes == 1 && bits <= 4)
        for (u32 i = 0; i < (1u << bits); ++i) entry(palette, i, bits, prgb, hdr + 16 + 3 * i);

    fileimage::writer_file out;
    int result = out.start(path, mode, "wb", bufsize, true);
    if (result >= 0) result = out.keep_head(sizeof hdr);  // all that goes out before the first row
    if (result < 0) return out.finish(path, result);
    bufio_io(&out.io, hdr, sizeof hdr, 'w');
    const int ir = img->ioset(img, 0, 0x201, pixies == 1 ? 1u : 7u);
    if (ir < 0) return out.finish(path, ir);

    const i64 written = fileimage::write_rows(ab, img, row.get(), w, ht, &result, [&](int y) {
        if (y == 0) out.release_head();
        std::memset(packed.get(), 0, line);
        // A sample above the largest value of the plane's bits is stored as that value.
        fileimage::limit_samples(row.get(), static_cast<u64>(w) * static_cast<u64>(planes), 1, bits);
        if (planes == 1) {
            npfbit8_stuff(row.get(), packed.get(), static_cast<size_t>(w), bits, 3);
        } else {
            if (rgb) fileimage::swap_02(row.get(), static_cast<u64>(w), 3);
            for (int c = 0; c < 3; ++c) {
                for (i64 x = 0; x < w; ++x) comp[x] = row[3 * x + c];
                npfbit8_stuff(comp.get(), packed.get() + c * bpl, static_cast<size_t>(w), bits, 3);
            }
        }
        const u64 n = encode(packed.get(), line, coded.get());
        bufio_io(&out.io, coded.get(), n, 'w');
    });
    if (written == 0) {
        // Stopped before the first row: the file would hold no image, so it
        // goes, or is put back as it was; the second answer is the result.
        const int e = out.drop(path);
        return e < 0 ? e : result;
    }
    if (trailer) {
        unsigned char t[1 + 768];
        t[0] = 0x0C;
        for (u32 i = 0; i < 256; ++i) entry(palette, i, 8, prgb, t + 1 + 3 * i);
        bufio_io(&out.io, t, sizeof t, 'w');
    }
    if (written < ht) {
        // The header's last row, patched straight to the file once all else is
        // written (its window may be gone; a write-only stream cannot reload it).
        unsigned char f[2];
        put_le16(f, static_cast<u32>(written - 1));
        fileimage::patch_at(&out.io, 10, f, 2);
    }
    return out.finish(path, result);
}

QV_EXPORT int qvimage_pcxread(qvimage *img, qvimage *palette, void **phandle, const char *path, const char *mode,
                              int bufsize, int)
{
    using namespace qv::pcx;
    if (!img || !phandle || *phandle || !path) {
        if (img) qvimage_defnull(img);
        if (palette) qvimage_defnull(palette);
        return QV_EARG;
    }
    auto *h = static_cast<handle *>(qvmallocz(sizeof(handle)));
    int r = h ? open_header(h, path, mode, bufsize) : QV_ENOMEM;
    if (r < 0) {
        if (h) {
            bufio_done(&h->hc.io);
            qvfree(h);
        }
        qvimage_defnull(img);
        if (palette) qvimage_defnull(palette);
        return r;
    }
    *phandle = h;
    return QV_OK;
}

QV_EXPORT int qvimage_pcxreaddone(qvimage *img, qvimage *palette, void **phandle)
{
    if (phandle && *phandle) {
        auto *h = static_cast<qv::pcx::handle *>(*phandle);
        bufio_done(&h->hc.io);
        qvfree(h);
        *phandle = nullptr;
    }
    if (img) qvimage_defnull(img);
    if (palette) qvimage_defnull(palette);
    return QV_OK;
}

QV_EXPORT int qvimage_pcxinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize)
{
    if (!info || !path) return QV_EARG;
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_pcxread(&img, nullptr, &h, path, mode, bufsize, 0);
    if (r < 0) return r;
    qv::fileinfo::begin(info, &static_cast<qv::pcx::handle *>(h)->hc, 1, "pcx");
    qvimage_pcxreaddone(&img, nullptr, &h);
    return QV_OK;
}
