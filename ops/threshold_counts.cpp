// Threshold counts: a read-only line walk whose kernels add the count of the
// line's elements at or above the threshold to a 64-bit running total.
#include "qv_sum_kernels.h"
#include "qv_threshold_counts.h"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Counts elements that reach a threshold, with one exported entry for unsigned integer images and
// one for float and double images. Each entry puts the threshold into a block on its own stack and
// picks the kernel for the pixel type. run_count then hands the block's address to the walk, which
// passes it to the kernel as a const pointer. The kernels cast that const away to add to the
// shared total, so the block itself must never be declared const.
struct count_block {
    u64 count;
    u32 t;
    float f;
    double d;
};

void count1(void *line, u64 n, i32, i32, const void *p)
{
    auto *b = static_cast<count_block *>(const_cast<void *>(p));
    b->count += npfpix1_thresholdcnt(static_cast<const std::uint8_t *>(line), n, b->t, 0, 0);
}
void count2(void *line, u64 n, i32, i32, const void *p)
{
    auto *b = static_cast<count_block *>(const_cast<void *>(p));
    b->count += npfpix2_thresholdcnt(static_cast<const std::uint16_t *>(line), n, b->t, 0, 0);
}
void count4(void *line, u64 n, i32, i32, const void *p)
{
    auto *b = static_cast<count_block *>(const_cast<void *>(p));
    b->count += npfpix4_thresholdcnt(static_cast<const std::uint32_t *>(line), n, 0, 0, &b->t);
}
void countf(void *line, u64 n, i32, i32, const void *p)
{
    auto *b = static_cast<count_block *>(const_cast<void *>(p));
    b->count += npfpixf_thresholdcnt(static_cast<const float *>(line), n, 0, 0, &b->f);
}
void countd(void *line, u64 n, i32, i32, const void *p)
{
    auto *b = static_cast<count_block *>(const_cast<void *>(p));
    b->count += npfpixd_thresholdcnt(static_cast<const double *>(line), n, 0, 0, &b->d);
}

int run_count(qvabort *ab, qvimage *img, qvip8pointfunc k, u32 flag, count_block &b, int *count)
{
    point_kernels pk;
    // Both slots get the same kernel, so the total does not depend on which one the walk calls.
    pk.fk = pk.nk = k;
    pk.joinable = true;
    int r = point_walk(ab, img, nullptr, pk, &b, QVIP8_PIXIES | flag, 0, all_pixies_of(img), 0, 0);
    // The total is narrowed to int only after this check: 2147483647 still passes, while 65536 x
    // 32768 matching elements make 2147483648 and give QV_ERANGE.
    if (r >= 0 && b.count > 0x7FFFFFFFu) r = QV_ERANGE;
    // A failed walk reports 0, not the partial total; a null count still returns the status.
    if (count) *count = r < 0 ? 0 : static_cast<int>(b.count);
    return r;
}

}  // namespace

QV_EXPORT int qvip8_pixthresholdcnt(qvabort *ab, qvimage *img, uint32_t threshold, int, int *count)
{
    QV_ABORT_START(ab);
    if (!img) return QV_EARG;
    count_block b{0, threshold, 0.0f, 0.0};
    switch (img->data.pixtype & 0xFF) {
    case QVIM_UINT8: return run_count(ab, img, count1, QVIP8_UINT8, b, count);
    case QVIM_UINT16: return run_count(ab, img, count2, QVIP8_UINT16, b, count);
    case QVIM_UINT32: return run_count(ab, img, count4, QVIP8_UINT32, b, count);
    default: return QV_ETYPE;
    }
}

QV_EXPORT int qvipf_pixthresholdcnt(qvabort *ab, qvimage *img, int, int *count, double threshold)
{
    QV_ABORT_START(ab);
    if (!img) return QV_EARG;
    // The threshold must be a number, and one the float kernel can hold.
    if (!kernel_reals((img->data.pixtype & 0xFF) == QVIM_FLOAT, threshold)) {
        // This test comes before the type switch, so a refused threshold gives QV_EARG even for an
        // unsupported pixel type.
        if (count) *count = 0;
        return QV_EARG;
    }
    // countf reads the rounded f and countd the exact d: 0.1 becomes about 0.1000000015 for float
    // images.
    count_block b{0, 0, static_cast<float>(threshold), threshold};
    switch (img->data.pixtype & 0xFF) {
    case QVIM_FLOAT: return run_count(ab, img, countf, QVIP8_FLOAT, b, count);
    case QVIM_DOUBLE: return run_count(ab, img, countd, QVIP8_DOUBLE, b, count);
    default: return QV_ETYPE;
    }
}
