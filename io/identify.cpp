// File identification: the information functions of the readable formats
// (for BMP, ICO and AVI their readers) tried one after another on a path
// until one accepts the file, or one recognises it and refuses the variant it
// holds.
#include <climits>
#include <cstring>

#include "formats/avi_reader.hpp"
#include "formats/bmp.hpp"
#include "io/file_front_ends.hpp"
#include "primitives/element_types.hpp"
#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pnm.h"
#include "qv_tiff.h"

using namespace qv;
using namespace qv::io;

namespace {

// An answer that ends the search: accepted, cannot open, no memory, or a file
// the reader recognised as its own and refused as a variant it does not read
// (no later reader would take it: the first to recognise a file decides).
bool final_answer(int r)
{
    return r >= 0 || r == QV_EOPENREAD || r == QV_ENOMEM || r == QV_ENOTOFFERED || r == QV_EFITSVARIANT;
}

}  // namespace

QV_EXPORT int qvio8_fileinfo(const char *path, qvimfileinfo *info, int index, int)
{
    if (!info) return QV_EARG;
    // Cleared, not released: the record may be uninitialised memory.
    std::memset(info, 0, sizeof *info);
    const int bs = iobufsize();
    int r = qvimage_tiffinfo(info, path, nullptr, bs, index);
    if (!final_answer(r)) r = qv::bmp::describe(info, path, nullptr, bs, false, 0);
    if (!final_answer(r)) r = qv::bmp::describe(info, path, nullptr, bs, false, 1);
    if (!final_answer(r)) r = qvimage_jpeginfo(info, path, nullptr, bs);
    if (!final_answer(r)) r = qvimage_fitsinfo(info, path, nullptr, bs);
    if (!final_answer(r)) r = qv::avi::describe(info, path, nullptr, bs, false);
    if (!final_answer(r)) r = qvimage_pgminfo(info, path, nullptr, bs, index);
    if (r >= 0) return QV_OK;
    // Every other refusal (not this format, damaged, no such page) leaves the
    // file unrecognised.
    return final_answer(r) ? r : QV_EDATA;
}

QV_EXPORT int qvio8_fileinfoN(const char *path, qvimfileinfo *info, size_t count, int first, int spare)
{
    if (!info || count == 0) return QV_EARG;
    const int n = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    // A byte count that does not fit clears nothing.
    if (count <= SIZE_MAX / sizeof *info) std::memset(info, 0, count * sizeof *info);
    const int r = qvimage_tiffinfoN(info, n, path, nullptr, iobufsize(), first);
    if (r >= 0 || r == QV_EOPENREAD || r == QV_ENOMEM) return r;
    // Otherwise the answer is that of identifying page `first` alone (a TIFF
    // variant not read answers its refusal there too).
    const int s = qvio8_fileinfo(path, info, first, spare);
    return s < 0 ? s : 1;
}

QV_EXPORT void qvio8_fileinfodone(qvimfileinfo *info)
{
    qvimage_tiffinfodone(info);
    qvimage_bmpinfodone(info);
    qvimage_jpeginfodone(info);
    qvimage_fitsinfodone(info);
    qvimage_aviinfodone(info);
    qvimage_pgminfodone(info);
}
