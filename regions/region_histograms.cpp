// Histograms of the pixels inside a region, and of the differences between the
// paired pixels of two regions, through the region frames with the kernels of
// the image histograms.
#include <cstring>

#include "qv_histogram_ops.h"
#include "qv_region_ops.h"
#include "qv_sum_kernels.h"
#include "kernels/histogram.hpp"
#include "regions/region_internal.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::region;

namespace {

using K = qvip8pointfunc;
using P = qvip8pairfunc;

// Halves n until it reaches 1 and counts the steps, so 256 gives 8 and 300 also gives 8. Both 0
// and 1 give 0.
inline u32 floor_log2(u64 n)
{
    u32 b = 0;
    while (n > 1) {
        n >>= 1;
        ++b;
    }
    return b;
}

inline u32 pixel_type(const qvimregion *r) { return qvimtypemap(static_cast<u32>(r->image.data.pixtype) & 0xFFu); }
// The bits in use of the region's image (used_bits: 0 is the element's
// width, so that no value is counted past the bins).
inline u32 bits_in_use(const qvimage &img, u32) { return used_bits(&img); }

// 8-bit values counted over the whole walk into private tables, added into
// the bins at the end (also after an early stop).
int count8(qvabort *ab, qvimregion *region, uint32_t *bins, u32 mask, u32 shift, u32 flags, int dtype, int c, int e)
{
    hist8_counter h;
    hist8_begin(h, mask, shift);
    point_kernels k;
    // Both kernel slots get the same line function, so either one counts into h, which the walk
    // receives as its context.
    k.fk = k.nk = hist8_line;
    int r = region_point_walk(ab, region, nullptr, k, &h, flags, dtype, all_pixies_of(&region->image), c, e);
    hist8_end(h, bins);
    return r;
}

}  // namespace

QV_EXPORT int qvirp8_histab(qvabort *ab, qvimregion *region, qvhistab256 *out)
{
    QV_ABORT_START(ab);
    if (!region || !out) return QV_EARG;
    // Cleared before the walk starts, so an early stop leaves only this call's partial counts.
    std::memset(out->bins, 0, sizeof out->bins);
    out->n = 256;
    return count8(ab, region, out->bins, 0xFF, 0, 0xA0000, qvip8comptype(), 0, 0);
}

QV_EXPORT int qvirp8_histab3(qvabort *ab, qvimregion *region, uint32_t *bins, uint32_t nbins, uint32_t options)
{
    QV_ABORT_START(ab);
    // The bin count must be a power of two, because bins are chosen by shifting: 256 & 255 is 0
    // and passes, 300 & 299 is 296 and is refused.
    if (!region || !bins || nbins == 0 || (nbins & (nbins - 1)) != 0) return QV_EARG;
    // This runs before the type test, so a QV_ETYPE return still leaves the bins cleared unless
    // the caller accumulates.
    if (!(options & QVIRP_HIST_ACCUMULATE)) std::memset(bins, 0, nbins * sizeof *bins);
    const u32 type = pixel_type(region);
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    const u32 bits = bits_in_use(region->image, type);
    const u32 lb = floor_log2(nbins);
    // Drops just enough low bits for the largest value to fit: 12 bits in 256 bins shift by 4, and
    // 4095 lands in bin 255. With more bins than values the shift stays 0 and the upper bins get
    // no counts.
    const u32 shift = bits > lb ? bits - lb : 0;
    const bool full = bits == (type == QVIM_UINT8 ? 8u : 16u);
    const bool plain = full && !shift;
    const u32 flags = plain ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    // c carries the shift and e the bit depth, with 0 standing for an element whose full width is
    // in use.
    const int c = static_cast<int>(shift), e = full ? 0 : static_cast<int>(bits);
    if (type == QVIM_UINT8) {
        // With 6 bits in use the mask is 63. A depth above 8 also counts as not full, and keeps
        // the whole byte.
        const u32 mask = full ? 0xFFu : (bits >= 8 ? 0xFFu : (1u << bits) - 1);
        return count8(ab, region, bins, mask, shift, flags, dtype, c, e);
    }
    const K k = full ? (shift ? fn_cast<K>(npfpix2_histb) : fn_cast<K>(npfpix2_hist))
                     : (shift ? fn_cast<K>(npfpix2_histsb) : fn_cast<K>(npfpix2_hists));
    return qvirp8_1byn(ab, region, nullptr, k, k, bins, flags, dtype, all_pixies_of(&region->image), c, e);
}

QV_EXPORT int qvirp8_histab2(qvabort *ab, qvimregion *region, uint32_t *bins, uint32_t nbins)
{
    // Zero options leave the accumulate bit unset, so the bins are cleared first.
    return qvirp8_histab3(ab, region, bins, nbins, 0);
}

QV_EXPORT int qvirp8_histabpair(qvabort *ab, qvimregion *a, qvimregion *b, uint32_t *bins, size_t nbins, uint32_t mode)
{
    QV_ABORT_START(ab);
    if (!a || !b || !bins || nbins == 0) return QV_EARG;
    const u32 type = pixel_type(a);
    const u32 bits = bits_in_use(a->image, type);
    const u32 m = mode & 0xFF;
    if (type == QVIM_UINT8 || type == QVIM_UINT16) {
        // Bin counts in 64 bits: 16-bit squared differences need 65535^2 + 1.
        const u32 b16 = bits > 16 ? 16 : bits;
        const u64 top = (u64{1} << b16) - 1;
        // With 8 bits top is 255, which needs 256 bins for absolute, 65026 for squared and 511 for
        // signed differences.
        const u64 need = m == QVIRP_HISTPAIR_ABS ? top + 1 : m == QVIRP_HISTPAIR_SQR ? top * top + 1 : 2 * top + 1;
        // The count must match exactly, and a mismatch returns before the bins are touched.
        if (nbins != need) return QV_EARG;
    }
    if (!(mode & QVIRP_HIST_ACCUMULATE)) std::memset(bins, 0, nbins * sizeof *bins);
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    const bool full = bits == (type == QVIM_UINT8 ? 8u : 16u);
    P k;
    if (type == QVIM_UINT8) {
        if (m == QVIRP_HISTPAIR_ABS) k = full ? fn_cast<P>(npfpix1_histdiffabs) : fn_cast<P>(npfpix1_histsdiffabs);
        else if (m == QVIRP_HISTPAIR_SQR) k = full ? fn_cast<P>(npfpix1_histdiffsqr) : fn_cast<P>(npfpix1_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix1_histdiff) : fn_cast<P>(npfpix1_histsdiff);
    } else {
        if (m == QVIRP_HISTPAIR_ABS) k = full ? fn_cast<P>(npfpix2_histdiffabs) : fn_cast<P>(npfpix2_histsdiffabs);
        else if (m == QVIRP_HISTPAIR_SQR) k = full ? fn_cast<P>(npfpix2_histdiffsqr) : fn_cast<P>(npfpix2_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix2_histdiff) : fn_cast<P>(npfpix2_histsdiff);
    }
    // Signed differences index from the middle bin: with 511 bins the pointer moves to bin 255, so
    // -255 reaches bin 0 and +255 reaches bin 510.
    uint32_t *binptr = (m == QVIRP_HISTPAIR_ABS || m == QVIRP_HISTPAIR_SQR) ? bins : bins + (nbins >> 1);
    const u32 flags = full ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    return qvirp8run1by2(ab, a, b, nullptr, k, k, binptr, flags, dtype, a->image.data.pixies, 0,
                         full ? 0 : static_cast<int>(bits));
}
