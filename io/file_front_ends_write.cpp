// The writers of the file front ends. Two families present the caller's
// image to a format writer through views: the free-bits family (TIFF, FITS,
// PBM/PGM/PPM) keeps the element type where it can and takes any number of
// bits up to the format's limit; the 8-bit family (BMP, PCX, TGA, AVI)
// presents unsigned 8-bit elements, one-pixie images with the bits the format
// allows. Each family is one routine that checks the arguments and builds the
// views; every writer is a thin call of it and of its format's driver.
#include <climits>
#include <cstring>

#include "image/image_record.hpp"
#include "formats/jpeg_file.hpp"
#include "io/file_front_ends.hpp"
#include "primitives/element_types.hpp"
#include "primitives/reference_switch.hpp"
#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_tga.h"
#include "qv_tiff.h"

namespace qv::io {
namespace {

// ---- free-bits family -------------------------------------------------------

template <class Img>
struct free_views {
    // out can point at conv and pal at plut, both inside this record, so a copy of it would still
    // point into the first one. The record has to stay in place until the writer has returned.
    alignas(8) Img conv;
    alignas(8) qvimage pconv, plut;
    Img *out = nullptr;      // what the writer reads: the view, or the image itself
    qvimage *pal = nullptr;  // palette view or null
    // rgb describes the component order of the pixels, prgb that of the palette; ycrcb is handed
    // on by the TIFF writers only.
    int rgb = 0, prgb = 0, ycrcb = 0;
};

// Checks bits against limit and the sign rule, builds the converter view and,
// for a one-pixie image with a palette image, the palette views. 0 or the
// lowest status of the checks and views.
template <class Img>
int free_bits(Img *image, qvimage *palette, int bits, int palettebits, int limit, free_views<Img> &v)
{
    const qvimdata &d = image->data;
    // The flags are set before the exit for real elements, so that path has them too. The
    // converter view is described with the image's own hint, which keeps them true whichever of
    // the two becomes out.
    v.rgb = rgb_for_rgb_store(d.colorhint);
    v.prgb = palette ? rgb_for_rgb_store(palette->data.colorhint) : 0;
    v.ycrcb = d.colorhint == QVIM_HINT_YCRCB;
    // Real elements reach the writer as the caller's own image, without a view, and bits is not
    // looked at: even 0 passes. A palette given with them is refused.
    if (is_real(d)) {
        if (palette) return QV_EARG;
        v.out = image;
        return QV_OK;
    }
    const int mag = bits < 0 ? -bits : bits;
    if (bits == 0 || bits == INT_MIN || mag > limit) return QV_EARG;
    // A negative count may not go below the bits the image uses; a positive one may. For an image
    // using 12 bits, -8 is refused, 8 is accepted and -16 gives a view described with 16 bits.
    if (static_cast<u32>(mag) < qv::used_bits(d) && bits < 0) return QV_EARG;
    // This is checked for a colour image as well, although its palette is then left out of the
    // views.
    if (palette && ((palette->data.pixies != 3 && palette->data.pixies != 4) || is_real(palette->data)))
        return QV_EARG;
    const bool indexed = palette && d.pixies == 1;
    // A look-up table of 2^|bits| entries must stay addressable.
    if (indexed && mag > 30) return QV_EARG;
    qvimdata vd;
    const int vp = indexed ? 1 : d.pixies;
    // The image's element type is kept when a descriptor of mag bits can be set up in it;
    // otherwise the second call takes the type qvimdatabittype names for that count.
    if (!qviminitdata(&vd, static_cast<u32>(d.pixtype), mag, vp, d.colorhint))
        qviminitdata(&vd, qvimdatabittype(static_cast<u32>(mag)), mag, vp, d.colorhint);
    // Only a positive count is handed to the converter as its bits argument. For a negative one it
    // gets 0, and the count appears in the descriptor alone.
    int res = converter(&v.conv, image, &vd, bits > 0 ? bits : 0);
    if (res < 0) return res;
    v.out = &v.conv;
    if (indexed) {
        // The palette's colours are described with the palette bits (its own bits in use
        // for 0 or less), in its own type where they fit, else in the smallest that holds
        // them; the writer scales them from those bits to the file's.
        const int pb = palettebits > 0 ? palettebits : static_cast<int>(qv::used_bits(palette));
        // This can fail after the image view was built and v.out set, so callers must go by the
        // status and not by the pointer.
        if (pb > 32) return QV_EARG;
        qvimdata pd;
        if (!qviminitdata(&pd, static_cast<u32>(palette->data.pixtype), pb, palette->data.pixies,
                          palette->data.colorhint))
            qviminitdata(&pd, qvimdatabittype(static_cast<u32>(pb)), pb, palette->data.pixies,
                         palette->data.colorhint);
        fold(res, qvimage_converter(&v.pconv, palette, &pd, 0, 0, pb, 0));
        // The table gets one entry for each value an index of mag bits can take: 16 for 4 bits,
        // 256 for 8. The limit of 30 above keeps the shift within int.
        if (res >= 0) fold(res, qvimage_lutconvert(&v.plut, &v.pconv, 1 << mag, 1));
        if (res < 0) return res;
        // Set last, so pal is non-null only when both palette views were built.
        v.pal = &v.plut;
    }
    return res;
}

// ---- 8-bit family -----------------------------------------------------------

enum class colour_fix { none, bmp, avi };

struct byte_opts {
    u32 bitset;          // allowed one-pixie bits, bit b set for b bits
    // When false, a colour image passes with any bits value, since byte_family describes it with 8
    // bits per component anyway.
    bool bits_for_colour;  // bits are checked for colour images too
    int lut_entries;     // 0: 2^bits
    colour_fix fix;
    bool blue_first;     // the format stores blue first
    bool pixie_test;     // pixies other than 1, 3, 4 are -21
};

constexpr byte_opts k_bmp_w{(1u << 1) | (1u << 4) | (1u << 8), false, 0, colour_fix::bmp, true, true};
// The one set that checks bits for colour images too: a three-pixie image with bits = 24 is
// refused here but accepted with k_bmp_w.
constexpr byte_opts k_pcx_w{(1u << 1) | (1u << 2) | (1u << 4) | (1u << 8), true, 0, colour_fix::none, false, true};
constexpr byte_opts k_tga_w{1u << 8, false, 256, colour_fix::none, true, true};
constexpr byte_opts k_avi_w{(1u << 1) | (1u << 4) | (1u << 8), false, 0, colour_fix::avi, true, true};
// Differs from k_avi_w only in the pixie test. An image of 2 pixies is then not answered with
// QV_EPIXIES but follows the one-pixie path: its bits must be in the set, and its pixie count is
// kept in the view.
constexpr byte_opts k_avi_init{(1u << 1) | (1u << 4) | (1u << 8), false, 0, colour_fix::avi, true, false};

template <class Img>
struct byte_views {
    // conv is built on col when a colour step is needed, and plut on pconv. out and pal point at
    // the ends of these chains, so the whole record must stay alive and in place while the writer
    // runs.
    alignas(8) Img col, conv;
    alignas(8) qvimage pconv, plut;
    Img *out = nullptr;
    qvimage *pal = nullptr;
    int rgb = 0, prgb = 0;
};

// These orders need no colour view in front of a blue-first writer: the rgb flag alone tells the
// two RGB-ordered hints (1) from the two BGR-ordered ones (0).
bool bmp_native(int hint)
{
    return hint == QVIM_HINT_BGR || hint == QVIM_HINT_BGRPAD || hint == QVIM_HINT_RGBPAD || hint == QVIM_HINT_RGB;
}

// Builds one chain for the pixels (image, colour view if needed, converter view) and one for the
// palette (converter view, look-up table). The order of the checks decides the status when several
// things are wrong: pixies first, then element type, bits and palette.
template <class Img>
int byte_family(Img *image, qvimage *palette, int bits, const byte_opts &o, byte_views<Img> &v)
{
    const qvimdata &d = image->data;
    const bool colour = d.pixies == 3 || d.pixies == 4;
    if (o.pixie_test && d.pixies != 1 && !colour) return QV_EPIXIES;
    if (is_real(d)) return QV_ETYPE;
    // The range test comes first, so the shift count stays between 1 and 31. With the BMP set, 2 +
    // 16 + 256 = 274, bits = 4 gives 274 >> 4 = 17, which is odd and passes; bits = 2 gives 68,
    // which is even and fails.
    const bool bits_ok = bits > 0 && bits < 32 && ((o.bitset >> bits) & 1u);
    if ((!colour || o.bits_for_colour) && !bits_ok) return QV_EARG;
    if (palette && ((palette->data.pixies != 3 && palette->data.pixies != 4) || is_real(palette->data)))
        return QV_EARG;
    // The flag means "opposite to the order the format stores", so the same palette gets different
    // values: one with hint RGB gives 1 for BMP, TGA and AVI but 0 for PCX.
    v.prgb = palette ? (o.blue_first ? rgb_for_bgr_store(palette->data.colorhint)
                                     : rgb_for_rgb_store(palette->data.colorhint))
                     : 0;
    int res = 0;
    Img *src = image;
    // Other colour layouts are handled by format. For BMP they must become RGB, and a failing view
    // ends the call; for AVI a failing view is ignored and src stays the caller's image; PCX and
    // TGA take no colour step.
    if (colour && !bmp_native(d.colorhint)) {
        if (o.fix == colour_fix::bmp) {
            res = colorconv(&v.col, image, QVIM_HINT_RGB);
            if (res < 0) return res;
            src = &v.col;
        } else if (o.fix == colour_fix::avi && d.colorhint != 0 && colorconv(&v.col, image, QVIM_HINT_RGB) >= 0) {
            // Layouts the colour view serves go to the file as RGB; others
            // reach the writer as they are.
            src = &v.col;
        }
    }
    // The hint is read from src, after the colour step, because the flag has to describe the
    // pixels the writer will read and not the caller's layout.
    const int hint = src->data.colorhint;
    v.rgb = o.blue_first ? rgb_for_bgr_store(hint) : rgb_for_rgb_store(hint);
    const int b = colour ? 8 : bits;
    qvimdata vd;
    // b is 8 for colour images and otherwise a member of the format's set, none of which goes
    // above 8, so it fits the unsigned 8-bit type.
    qviminitdata(&vd, QVIM_UINT8, b, src->data.pixies, hint);
    fold(res, converter(&v.conv, src, &vd, b));
    if (res < 0) return res;
    v.out = &v.conv;
    // A palette given with a colour image was checked above but gets no view, and pal stays null.
    if (!colour && palette) {
        qvimdata pd;
        qviminitdata(&pd, QVIM_UINT8, b, palette->data.pixies, palette->data.colorhint);
        fold(res, qvimage_converter(&v.pconv, palette, &pd, 0, 0, 8, 0));
        // The table length follows the index bits: 2 entries for 1 bit, 16 for 4. TGA fixes it at
        // 256.
        if (res >= 0) fold(res, qvimage_lutconvert(&v.plut, &v.pconv, o.lut_entries ? o.lut_entries : 1 << b, 1));
        if (res < 0) return res;
        v.pal = &v.plut;
    }
    return res;
}

// The lower of the two statuses wins, and a positive result becomes 0. With res = 0, a writer
// status of 3 gives 0 and one of -5 gives -5.
int done_status(int res, int writer)
{
    fold(res, writer);
    return res > 0 ? 0 : res;
}

// A writer stopped by the abort callback answers the callback's answer
// (always when the stop leaves no image, whatever its sign): a positive one
// is handed on.
int stop_status(int res, int writer) { return writer > 0 ? writer : done_status(res, writer); }

// ---- PBM/PGM/PPM checks -----------------------------------------------------

template <class Img>
int pgm_checks(Img *image)
{
    const qvimdata &d = image->data;
    if (d.pixies != 1 && d.pixies != 3 && d.pixies != 4) return QV_EPIXIES;
    // Four pixies are accepted in other layouts, but not with the pad hint of the BGR order.
    if (d.pixies == 4 && d.colorhint == QVIM_HINT_BGRPAD) return QV_EPIXIES;
    // This has to be tested before free_bits, which would let real elements through unconverted.
    if (is_real(d)) return QV_ETYPE;
    return QV_OK;
}

// The hint alone decides, not the pixie count. Callers pass the hint of their own image, which the
// converter view shares.
int allow4_of(int hint) { return hint == QVIM_HINT_BGRPAD || hint == QVIM_HINT_RGBPAD; }

// ---- AVI shared writer and opener -------------------------------------------

int avi_writeseq(qvabort *ab, qvimage3 *image, qvimage *palette, const char *path, int bits,
                 const qvimfileinfo *params, int kind)
{
    int res;
    // The callback is asked before the arguments are looked at, so a stop takes precedence over
    // QV_EARG.
    if (entry_stop(ab, &res)) return res;
    if (!image || !params) return QV_EARG;
    byte_views<qvimage3> v;
    res = byte_family(image, palette, bits, k_avi_w, v);
    if (res < 0) return res;
    return stop_status(res, qvimage3_aviwrite(ab, v.out, v.pal, path, nullptr, iobufsize(), params, v.rgb, v.prgb,
                                              kind));
}

int avi_init(qvabort *ab, void **handle, const char *path, qvimage *image, qvimage *palette, int bits,
             const qvimfileinfo *params, long frames, int kind)
{
    int res;
    if (entry_stop(ab, &res)) return res;
    // The handle slot must exist and be empty; a slot still in use is refused instead of being
    // overwritten. The add and done calls require the opposite, a filled slot.
    if (!handle || *handle || !path || !image) return QV_EARG;
    // The upper limit, 268435455, also makes the cast of frames to int below lossless where long
    // is wider.
    if (frames < 0 || frames > 0x0FFFFFFF) return QV_EARG;
    byte_views<qvimage> v;
    res = byte_family(image, palette, bits, k_avi_init, v);
    if (res < 0) return res;
    // A positive answer from the opener becomes 0 here, whereas the writers that go through
    // stop_status hand it on.
    return done_status(res, qvimage_aviwriteinit(ab, handle, path, nullptr, iobufsize(), v.out, v.pal, params,
                                                 v.rgb, v.prgb, static_cast<int>(frames), kind));
}

// The kind is chosen when a file is written whole or opened; the calls that add frames and finish
// the file do not take it.
constexpr int k_avi10 = 1;
constexpr int k_odml = 2;

}  // namespace
}  // namespace qv::io

using namespace qv;
using namespace qv::io;

// ---- TIFF ---------------------------------------------------------------------

QV_EXPORT int qvio8_tifwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits,
                             int palettebits, long page, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    // page is tested as a long, before the cast to int, so a larger number is refused and not cut
    // to some other page.
    if (!image || page < 0 || page > INT_MAX) return QV_EARG;
    free_views<qvimage> v;
    // The limit is 64 bits, but a one-pixie image with a palette is held to 30 by the table size.
    res = free_bits(image, palette, bits, palettebits, 64, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_tiffwrite(abort, v.out, v.pal, path, nullptr, iobufsize(), static_cast<int>(page),
                                              params, v.rgb, v.prgb, v.ycrcb));
}

QV_EXPORT int qvio8_tifwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                                int palettebits, long page, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image || page < 0 || page > INT_MAX) return QV_EARG;
    free_views<qvimage3> v;
    res = free_bits(image, palette, bits, palettebits, 64, v);
    if (res < 0) return res;
    return stop_status(res, qvimage3_tiffwrite(abort, v.out, v.pal, path, nullptr, iobufsize(),
                                               static_cast<int>(page), params, v.rgb, v.prgb, v.ycrcb));
}

QV_EXPORT int qvio8_tifwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *, qvimage *, int, int,
                                    long, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!handle || *handle || !path) return QV_EARG;
    // The image, palette, bits and page arguments are not used when opening; each added image
    // brings its own. The cast is needed because the opener takes a non-const record.
    return qvimage_tiffwriteinit(abort, handle, path, nullptr, iobufsize(), const_cast<qvimfileinfo *>(params), 0);
}

QV_EXPORT int qvio8_tifwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image,
                                   qvimage *palette, int bits, int palettebits, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!handle || !*handle || !image) return QV_EARG;
    // The views are built anew for each added image and last only for this call, so type, bits and
    // palette are checked per page.
    free_views<qvimage> v;
    res = free_bits(image, palette, bits, palettebits, 64, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_tiffwriteadd(abort, handle, path, nullptr, iobufsize(), v.out, v.pal, params,
                                                 v.rgb, v.prgb, v.ycrcb));
}

QV_EXPORT int qvio8_tifwriteseqdone(qvabort *abort, void **handle, const char *path)
{
    // No entry ask is made here, so a callback that already answers nonzero does not keep the
    // handle from reaching qvimage_tiffwritedone.
    if (!handle || !*handle) return QV_EARG;
    return qvimage_tiffwritedone(abort, handle, path, nullptr, iobufsize());
}

// ---- BMP, PCX, TGA -------------------------------------------------------------

QV_EXPORT int qvio8_bmpwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits,
                             const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    byte_views<qvimage> v;
    res = byte_family(image, palette, bits, k_bmp_w, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_bmpwrite(abort, v.out, v.pal, path, nullptr, iobufsize(), params, v.rgb, v.prgb,
                                             0));
}

QV_EXPORT int qvio8_pcxwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits, void *)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    byte_views<qvimage> v;
    res = byte_family(image, palette, bits, k_pcx_w, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_pcxwrite(abort, v.out, v.pal, path, nullptr, iobufsize(), v.rgb, v.prgb));
}

QV_EXPORT int qvio8_tgawrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int, int)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    byte_views<qvimage> v;
    // The caller's bits are not used: the constant 8 is the only member of the TGA set, so the
    // bits check passes for one-pixie images.
    res = byte_family(image, palette, 8, k_tga_w, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_tgawrite(abort, v.out, v.pal, path, nullptr, iobufsize(), v.rgb, v.prgb));
}

// ---- PBM/PGM/PPM ------------------------------------------------------------------

QV_EXPORT int qvio8_pgmwrite(qvabort *abort, qvimage *image, const char *path, int bits, int frame,
                             const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    if ((res = pgm_checks(image)) < 0) return res;
    free_views<qvimage> v;
    // Without a palette the indexed branch of free_bits cannot run, which makes the palette bits
    // of 0 irrelevant. Here 16 bits pass and 17 are refused.
    res = free_bits(image, nullptr, bits, 0, 16, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_pgmwrite(abort, v.out, path, nullptr, iobufsize(), frame, params, v.rgb,
                                             allow4_of(image->data.colorhint)));
}

QV_EXPORT int qvio8_pgmwriteseq(qvabort *abort, qvimage3 *image, const char *path, int bits, int frame,
                                const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    if ((res = pgm_checks(image)) < 0) return res;
    free_views<qvimage3> v;
    res = free_bits(image, nullptr, bits, 0, 16, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_pgmwriteseq(abort, v.out, path, nullptr, iobufsize(), frame, params, v.rgb,
                                                allow4_of(image->data.colorhint)));
}

QV_EXPORT int qvio8_pgmwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image, int bits,
                                    int frame, const qvimfileinfo *params, void *)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!handle || *handle || !path || !image) return QV_EARG;
    if ((res = pgm_checks(image)) < 0) return res;
    free_views<qvimage> v;
    res = free_bits(image, nullptr, bits, 0, 16, v);
    if (res < 0) return res;
    // Opening a sequence answers 0 or a negative status, never a positive one; the frame number is
    // given here and not in the add call.
    return done_status(res, qvimage_pgmwriteinit(abort, handle, path, nullptr, iobufsize(), v.out, frame, params,
                                                 v.rgb, allow4_of(image->data.colorhint)));
}

QV_EXPORT int qvio8_pgmwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image, int bits,
                                   void *)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    // free_bits would pass a real image on as it is, so it is stopped here. The status is QV_EARG,
    // where the opening call answers QV_ETYPE through pgm_checks.
    if (!handle || !*handle || !image || is_real(image->data)) return QV_EARG;
    free_views<qvimage> v;
    res = free_bits(image, nullptr, bits, 0, 16, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_pgmwriteadd(abort, handle, path, nullptr, iobufsize(), v.out, 0, v.rgb,
                                                allow4_of(image->data.colorhint)));
}

QV_EXPORT int qvio8_pgmwriteseqdone(qvabort *abort, void **handle, const char *path)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!handle || !*handle) return QV_EARG;
    return qvimage_pgmwritedone(abort, handle, path, nullptr, iobufsize());
}

// ---- JPEG -------------------------------------------------------------------------

QV_EXPORT int qvio8_jpegwrite(qvabort *abort, qvimage *image, void *, const char *path, int bits,
                              const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    const qvimdata &d = image->data;
    if (d.pixies != 1 && d.pixies != 3 && d.pixies != 4) return QV_EPIXIES;
    if (is_real(d)) return QV_ETYPE;
    // Exactly these two counts are accepted, for colour and one-pixie images alike; negative
    // counts have no meaning here.
    if (bits != 8 && bits != 12) return QV_EARG;
    qvimdata vd;
    qviminitdata(&vd, qvimdatabittype(static_cast<u32>(bits)), bits, d.pixies, d.colorhint);
    // col is built on conv when the colour step is taken, so both must live until write_file has
    // returned.
    alignas(8) qvimage conv, col;
    res = converter(&conv, image, &vd, bits);
    if (res < 0) return res;
    qvimage *out = &conv;
    // Blue-first 8-bit pixels go to the writer as they are (it takes them in that
    // order), with no view swapping them between; the reference switch keeps the view.
    const bool bgr = d.pixies == 3 && d.colorhint == QVIM_HINT_BGR && bits == 8 && !codec_reference_path();
    // One-pixie images skip the colour step, as do those already in RGB. A BGR image at 12 bits
    // does not meet the bgr condition and is turned into RGB through the view; so is a four-pixie
    // image with hint RGB pad.
    if (d.pixies > 1 && d.colorhint != QVIM_HINT_RGB && !bgr) {
        fold(res, colorconv(&col, &conv, QVIM_HINT_RGB));
        if (res < 0) return res;
        out = &col;
    }
    return stop_status(res, qv::jpeg::write_file(abort, out, path, nullptr, iobufsize(), params, bgr));
}

QV_EXPORT int qvio8_jpegwrite2(qvabort *abort, qvimage *image, void *spare, const char *path, int bits, int unit,
                               int xdensity, int ydensity, int quality, int, int, int, int, const char *comment,
                               const char *, const char *)
{
    qvimfileinfo rec;
    // Fields not set below stay zero. The unnamed parameters are accepted but have no effect.
    std::memset(&rec, 0, sizeof rec);
    rec.fmt.jpeg.densityunit = unit & 0xFFFF;
    // The densities keep their low 16 bits: 65608 would be stored as 72.
    rec.fmt.jpeg.xdensity = static_cast<u16>(xdensity);
    rec.fmt.jpeg.ydensity = static_cast<u16>(ydensity);
    rec.fmt.jpeg.quality = quality;
    // The record only borrows the comment, and the cast is needed because its text pointers are
    // non-const. Record and text both outlive the call below.
    rec.text[0] = const_cast<char *>(comment);
    // The entry ask is left to this call, so the callback is not asked one extra time.
    return qvio8_jpegwrite(abort, image, spare, path, bits, &rec);
}

// ---- FITS -------------------------------------------------------------------------

QV_EXPORT int qvio8_fitswrite(qvabort *abort, qvimage *image, void *, const char *path, int bits, void *, void *,
                              void *, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image) return QV_EARG;
    free_views<qvimage> v;
    // Real images pass with their own element type whatever bits says; integer images may have up
    // to 64 bits. The order flags that free_bits sets are not used by this writer.
    res = free_bits(image, nullptr, bits, 0, 64, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_fitswrite(abort, v.out, nullptr, path, nullptr, iobufsize(), params));
}

// ---- AVI --------------------------------------------------------------------------

QV_EXPORT int qvio8_aviwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                                const qvimfileinfo *params)
{
    return avi_writeseq(abort, image, palette, path, bits, params, k_avi10);
}

QV_EXPORT int qvio8_aviodmlwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                                    const qvimfileinfo *params)
{
    return avi_writeseq(abort, image, palette, path, bits, params, k_odml);
}

QV_EXPORT int qvio8_aviwriteseq2(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                                 int rate, int scale, long xppm, long yppm, int, int, int, int)
{
    qvimfileinfo rec;
    // Only the four fields below carry values; everything else in the record reads as zero, and
    // the last four parameters are ignored.
    std::memset(&rec, 0, sizeof rec);
    rec.fmt.avi.rate = rate;
    rec.fmt.avi.scale = scale;
    rec.fmt.avi.xppm = xppm;
    rec.fmt.avi.yppm = yppm;
    return avi_writeseq(abort, image, palette, path, bits, &rec, k_avi10);
}

QV_EXPORT int qvio8_aviwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image,
                                    qvimage *palette, int bits, const qvimfileinfo *params, long frames)
{
    return avi_init(abort, handle, path, image, palette, bits, params, frames, k_avi10);
}

QV_EXPORT int qvio8_aviodmlwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image,
                                        qvimage *palette, int bits, const qvimfileinfo *params, long frames)
{
    return avi_init(abort, handle, path, image, palette, bits, params, frames, k_odml);
}

QV_EXPORT int qvio8_aviwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image,
                                   qvimage *palette, int bits, const qvimfileinfo *params)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!handle || !*handle || !image || !params) return QV_EARG;
    byte_views<qvimage> v;
    // The pixie test is on here, unlike in the opening call: an image with 2 pixies gets
    // QV_EPIXIES when it is added.
    res = byte_family(image, palette, bits, k_avi_w, v);
    if (res < 0) return res;
    return stop_status(res, qvimage_aviwriteadd(abort, handle, path, nullptr, iobufsize(), v.out, v.pal, params,
                                                v.rgb, v.prgb));
}

QV_EXPORT int qvio8_aviwriteseqdone(qvabort *abort, void **handle, const char *path)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    // Finishing needs the filled slot of an opened sequence; an empty one is answered with QV_EARG
    // and does not count as already done.
    if (!handle || !*handle) return QV_EARG;
    return qvimage_aviwritedone(abort, handle, path, nullptr, iobufsize());
}
