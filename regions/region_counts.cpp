// Threshold counts and mass centres of the pixels inside a region, read run
// by run through the region frame (or from the runs alone), sums in image
// coordinates.
#include <climits>

#include "qv_region_ops.h"
#include "qv_sum_kernels.h"
#include "primitives/finite_values.hpp"
#include "regions/region_internal.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::region;

namespace {

using K = qvip8pointfunc;

// ---- Threshold counts ----------------------------------------------------------

// Counts accumulate in 64 bits; the threshold as the kernel of the type wants it.
struct count_block {
    u64 count = 0;
    // The 8-bit and 16-bit kernels take t4 by value, the 32-bit kernel takes its address; the real
    // kernels read tf or td instead.
    u32 t4 = 0;
    float tf = 0;
    double td = 0;
};

// Adds the matches of one run to the running total, so one block serves a whole walk and must
// start it at zero. The position arguments go unnamed because a count does not depend on them.
void count1(const void *line, u64 n, i32, i32, void *b)
{
    auto *c = static_cast<count_block *>(b);
    c->count += npfpix1_thresholdcnt(static_cast<const u8 *>(line), n, c->t4, 0, 0);
}
void count2(const void *line, u64 n, i32, i32, void *b)
{
    auto *c = static_cast<count_block *>(b);
    c->count += npfpix2_thresholdcnt(static_cast<const u16 *>(line), n, c->t4, 0, 0);
}
void count4(const void *line, u64 n, i32, i32, void *b)
{
    auto *c = static_cast<count_block *>(b);
    c->count += npfpix4_thresholdcnt(static_cast<const u32 *>(line), n, 0, 0, &c->t4);
}
void countf(const void *line, u64 n, i32, i32, void *b)
{
    auto *c = static_cast<count_block *>(b);
    c->count += npfpixf_thresholdcnt(static_cast<const float *>(line), n, 0, 0, &c->tf);
}
void countd(const void *line, u64 n, i32, i32, void *b)
{
    auto *c = static_cast<count_block *>(b);
    c->count += npfpixd_thresholdcnt(static_cast<const double *>(line), n, 0, 0, &c->td);
}

// Hands one kernel to the walk both for image memory and for the buffer, since counting leaves the
// pixels alone. The sum is checked only at the end: 2147483648 matches no longer fit int32_t and
// give QV_ERANGE. On any negative result *count becomes 0; a null count is allowed.
int threshold_count(qvabort *ab, qvimregion *region, K k, u32 typeflag, count_block &b, int32_t *count)
{
    int r = qvirp8_1byn(ab, region, nullptr, k, k, &b, 0x80000u | typeflag, 0, all_pixies_of(&region->image), 0, 0);
    if (r >= 0 && b.count > static_cast<u64>(INT32_MAX)) r = QV_ERANGE;
    if (count) *count = r < 0 ? 0 : static_cast<int32_t>(b.count);
    return r;
}

// ---- Mass centres ------------------------------------------------------------------

struct bin_block {
    u64 count = 0, xsum = 0, ysum = 0;
};

// Sums the nonzero pixels of one run without branching: idx gathers offsets within the run, and
// the start x is added once per hit. With x = 10 and values 0, 5, 7, cnt is 2 and idx is 1 + 2 =
// 3, so xsum grows by 3 + 20 = 23, which is 11 + 12.
template <typename T>
void bin_line(const void *line, u64 n, i32 x, i32 y, void *b)
{
    const T *v = static_cast<const T *>(line);
    u64 cnt = 0, idx = 0;
    for (u64 i = 0; i < n; ++i) {
        const u64 nz = v[i] != 0;
        cnt += nz;
        idx += nz * i;
    }
    auto *s = static_cast<bin_block *>(b);
    s->count += cnt;
    s->xsum += idx + cnt * static_cast<u64>(static_cast<i64>(x));
    s->ysum += cnt * static_cast<u64>(static_cast<i64>(y));
}

struct mass_block {
    // Has no default, so it must be set before the block goes to mass_walk.
    void (*kernel)(const void *, u64, u32, double *);
    double mass = 0, xm = 0, ym = 0;
    u64 pixels = 0;
};

// The kernel returns the run's mass in out[0] and its x-weighted sum in out[1]. As y is the same
// along a run, the y moment is just mass times y: a mass of 6 on row 4 adds 24.
void mass_line(const void *line, u64 n, i32 x, i32 y, void *b)
{
    auto *s = static_cast<mass_block *>(b);
    double out[2];
    s->kernel(line, n, static_cast<u32>(x), out);
    s->mass += out[0];
    s->xm += out[1];
    s->ym += out[0] * static_cast<double>(y);
    s->pixels += n;
}

// The cast drops the pixel type from the signature, so the type flag given to the walk must name
// the type this kernel reads.
template <typename F>
void (*mass_kernel(F f))(const void *, u64, u32, double *)
{
    return fn_cast<void (*)(const void *, u64, u32, double *)>(f);
}

// Divides the moments by the mass: weight 1 at x = 10 and weight 3 at x = 14 give mass 4, moment
// 52 and centre 13. A mass of exactly zero gives centre 0 instead of a division by zero. The
// results are written even when the walk fails or is aborted, and then cover only the runs worked
// so far, so r has to be looked at first.
int mass_walk(qvabort *ab, qvimregion *region, mass_block &s, u32 flags, int dtype, double *mass, double *xc,
              double *yc)
{
    const K k = fn_cast<K>(mass_line);
    int r = qvirp8_1byn(ab, region, nullptr, k, k, &s, flags, dtype, 1, 0, 0);
    if (mass) *mass = s.mass;
    if (xc) *xc = s.mass != 0 ? s.xm / s.mass : 0.0;
    if (yc) *yc = s.mass != 0 ? s.ym / s.mass : 0.0;
    return r;
}

inline u32 pixel_type(const qvimregion *r) { return static_cast<u32>(r->image.data.pixtype) & 0xFFu; }

}  // namespace

QV_EXPORT int qvirp8_pixthresholdcnt(qvabort *ab, qvimregion *region, uint32_t threshold, int, int32_t *count)
{
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    count_block b;
    b.t4 = threshold;
    switch (qvimtypemap(pixel_type(region))) {
    case QVIM_UINT8: return threshold_count(ab, region, fn_cast<K>(count1), QVIP8_UINT8, b, count);
    case QVIM_UINT16: return threshold_count(ab, region, fn_cast<K>(count2), QVIP8_UINT16, b, count);
    case QVIM_UINT32: return threshold_count(ab, region, fn_cast<K>(count4), QVIP8_UINT32, b, count);
    default: return QV_ETYPE;
    }
}

QV_EXPORT int qvirpf_pixthresholdcnt(qvabort *ab, qvimregion *region, int, int32_t *count, double threshold)
{
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    // The threshold must be a number, and one the float kernel can hold.
    if (!kernel_reals(qvimtypemap(pixel_type(region)) == QVIM_FLOAT, threshold)) {
        if (count) *count = 0;
        return QV_EARG;
    }
    count_block b;
    b.tf = static_cast<float>(threshold);
    b.td = threshold;
    switch (qvimtypemap(pixel_type(region))) {
    case QVIM_FLOAT: return threshold_count(ab, region, fn_cast<K>(countf), QVIP8_FLOAT, b, count);
    case QVIM_DOUBLE: return threshold_count(ab, region, fn_cast<K>(countd), QVIP8_DOUBLE, b, count);
    default: return QV_ETYPE;
    }
}

// With all set, the centre is that of the shape itself: its runs are summed as they stand, no
// pixel is read and nothing is clipped to the image. Otherwise only nonzero pixels count, and the
// image must be 8-bit or 16-bit.
QV_EXPORT int qvirp8_masscenterbin(qvabort *ab, const qvimregion *region, uint64_t *count, uint64_t *xsum,
                                   uint64_t *ysum, int all)
{
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    bin_block s;
    int r = 0;
    if (all) {
        const qvimregion *list;
        qvimregion *tmp;
        if ((r = as_scanlist(nullptr, region, &list, &tmp)) < 0) return r;
        const qvimregscan *rs = runs(list);
        for (i64 i = 0, n = run_count(list); i < n; ++i) {
            // Must come before the cast below, which would turn a negative length into a huge
            // unsigned one.
            if (rs[i].len <= 0) continue;
            const u64 len = static_cast<u64>(rs[i].len);
            // A negative x wraps modulo 2^64 and so do the sums; read as signed 64-bit they are
            // still right. A run of 3 from x = -2 adds -6 + 3 = -3.
            const u64 x = static_cast<u64>(static_cast<i64>(rs[i].x));
            s.count += len;
            // Closed form of x + (x+1) + ... over the run: x = 5 and len = 4 give 20 + 6 = 26,
            // which is 5 + 6 + 7 + 8. The halving is exact because len or len - 1 is even.
            s.xsum += len * x + len * (len - 1) / 2;
            s.ysum += len * static_cast<u64>(static_cast<i64>(rs[i].y));
        }
        // Only after the loop, as rs may point into the converted copy.
        qvirp_regionfree(&tmp);
    } else {
        const u32 t = qvimtypemap(pixel_type(region));
        if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
        const K k = t == QVIM_UINT8 ? fn_cast<K>(&bin_line<u8>) : fn_cast<K>(&bin_line<u16>);
        r = qvirp8_1byn(ab, const_cast<qvimregion *>(region), nullptr, k, k, &s,
                        t == QVIM_UINT8 ? QVIP8_UINT8 : QVIP8_UINT16, 0, 1, 0, 0);
    }
    if (count) *count = s.count;
    if (xsum) *xsum = s.xsum;
    if (ysum) *ysum = s.ysum;
    return r;
}

// Kernel and flag are chosen together and must stay matched.
QV_EXPORT int qvirp8_masscenter(qvabort *ab, qvimregion *region, double *mass, double *xc, double *yc)
{
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    mass_block s;
    u32 flag;
    switch (qvimtypemap(pixel_type(region))) {
    case QVIM_UINT8: s.kernel = mass_kernel(npfpix1_summassd); flag = QVIP8_UINT8; break;
    case QVIM_UINT16: s.kernel = mass_kernel(npfpix2_summassd); flag = QVIP8_UINT16; break;
    case QVIM_UINT32: s.kernel = mass_kernel(npfpix4_summassd); flag = QVIP8_UINT32; break;
    case QVIM_FLOAT: s.kernel = mass_kernel(npfpixf_summassd); flag = QVIP8_FLOAT; break;
    case QVIM_DOUBLE: s.kernel = mass_kernel(npfpixd_summassd); flag = QVIP8_DOUBLE; break;
    default: return QV_ETYPE;
    }
    return mass_walk(ab, region, s, flag, 0, mass, xc, yc);
}

QV_EXPORT int qvirp8_masscenterpow(qvabort *ab, qvimregion *region, double *mass, double *xc, double *yc, int,
                                   double power)
{
    QV_ABORT_START(ab);
    if (!region || !(power == 8.0)) return QV_EARG;
    mass_block s;
    s.kernel = mass_kernel(npfpixd_summassd8);
    // Passing QVIM_DOUBLE makes the walk work in doubles, so one kernel serves and the pixel type
    // is not switched on here.
    return mass_walk(ab, region, s, 0x37, QVIM_DOUBLE, mass, xc, yc);
}
