// The file information record: text ownership and the common part of a fill.
#include <cstring>

#include "formats/file_image.hpp"
#include "qv_fileinfo.h"
#include "qv_memory.h"

namespace qv::fileinfo {
namespace {

struct owner {
    char type[4];
    int texts;  // text slots the type owns, from offset 344
};
constexpr owner owners[] = {
    {{'p', 'b', 'm', 0}, 4}, {{'p', 'g', 'm', 0}, 4}, {{'p', 'p', 'm', 0}, 4}, {{'a', 'v', 'i', 0}, 4},
    {{'t', 'i', 'f', 0}, 4}, {{'j', 'p', 'g', 0}, 3}, {{'f', 't', 's', 0}, 7},
};

// Frees the texts when the record's type (all four bytes) is one of `types`.
void release(qvimfileinfo *info, const char *const *types, int ntypes)
{
    if (!info) return;
    for (int t = 0; t < ntypes; ++t) {
        if (std::memcmp(info->type, types[t], 4) != 0) continue;
        for (const owner &o : owners) {
            if (std::memcmp(o.type, types[t], 4) != 0) continue;
            for (int k = 0; k < o.texts; ++k) qvfreep(&info->text[k]);
        }
        return;
    }
}

}  // namespace

void begin(qvimfileinfo *info, const qv::fileimage::handle_common *h, i64 images, const char *type)
{
    // The record may be uninitialised memory or a copy whose texts another
    // record owns: it is cleared, and nothing it held is released.
    std::memset(static_cast<void *>(info), 0, sizeof *info);
    info->window.se.x = h->window.se.x;
    info->window.se.y = h->window.se.y;
    info->width = h->window.se.x;
    info->height = h->window.se.y;
    info->images = static_cast<int32_t>(images > 0x7FFFFFFF ? 0x7FFFFFFF : images < 0 ? 0 : images);
    info->data = h->data;
    info->hints = h->hints;
    const size_t n = std::strlen(type);
    std::memcpy(info->type, type, n < 3 ? n : 3);
}

bool set_text(qvimfileinfo *info, int k, const char *text)
{
    if (!text) return true;
    info->text[k] = qvmalstrdup(text);
    return info->text[k] != nullptr;
}

int set_texts(qvimfileinfo *info, const char *const *texts, int n, void (*done)(qvimfileinfo *))
{
    for (int k = 0; k < n; ++k) {
        if (!set_text(info, k, texts[k])) {
            done(info);
            return QV_ENOMEM;
        }
    }
    return QV_OK;
}

}  // namespace qv::fileinfo

namespace {
const char *const pnm_types[] = {"pbm", "pgm", "ppm"};
const char *const avi_types[] = {"avi"};
const char *const tif_types[] = {"tif"};
const char *const jpg_types[] = {"jpg"};
const char *const fts_types[] = {"fts"};
}  // namespace

QV_EXPORT void qvimage_pgminfodone(qvimfileinfo *info) { qv::fileinfo::release(info, pnm_types, 3); }
QV_EXPORT void qvimage_aviinfodone(qvimfileinfo *info) { qv::fileinfo::release(info, avi_types, 1); }
QV_EXPORT void qvimage_tiffinfodone(qvimfileinfo *info) { qv::fileinfo::release(info, tif_types, 1); }
QV_EXPORT void qvimage_jpeginfodone(qvimfileinfo *info) { qv::fileinfo::release(info, jpg_types, 1); }
QV_EXPORT void qvimage_fitsinfodone(qvimfileinfo *info) { qv::fileinfo::release(info, fts_types, 1); }
QV_EXPORT void qvimage_bmpinfodone(qvimfileinfo *) {}
QV_EXPORT void qvimage_pcxinfodone(qvimfileinfo *) {}
