// Copies through colour views: one component of an image into one component
// of another (two colour slice views), and an image seen in another colour
// layout (a colour-space converter view) into a destination.
//
// Where both images are two-dimensional memory images whose line transfers
// move their stored elements unchanged, the copies address the window rows
// directly and convert whole rows (8-bit RGB and BGR to grey, YCrCb, BGR or RGB
// and brightness-saturation-hue, and to RGB and BGR from brightness-saturation-hue,
// YCrCb and grey; any component of any element type),
// storing what the views would. They still set the operation up through the
// views, so refusals, memory failures and the abort protocol are those of the
// copy through the views; QV_COLOUR_REFERENCE (set, not "0") sends every call
// through the views.
#include <cstring>

#include "qv_colour_kernels.h"
#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "image/colour_slice_view.hpp"
#include "image/kernel_selection.hpp"
#include "ops/frame.hpp"
#include "primitives/colour_rows.hpp"
#include "primitives/colour_tables.hpp"
#include "primitives/reference_switch.hpp"

namespace {

using namespace qv;
using namespace qv::frame;

// The window rows of an image, addressed directly.
struct plain_rows {
    unsigned char *base = nullptr;  // the window's first pixel
    i64 pitch = 0;                  // bytes from one row to the next
    i64 width = 0, height = 0;
    i64 pixbytes = 0;
};

// The rows of img's window where img is a two-dimensional memory image whose
// window lies inside its extent, whose elements follow one another and whose line
// transfers in its own type read and write the stored elements as they are (no
// shift, mask or byte swap). Sets img's maps to row order in its own form.
bool open_rows(qvimage *img, plain_rows &rows)
{
    const qvxywind &w = img->window, &e = img->extent;
    if (w.nw.x < e.nw.x || w.nw.y < e.nw.y || w.se.x > e.se.x || w.se.y > e.se.y || w.se.x <= w.nw.x ||
        w.se.y <= w.nw.y)
        return false;
    const int p = img->data.pixies;
    if (p < 1 || img->facts.pixsize != i64{p} * img->facts.elemsize) return false;
    const u32 type = static_cast<u32>(img->data.pixtype) & 0xFF;
    const u32 dt = type | 0x200u;
    if (select::bit_adjust(img->data, img->facts, 0, dt).code != 0 ||
        select::bit_adjust(img->data, img->facts, 1, dt).code != 0)
        return false;
    u32 own = type;
    if (is_integer(img)) own |= u32{img->data.readmask} | img->data.writemask | static_cast<u32>(img->data.place.justify);
    const int ms = img->imapset(img, 0, own, all_pixies_of(img));
    if (ms <= 0 || !(ms & 1)) return false;
    line_pitch lp{};
    const i64 width = width_of(img), height = height_of(img);
    if (img->aeiou(img, query_line_pitch, 0, 0, &lp) != 1 || lp.image != img || lp.ylo != 0 || lp.yhi != height)
        return false;
    qvimap map{};
    const int r = img->imap(img, &map, 0, 0);
    if (r <= 0 || map.count == 0) return false;
    const bool whole = map.increment == img->facts.pixsize && map.length >= static_cast<u64>(width);
    rows.base = static_cast<unsigned char *>(map.address);
    img->imapr(img, &map);
    if (!whole) return false;
    rows.pitch = lp.pitch;
    rows.width = width;
    rows.height = height;
    rows.pixbytes = img->facts.pixsize;
    return true;
}

// The copy from view (over the memory image under s) into out (the memory image
// under d, or a view over it), as qvip8_copy would make it, each row converted by
// work(source row, destination row, pixels). A destination row that shares bytes
// with its source row goes through the operation's line instead, as the copy through
// the views reads a whole line before it writes: through(source row, destination
// row, line, pixels).
template <typename Work, typename Through>
int copy_rows(qvabort *ab, qvimage *view, const plain_rows &s, qvimage *out, const plain_rows &d, Work work,
              Through through)
{
    QV_ABORT_START(ab);
    qvip8state st;
    const int r = qvip8init(&st, view, nullptr, out, any_type_pixies, 1, 0, all_pixies_of(view));
    if (r < 0) return r;
    auto *line = static_cast<unsigned char *>(st.bufs[0]);
    const u64 n = static_cast<u64>(s.width);
    const size_t sbytes = static_cast<size_t>(s.width * s.pixbytes), dbytes = static_cast<size_t>(d.width * d.pixbytes);
    for (i64 y = 0; y < s.height; ++y) {
        if (int a = abort_check(ab, y, s.height)) {
            qvip8initr(&st);
            return a;
        }
        const unsigned char *sr = s.base + y * s.pitch;
        unsigned char *dr = d.base + y * d.pitch;
        const auto sa = reinterpret_cast<uintptr_t>(sr), da = reinterpret_cast<uintptr_t>(dr);
        if (sa + sbytes <= da || da + dbytes <= sa)
            work(sr, dr, n);
        else
            through(sr, dr, line, n);
    }
    qvip8initr(&st);
    return 0;
}

// The same for a conversion that writes every element of the destination pixels:
// the line holds a converted row.
template <typename Work>
int convert_rows_by(qvabort *ab, qvimage *view, const plain_rows &s, qvimage *dst, const plain_rows &d, Work work)
{
    const size_t dbytes = static_cast<size_t>(d.width * d.pixbytes);
    return copy_rows(ab, view, s, dst, d, work, [&](const u8 *a, u8 *b, u8 *line, u64 n) {
        work(a, line, n);
        std::memcpy(b, line, dbytes);
    });
}

// Whether the rows of view's parent src and of dst can be used: both open, and
// of the view's and of each other's size (the frame refuses other sizes).
bool rows_for(qvimage *view, qvimage *src, qvimage *dst, plain_rows &s, plain_rows &d)
{
    if (reference_switch(colour::rows::kColourReference)) return false;
    if (!open_rows(src, s) || !open_rows(dst, d)) return false;
    return s.width == width_of(view) && s.height == height_of(view) && d.width == s.width && d.height == s.height;
}

enum class row_kind { none, grey, swap, ycc, to_bsh, from_bsh, from_grey, from_ycc };

// The row conversion that stands in for the converter view of hint `hint` over src.
row_kind kind_of(const qvimage *src, const qvimage *dst, int hint)
{
    if ((src->data.pixtype & 0xFF) != QVIM_UINT8 || (dst->data.pixtype & 0xFF) != QVIM_UINT8) return row_kind::none;
    const int from = src->data.colorhint;
    const bool colour = from == QVIM_HINT_RGB || from == QVIM_HINT_BGR;
    const bool full = used_bits(src) == 8;
    if (colour) {
        switch (hint) {
        case QVIM_HINT_GREY: return row_kind::grey;
        case QVIM_HINT_RGB:
        case QVIM_HINT_BGR: return row_kind::swap;  // the other order: the same hint copies plainly
        case QVIM_HINT_YCRCB: return full ? row_kind::ycc : row_kind::none;
        case QVIM_HINT_BSH: return full ? row_kind::to_bsh : row_kind::none;
        default: return row_kind::none;
        }
    }
    if (hint != QVIM_HINT_RGB && hint != QVIM_HINT_BGR) return row_kind::none;
    if (from == QVIM_HINT_BSH && full) return row_kind::from_bsh;
    if (from == QVIM_HINT_YCRCB && full) return row_kind::from_ycc;
    if (from == QVIM_HINT_GREY) return row_kind::from_grey;
    return row_kind::none;
}

int convert_rows(qvabort *ab, qvimage *view, qvimage *src, qvimage *dst, row_kind kind, const plain_rows &s,
                 const plain_rows &d)
{
    const bool bgr = src->data.colorhint == QVIM_HINT_BGR;
    switch (kind) {
    case row_kind::grey: {
        const i32 *w = bgr ? colour::BGRtoGREYmatrix8 : colour::RGBtoGREYmatrix8;
        return convert_rows_by(ab, view, s, dst, d,
                         [w](const u8 *a, u8 *b, u64 n) { colour::rows::weighted_sum3(a, b, n, w); });
    }
    case row_kind::swap:
        return convert_rows_by(ab, view, s, dst, d,
                         [](const u8 *a, u8 *b, u64 n) { npfclx1_RGBxtoBGRx_2n(a, b, 3, 3, n, 0, nullptr); });
    case row_kind::ycc:
        return convert_rows_by(ab, view, s, dst, d, [bgr](const u8 *a, u8 *b, u64 n) { colour::rows::rgb_to_ycc8(a, b, n, bgr); });
    case row_kind::to_bsh:
        return convert_rows_by(ab, view, s, dst, d, [bgr](const u8 *a, u8 *b, u64 n) { colour::rows::rgb_to_bsh8(a, b, n, bgr); });
    case row_kind::from_grey:
        return convert_rows_by(ab, view, s, dst, d, [](const u8 *a, u8 *b, u64 n) { colour::rows::grey_to_three(a, b, n); });
    case row_kind::from_ycc: {
        const bool tobgr = view->data.colorhint == QVIM_HINT_BGR;
        return convert_rows_by(ab, view, s, dst, d,
                               [tobgr](const u8 *a, u8 *b, u64 n) { colour::rows::ycc8_to_rgb(a, b, n, tobgr); });
    }
    default: {
        const bool tobgr = view->data.colorhint == QVIM_HINT_BGR;
        return convert_rows_by(ab, view, s, dst, d,
                               [tobgr](const u8 *a, u8 *b, u64 n) { colour::rows::bsh8_to_rgb(a, b, n, tobgr); });
    }
    }
}

}  // namespace

QV_EXPORT int qvip8_copyslice(qvabort *ab, qvimage *src, qvimage *dst, int srcpixie, int dstpixie)
{
    if (!src || !dst) return QV_EARG;
    if (srcpixie < 0 || srcpixie >= src->data.pixies || srcpixie > 31) return QV_EARG;
    if (dstpixie < 0 || dstpixie >= dst->data.pixies || dstpixie > 31) return QV_EARG;
    qvimage sv, dv;
    // One image record serves one set-up at a time: components of the same
    // record are both moved as whole pixels, so the record is set up alike
    // for the reading and the writing view.
    const bool same = src == dst;
    const std::uint32_t sm = std::uint32_t{1} << srcpixie, dm = std::uint32_t{1} << dstpixie;
    int r = same ? qv::sliceview::build_whole_pixels(&sv, src, 0, sm) : qvimage_colorslice(&sv, src, 0, sm);
    if (r < 0) return r;
    r = same ? qv::sliceview::build_whole_pixels(&dv, dst, 0, dm) : qvimage_colorslice(&dv, dst, 0, dm);
    if (r < 0) return r;
    plain_rows s, d;
    if (src->facts.elemsize == dst->facts.elemsize && rows_for(&sv, src, dst, s, d)) {
        const int from = src->data.pixies, to = dst->data.pixies, es = static_cast<int>(src->facts.elemsize);
        // The component alone passes through the operation's line when the rows share bytes.
        if (es == 1 || es == 2 || es == 4 || es == 8)
            return copy_rows(
                ab, &sv, s, &dv, d,
                [=](const u8 *a, u8 *b, u64 n) { colour::rows::move_component(a, from, srcpixie, b, to, dstpixie, es, n); },
                [=](const u8 *a, u8 *b, u8 *line, u64 n) {
                    colour::rows::move_component(a, from, srcpixie, line, 1, 0, es, n);
                    colour::rows::move_component(line, 1, 0, b, to, dstpixie, es, n);
                });
    }
    return qvip8_copy(ab, &sv, &dv);
}

QV_EXPORT int qvip8_copycolorconvert(qvabort *ab, qvimage *src, qvimage *dst, int, int hint, int, int)
{
    QV_ABORT_START(ab);
    if (!src || !dst || hint == 0) return QV_EARG;
    if (hint == src->data.colorhint) return qvip8_copy(ab, src, dst);
    qvimage view;
    int r = qvimage_colorconverter(&view, src, hint, 0);
    if (r < 0) return r;
    const row_kind kind = kind_of(src, dst, hint);
    plain_rows s, d;
    if (kind != row_kind::none && rows_for(&view, src, dst, s, d)) return convert_rows(ab, &view, src, dst, kind, s, d);
    return qvip8_copy(ab, &view, dst);
}
