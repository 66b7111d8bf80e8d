// TGA files: the writer of uncompressed grey (type 3), colour-mapped (type 1,
// 24-bit map) and true-colour (type 2) images, top row first, with the
// footer that marks the newer form of the format.
#include <cstring>

#include "formats/file_image.hpp"
#include "formats/file_patch.hpp"
#include "qv_tga.h"
#include "image/image_record.hpp"
#include "primitives/memory.hpp"

QV_EXPORT int qvimage_tgawrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                               int bufsize, int rgb, int prgb)
{
    using namespace qv;
    using fileimage::put_le16;
    if (!img || !path) return QV_EARG;
    const int pixies = img->data.pixies;
    const int bits = (img->facts.flags & QVIM_FACT_INTEGER) ? static_cast<int>(qv::used_bits(img)) : 8;
    // Rows hold one byte per sample: the header can declare no other depth.
    if (bits != 8) return QV_EARG;
    const i64 w = width_of(img), ht = height_of(img);
    if (w <= 0 || ht <= 0 || w > 65535 || ht > 65535) return QV_EARG;
    if (palette && tag_is(palette->tag, "NULL2")) palette = nullptr;
    const bool mapped = pixies == 1 && palette;
    const int bpp = pixies == 1 ? 1 : 3;

    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    qv::block<unsigned char> row(static_cast<size_t>(w) * 3, true);
    if (!row) return QV_ENOMEM;
    fileimage::writer_file out;
    int result = out.start(path, mode, "wb", bufsize, true);
    // Header and colour map, all that goes out before the first row.
    if (result >= 0) result = out.keep_head(18 + (mapped ? 768 : 0));
    if (result < 0) return out.finish(path, result);

    unsigned char hdr[18] = {};
    hdr[1] = mapped ? 1 : 0;
    hdr[2] = mapped ? 1 : pixies == 1 ? 3 : 2;
    if (mapped) {
        put_le16(hdr + 5, 256);
        hdr[7] = 24;
    }
    put_le16(hdr + 12, static_cast<u32>(w));
    put_le16(hdr + 14, static_cast<u32>(ht));
    hdr[16] = static_cast<unsigned char>(8 * bpp);
    hdr[17] = 0x20;  // top-left origin
    bufio_io(&out.io, hdr, sizeof hdr, 'w');
    if (mapped) {
        const int pr = palette->ioset(palette, 0, 0x201, 7);
        if (pr < 0) return out.finish(path, pr);
        for (int i = 0; i < 256; ++i) {
            unsigned char e[3] = {};
            palette->ioread(palette, 0, e, 1, i, 0);
            // Stored blue, green, red.
            if (prgb) fileimage::swap_02(e, 1, 3);
            bufio_io(&out.io, e, 3, 'w');
        }
    }
    const int ir = img->ioset(img, 0, 0x201, pixies == 1 ? 1u : 7u);
    if (ir < 0) return out.finish(path, ir);

    const i64 written = fileimage::write_rows(ab, img, row.get(), w, ht, &result, [&](int y) {
        if (y == 0) out.release_head();
        if (bpp == 3 && rgb) fileimage::swap_02(row.get(), static_cast<u64>(w), 3);
        bufio_io(&out.io, row.get(), static_cast<size_t>(w) * bpp, 'w');
    });
    if (written == 0) {
        // Stopped before the first row: the file would hold no image, so it
        // goes, or is put back as it was; the second answer is the result.
        const int e = out.drop(path);
        return e < 0 ? e : result;
    }
    static const unsigned char footer[26] = {0,   0,   0,   0,   0,   0,   0,   0,   'T', 'R', 'U', 'E', 'V',
                                             'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    bufio_io(&out.io, const_cast<unsigned char *>(footer), sizeof footer, 'w');
    if (written < ht) {
        // The file keeps the rows written: its height says so, patched straight
        // to the file (the header's window may be gone; a write-only stream
        // cannot reload it).
        unsigned char f[2];
        put_le16(f, static_cast<u32>(written));
        fileimage::patch_at(&out.io, 14, f, 2);
    }
    return out.finish(path, result);
}
