// The readers of the file front ends: one read routine (a file image opened,
// narrowed to the caller's window, adapted in colour layout and element type
// through views, copied or resized into the caller's image, its palette
// delivered) and one sequence-read loop over the planes of a
// three-dimensional file image. Each format's reader is a small driver
// (opener, file image, pending-error ask, closer) and a set of options.
#include <climits>
#include <cstdint>
#include <cstring>

#include "image/converter_view.hpp"
#include "image/image_record.hpp"
#include "io/file_front_ends.hpp"
#include "io/pad_keeping_view.hpp"
#include "primitives/element_types.hpp"
#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pnm.h"
#include "qv_resize.h"
#include "qv_tiff.h"
#include "qv_views.h"

namespace qv::io {
namespace {

constexpr int k_mode_nearest = 'n';
constexpr int k_mode_colour = 0x100;
constexpr int k_no_colour_view = -1;
constexpr int k_axis_x = 0;           // axis codes of the plane views
constexpr int k_axis_y = 2;
constexpr int k_set_window = 's';     // xwind letter: set the window

// What distinguishes one format's reader from another's.
struct read_opts {
    bool palette_file;       // the format can hand over a palette record
    bool palette_int_dest;   // a palette image needs an integer destination
    int colour_dest_min;     // destinations of this many pixies ...
    int colour_dest_max;     // ... up to this many get no palette record
    int grey_max;            // the grey rule serves files of 3 .. grey_max pixies
    bool fits;               // colour step only for a nonzero file hint, no widening, pixie check
};

constexpr read_opts k_tiff{true, true, 3, 3, 3, false};
constexpr read_opts k_bmp{true, false, 3, 4, 4, false};
constexpr read_opts k_pgm{false, false, 0, 0, 4, false};
constexpr read_opts k_jpeg{false, false, 0, 0, 3, false};
constexpr read_opts k_fits{false, false, 0, 0, 3, true};
constexpr read_opts k_avi{true, false, 3, 3, 3, false};

// The colour hint the file must be seen in, or k_no_colour_view.
int colour_target(const qvimdata &dst, const qvimdata &file, int mode, const read_opts &o)
{
    if (o.fits && file.colorhint == 0) return k_no_colour_view;
    if (dst.pixies == 1 && file.pixies >= 3 && file.pixies <= o.grey_max) return QVIM_HINT_GREY;
    if (!o.fits && dst.pixies > 1 && file.pixies == 1) return dst.colorhint;
    if ((mode & k_mode_colour) && dst.colorhint != 0 && dst.colorhint != file.colorhint) return dst.colorhint;
    return k_no_colour_view;
}

// A file window of the destination window's size is copied as it is,
// wherever either window lies; only other sizes are resized (the resizing
// copies refuse a line count or line length of 1, which a copy does not need).
bool same_size(const qvxywind &a, const qvxywind &b)
{
    return i64{a.se.x} - a.nw.x == i64{b.se.x} - b.nw.x && i64{a.se.y} - a.nw.y == i64{b.se.y} - b.nw.y;
}

int resize_copy(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    if ((mode & 0xFF) == k_mode_nearest) return qvip8_copyinterpnearest(ab, src, dst, 0, 0);
    return qvip8_copyinterpbilinear(ab, src, dst, 'b', 0);
}

// Which palette record the opener gets (step 2).
qvimage *palette_record(const qvimage *image, const qvimage *palette, int mode, const read_opts &o, qvimage *rec)
{
    const int dp = image->data.pixies;
    if (!o.palette_file || (dp >= o.colour_dest_min && dp <= o.colour_dest_max)) return nullptr;
    if (palette) return rec;
    return (mode & k_mode_colour) ? nullptr : rec;
}

bool palette_image_ok(const qvimage *palette)
{
    return !palette || (palette->data.pixies == 3 && !is_real(palette->data));
}

// Palette delivery: the file's palette converted to the palette image's
// descriptor, stretched to its window width, copied into it. True when done.
bool deliver_palette(qvabort *ab, qvimage *rec, qvimage *palette, int &res)
{
    if (!palette || !rec || rec->window.se.x - rec->window.nw.x == 0) return false;
    alignas(8) qvimage conv, lut;
    const int bits = is_real(palette->data) ? 0 : static_cast<int>(qv::used_bits(palette));
    int before = res;
    fold(res, qvimage_converter(&conv, rec, &palette->data, 0, 0, bits, 0));
    fold(res, qvimage_lutconvert(&lut, &conv, palette->window.se.x - palette->window.nw.x, 1));
    if (res >= 0) fold(res, qvip8_copy(ab, &lut, palette));
    return res >= 0 && before >= 0;
}

// The fourth component of a destination of four pixies with hint RGB pad is
// the caller's: a read writes the three colour components of each pixel and
// leaves it as it was, whatever the element type, the file's layout, the
// colour and type steps and the resize. The copies and resizes move whole
// pixels (a converter or colour view hands on 0 or the file's fourth value
// there), so they write such a destination through the pad-keeping view,
// which stores the first three components of each pixel. A copy at the same
// size from a file into rows the destination maps reads the file straight
// into those rows (or into a line that holds their bytes), and two sources
// leave the fourth of what they read into: a file image of hint RGB pad (a
// 32-bit BMP read red first, which never writes the fourth byte of the
// caller's buffer) at the destination's element type and bits, and a
// converter view that converts its elements and is told to keep it. Those
// copies go straight into the destination.
class pad_target {
public:
    // The record the transfer from `src` (`file`: the file image when `src`
    // reads it without a colour view, else null; `copied`: at its size rather
    // than resized) writes into `image`: the image itself, or the view.
    qvimage *of(qvimage *image, qvimage *src, const qvimage *file, bool copied)
    {
        if (image->data.pixies != 4 || image->data.colorhint != QVIM_HINT_RGBPAD) return image;
        if (copied && file_backed(src) && maps_rows(image) &&
            (kept_by_file(image, file) || (src->ioset(src, 0, dtype(image), 0xF) >= 0 && convview::keep_last_pixie(src))))
            return image;
        return pad_keeping_view(&view_, image) < 0 ? image : &view_;
    }

private:
    static u32 dtype(const qvimage *image) { return (static_cast<u32>(image->data.pixtype) & 0xFF) | QVIM_DT_LOW; }
    static bool file_backed(qvimage *f) { return f->aeiou(f, query_file_backed, 0, 0, nullptr) == 1; }
    static bool kept_by_file(const qvimage *image, const qvimage *f)
    {
        return f && f->data.pixies == 4 && f->data.colorhint == QVIM_HINT_RGBPAD &&
               f->data.pixtype == image->data.pixtype && used_bits(f) == used_bits(image);
    }
    // Whether the destination's first row is mapped whole, as the copy maps it.
    static bool maps_rows(qvimage *image)
    {
        qvimap m{};
        if (image->imapset(image, 0, dtype(image), 0xF) < 0) return false;
        const bool whole = image->imap(image, &m, 0, 0) > 0 && m.count != 0 &&
                           m.length >= static_cast<u64>(width_of(image)) && m.increment == image->facts.pixsize;
        if (m.count != 0) image->imapr(image, &m);
        return whole;
    }
    alignas(8) qvimage view_;
};

int pending_of(qvimage *f) { return static_cast<int32_t>(f->aeiou(f, QVIM_Q_ERROR, 0, 0, nullptr)); }
int pending_of(qvimage3 *f) { return static_cast<int32_t>(f->aeiou(f, QVIM_Q_ERROR, 0, 0, nullptr)); }

// The read routine. Drv: file() the two-dimensional file image after open,
// open(palette record or null, buffer size), pending(), close(palette record).
template <class Drv>
int read2(qvabort *ab, qvimage *image, qvimage *palette, const qvxywind *window, int mode, const read_opts &o,
          Drv &drv)
{
    int res;
    if (entry_stop(ab, &res)) return res;
    if (!image || !palette_image_ok(palette)) return QV_EARG;
    if (palette && o.palette_int_dest && is_real(image->data)) return QV_EARG;

    alignas(8) qvimage rec;
    qvimage_defnull(&rec);
    qvimage *pr = palette_record(image, palette, mode, o, &rec);
    res = drv.open(pr, iobufsize());
    if (res < 0) return res;
    res = 0;
    qvimage *f = drv.file();
    if (window) {
        qvxywind w = *window;
        if (!f->xwind(f, &w, k_set_window)) {
            drv.close(pr);
            return QV_EARG;
        }
    }

    alignas(8) qvimage col, conv;
    qvimage *src = f;
    const int hint = colour_target(image->data, f->data, mode, o);
    if (hint != k_no_colour_view) {
        fold(res, colorconv(&col, f, hint));
        src = &col;
    }
    if (o.fits && res >= 0 && src->data.pixies != image->data.pixies) {
        drv.close(pr);
        return QV_EPIXIES;
    }
    bool delivered = false;
    if (res >= 0) {
        const int bits = is_real(image->data) ? 0 : static_cast<int>(qv::used_bits(image));
        fold(res, converter(&conv, src, &image->data, bits));
        if (res >= 0) {
            const bool same = same_size(conv.window, image->window);
            pad_target pads;
            qvimage *to = pads.of(image, &conv, src == f ? f : nullptr, same);
            fold(res, same ? qvip8_copy(ab, &conv, to) : resize_copy(ab, &conv, to, mode));
        }
        if (res >= 0) delivered = deliver_palette(ab, pr, palette, res);
    }
    fold(res, drv.pending());
    drv.close(pr);
    if (res < 0) return res;
    return delivered ? 1 : 0;
}

// The sequence-read loop: file planes start + i into destination planes i.
template <class Drv>
int read3(qvabort *ab, qvimage3 *image, qvimage *palette, int start, const qvxywind *window, int mode,
          const read_opts &o, Drv &drv)
{
    int res;
    if (entry_stop(ab, &res)) return res;
    if (!image || !palette_image_ok(palette)) return QV_EARG;
    if (palette && o.palette_int_dest && is_real(image->data)) return QV_EARG;

    alignas(8) qvimage rec;
    qvimage_defnull(&rec);
    // The palette record choice looks only at the destination's descriptor.
    alignas(8) qvimage probe;
    qvimage_defnull(&probe);
    probe.data = image->data;
    qvimage *pr = palette_record(&probe, palette, mode, o, &rec);
    res = drv.open(pr, iobufsize());
    if (res < 0) return res;
    res = 0;
    qvimage3 *f = drv.file();

    alignas(8) qvimage3 col, conv;
    qvimage3 *src = f;
    const int hint = colour_target(image->data, f->data, mode, o);
    if (hint != k_no_colour_view) {
        fold(res, colorconv(&col, f, hint));
        src = &col;
    }
    bool delivered = false;
    if (res >= 0) {
        const int bits = is_real(image->data) ? 0 : static_cast<int>(qv::used_bits(image));
        fold(res, converter(&conv, src, &image->data, bits));
    }
    if (res >= 0) {
        const i64 depth = i64{image->window.se.z} - image->window.nw.z;
        const i64 frames = i64{conv.window.se.z} - conv.window.nw.z;
        // Planes that exist on both sides; the loop never addresses a frame
        // beyond the file's last.
        i64 n = depth < frames - start ? depth : frames - start;
        if (start < 0) {
            res = QV_EARG;
            n = 0;
        }
        pad_target pads;
        for (i64 i = 0; i < n && res >= 0; ++i) {
            if (ab && ab->f) ab->f(ab, static_cast<int>(i + 1), static_cast<int>(-n));
            alignas(8) qvimage sp, dp;
            fold(res, qvimage_def2from3(&sp, &conv, k_axis_x, k_axis_y, static_cast<int>(start + i), 0));
            fold(res, qvimage_def2from3(&dp, image, k_axis_x, k_axis_y, static_cast<int>(i), 0));
            if (res < 0) break;
            if (window) {
                qvxywind w = *window;
                if (!sp.xwind(&sp, &w, k_set_window)) {
                    res = QV_EARG;
                    break;
                }
            }
            const bool same = same_size(sp.window, dp.window);
            qvimage *to = pads.of(&dp, &sp, nullptr, same);
            fold(res, same ? qvip8_copy(ab, &sp, to) : resize_copy(ab, &sp, to, mode));
        }
        if (res >= 0) delivered = deliver_palette(ab, pr, palette, res);
    }
    fold(res, drv.pending());
    drv.close(pr);
    if (res < 0) return res;
    return delivered ? 1 : 0;
}

// ---- drivers ----------------------------------------------------------------

struct tiff_page {
    const char *path;
    int page;
    alignas(8) qvimage img;
    void *h = nullptr;
    qvimage *file() { return &img; }
    int open(qvimage *pr, int bs) { return qvimage_tiffread(&img, pr, &h, path, nullptr, bs, page, 0); }
    int pending() { return pending_of(&img); }
    void close(qvimage *pr) { qvimage_tiffreaddone(&img, pr, &h); }
};

struct tiff_all {
    const char *path;
    alignas(8) qvimage3 img;
    void *h = nullptr;
    qvimage3 *file() { return &img; }
    int open(qvimage *pr, int bs) { return qvimage3_tiffread(&img, pr, &h, path, nullptr, bs, 0); }
    int pending() { return pending_of(&img); }
    void close(qvimage *pr) { qvimage3_tiffreaddone(&img, pr, &h); }
};

struct bmp_file {
    const char *path;
    int rgb, icon;
    alignas(8) qvimage img;
    void *h = nullptr;
    qvimage *file() { return &img; }
    int open(qvimage *pr, int bs) { return qvimage_bmpread(&img, pr, &h, path, nullptr, bs, rgb, 0, icon); }
    int pending() { return pending_of(&img); }
    void close(qvimage *pr) { qvimage_bmpreaddone(&img, pr, &h); }
};

// One frame of a PBM/PGM/PPM file, read through a view of its only plane.
struct pgm_frame {
    const char *path;
    int frame;
    alignas(8) qvimage3 img;
    alignas(8) qvimage plane;
    void *h = nullptr;
    qvimage *file() { return &plane; }
    int open(qvimage *, int bs)
    {
        int r = qvimage3_pgmread(&img, &h, path, nullptr, bs, frame);
        if (r < 0) return r;
        r = qvimage_def2from3(&plane, &img, k_axis_x, k_axis_y, 0, 0);
        if (r < 0) qvimage3_pgmreaddone(&img, &h);
        return r;
    }
    int pending() { return pending_of(&img); }
    void close(qvimage *) { qvimage3_pgmreaddone(&img, &h); }
};

struct pgm_all {
    const char *path;
    alignas(8) qvimage3 img;
    void *h = nullptr;
    qvimage3 *file() { return &img; }
    int open(qvimage *, int bs) { return qvimage3_pgmread(&img, &h, path, nullptr, bs, -1); }
    int pending() { return pending_of(&img); }
    void close(qvimage *) { qvimage3_pgmreaddone(&img, &h); }
};

struct jpeg_file {
    const char *path;
    alignas(8) qvimage img;
    void *h = nullptr;
    qvimage *file() { return &img; }
    int open(qvimage *, int bs) { return qvimage_jpegread(&img, &h, path, nullptr, bs); }
    int pending() { return pending_of(&img); }
    void close(qvimage *) { qvimage_jpegreaddone(&img, &h); }
};

struct fits_file {
    const char *path;
    alignas(8) qvimage img;
    void *h = nullptr;
    qvimage *file() { return &img; }
    int open(qvimage *, int bs) { return qvimage_fitsread(&img, nullptr, &h, path, nullptr, bs, 0); }
    int pending() { return pending_of(&img); }
    void close(qvimage *) { qvimage_fitsreaddone(&img, nullptr, &h); }
};

// The frames of an AVI file. For a one-frame read (`one`), a frame `only`
// outside the file's frames refuses the read: nothing could be delivered.
struct avi_file {
    const char *path;
    int rgb;
    alignas(8) qvimage3 img;
    void *h = nullptr;
    bool one = false;
    int only = 0;
    qvimage3 *file() { return &img; }
    int open(qvimage *pr, int bs)
    {
        const int r = qvimage3_aviread(&img, pr, &h, path, nullptr, bs, -1, rgb, 0);
        if (r < 0 || !one) return r;
        if (only < 0 || only >= img.extent.se.z) {
            close(pr);
            return QV_EDATA;
        }
        return r;
    }
    int pending() { return pending_of(&img); }
    void close(qvimage *pr) { qvimage3_avireaddone(&img, pr, &h); }
};

}  // namespace

int iobufsize() { return qvio8_getiobufsize(); }

}  // namespace qv::io

using namespace qv;
using namespace qv::io;

QV_EXPORT int qvio8_tifread(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int page,
                            const qvxywind *window, int mode)
{
    tiff_page d{path, page, {}};
    return read2(abort, image, palette, window, mode, k_tiff, d);
}

QV_EXPORT int qvio8_tifreadseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int start,
                               const qvxywind *window, int mode)
{
    tiff_all d{path, {}};
    return read3(abort, image, palette, start, window, mode, k_tiff, d);
}

QV_EXPORT int qvio8_bmpread(qvabort *abort, qvimage *image, qvimage *palette, const char *path,
                            const qvxywind *window, int mode)
{
    const int icon = mode < 0 ? 1 : 0;
    mode &= INT_MAX;
    int rgb = 0;
    if (image) {
        const int p = image->data.pixies, h = image->data.colorhint;
        rgb = ((p == 3 || p == 4) && rgb_for_bgr_store(h)) ||
              (p == 1 && palette && palette->data.colorhint == QVIM_HINT_RGB);
    }
    bmp_file d{path, rgb, icon, {}};
    return read2(abort, image, palette, window, mode, k_bmp, d);
}

QV_EXPORT int qvio8_pgmread(qvabort *abort, qvimage *image, const char *path, int frame, const qvxywind *window,
                            int mode)
{
    // A negative frame would open every frame; only one is meant here.
    if (frame < 0) {
        int res;
        return entry_stop(abort, &res) ? res : QV_EARG;
    }
    pgm_frame d{path, frame, {}, {}};
    return read2(abort, image, nullptr, window, mode, k_pgm, d);
}

QV_EXPORT int qvio8_pgmreadseq(qvabort *abort, qvimage3 *image, const char *path, int start,
                               const qvxywind *window, int mode)
{
    pgm_all d{path, {}};
    return read3(abort, image, nullptr, start, window, mode, k_pgm, d);
}

QV_EXPORT int qvio8_jpegread(qvabort *abort, qvimage *image, void *, const char *path, const qvxywind *window,
                             int mode)
{
    jpeg_file d{path, {}};
    return read2(abort, image, nullptr, window, mode, k_jpeg, d);
}

QV_EXPORT int qvio8_fitsread(qvabort *abort, qvimage *image, void *, const char *path, void *, void *,
                             const qvxywind *window, int mode)
{
    fits_file d{path, {}};
    return read2(abort, image, nullptr, window, mode, k_fits, d);
}

namespace {

// Frames start, start + 1, ... into the planes of image; `one`: only frame
// `start` is asked for, and it must exist.
int avi_read(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int start,
             const qvxywind *window, int mode, bool one)
{
    int rgb = 0;
    if (image) {
        const int p = image->data.pixies;
        rgb = (p == 3 && image->data.colorhint == QVIM_HINT_RGB) ||
              (p == 1 && palette && palette->data.colorhint == QVIM_HINT_RGB);
    }
    avi_file d{path, rgb, {}};
    d.one = one;
    d.only = start;
    return read3(abort, image, palette, start, window, mode, k_avi, d);
}

}  // namespace

QV_EXPORT int qvio8_avireadseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int start,
                               const qvxywind *window, int mode)
{
    return avi_read(abort, image, palette, path, start, window, mode, false);
}

QV_EXPORT int qvio8_aviread(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int frame,
                            const qvxywind *window, int mode)
{
    int res;
    if (entry_stop(abort, &res)) return res;
    if (!image || !palette_image_ok(palette)) return QV_EARG;
    alignas(8) qvimage3 v;
    res = qvimage_def3from2(&v, image, 0);
    if (res < 0) return res;
    return avi_read(abort, &v, palette, path, frame, window, mode, true);
}
