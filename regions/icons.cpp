// Icons: a 1-bit bitmap with a hotspot, or the built-in cross-hair, drawn once through the
// point queue.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/element_types.hpp"

#include "ops/frame.hpp"
#include "qv_draw.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"

namespace {

// The points of a walk that are visited: a box of full-image coordinates, last row and
// column included.
struct box {
    int64_t x0 = INT64_MIN / 4, y0 = INT64_MIN / 4, x1 = INT64_MAX / 4, y1 = INT64_MAX / 4;
};

// The i in [0, n) with a + i in [lo, hi], as [first, last] (first > last when none).
struct steps {
    int64_t first, last;
};
steps onto(int64_t a, int64_t n, int64_t lo, int64_t hi)
{
    return {std::max<int64_t>(0, lo - a), std::min<int64_t>(n - 1, hi - a)};
}

// Visits the icon's points that lie in the box, in drawing order: bitmap rows from the top,
// left to right; or the cross-hair's horizontal bar (columns from the right, rows from the
// bottom, the centre left out) and then its vertical bar without the rows the horizontal bar
// covers. Only the rows and columns in the box are stepped, so the cost follows the points
// visited, not the bars' lengths.
template <typename F>
void walk_icon(int64_t x, int64_t y, const uint8_t *bitmap, const qvxy &size, const qvxy &offset, const box &b,
               F &&fn)
{
    const int64_t w = size.x, h = size.y;
    if (bitmap) {
        const int64_t stride = (w + 7) / 8;
        const steps rs = onto(y - offset.y, h, b.y0, b.y1), cs = onto(x - offset.x, w, b.x0, b.x1);
        for (int64_t r = rs.first; r <= rs.last; ++r)
            for (int64_t c = cs.first; c <= cs.last; ++c)
                if (bitmap[r * stride + c / 8] & (0x80u >> (c % 8))) fn(x + c - offset.x, y + r - offset.y);
        return;
    }
    const int64_t cw = offset.x, ch = offset.y;
    {
        const steps js = onto(x - w / 2, w, b.x0, b.x1), is = onto(y - ch / 2, ch, b.y0, b.y1);
        for (int64_t j = js.last; j >= js.first; --j)
            for (int64_t i = is.last; i >= is.first; --i)
                if (j != w / 2 || i != ch / 2) fn(x + j - w / 2, y + i - ch / 2);
    }
    const steps ks = onto(y - h / 2, h, b.y0, b.y1), ns = onto(x - cw / 2, cw, b.x0, b.x1);
    for (int64_t k = ks.last; k >= ks.first; --k) {
        if (k >= h / 2 - ch / 2 && k <= h / 2 + ch / 2) {
            // Past the rows the horizontal bar covers in one step.
            k = std::max(ks.first, h / 2 - ch / 2);
            continue;
        }
        for (int64_t n = ns.last; n >= ns.first; --n) fn(x + n - cw / 2, y + k - h / 2);
    }
}

bool inside_window(const qvimage *img, const qvxy &p)
{
    return p.x >= img->window.nw.x && p.x < img->window.se.x && p.y >= img->window.nw.y && p.y < img->window.se.y;
}

}  // namespace

QV_EXPORT int qvip8_drawicon(qvimage *img, const qvxy *position, const uint8_t *bitmap, const qvxy *size,
                             const qvxy *offset, int anywhere, int mode, const uint32_t *values, qvimage *img2,
                             int *count)
{
    if (!img || !position || !size || !offset || qvimchkimage(img) < 1) return QV_EARG;
    if (!anywhere && !inside_window(img, *position)) return QV_OK;
    qv::draw::tail t;
    if (int r = t.open(img, mode, values, img2, count); r < 0) return r;
    // Neither thickness nor spacing; mode 'v' sets the points to the caller's values.
    t.options(1, 0);
    // Points outside the window would be dropped: only those inside are walked.
    const qvxywind &w = img->window;
    const box inside{w.nw.x, w.nw.y, int64_t{w.se.x} - 1, int64_t{w.se.y} - 1};
    walk_icon(position->x, position->y, bitmap, *size, *offset, inside,
              [&](int64_t px, int64_t py) { t.end(static_cast<int>(px), static_cast<int>(py)); });
    return t.done();
}

namespace {

void release(qvip8icon *icon)
{
    if (!icon) return;
    qvfree(icon->points);
    qvfree(icon->saved);
    qvfree(icon);
}

// Sets the image's block transfers up for its own pixel type and all pixies.
int transfers_on(qvimage *img)
{
    return img->bxts(img, 0, static_cast<uint32_t>(img->data.pixtype), qv::frame::all_pixies_of(img));
}

// Line access to image2 in the image's pixel type, from its window origin on; -1 when
// image2 is missing or has another pixie count.
int line_access(qvimage *img, qvimage *img2)
{
    if (!img2 || img2->data.pixies != img->data.pixies) return QV_EARG;
    const int r = img2->ioset(img2, QVIM_SCAN_WRAP, static_cast<uint32_t>(img->data.pixtype),
                              qv::frame::all_pixies_of(img2));
    return r < 0 ? r : 0;
}

template <typename T>
void fill_values(void *saved, int32_t count, int pixies, const uint32_t *values, const qvimage *img)
{
    T v[qv::draw::kMaxPixies];
    const bool real = (img->facts.flags & QVIM_FACT_REAL) != 0;
    const double lo = img->data.use.minimum, range = static_cast<double>(img->data.place.maximum) - lo;
    for (int k = 0; k < pixies && k < qv::draw::kMaxPixies; ++k) {
        const uint32_t u = (values && k < 4) ? values[k] : 0u;
        if constexpr (std::is_floating_point_v<T>) v[k] = static_cast<T>(real ? lo + range * (u / 4294967295.0) : u);
        else v[k] = static_cast<T>(u);  // cut to the element width
    }
    T *out = static_cast<T *>(saved);
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < pixies; ++k) std::memcpy(out + static_cast<size_t>(i) * pixies + k, &v[k], sizeof(T));
}

}  // namespace

QV_EXPORT int qvip8_drawiconinit(qvimage *img, const qvxy *position, const uint8_t *bitmap, const qvxy *size,
                                 const qvxy *offset, int anywhere, qvip8icon **icon)
{
    if (!icon || *icon || !img || !position || !size || !offset || qvimchkimage(img) < 1) return QV_EARG;
    if (size->x < 1 || size->x > 128 || size->y < 1 || size->y > 128) return QV_EARG;
    if (!bitmap && (offset->x < 1 || offset->x > 128 || offset->y < 1 || offset->y > 128)) return QV_EARG;
    // The capacity is the number of points the walk gives.
    int64_t n = 0;
    walk_icon(0, 0, bitmap, *size, *offset, box{}, [&](int64_t, int64_t) { ++n; });
    if (n == 0 || (!anywhere && !inside_window(img, *position))) return QV_OK;
    const size_t pixsize = static_cast<size_t>(img->facts.pixsize > 0 ? img->facts.pixsize : 1);
    auto *rec = static_cast<qvip8icon *>(qvmallocz(sizeof(qvip8icon)));
    if (!rec) return QV_ENOMEM;
    rec->points = static_cast<int32_t *>(qvmalloc(static_cast<size_t>(n) * 12));
    rec->saved = qvmallocz(static_cast<size_t>(n) * pixsize);
    if (!rec->points || !rec->saved) {
        release(rec);
        return QV_ENOMEM;
    }
    int32_t stored = 0;
    const qvxywind w = img->window;
    walk_icon(position->x, position->y, bitmap, *size, *offset, box{}, [&](int64_t px, int64_t py) {
        if (stored >= n || px < w.nw.x || px >= w.se.x || py < w.nw.y || py >= w.se.y) return;
        int32_t *e = rec->points + 3 * static_cast<size_t>(stored++);
        e[0] = static_cast<int32_t>(px - w.nw.x);
        e[1] = static_cast<int32_t>(py - w.nw.y);
        e[2] = 0;
    });
    rec->count = stored;
    transfers_on(img);
    img->bxtp(img, QVIM_BXT_COORDS, rec->saved, rec->points, static_cast<uint32_t>(stored), 0);
    *icon = rec;
    return QV_OK;
}

QV_EXPORT int qvip8_drawiconhit(qvimage *img, qvip8icon *icon, int mode, const uint32_t *values, qvimage *img2)
{
    if (!icon || !img) return QV_OK;
    img->bxtw(img, 0, icon->saved, icon->points);
    if (icon->count == 0) return QV_OK;
    const uint32_t n = static_cast<uint32_t>(icon->count);
    if (mode == 'b') {
        if (int r = line_access(img, img2); r < 0) return r;
        img2->ioread(img2, QVIM_IO_SCRATCH, icon->saved, n, 0, 0);
    } else if (mode == 's' || mode == '+' || mode == 'x') {
        const int p = img->data.pixies;
        switch (img->data.pixtype) {
        case QVIM_UINT8: fill_values<uint8_t>(icon->saved, icon->count, p, values, img); break;
        case QVIM_UINT16: fill_values<uint16_t>(icon->saved, icon->count, p, values, img); break;
        case QVIM_UINT32: fill_values<uint32_t>(icon->saved, icon->count, p, values, img); break;
        case QVIM_FLOAT: fill_values<float>(icon->saved, icon->count, p, values, img); break;
        case QVIM_DOUBLE: fill_values<double>(icon->saved, icon->count, p, values, img); break;
        default: break;
        }
    }
    const int op = mode == '+' ? QVIM_BXT_ADD : mode == '-' ? QVIM_BXT_SUB : mode == 'x' ? QVIM_BXT_XOR : QVIM_BXT_EXCHANGE;
    transfers_on(img);
    img->bxta(img, QVIM_IO_SCRATCH, icon->saved, icon->points, n, op);
    return QV_OK;
}

QV_EXPORT int qvip8_drawiconhitw(qvimage *img, qvip8icon *icon, int wait, int mode, qvimage *img2)
{
    if (!icon || !img) return 1;
    const int r = img->bxtw(img, static_cast<uint32_t>(wait), icon->saved, icon->points);
    if (r != 1) return r;
    if (img2 && mode == 'b') {
        if (int s = line_access(img, img2); s < 0) return s;
        img2->iorite(img2, QVIM_IO_SCRATCH, icon->saved, static_cast<uint32_t>(icon->count), 0, 0);
    }
    return 1;
}

QV_EXPORT int qvip8_drawiconfree(qvimage *img, qvip8icon **icon)
{
    if (!icon || !*icon) return QV_OK;
    if (img) img->bxtw(img, 0, (*icon)->saved, (*icon)->points);
    release(*icon);
    *icon = nullptr;
    return QV_OK;
}
