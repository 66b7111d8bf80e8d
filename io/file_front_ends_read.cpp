// The readers of the file front ends: one read routine (a file image opened,
// narrowed to the caller's window, adapted in colour layout and element type
// through views, copied or resized into the caller's image, its palette
// delivered) and one sequence-read loop over the planes of a
// three-dimensional file image. Each format's reader is a small driver
// (opener, file image, pending-error ask, closer) and a set of options.
#include <climits>
#include <cstdint>
#include <cstring>

#include "image/image_record.hpp"
#include "io/file_front_ends.hpp"
#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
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
// there), so the fourth components of the window are kept aside before the
// transfer and put back after it, on every outcome. One road keeps them by
// itself: a file image of hint RGB pad (a 32-bit BMP read red first, which
// never writes the fourth byte of the caller's buffer) copied at its own
// size, element type and bits into rows the destination maps, which the copy
// fills straight from the file.
class pad_keeper {
public:
    // Sets the keeper up for one destination window and keeps its fourth
    // components (repeatable for each plane of a sequence: the room is kept
    // while the planes keep its size). `file`: the file image when the copy
    // reads it without a colour view (else null); `copied`: copied at its
    // size rather than resized. 0, or a negative status (QV_ENOMEM among
    // others) with nothing written.
    int save(qvimage *image, const qvimage *file, bool copied)
    {
        active_ = false;
        if (!keeps(image, file, copied)) return 0;
        row_ = static_cast<size_t>(w_) * static_cast<size_t>(es_);
        if (static_cast<u64>(h_) > SIZE_MAX / row_) return QV_ENOMEM;
        const size_t bytes = row_ * static_cast<size_t>(h_);
        if (bytes <= sizeof small_) {
            kept_ = small_;
        } else {
            if (bytes > room_.size() && !room_.allocate(bytes)) return QV_ENOMEM;
            kept_ = room_.get();
        }
        sliced_ = false;
        const int r = transfer(false);
        if (r < 0) return r;
        active_ = true;
        return 0;
    }
    // Puts the kept components back (nothing when none were kept) and leaves
    // the destination set up for whole pixels in row order.
    int restore()
    {
        if (!active_) return 0;
        active_ = false;
        sliced_ = false;
        const int r = transfer(true);
        image_->ioset(image_, 0, dtype(), all_pixies);
        return r;
    }

    // Whether a transfer into the image's window needs its fourth components
    // kept aside (the arguments as for save).
    bool keeps(qvimage *image, const qvimage *file, bool copied)
    {
        if (image->data.pixies != 4 || image->data.colorhint != QVIM_HINT_RGBPAD) return false;
        image_ = image;
        es_ = image->facts.elemsize;
        w_ = width_of(image);
        h_ = height_of(image);
        if (w_ <= 0 || h_ <= 0) return false;
        return !(copied && kept_by_file(file) && maps_rows());
    }

private:
    static constexpr u32 pad_mask = 0x8;     // the fourth pixie
    static constexpr u32 all_pixies = 0xF;
    u32 dtype() const { return (static_cast<u32>(image_->data.pixtype) & 0xFF) | QVIM_DT_LOW; }
    bool kept_by_file(const qvimage *f) const
    {
        return f && f->data.pixies == 4 && f->data.colorhint == QVIM_HINT_RGBPAD &&
               f->aeiou(const_cast<qvimage *>(f), query_file_backed, 0, 0, nullptr) == 1 &&
               f->data.pixtype == image_->data.pixtype && used_bits(f) == used_bits(image_);
    }
    // Whether the destination's first row is mapped whole, as the copy maps it.
    bool maps_rows()
    {
        qvimap m{};
        if (image_->imapset(image_, 0, dtype(), all_pixies) < 0) return false;
        const bool whole = image_->imap(image_, &m, 0, 0) > 0 && m.count != 0 &&
                           m.length >= static_cast<u64>(w_) && m.increment == 4 * es_;
        if (m.count != 0) image_->imapr(image_, &m);
        return whole;
    }
    // The fourth elements of n pixels from `pixels` (4 elements each) into
    // `kept`, or back.
    template <int E>
    static void move_fourth(unsigned char *pixels, unsigned char *kept, u64 n, bool back)
    {
        if (back)
            for (u64 i = 0; i < n; ++i) std::memcpy(pixels + (4 * i + 3) * E, kept + i * E, E);
        else
            for (u64 i = 0; i < n; ++i) std::memcpy(kept + i * E, pixels + (4 * i + 3) * E, E);
    }
    // Row y's fourth components through the destination's map of the row,
    // or through a colour slice view where it maps none.
    int row(i64 y, bool back)
    {
        unsigned char *at = kept_ + static_cast<size_t>(y) * row_;
        const int line = static_cast<int>(y);
        qvimap m{};
        if (!sliced_ && image_->imap(image_, &m, 0, line) > 0 && m.count != 0 && m.length >= static_cast<u64>(w_) &&
            m.increment == 4 * es_) {
            auto *px = static_cast<unsigned char *>(m.address);
            const u64 n = static_cast<u64>(w_);
            switch (es_) {
            case 1: move_fourth<1>(px, at, n, back); break;
            case 2: move_fourth<2>(px, at, n, back); break;
            case 4: move_fourth<4>(px, at, n, back); break;
            default: move_fourth<8>(px, at, n, back); break;
            }
            image_->imapr(image_, &m);
            return 0;
        }
        if (m.count != 0) image_->imapr(image_, &m);
        if (!sliced_) {
            int r = qvimage_colorslice(&slice_, image_, 0, pad_mask);
            if (r >= 0) r = slice_.ioset(&slice_, 0, dtype(), 1);
            if (r < 0) return r;
            sliced_ = true;
        }
        const u32 n = static_cast<u32>(w_);
        const u32 moved = back ? slice_.iorite(&slice_, 0, at, n, 0, line) : slice_.ioread(&slice_, 0, at, n, 0, line);
        return moved == n ? 0 : QV_EIO;
    }
    int transfer(bool back)
    {
        // A destination that refuses the set-up maps no row: each goes through the slice.
        image_->imapset(image_, 0, dtype(), all_pixies);
        for (i64 y = 0; y < h_; ++y)
            if (const int r = row(y, back); r < 0) return r;
        return 0;
    }
    alignas(8) qvimage slice_;
    qvimage *image_ = nullptr;
    i64 w_ = 0, h_ = 0, es_ = 1;
    size_t row_ = 0;
    unsigned char *kept_ = nullptr;
    alignas(8) unsigned char small_[512];
    qv::block<unsigned char> room_;
    bool active_ = false, sliced_ = false;
};

// Sets a record's window; false where the record does not take it as asked.
bool set_window(qvimage *img, const qvxywind &w)
{
    qvxywind c = w;
    img->xwind(img, &c, k_set_window);
    return std::memcmp(&img->window, &w, sizeof w) == 0;
}

// The same-size copy into a destination whose fourth components are kept,
// in bands of rows (about 256 KiB of the destination each, whole multiples
// of eight rows), each band's components kept aside, copied over and put
// back while its rows are still in the caches. Only without an abort
// callback: the copy's progress asks stay those of one copy otherwise.
int copy_in_bands(qvimage *conv, qvimage *image, pad_keeper &pads)
{
    const qvxywind iw = image->window, cw = conv->window;
    const i64 h = height_of(image), rowbytes = width_of(image) * i64{image->facts.pixsize};
    constexpr i64 band_bytes = i64{1} << 18;
    i64 band = rowbytes > 0 ? band_bytes / rowbytes : h;
    band = band < 8 ? 8 : band & ~i64{7};
    int res = 0;
    for (i64 y0 = 0; y0 < h && res >= 0; y0 += band) {
        const i64 y1 = y0 + band < h ? y0 + band : h;
        const qvxywind ib{{iw.nw.x, static_cast<int32_t>(iw.nw.y + y0)}, {iw.se.x, static_cast<int32_t>(iw.nw.y + y1)}};
        const qvxywind cb{{cw.nw.x, static_cast<int32_t>(cw.nw.y + y0)}, {cw.se.x, static_cast<int32_t>(cw.nw.y + y1)}};
        if (!set_window(image, ib) || !set_window(conv, cb)) {
            fold(res, QV_EARG);
            break;
        }
        fold(res, pads.save(image, nullptr, false));
        if (res >= 0) fold(res, qvip8_copy(nullptr, conv, image));
        fold(res, pads.restore());
    }
    set_window(image, iw);
    set_window(conv, cw);
    return res;
}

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
        pad_keeper pads;
        const bool same = res >= 0 && same_size(conv.window, image->window);
        const qvimage *file = src == f ? f : nullptr;
        if (res >= 0 && same && !(ab && ab->f) && pads.keeps(image, file, same)) {
            fold(res, copy_in_bands(&conv, image, pads));
        } else {
            if (res >= 0) fold(res, pads.save(image, file, same));
            if (res >= 0) fold(res, same ? qvip8_copy(ab, &conv, image) : resize_copy(ab, &conv, image, mode));
            fold(res, pads.restore());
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
        pad_keeper pads;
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
            fold(res, pads.save(&dp, &sp, false));
            if (res < 0) break;
            fold(res, same ? qvip8_copy(ab, &sp, &dp) : resize_copy(ab, &sp, &dp, mode));
            fold(res, pads.restore());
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
