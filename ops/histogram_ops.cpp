// Histograms of image windows through the line frames, statistics and
// percentiles of histograms, and difference histograms of two images.
#include <cmath>
#include <cstring>

#include "qv_histogram_ops.h"
#include "qv_sum_kernels.h"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

using K = qvip8pointfunc;
using P = qvip8pairfunc;

inline u32 floor_log2(u64 n)
{
    u32 b = 0;
    while (n > 1) {
        n >>= 1;
        ++b;
    }
    return b;
}

inline u32 image_bits(const qvimage *img) { return is_integer(img) ? img->data.use.bitsused : 0; }

// Statistics and percentiles of nbins bins; bin i stands for value i << shift.
int statistics(const uint32_t *bins, size_t nbins, u32 bits, qvhistmapfunc map, void *data, qvhiststat *st,
               uint32_t *pct)
{
    u32 b = nbins ? floor_log2(nbins) : 0;
    u32 shift = bits > b ? bits - b : 0;
    u64 count = 0;
    if (st) {
        double sum = 0.0, sumsq = 0.0;
        u64 largest = 0, smallest = ~u64{0};
        u32 lv = 0, sv = 0, first = 0xFFFFFFFFu, last = 0;
        for (size_t i = 0; i < nbins; ++i) {
            u64 c = bins[i];
            u32 v = shift >= 32 ? 0 : static_cast<u32>(i) << shift;
            if (c > largest) {
                largest = c;
                lv = v;
            }
            if (c < smallest) {
                smallest = c;
                sv = v;
            }
            if (c != 0) {
                last = v;
                if (first == 0xFFFFFFFFu) first = v;
            }
            count += c;
            double m = map ? map(data, nullptr, static_cast<double>(v)) : static_cast<double>(v);
            sum += static_cast<double>(c) * m;
            sumsq += m * (static_cast<double>(c) * m);
        }
        st->count = count;
        st->sum = sum;
        st->sumsq = sumsq;
        st->largest = largest;
        st->smallest = smallest;
        st->largestvalue = lv;
        st->smallestvalue = sv;
        st->first = first;
        st->last = last;
        if (count) {
            // In double, with the variance kept at 0 or above, so that a
            // constant image has a standard deviation of 0 and never NaN.
            double mean = sum / static_cast<double>(count);
            double var = sumsq / static_cast<double>(count) - mean * mean;
            if (!(var > 0.0)) var = 0.0;
            st->mean = static_cast<float>(mean);
            st->variance = static_cast<float>(var);
            st->stddev = static_cast<float>(std::sqrt(var));
            st->rms = static_cast<float>(std::sqrt(sumsq / static_cast<double>(count)));
        } else {
            st->mean = st->variance = st->stddev = st->rms = 0.0f;
        }
    }
    if (pct) {
        u64 total = 0;
        if (st) total = count;
        else
            for (size_t i = 0; i < nbins; ++i) total += bins[i];
        u64 s = 0;
        size_t i = 0;
        for (u64 k = 0; k <= 100; ++k) {
            u64 goal = static_cast<u64>((static_cast<unsigned __int128>(k) * total) / 100);
            while (s <= goal && i < nbins && s != total) s += bins[i++];
            u32 idx = static_cast<u32>(i) - 1u;
            pct[k] = shift >= 32 ? 0 : idx << shift;
        }
    }
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_histab(qvabort *ab, qvimage *img, qvhistab *h)
{
    QV_ABORT_START(ab);
    if (!img || !h) return QV_EARG;
    std::memset(h->bins, 0, sizeof h->bins);
    h->n = 256;
    return qvip8_1byn(ab, img, nullptr, fn_cast<K>(npfpix1_hist), fn_cast<K>(npfpix1_hist), h->bins, 0xa0000,
                      qvip8comptype(), all_pixies_of(img), 0, 0);
}

QV_EXPORT int qvip8_histab3(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins, uint32_t options)
{
    QV_ABORT_START(ab);
    if (!img || !bins || nbins == 0 || (nbins & (nbins - 1)) != 0) return QV_EARG;
    if (!(options & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
    const u32 type = img->data.pixtype & 0xFF;
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    const u32 bits = image_bits(img);
    const u32 b = floor_log2(nbins);
    const u32 shift = bits > b ? bits - b : 0;
    const bool full = bits == (type == QVIM_UINT8 ? 8u : 16u);
    K k;
    if (type == QVIM_UINT8)
        k = full ? (shift ? fn_cast<K>(npfpix1_histb) : fn_cast<K>(npfpix1_hist))
                 : (shift ? fn_cast<K>(npfpix1_histsb) : fn_cast<K>(npfpix1_hists));
    else
        k = full ? (shift ? fn_cast<K>(npfpix2_histb) : fn_cast<K>(npfpix2_hist))
                 : (shift ? fn_cast<K>(npfpix2_histsb) : fn_cast<K>(npfpix2_hists));
    const bool plain = full && !shift;
    const u32 flags = plain ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    return qvip8_1byn(ab, img, nullptr, k, k, bins, flags, dtype, all_pixies_of(img), static_cast<int>(shift),
                      full ? 0 : static_cast<int>(bits));
}

QV_EXPORT int qvip8_histab2(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins)
{
    return qvip8_histab3(ab, img, bins, nbins, 0);
}

QV_EXPORT int qvip8_histabpair(qvabort *ab, qvimage *img1, qvimage *img2, uint32_t *bins, size_t nbins, uint32_t mode)
{
    QV_ABORT_START(ab);
    if (!img1 || !img2 || !bins || nbins == 0) return QV_EARG;
    const u32 type = img1->data.pixtype & 0xFF;
    if (type != QVIM_UINT8 && type != QVIM_UINT16) {
        if (!(mode & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
        return QV_ETYPE;
    }
    const u32 b = image_bits(img1) > 16 ? 16 : image_bits(img1);
    const u64 top = (u64{1} << b) - 1;
    const u32 m = mode & 0xFF;
    const u64 need = m == 24 ? top + 1 : m == 86 ? top * top + 1 : 2 * top + 1;
    if (nbins != need) return QV_EARG;
    if (!(mode & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
    const bool full = b == (type == QVIM_UINT8 ? 8u : 16u);
    P k;
    if (type == QVIM_UINT8) {
        if (m == 24) k = full ? fn_cast<P>(npfpix1_histdiffabs) : fn_cast<P>(npfpix1_histsdiffabs);
        else if (m == 86) k = full ? fn_cast<P>(npfpix1_histdiffsqr) : fn_cast<P>(npfpix1_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix1_histdiff) : fn_cast<P>(npfpix1_histsdiff);
    } else {
        if (m == 24) k = full ? fn_cast<P>(npfpix2_histdiffabs) : fn_cast<P>(npfpix2_histsdiffabs);
        else if (m == 86) k = full ? fn_cast<P>(npfpix2_histdiffsqr) : fn_cast<P>(npfpix2_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix2_histdiff) : fn_cast<P>(npfpix2_histsdiff);
    }
    uint32_t *binptr = (m == 24 || m == 86) ? bins : bins + (nbins >> 1);
    const u32 flags = full ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    return qvip8run1by2(ab, img1, img2, nullptr, k, k, binptr, flags, dtype, img1->data.pixies, 0,
                        static_cast<int>(b), 0);
}

QV_EXPORT int qvip8_histstat(const qvhistab *h, qvhiststat *st, uint32_t *pct)
{
    if (!h) return QV_EARG;
    return statistics(h->bins, 256, 8, nullptr, nullptr, st, pct);
}
QV_EXPORT int qvip8_histstatf(const qvhistab *h, qvhistmapfunc map, void *data, qvhiststat *st, uint32_t *pct)
{
    if (!h) return QV_EARG;
    return statistics(h->bins, 256, 8, map, data, st, pct);
}
QV_EXPORT int qvip8_histstat2(const qvimage *img, const uint32_t *bins, size_t nbins, qvhiststat *st, uint32_t *pct)
{
    if (!img) return QV_EARG;
    return statistics(bins, bins ? nbins : 0, image_bits(img), nullptr, nullptr, st, pct);
}
QV_EXPORT int qvip8_histstat2f(const qvimage *img, const uint32_t *bins, size_t nbins, qvhistmapfunc map, void *data,
                               qvhiststat *st, uint32_t *pct)
{
    if (!img) return QV_EARG;
    return statistics(bins, bins ? nbins : 0, image_bits(img), map, data, st, pct);
}
