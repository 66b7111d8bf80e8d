// The device-independent bitmap pieces that BMP/ICO files and AVI video streams share: the
// 40-byte information header, the palette of blue-green-red-pad entries, the stored row
// length and the delivery of a run of a stored row in the form the image gives it.
#pragma once

#include <cstring>

#include "formats/file_image.hpp"
#include "qv_bits.h"
#include "qv_colour_kernels.h"

namespace qv::dib {

constexpr u32 header_size = 40;
constexpr u32 os2_header_size = 12;  // the older core header: 16-bit width and height
constexpr u32 compression_none = 0, compression_bitfields = 3;
constexpr u32 compression_jpeg = 4, compression_png = 5;  // a whole JPEG or PNG image as the pixels
constexpr u32 mask_bytes = 12;  // the red, green and blue bit-field masks

// Information headers of valid bitmaps whose fields differ from the 40 bytes below:
// the 12-byte core header and the OS/2 2.x header, whole (64 bytes) or in its
// shortest form (16 bytes).
inline bool os2_header(u32 size) { return size == os2_header_size || size == 16 || size == 64; }

// Information headers that begin with the 40 bytes below: the 40-byte one and its
// longer successors (colour masks, colour space, rendering intent).
inline bool known_header_size(u32 size)
{
    return size == header_size || size == 52 || size == 56 || size == 108 || size == 124;
}

// True when the red, green and blue masks (12 bytes, little-endian) describe the plain
// layout of 24- or 32-bit pixels: blue in the first byte, green, red in the third (any
// alpha mask, which follows them, leaves the fourth byte as it is delivered).
inline bool plain_masks(const unsigned char *m, int bits)
{
    using fileimage::le32;
    return (bits == 24 || bits == 32) && le32(m) == 0x00FF0000u && le32(m + 4) == 0x0000FF00u &&
           le32(m + 8) == 0x000000FFu;
}

// Entry i of the grey ramp of a b-bit palette written without a palette image: i x 255 /
// (2^b - 1), from black to white (0 and 255 for 1 bit, steps of 17 for 4 bits).
inline unsigned char ramp(u64 i, int bits)
{
    return static_cast<unsigned char>(i * 255 / ((u64{1} << bits) - 1));
}

// The information header as stored (little-endian).
struct header {
    u32 size;
    i32 width, height;  // a negative height: rows stored top down
    u16 planes, bitcount;
    u32 compression, imagesize;
    i32 xppm, yppm;  // pixels per metre
    u32 colorsused, important;
};

inline header parse(const unsigned char *b)
{
    using fileimage::le16;
    using fileimage::le32;
    header h;
    h.size = le32(b);
    h.width = static_cast<i32>(le32(b + 4));
    h.height = static_cast<i32>(le32(b + 8));
    h.planes = static_cast<u16>(le16(b + 12));
    h.bitcount = static_cast<u16>(le16(b + 14));
    h.compression = le32(b + 16);
    h.imagesize = le32(b + 20);
    h.xppm = static_cast<i32>(le32(b + 24));
    h.yppm = static_cast<i32>(le32(b + 28));
    h.colorsused = le32(b + 32);
    h.important = le32(b + 36);
    return h;
}

// Width and height as magnitudes (the header is checked to hold neither 0 nor INT32_MIN).
inline u64 magnitude(i32 v) { return static_cast<u64>(v < 0 ? -i64{v} : i64{v}); }

// Palette entries stored for `bits` bits per pixel: all 2^bits, or fewer when the header
// says how many are used.
inline u64 palette_entries(const header &h)
{
    u64 n = u64{1} << h.bitcount;
    if (h.colorsused != 0 && h.colorsused < n) n = h.colorsused;
    return n;
}

// The information-record fields both file kinds report: planes, bits, compression,
// resolution, and the palette kind (0 none, 1 colours, 2 a grey ramp).
template <typename Fmt>
inline void describe(Fmt &f, const header &h, bool grey)
{
    f.planes = h.planes;
    f.bitcount = h.bitcount;
    f.palettekind = h.bitcount == 24 ? 0 : 1 + (grey ? 1 : 0);
    f.compression = h.compression;
    f.xppm = h.xppm;
    f.yppm = h.yppm;
}

// Turns n stored entries (blue, green, red, pad) of a palette for `bits`-bit pixels into
// 3-byte palette entries, kept in that order or with red first (rgb); true when the pixels
// are 8-bit and entry i is the grey (i, i, i) for every i. The entries (i, i, i) of a 1- or
// 4-bit palette are near-black colours, not a ramp: such a palette is never grey.
inline bool take_palette(const unsigned char *entries, u64 n, int bits, bool rgb, unsigned char *palette)
{
    bool grey = bits == 8;
    for (u64 i = 0; i < n && grey; ++i) {
        const unsigned char *e = entries + 4 * i;
        grey = grey && e[0] == i && e[1] == i && e[2] == i;
    }
    (rgb ? npfclx1_RGBxtoBGRx_2n : npfclx1_RGBxtoRGBx_2n)(entries, palette, 4, 3, static_cast<size_t>(n), 0, nullptr);
    return grey;
}

// The caller's palette image (when asked for): a 2^bits x 1 memory image over the 3-byte
// entries when `give`, else the null image.
inline void palette_image(qvimage *pal, unsigned char *palette, int bits, bool rgb, bool give)
{
    if (!pal) return;
    if (give) {
        const qvxy dims{1 << bits, 1};
        qvimage_memory(pal, palette, &dims, 0, QVIM_UINT8, 8, 3, rgb ? QVIM_HINT_RGB : QVIM_HINT_BGR, 0);
    } else {
        qvimage_defnull(pal);
    }
}

// Stored row length in bytes of width w at bits per pixel (rows padded to 4 bytes).
inline u64 row_length(u64 w, int bits)
{
    if (bits == 24) return (3 * w + 3) & ~u64{3};
    if (bits == 32) return 4 * w;
    return ((w * static_cast<u64>(bits) + 7) / 8 + 3) & ~u64{3};
}

// How stored pixels are delivered: 3 or 4 bytes as stored (components 0 and 2 exchanged on
// request), 8-bit or packed indices as they are, or looked up in the palette.
enum form : i32 { f24, f32, f8one, f8lut, fpackedone, fpackedlut };

#pragma pack(push, 4)
struct row_source {
    unsigned char *rowbuf;         // room for a stored row
    unsigned char *unpack;         // room for a row of indices
    const unsigned char *palette;  // 256 3-byte entries
    i32 bits;
    i32 form;
    i32 swap;  // red first: exchange components 0 and 2
};
#pragma pack(pop)

// Delivers pixels x .. x + n - 1 of one stored row into out; read(offset, dst, len) fetches
// len stored bytes from the row's byte offset.
template <typename Read>
inline void deliver(const row_source &s, Read &&read, i64 x, u32 n, unsigned char *out)
{
    const u64 ux = static_cast<u64>(x);
    switch (s.form) {
    case f24:
        read(ux * 3, out, u64{n} * 3);
        if (s.swap) fileimage::swap_02(out, n, 3);
        break;
    case f32:
        if (!s.swap) {
            read(ux * 4, out, u64{n} * 4);
        } else {
            read(ux * 4, s.rowbuf, u64{n} * 4);
            // Components 0..2 reversed; the fourth of `out` keeps its contents.
            npfclx1_RGBxtoBGRx_2n(s.rowbuf, out, 4, 4, n, 0, nullptr);
        }
        break;
    case f8one: read(ux, out, n); break;
    case f8lut:
        read(ux, s.rowbuf, n);
        npfclx1_BGRLut3toBGRx(s.rowbuf, out, 1, 3, n, s.palette);  // 256 entries: every byte has one
        break;
    default: {
        // The bytes that hold pixels x .. x + n - 1, unpacked from the first pixel of their first byte.
        const u64 perbyte = static_cast<u64>(8 / s.bits), skip = ux % perbyte;
        const u64 nbytes = ((skip + n) * static_cast<u64>(s.bits) + 7) / 8;
        read(ux / perbyte, s.rowbuf, nbytes);
        npfbit8_unstuff(s.unpack, s.rowbuf, static_cast<size_t>(skip + n), s.bits, 3);
        const unsigned char *idx = s.unpack + skip;
        if (s.form == fpackedone) {
            std::memcpy(out, idx, n);
        } else {
            npfclx1_BGRLut3toBGRx(idx, out, 1, 3, n, s.palette);
        }
        break;
    }
    }
}

// Delivers pixels x .. x + n - 1 of each of the k rows y .. y + k - 1 (one after another in
// out) straight from the file, where pixels are delivered as stored (24 bits, red first
// through an exchange in place; 32 bits in their own order; 8-bit indices): rows of rowlen bytes from file
// offset `first_row`, stored bottom up (height rows) unless topdown. The bytes between the
// pieces land in s.rowbuf (room for a stored row). False where the rows must go one by one.
inline bool deliver_rows(const row_source &s, bufio *io, u64 first_row, u64 rowlen, bool topdown, i64 height,
                         i64 x, u32 n, u32 k, i64 y, unsigned char *out)
{
    const u64 ps = s.form == f24 ? 3 : s.form == f32 && !s.swap ? 4 : s.form == f8one ? 1 : 0;
    // Pieces of a few bytes cost less through the file window, row by row, than
    // as vectors of a read.
    if (ps == 0 || u64{n} * ps < 64) return false;
    const i64 r = topdown ? y : height - 1 - y;
    const u64 first = first_row + static_cast<u64>(r) * rowlen + static_cast<u64>(x) * ps;
    const i64 step = topdown ? static_cast<i64>(rowlen) : -static_cast<i64>(rowlen);
    if (!fileimage::read_pieces(io, first, step, u64{n} * ps, k, out, s.rowbuf)) return false;
    if (s.swap && s.form == f24) fileimage::swap_02(out, u64{n} * k, 3);
    return true;
}

// How many of the rows y, y + 1, ... (k at most) begin at or past the end of a
// file of `size` bytes: rows of rowlen bytes from file offset first_row, stored
// bottom up (height rows) unless topdown. Such rows hold nothing of the file.
inline u32 rows_past_end(u64 first_row, u64 rowlen, bool topdown, i64 height, i64 y, u32 k, u64 size)
{
    // The first stored row that begins at or past the end.
    const u64 from = size <= first_row ? 0 : (size - first_row + rowlen - 1) / rowlen;
    if (topdown) return static_cast<u64>(y) >= from ? k : 0;
    const i64 top = height - 1 - y;  // stored index of row y; those of the next ones go down
    if (top < 0 || static_cast<u64>(top) < from) return 0;
    const u64 m = static_cast<u64>(top) - from + 1;
    return m < k ? static_cast<u32>(m) : k;
}

}  // namespace qv::dib
