// Frame and running averages: sums across the frames of a three-dimensional
// window with per-line output kernels, recursive and window averages through
// the running-average kernels, and the three-image weighted merge.
#include <cmath>
#include <cstring>

#include "qv_average_kernels.h"
#include "qv_average_ops.h"
#include "qv_point_ops.h"
#include "kernels/average_lines.hpp"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

// ---- Output kernels ---------------------------------------------------------------

namespace {

// Divides each sum by p[0], rounding to nearest by adding half the divisor first, and limits the
// result to p[1]. The limit matters because this divisor comes from the caller: a sum of 1000
// divided by 2 is 500, which would wrap if stored in a byte.
template <typename T>
void assdivlb(const u32 *s, T *d, size_t n, const u32 *p)
{
    // A divisor of zero is taken as one. The work is done in 64 bits because a sum near the top of
    // 32 bits could wrap once half the divisor is added. With div 4, a sum of 10 gives (2 + 10) /
    // 4 = 3.
    const u64 div = p[0] ? p[0] : 1, mx = p[1];
    for (size_t k = 0; k < n; ++k) {
        const u64 q = (div / 2 + s[k]) / div;
        d[k] = static_cast<T>(q > mx ? mx : q);
    }
}
// Rounds like assdivlb but has no upper limit. It suits a divisor equal to the number of frames
// summed: a sum of at most div times the maximum cannot round to more than the maximum.
template <typename T>
void assdivi(const u32 *s, T *d, size_t n, const u32 *p)
{
    const u64 div = p[0] ? p[0] : 1;
    for (size_t k = 0; k < n; ++k) d[k] = static_cast<T>((div / 2 + s[k]) / div);
}
// Division by a power of two, with the exponent in p[0]. r is half the divisor, so the rounding
// agrees with assdivi: for p[0] = 2, r is 2 and a sum of 10 gives 12 >> 2 = 3.
template <typename T>
void assshri(const u32 *s, T *d, size_t n, const u32 *p)
{
    const u32 sh = p[0] & 31;
    // An exponent of zero needs its own case, since sh - 1 would wrap to an invalid shift count.
    // Nothing is added then and the sum passes through unchanged.
    const u64 r = sh ? u64{1} << (sh - 1) : 0;
    for (size_t k = 0; k < n; ++k) d[k] = static_cast<T>((r + s[k]) >> sh);
}
// Rounds a statistic to the element: truncated after + 0.5, within [0, maxval].
template <typename T>
inline T store(double v, double mx)
{
    // Written as a negated comparison so that NaN ends up at zero along with the negative values.
    // Converting either to an unsigned element would be undefined.
    if (!(v > 0)) return 0;
    return static_cast<T>(mx < v ? mx : v);
}
// p holds scale, largest value and frame count, in the order frame_stats fills dp. The 0.5 added
// here makes the truncation in store a rounding: a sum of 7 over 2 frames at scale 1 gives 3.5 +
// 0.5 = 4.
template <typename T>
void mean(const u32 *s, T *d, size_t n, const double *p)
{
    const double scale = p[0], mx = p[1], depth = p[2];
    for (size_t k = 0; k < n; ++k) d[k] = store<T>(s[k] / depth * scale + 0.5, mx);
}
// Gets the variance from the two sums as the mean of the squares less the square of the mean,
// dividing by the frame count and not by one less. Frames holding 2 and 4 give s = 6 and q = 20,
// so 10 - 9 = 1. The scale is applied after the optional root, so it multiplies the deviation or
// the variance, whichever is stored.
template <typename T, bool Root>
void spread(const u32 *s, const double *q, T *d, size_t n, const double *p)
{
    const double scale = p[0], mx = p[1], depth = p[2];
    for (size_t k = 0; k < n; ++k) {
        const double m = s[k] / depth;
        double v = q[k] / depth - m * m;
        if (v < 0) v = 0;  // rounding of the two sums
        if (Root) v = std::sqrt(v);
        d[k] = store<T>(v * scale + 0.5, mx);
    }
}
// The squares go into doubles because 32 bits cannot hold them for long: 65535 squared is
// 4294836225, which fits once, but a second one would not.
template <typename T>
void addsqr(const T *src, double *acc, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        // The value is widened to u32 before the multiplication. Two uint16 operands would be
        // promoted to signed int, and 65535 * 65535 overflows that.
        const u32 v = src[k];
        acc[k] += static_cast<double>(v * v);
    }
}

}  // namespace

// These exports fix the element type through d and leave the work to the templates above. The
// meaning of p[0] differs between them: a divisor for assdivlb and assdivi, an exponent for
// assshri. The assdivlb pair also reads a limit from p[1].
QV_EXPORT void pfpix41_assdivlb(const uint32_t *s, uint8_t *d, size_t n, const uint32_t *p) { assdivlb(s, d, n, p); }
QV_EXPORT void pfpix42_assdivlb(const uint32_t *s, uint16_t *d, size_t n, const uint32_t *p) { assdivlb(s, d, n, p); }
QV_EXPORT void pfpix41_assdivi(const uint32_t *s, uint8_t *d, size_t n, const uint32_t *p) { assdivi(s, d, n, p); }
QV_EXPORT void pfpix42_assdivi(const uint32_t *s, uint16_t *d, size_t n, const uint32_t *p) { assdivi(s, d, n, p); }
QV_EXPORT void pfpix41_assshri(const uint32_t *s, uint8_t *d, size_t n, const uint32_t *p) { assshri(s, d, n, p); }
QV_EXPORT void pfpix42_assshri(const uint32_t *s, uint16_t *d, size_t n, const uint32_t *p) { assshri(s, d, n, p); }
QV_EXPORT void pfpix41_mean(const uint32_t *s, uint8_t *d, size_t n, const double *p) { mean(s, d, n, p); }
QV_EXPORT void pfpix42_mean(const uint32_t *s, uint16_t *d, size_t n, const double *p) { mean(s, d, n, p); }
// Root cannot be deduced from the arguments, so this export and the three after it spell out both
// template parameters. Their p has the same three entries as for mean.
QV_EXPORT void pfpix4d1_stddev(const uint32_t *s, const double *q, uint8_t *d, size_t n, const double *p)
{
    spread<std::uint8_t, true>(s, q, d, n, p);
}
QV_EXPORT void pfpix4d2_stddev(const uint32_t *s, const double *q, uint16_t *d, size_t n, const double *p)
{
    spread<std::uint16_t, true>(s, q, d, n, p);
}
QV_EXPORT void pfpix4d1_variance(const uint32_t *s, const double *q, uint8_t *d, size_t n, const double *p)
{
    spread<std::uint8_t, false>(s, q, d, n, p);
}
QV_EXPORT void pfpix4d2_variance(const uint32_t *s, const double *q, uint16_t *d, size_t n, const double *p)
{
    spread<std::uint16_t, false>(s, q, d, n, p);
}
// The unnamed trailing parameters are ignored. They give this kernel the same argument list as the
// pairadd kernels that frame_stats calls for the plain sums.
QV_EXPORT void pfpix1d_pairaddsqr(const uint8_t *src, double *acc, size_t n, int32_t, int32_t, const void *)
{
    addsqr(src, acc, n);
}
QV_EXPORT void pfpix2d_pairaddsqr(const uint16_t *src, double *acc, size_t n, int32_t, int32_t, const void *)
{
    addsqr(src, acc, n);
}

// ---- Statistics across frames -----------------------------------------------------

namespace {

// Releases the state on every return after the guard is declared, including aborts inside the line
// loops. Declare it once setup has succeeded; a setup that fails has already released what it
// took.
struct released2 {
    qvip8state *st;
    ~released2() { qvip8initr(st); }
};
struct released3 {
    qvip8state3 *st;
    ~released3() { qvip8init3r(st); }
};

// Returns the exponent when exactly one bit of v is set, else -1. 8 gives 3; 12 gives -1 because
// 12 & 11 is 8. Zero is tested first, since it would pass the bit test and __builtin_ctzll(0) is
// undefined.
int log2_exact(u64 v)
{
    if (v == 0 || (v & (v - 1))) return -1;
    return __builtin_ctzll(v);
}

// Direct access to line y of frame z of a three-dimensional image, with the
// same try counter and the same alignment rule as the two-dimensional lines.
struct mapper3 {
    qvimage3 *img = nullptr;
    // Number of refusals still tolerated. A refusal costs one and a usable line earns one, so an
    // image that refuses its first line is not asked again, while one that has served ten lines
    // may refuse eleven times.
    int credit = 1;
    qvimap map{};
    bool held = false;
    // A null result tells the caller to read the line into its own buffer. A returned pointer must
    // be given up with release() before the next call, because that call overwrites the map needed
    // to release it.
    void *line(int y, int z, i64 width, i64 pixbytes)
    {
        if (!img || credit <= 0) return nullptr;
        map = qvimap{};
        int r = img->imap(img, &map, 0, y, z);
        if (r <= 0 || map.count == 0) {
            --credit;
            return nullptr;
        }
        // Set before the checks, so that release() in the branch below really hands back a map
        // that is too short, not contiguous or misaligned. Such a map leaves credit as it was, and
        // the next line is tried again.
        held = true;
        if (map.length < static_cast<u64>(width) || map.increment != pixbytes ||
            !elements_whole(map.address, line_alignment(img, pixbytes))) {
            release();
            return nullptr;
        }
        ++credit;
        return map.address;
    }
    void release()
    {
        if (held) img->imapr(img, &map);
        held = false;
    }
};

// Works one output line at a time: line y of every frame is added into sums, and into squares for
// the statistics, then one output kernel turns the totals into elements. A statistics mode takes
// precedence over the divisor. Otherwise a nonzero divisor is used as given, and zero means the
// frame count, by shift where that is a power of two.
int frame_stats(qvabort *ab, qvimage3 *src, qvimage *dst, int divisor, int mode, double scale)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !all_finite(scale)) return QV_EARG;
    if (divisor < 0) return QV_EARG;
    const u32 flags = QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16;
    qvip8state st;
    // The destination is passed as third image and so lies in block[2]. Its two buffers serve as
    // output line and as read buffer for source lines. The latter fits because type, pixies and
    // width are required to agree below.
    int r = qvip8init(&st, nullptr, nullptr, dst, flags, 2, 0, all_pixies_of(dst));
    if (r < 0) return r;
    released2 g2{&st};
    qvip8state3 st3;
    // One bit per pixie, so three pixies give 7. 32 is handled apart because shifting a 32-bit
    // value by 32 is undefined.
    const u32 spix = src->data.pixies <= 0 ? 0u : src->data.pixies >= 32 ? 0xFFFFFFFFu
                                                                          : (u32{1} << src->data.pixies) - 1;
    r = qvip8init3(&st3, src, nullptr, nullptr, flags, 0, 0, spix);
    if (r < 0) return r;
    released3 g3{&st3};
    const qvip8block &db = st.block[2];
    const qvip8block3 &sb = st3.block[0];
    if (db.width != sb.width || db.height != sb.height) return QV_EARG;
    if ((src->data.pixtype & 0xFF) != (dst->data.pixtype & 0xFF) || src->data.pixies != dst->data.pixies)
        return QV_EARG;
    const bool wide = (dst->data.pixtype & 0xFF) == QVIM_UINT16;
    const i64 depth = sb.depth;
    // Also decides how many frames are allowed below. With a maximum of 65535, 65537 frames reach
    // exactly 0xFFFFFFFF and pass, while 65538 are refused.
    const u32 mx = max_of_image(dst);
    if (depth <= 0) return QV_EARG;
    // The uint32 sums must hold depth frames of the largest value.
    if (static_cast<u64>(depth) * mx > 0xFFFFFFFFu) return QV_ERANGE;
    const bool stats = mode == QVIP8_STATS_MEAN || mode == QVIP8_STATS_STDDEV || mode == QVIP8_STATS_VARIANCE;
    const i64 width = sb.width;
    const int npix = dst->data.pixies;
    const size_t n = static_cast<size_t>(width) * npix;
    block<u32> sums(n);
    block<double> squares;
    if (!sums || (stats && !squares.allocate(n))) return QV_ENOMEM;
    // ip[0] is a divisor or an exponent depending on the branch below, and the kernel chosen at
    // the end of each line must match it. Without a divisor, 8 frames store 3 for assshri and 6
    // frames store 6 for assdivi.
    u32 ip[2] = {0, mx};
    double dp[3] = {scale, static_cast<double>(mx), static_cast<double>(depth)};
    int shift = -1;
    if (!stats) {
        if (divisor != 0) ip[0] = static_cast<u32>(divisor);
        else if ((shift = log2_exact(static_cast<u64>(depth))) >= 0) ip[0] = static_cast<u32>(shift);
        else ip[0] = static_cast<u32>(depth);
    }
    qvimage3 *sio = sb.ioimage;
    qvimage *dio = db.ioimage;
    const u32 sdt = (static_cast<u32>(src->data.pixtype) & 0xFF) | 0x200u;
    sio->imapset(sio, 0, sdt, spix);
    mapper3 sm{sio};
    const i64 esize = wide ? 2 : 1;
    void *rbuf = st.bufs[1];
    void *obuf = st.bufs[0];
    for (i64 i = 0; i < sb.height; ++i) {
        if (int a = abort_check(ab, i, sb.height)) return a;
        const int y = static_cast<int>(i);
        // The totals belong to a single line. Without clearing, each line would also contain the
        // sums of the lines above it.
        std::memset(sums.get(), 0, n * sizeof(u32));
        if (stats) std::memset(squares.get(), 0, n * sizeof(double));
        for (i64 z = 0; z < depth; ++z) {
            void *l = sm.line(y, static_cast<int>(z), width, esize * npix);
            // No direct access to this line, so it is read into the buffer. The kernels below see
            // the same contiguous elements either way.
            if (!l) {
                sio->ioread(sio, 0, rbuf, static_cast<u32>(width), 0, y, static_cast<int>(z));
                l = rbuf;
            }
            if (wide) {
                npfpix24_pairadd(static_cast<const std::uint16_t *>(l), sums.get(), n, 0, 0, nullptr);
                if (stats) addsqr(static_cast<const std::uint16_t *>(l), squares.get(), n);
            } else {
                npfpix14_pairadd(static_cast<const std::uint8_t *>(l), sums.get(), n, 0, 0, nullptr);
                if (stats) addsqr(static_cast<const std::uint8_t *>(l), squares.get(), n);
            }
            // Must come after the kernels have finished with l and before the next line() call. It
            // does nothing when the line came from the read buffer.
            sm.release();
        }
        auto *o8 = static_cast<std::uint8_t *>(obuf);
        auto *o16 = static_cast<std::uint16_t *>(obuf);
        if (stats) {
            if (mode == QVIP8_STATS_MEAN) wide ? mean(sums.get(), o16, n, dp) : mean(sums.get(), o8, n, dp);
            else if (mode == QVIP8_STATS_STDDEV)
                wide ? spread<std::uint16_t, true>(sums.get(), squares.get(), o16, n, dp)
                     : spread<std::uint8_t, true>(sums.get(), squares.get(), o8, n, dp);
            else
                wide ? spread<std::uint16_t, false>(sums.get(), squares.get(), o16, n, dp)
                     : spread<std::uint8_t, false>(sums.get(), squares.get(), o8, n, dp);
        } else if (divisor != 0) {
            wide ? assdivlb(sums.get(), o16, n, ip) : assdivlb(sums.get(), o8, n, ip);
        } else if (shift >= 0) {
            wide ? assshri(sums.get(), o16, n, ip) : assshri(sums.get(), o8, n, ip);
        } else {
            wide ? assdivi(sums.get(), o16, n, ip) : assdivi(sums.get(), o8, n, ip);
        }
        // The destination is not mapped here: its lines are built in the buffer and written
        // through iorite.
        dio->iorite(dio, QVIM_IO_SCRATCH, obuf, static_cast<u32>(width), 0, y);
    }
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_averagebufs(qvabort *ab, qvimage3 *src, qvimage *dst) { return frame_stats(ab, src, dst, 0, 0, 0.0); }

// A nonzero divisor allows results other than the mean, limited to the largest value. Four 8-bit
// frames of 200 with divisor 2 sum to 800 and give 400, stored as 255.
QV_EXPORT int qvip8_integratebufs(qvabort *ab, qvimage3 *src, qvimage *dst, int divisor, int mode)
{
    return frame_stats(ab, src, dst, divisor, mode, 0.0);
}

// The unnamed int is ignored. scale multiplies the statistic before rounding and so can keep
// fractions: a deviation of 1.5 at scale 10 is stored as 15.
QV_EXPORT int qvip8_pixelstatsbufs(qvabort *ab, qvimage3 *src, qvimage *dst, int, int mode, double scale)
{
    return frame_stats(ab, src, dst, 0, mode, scale);
}

// ---- Running averages -------------------------------------------------------------

namespace {

using recurse_fn = void (*)(const void *, void *, void *, u32, u32, size_t, u32);
using recursep_fn = void (*)(const void *, void *, void *, u32, u32, size_t, u32, u32);
using fifo_fn = void (*)(const void *, const void *, void *, void *, u32, u32, size_t, u32);

// The kernels take typed pointers, but a table needs one type for all its entries. rc, rpc and fc
// cast them to shared signatures with void pointers, so the order and width of the arguments must
// agree with the kernels.
template <typename F>
auto rc(F f) { return fn_cast<recurse_fn>(f); }
template <typename F>
auto rpc(F f) { return fn_cast<recursep_fn>(f); }
template <typename F>
auto fc(F f) { return fn_cast<fifo_fn>(f); }

// Row of the pairing of frame and accumulator types; -1 for none.
int pairing(const qvimage *frame, const qvimage *acc)
{
    // The row numbers index the kernel tables below, and the callers take row < 4 to mean integer.
    // A new pairing has to keep both in step. Real frames pair only with an accumulator of their
    // own type.
    const int f = frame->data.pixtype & 0xFF, a = acc->data.pixtype & 0xFF;
    if (f == QVIM_UINT8 && a == QVIM_UINT16) return 0;
    if (f == QVIM_UINT8 && a == QVIM_UINT32) return 1;
    if (f == QVIM_UINT16 && a == QVIM_UINT16) return 2;
    if (f == QVIM_UINT16 && a == QVIM_UINT32) return 3;
    if (f == QVIM_FLOAT && a == QVIM_FLOAT) return 4;
    if (f == QVIM_DOUBLE && a == QVIM_DOUBLE) return 5;
    return -1;
}

// Line of an image in memory where it maps, else in buf after a read (when
// `read`).
inline void *take(mapper &m, qvimage *io, void *buf, int y, i64 width, i64 pixbytes, bool read)
{
    // Callers find out which way was taken by comparing the result with buf, and write the line
    // back if they are equal. Without read, buf still holds an earlier line, so the kernel has to
    // fill it completely.
    if (void *l = m.line(y, width, pixbytes)) return l;
    if (read) io->ioread(io, 0, buf, static_cast<u32>(width), 0, y);
    return buf;
}

// Average images of at least this many bytes are written by streaming stores:
// well beyond the per-core caches, where keeping them cached costs more than
// it saves.
constexpr u64 streamed_average_bytes = u64{16} << 20;

// The streaming real kernel in the shape of the contiguous line kernels.
template <typename T>
void recurseave_streamed_line(const T *src, T *dst, T *acc, u32, u32, size_t n, u32 k)
{
    recurseave_streamed(src, dst, acc, n, k);
}

}  // namespace

// Checks the arguments, rescales the accumulator if the averaging length has changed, then picks
// one kernel for the whole image and runs it on each line. src and dst must agree in type and, for
// integers, in used bits.
QV_EXPORT int qvip8_recursiveaverage2(qvabort *ab, qvimage *src, qvimage *dst, qvimage *acc, int n, int prevn,
                                      int weight, int bound)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !acc || n <= 0 || weight < 0 || weight > n) return QV_EARG;
    const int row = pairing(src, acc);
    if (row < 0) return QV_ETYPE;
    if ((src->data.pixtype & 0xFF) != (dst->data.pixtype & 0xFF)) return QV_ETYPE;
    // Real images skip the bit and range tests. For 8-bit frames of maximum 255 and a 16-bit
    // accumulator of maximum 65535, the range test passes up to n + weight = 257, since 257 * 255
    // = 65535.
    const bool integer = row < 4;
    if (integer && used_bits(src) != used_bits(dst)) return QV_ETYPE;
    // The accumulator must hold (n + weight) frames of the largest value.
    if (integer && static_cast<u64>(n + weight) * max_of_image(src) >
                       static_cast<u64>(max_of_image(acc)))
        return QV_ERANGE;
    const int ln = log2_exact(static_cast<u64>(n));
    const int lw = weight == 0 ? 0 : log2_exact(static_cast<u64>(weight));
    // The shift kernels need both n and weight to be powers of two, and kn and kw then carry
    // exponents. n = 16 with weight 2 passes 4 and 1; with weight 3 it passes 16 and 3 to the
    // dividing kernels. A weight of zero does not stand in the way, as the kernel used then takes
    // no weight.
    const bool shifts = integer && ln >= 0 && lw >= 0;
    const u32 kn = shifts ? static_cast<u32>(ln) : static_cast<u32>(n);
    const u32 kw = shifts ? static_cast<u32>(lw) : static_cast<u32>(weight);
    // Brings the accumulator from the old length to the new one by (n - 1) / (prevn - 1): going
    // from 5 to 9 doubles it. A prevn of 0 or 1 skips this, which also keeps the denominator above
    // zero.
    if (prevn != n && prevn > 1) {
        int r = integer ? qvip8_pixscale(ab, acc, acc, static_cast<u32>(n - 1), static_cast<u32>(prevn - 1))
                        : qvipf_pixscale(ab, acc, acc, bound, static_cast<double>(n - 1) / (prevn - 1));
        if (r < 0) return r;
    }
    // Rows follow pairing() and the second column holds the shift variants. The null entries are
    // not reached, because shifts is false for the real rows.
    const recurse_fn plain[6][2] = {
        {rc(npfpix12_recurseave_i), rc(npfpix12_recurseave2_i)}, {rc(npfpix14_recurseave_i), rc(npfpix14_recurseave2_i)},
        {rc(npfpix22_recurseave_i), rc(npfpix22_recurseave2_i)}, {rc(npfpix24_recurseave_i), rc(npfpix24_recurseave2_i)},
        {rc(npfpixf_recurseave_i), nullptr},                     {rc(npfpixd_recurseave_i), nullptr}};
    const recursep_fn weighted[6][2] = {
        {rpc(npfpix12_recurseavep_i), rpc(npfpix12_recurseavep2_i)},
        {rpc(npfpix14_recurseavep_i), rpc(npfpix14_recurseavep2_i)},
        {rpc(npfpix22_recurseavep_i), rpc(npfpix22_recurseavep2_i)},
        {rpc(npfpix24_recurseavep_i), rpc(npfpix24_recurseavep2_i)},
        {rpc(npfpixf_recurseavep_i), nullptr},
        {rpc(npfpixd_recurseavep_i), nullptr}};
    const recurse_fn k0 = plain[row][shifts ? 1 : 0];
    const recursep_fn kp = weighted[row][shifts ? 1 : 0];

    qvip8state st;
    // The accumulator may differ from the frames in type and bits, so the setup is told to accept
    // that; the pairing and bit tests above have already limited the combinations. Buffers are
    // sized for the largest element of the three images, so each can hold an accumulator line.
    int r = qvip8init(&st, src, dst, acc, QVIP8_PIXIES | QVIP8_ANYTYPE | QVIP8_ANYBITS | 0x37, 3, 0,
                      all_pixies_of(src));
    if (r < 0) return r;
    released2 g{&st};
    qvimage *sio = st.block[0].ioimage, *dio = st.block[1].ioimage, *aio = st.block[2].ioimage;
    const i64 width = st.block[0].width, lines = st.block[0].height;
    const int npix = src->data.pixies;
    const u32 es = static_cast<u32>(src->facts.elemsize), ea = static_cast<u32>(acc->facts.elemsize);
    const size_t count = static_cast<size_t>(width) * npix;
    // A large average image is written past the caches: each of its lines is
    // only stored, and streaming spares reading it in first and evicting the
    // frame and accumulator lines still to come.
    const bool large = static_cast<u64>(count) * es * static_cast<u64>(lines) >= streamed_average_bytes;
    // Streaming exists for the unweighted real kernels alone; in other cases this stays null and
    // the loop uses the table kernels. A float average of 2048 by 2048 with one pixie is exactly
    // 16 MiB and qualifies.
    const recurse_fn streamed = !large || weight != 0 ? nullptr
                                : row == 4           ? rc(recurseave_streamed_line<float>)
                                : row == 5           ? rc(recurseave_streamed_line<double>)
                                                     : nullptr;
    mapper sm{sio}, dm{dio}, am{aio};
    for (i64 i = 0; i < lines; ++i) {
        if (int a = abort_check(ab, i, lines)) return a;
        const int y = static_cast<int>(i);
        // The frame and the accumulator are inputs and must be read when they cannot be mapped.
        // The average is only written, so its line is not read first.
        void *sl = take(sm, sio, st.bufs[0], y, width, es * npix, true);
        void *dl = take(dm, dio, st.bufs[1], y, width, es * npix, false);
        void *al = take(am, aio, st.bufs[2], y, width, ea * npix, true);
        // Streaming is limited to mapped destination lines: a buffer line would have to be fetched
        // back at once for iorite. A destination line that is also the source line goes through
        // the ordinary kernel.
        if (streamed && dl != st.bufs[1] && dl != sl) streamed(sl, dl, al, es, ea, count, kn);
        else if (weight == 0) k0(sl, dl, al, es, ea, count, kn);
        else kp(sl, dl, al, es, ea, count, kn, kw);
        sm.release();
        // A line that equals its buffer was not mapped and has to be written back; a mapped line
        // was changed in place. The same test serves the accumulator, whose update would otherwise
        // be lost for the next frame.
        if (dl == st.bufs[1]) dio->iorite(dio, QVIM_IO_SCRATCH, dl, static_cast<u32>(width), 0, y);
        dm.release();
        if (al == st.bufs[2]) aio->iorite(aio, QVIM_IO_SCRATCH, al, static_cast<u32>(width), 0, y);
        am.release();
    }
    return 0;
}

// A prevn of zero turns the rescaling off, and a weight of zero selects the unweighted kernels.
QV_EXPORT int qvip8_recursiveaverage(qvabort *ab, qvimage *src, qvimage *dst, qvimage *acc, int n, int bound)
{
    return qvip8_recursiveaverage2(ab, src, dst, acc, n, 0, 0, bound);
}

// The oldest and newest frames of the window go to the kernel together with the accumulator, which
// persists between calls. dst is optional: without it dl stays null and no average image is
// written.
QV_EXPORT int qvip8_fifoaverage(qvabort *ab, qvimage *oldest, qvimage *newest, qvimage *dst, qvimage *acc, int n)
{
    QV_ABORT_START(ab);
    if (!oldest || !newest || !acc || n <= 0) return QV_EARG;
    const int row = pairing(oldest, acc);
    if (row < 0) return QV_ETYPE;
    if (oldest->data.pixies != acc->data.pixies) return QV_ETYPE;
    const bool integer = row < 4;
    if (integer && static_cast<u64>(n) * max_of_image(oldest) >
                       static_cast<u64>(max_of_image(acc)))
        return QV_ERANGE;
    const int ln = log2_exact(static_cast<u64>(n));
    // For a window of 16 frames k is 4 and the shift kernels are used; for 12 frames k is 12 and
    // the dividing ones are.
    const bool shifts = integer && ln >= 0;
    const u32 k = shifts ? static_cast<u32>(ln) : static_cast<u32>(n);
    const fifo_fn kernels[6][2] = {
        {fc(npfpix12_fifoave_i), fc(npfpix12_fifoave2_i)}, {fc(npfpix14_fifoave_i), fc(npfpix14_fifoave2_i)},
        {fc(npfpix22_fifoave_i), fc(npfpix22_fifoave2_i)}, {fc(npfpix24_fifoave_i), fc(npfpix24_fifoave2_i)},
        {fc(npfpixf_fifoave_i), nullptr},                  {fc(npfpixd_fifoave_i), nullptr}};
    const fifo_fn kern = kernels[row][shifts ? 1 : 0];
    qvip8state st, st2;
    int r = qvip8init(&st, oldest, newest, dst, QVIP8_PIXIES | 0x33, 3, 0, all_pixies_of(oldest));
    if (r < 0) return r;
    released2 g{&st};
    // One state holds three images, so the accumulator needs a second. As third argument it lies
    // in block[2], though its single buffer is bufs[0]. Each setup compares only its own images,
    // hence the size check that follows.
    r = qvip8init(&st2, nullptr, nullptr, acc, QVIP8_PIXIES | 0x36, 1, 0, all_pixies_of(acc));
    if (r < 0) return r;
    released2 g2{&st2};
    const qvip8block &ob = st.block[0], &ab2 = st2.block[2];
    if (ob.width != ab2.width || ob.height != ab2.height) return QV_EARG;
    qvimage *oio = ob.ioimage, *nio = st.block[1].ioimage, *dio = dst ? st.block[2].ioimage : nullptr,
            *aio = ab2.ioimage;
    const i64 width = ob.width, lines = ob.height;
    const int npix = oldest->data.pixies;
    const u32 es = static_cast<u32>(oldest->facts.elemsize), ea = static_cast<u32>(acc->facts.elemsize);
    const size_t count = static_cast<size_t>(width) * npix;
    mapper om{oio}, nm{nio}, dm{dio}, am{aio};
    for (i64 i = 0; i < lines; ++i) {
        if (int a = abort_check(ab, i, lines)) return a;
        const int y = static_cast<int>(i);
        void *ol = take(om, oio, st.bufs[0], y, width, es * npix, true);
        void *nl = take(nm, nio, st.bufs[1], y, width, es * npix, true);
        void *dl = dio ? take(dm, dio, st.bufs[2], y, width, es * npix, false) : nullptr;
        void *al = take(am, aio, st2.bufs[0], y, width, ea * npix, true);
        kern(ol, nl, dl, al, es, ea, count, k);
        om.release();
        nm.release();
        if (dio && dl == st.bufs[2]) dio->iorite(dio, QVIM_IO_SCRATCH, dl, static_cast<u32>(width), 0, y);
        dm.release();
        if (al == st2.bufs[0]) aio->iorite(aio, QVIM_IO_SCRATCH, al, static_cast<u32>(width), 0, y);
        am.release();
    }
    return 0;
}

// ---- Multispectral average --------------------------------------------------------

namespace {

// Output element k of a pixel is the sum of the three inputs weighted by c1[k], c2[k] and c3[k],
// divided without rounding and limited to mx. d receives 3 * w interleaved elements, and div must
// not be zero.
template <typename T>
void merge3(const T *x1, const T *x2, const T *x3, T *d, size_t w, const u32 *c1, const u32 *c2, const u32 *c3,
            u64 div, u64 mx)
{
    for (size_t i = 0; i < w; ++i)
        for (int k = 0; k < 3; ++k) {
            // 64-bit sums: three products of 32-bit coefficients and values.
            const u64 s = u64{c1[k]} * x1[i] + u64{c2[k]} * x2[i] + u64{c3[k]} * x3[i];
            const u64 q = s / div;
            d[3 * i + k] = static_cast<T>(q > mx ? mx : q);
        }
}

}  // namespace

QV_EXPORT int qvip8_multispectralaverage(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvimage *dst,
                                         const uint32_t c1[3], const uint32_t c2[3], const uint32_t c3[3], int mode)
{
    QV_ABORT_START(ab);
    if (!img1 || !img2 || !img3 || !dst || !c1 || !c2 || !c3) return QV_EARG;
    // The first coordinate is widened before the subtraction, so that window corners far apart
    // cannot overflow int. Comparing img1 alone with dst is enough, as the setup below compares
    // the three inputs with each other.
    const i64 w1 = i64{img1->window.se.x} - img1->window.nw.x, h1 = i64{img1->window.se.y} - img1->window.nw.y;
    const i64 wd = i64{dst->window.se.x} - dst->window.nw.x, hd = i64{dst->window.se.y} - dst->window.nw.y;
    if (w1 != wd || h1 != hd) return QV_EARG;
    if ((img1->data.pixtype & 0xFF) != (dst->data.pixtype & 0xFF)) return QV_EARG;
    if (img1->data.pixies != 1 || dst->data.pixies != 3) return QV_EARG;
    if (is_integer(img1) && used_bits(img1) != used_bits(dst)) return QV_EARG;
    qvip8state st, st2;
    int r = qvip8init(&st, img1, img2, img3, QVIP8_UINT8 | QVIP8_UINT16, 3, 0, 1);
    if (r < 0) return r;
    released2 g{&st};
    r = qvip8init(&st2, nullptr, nullptr, dst, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 1, 0, all_pixies_of(dst));
    if (r < 0) return r;
    released2 g2{&st2};
    const u64 mx = max_of_image(img3);
    // A coefficient equal to mx stands for a weight of one. In 8 bits, a value of 90 with
    // coefficient 255 contributes 255 * 90 / 765 = 30 in average mode and 90 otherwise.
    const u64 div = mode == QVIP8_MULTISPECTRAL_AVERAGE ? 3 * mx : mx;
    if (div == 0) return QV_EARG;
    const bool wide = (dst->data.pixtype & 0xFF) == QVIM_UINT16;
    qvimage *io[3] = {st.block[0].ioimage, st.block[1].ioimage, st.block[2].ioimage};
    qvimage *dio = st2.block[2].ioimage;
    const i64 width = st.block[0].width, lines = st.block[0].height;
    for (i64 i = 0; i < lines; ++i) {
        if (int a = abort_check(ab, i, lines)) return a;
        const int y = static_cast<int>(i);
        // The inputs are read into the three buffers of st and merged into the one buffer of st2;
        // no line is mapped here.
        for (int j = 0; j < 3; ++j) io[j]->ioread(io[j], 0, st.bufs[j], static_cast<u32>(width), 0, y);
        if (wide)
            merge3(static_cast<const std::uint16_t *>(st.bufs[0]), static_cast<const std::uint16_t *>(st.bufs[1]),
                   static_cast<const std::uint16_t *>(st.bufs[2]), static_cast<std::uint16_t *>(st2.bufs[0]),
                   static_cast<size_t>(width), c1, c2, c3, div, mx);
        else
            merge3(static_cast<const std::uint8_t *>(st.bufs[0]), static_cast<const std::uint8_t *>(st.bufs[1]),
                   static_cast<const std::uint8_t *>(st.bufs[2]), static_cast<std::uint8_t *>(st2.bufs[0]),
                   static_cast<size_t>(width), c1, c2, c3, div, mx);
        dio->iorite(dio, QVIM_IO_SCRATCH, st2.bufs[0], static_cast<u32>(width), 0, y);
    }
    return 0;
}
