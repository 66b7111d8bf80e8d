// BMP and ICO reader internals shared by the two file kinds.
#pragma once

#include "formats/file_image.hpp"

namespace qv::bmp {

// The first directory entry of an icon file, as read.
struct ico_entry {
    u16 reserved, type, count;
    u8 width, height, colors, reserved2;
    u16 planes, bitcount;
    u32 bytes, offset;
};

// Reads and checks the icon directory (file length len); on success the
// entry is filled and its image lies inside the file. 0 or -10.
int ico_locate(bufio *io, u64 len, ico_entry *e);

// Fills info from a BMP (icon 0) or ICO (icon 1) file as the reader opens it,
// compressed files (RLE, bit-field masks other than the plain order) accepted
// or refused as acceptcompressed says: the information function accepts them,
// identification answers what reading the file answers.
int describe(qvimfileinfo *info, const char *path, const char *mode, int bufsize, bool acceptcompressed, int icon);

}  // namespace qv::bmp
