// ICO files: the directory header and the first entry, whose image (a bitmap
// information header, palette and rows) the BMP reader then opens.
#include <cstring>

#include "formats/bmp.hpp"

namespace qv::bmp {

int ico_locate(bufio *io, u64 len, ico_entry *e)
{
    using fileimage::le16;
    using fileimage::le32;
    if (len < 62) return QV_EDATA;
    unsigned char b[22];
    fileimage::read_at(io, 0, b, sizeof b);
    if (bufio_err(io) != 0) return bufio_err(io);
    e->reserved = static_cast<u16>(le16(b));
    e->type = static_cast<u16>(le16(b + 2));
    e->count = static_cast<u16>(le16(b + 4));
    e->width = b[6];
    e->height = b[7];
    e->colors = b[8];
    e->reserved2 = b[9];
    e->planes = static_cast<u16>(le16(b + 10));
    e->bitcount = static_cast<u16>(le16(b + 12));
    e->bytes = le32(b + 14);
    e->offset = le32(b + 18);
    if (e->reserved != 0 || e->type != 1 || e->count == 0) return QV_EDATA;
    if (u64{e->offset} + e->bytes > len) return QV_EDATA;
    // Valid icons this reader does not take: a PNG image in place of the
    // bitmap, and colour count 0 (256 colours or more: 8 bits and deeper).
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char sig[8];
    fileimage::read_at(io, e->offset, sig, sizeof sig);
    if (bufio_err(io) != 0) return bufio_err(io);
    if (std::memcmp(sig, png, sizeof png) == 0) return QV_ENOTOFFERED;
    if (e->colors == 0) return QV_ENOTOFFERED;
    if (e->colors != 2 && e->colors != 8 && e->colors != 16) return QV_EDATA;
    return QV_OK;
}

}  // namespace qv::bmp
