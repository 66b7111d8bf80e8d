// Template matching by correlation: one neighbourhood-frame walk over the
// search image, each call handing the kernel the rows of sampled search lines
// of one row of positions. The kernel samples those lines once into a
// contiguous buffer of the working type, takes the column sums and sums of
// squares once per sampled column and slides them across the positions, and
// forms the template cross products of all positions of the line with
// contiguous multiply-adds. Images of 8 bits keep their samples as pairs of
// 16-bit integers and form the cross products with exact 16-bit multiply-adds
// into 32-bit sums (several template rows at a time, as many as cannot
// overflow), summed in double; the other types work in double. Every sum of
// integer products is exact either way, so the road taken does not show in
// the scores.
#include "primitives/target_clones.hpp"
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <immintrin.h>

#include "qv_copy_ops.h"
#include "qv_correlation.h"
#include "qv_neighbourhood.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

static_assert(sizeof(qvcorrresult) == 24 && offsetof(qvcorrresult, score) == 16);

namespace {

// Spare elements after each sampled line and after the row products.
constexpr int kPad = 64;

struct corr_block {
    double St = 0, Stt = 0;            // sum of template samples and of their squares
    int sw = 0, sh = 0, tw = 0, th = 0;
    int xs = 1, cols = 1, ys = 1, rows = 1;
    double n = 1, max = 1;
    u32 scale = 1;
    qvcorrresult *results = nullptr;
    int N = 0;
    int y = 0;                          // row of the current positions (search pixels)
    int npos = 0, ncol = 0;             // positions per line, sampled columns per line
    const void *tmpl = nullptr;         // sampled template, rows x cols of the working type
    void *lines = nullptr;              // sampled search lines, rows x ncol of the working type
    void *racc = nullptr;               // per-row products, npos of the working type
    double *acc = nullptr;              // cross products, npos
    double *colsum = nullptr, *colsq = nullptr;  // per sampled column, ncol
    const u32 **lineptr = nullptr;      // 8-bit pairs: the sampled lines in template row order, rows
    int group = 1;                      // 8-bit pairs: template rows whose products fit one 32-bit sum
};

// 8-bit samples as pairs: element c of a sampled line holds sample c in its
// low half and sample c + 1 in its high half; element j of a template row
// holds samples 2j and 2j + 1. One 16-bit multiply-add of line elements
// k + 2j.. with template element j broadcast gives, for position k in each
// lane, t[2j] * s[k + 2j] + t[2j + 1] * s[k + 2j + 1].
// out[k] = sum over rows i < nrows and elements j < C2 of those products, for
// k < npos rounded up to a block of 32 (lines carry kPad spare elements, out
// kPad spare entries). The caller keeps nrows small enough for 32 bits.
void pair_products_base(const u32 *const *lines, const u32 *tp, int nrows, int C2, int npos, i32 *out)
{
    for (int k = 0; k < npos; k += 32) {
        __m128i a[8];
        for (__m128i &v : a) v = _mm_setzero_si128();
        for (int i = 0; i < nrows; ++i) {
            const u32 *l = lines[i] + k;
            const u32 *t = tp + static_cast<size_t>(i) * C2;
            for (int j = 0; j < C2; ++j) {
                const __m128i w = _mm_set1_epi32(static_cast<int>(t[j]));
                const u32 *q = l + 2 * j;
                for (int b = 0; b < 8; ++b)
                    a[b] = _mm_add_epi32(
                        a[b], _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 4 * b)), w));
            }
        }
        for (int b = 0; b < 8; ++b) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k + 4 * b), a[b]);
    }
}

__attribute__((target("avx2"))) void pair_products_avx2(const u32 *const *lines, const u32 *tp, int nrows, int C2,
                                                        int npos, i32 *out)
{
    for (int k = 0; k < npos; k += 32) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < nrows; ++i) {
            const u32 *l = lines[i] + k;
            const u32 *t = tp + static_cast<size_t>(i) * C2;
            for (int j = 0; j < C2; ++j) {
                const __m256i w = _mm256_set1_epi32(static_cast<int>(t[j]));
                const __m256i *q = reinterpret_cast<const __m256i *>(l + 2 * j);
                a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(q), w));
                a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(q + 1), w));
                a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(q + 2), w));
                a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(q + 3), w));
            }
        }
        __m256i *o = reinterpret_cast<__m256i *>(out + k);
        _mm256_storeu_si256(o, a0);
        _mm256_storeu_si256(o + 1, a1);
        _mm256_storeu_si256(o + 2, a2);
        _mm256_storeu_si256(o + 3, a3);
    }
}

using pair_products_fn = void (*)(const u32 *const *, const u32 *, int, int, int, i32 *);
const pair_products_fn pair_products =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? pair_products_avx2 : pair_products_base;

// racc[k] = sum over j < cols of t[j] * line[k + j], k < npos.
template <typename W>
QV_V3_CLONES void row_products(const W *line, const W *t, int cols,
                                                                             int npos, W *racc)
{
    // Enough independent accumulators to keep the multiply-adds in flight.
    constexpr int B = 64 / static_cast<int>(sizeof(W)) * 4;
    int k = 0;
    // Lines carry kPad spare zeros and racc kPad spare entries, so the last
    // block runs whole.
    for (; k < npos; k += B) {
        W a[B] = {};
        for (int j = 0; j < cols; ++j) {
            const W tv = t[j];
            const W *p = line + k + j;
            for (int b = 0; b < B; ++b) a[b] += tv * p[b];
        }
        for (int b = 0; b < B; ++b) racc[k + b] = a[b];
    }
}

template <typename P>
inline P to_profile(double score, u32 scale)
{
    if constexpr (std::is_floating_point_v<P>) {
        return static_cast<P>((score > 1 ? 1 : score) * scale);
    } else {
        const double s = score < 0 ? 0 : score > 1 ? 1 : score;
        return static_cast<P>(s * scale);
    }
}

// Keeps the N best in ascending order; among equal scores the later ranks higher.
inline void keep(qvcorrresult *r, int N, double x, double y, double score)
{
    if (score < r[0].score) return;
    int at = 0;
    while (at + 1 < N && r[at + 1].score <= score) ++at;
    for (int i = 0; i < at; ++i) r[i] = r[i + 1];
    r[at] = {x, y, score};
}

template <typename T, typename W, typename P, bool Norm, bool Find>
void corr_kernel(const void *const *rowsv, void *out, u32, u64 width, void *p1, void *)
{
    corr_block &b = *static_cast<corr_block *>(p1);
    const T *const *rows = reinterpret_cast<const T *const *>(rowsv);
    const int R = b.rows, C = b.cols, xs = b.xs, npos = b.npos, ncol = b.ncol;
    W *lw = static_cast<W *>(b.lines);
    const W *tw = static_cast<const W *>(b.tmpl);
    W *racc = static_cast<W *>(b.racc);
    double *acc = b.acc, *cs = b.colsum, *cq = b.colsq;
    // The sampled lines are kept in a ring by sampled row number: each call
    // brings one new row (the first call all of them), and the column sums
    // move by the row that leaves and the row that enters.
    const int first = b.y / b.ys;
    auto line_of = [&](int row) { return lw + static_cast<size_t>(row % R) * (ncol + kPad); };
    constexpr bool Pairs = std::is_same_v<W, u32>;
    auto sample = [&](const T *src, W *l) {
        if constexpr (Pairs) {
            // Sample c with sample c + 1 above it; the last has none.
            if (xs == 1)
                for (int c = 0; c + 1 < ncol; ++c) l[c] = src[c] | static_cast<u32>(src[c + 1]) << 16;
            else
                for (int c = 0; c + 1 < ncol; ++c) {
                    const T *p = src + static_cast<size_t>(c) * xs;
                    l[c] = p[0] | static_cast<u32>(p[xs]) << 16;
                }
            l[ncol - 1] = src[static_cast<size_t>(ncol - 1) * xs];
        } else if (xs == 1) {
            for (int c = 0; c < ncol; ++c) l[c] = static_cast<W>(src[c]);
        } else {
            for (int c = 0; c < ncol; ++c) l[c] = static_cast<W>(src[static_cast<size_t>(c) * xs]);
        }
    };
    // The sample of column c of a sampled line.
    auto value = [](const W *l, int c) {
        if constexpr (Pairs) return static_cast<double>(l[c] & 0xFFFFu);
        else return static_cast<double>(l[c]);
    };
    if (first == 0) {
        for (int c = 0; c < ncol; ++c) cs[c] = cq[c] = 0;
        for (int i = 0; i < R; ++i) {
            W *l = line_of(i);
            sample(rows[i], l);
            for (int c = 0; c < ncol; ++c) {
                const double v = value(l, c);
                cs[c] += v;
                cq[c] += v * v;
            }
        }
    } else {
        W *l = line_of(first + R - 1);  // the ring slot of the row that leaves
        for (int c = 0; c < ncol; ++c) {
            const double v = value(l, c);
            cs[c] -= v;
            cq[c] -= v * v;
        }
        sample(rows[R - 1], l);
        for (int c = 0; c < ncol; ++c) {
            const double v = value(l, c);
            cs[c] += v;
            cq[c] += v * v;
        }
    }
    if constexpr (Pairs) {
        const int C2 = (C + 1) / 2, g = b.group;
        for (int i = 0; i < R; ++i) b.lineptr[i] = line_of(first + i);
        i32 *sums = reinterpret_cast<i32 *>(racc);
        for (int i = 0; i < R; i += g) {
            pair_products(b.lineptr + i, tw + static_cast<size_t>(i) * C2, R - i < g ? R - i : g, C2, npos, sums);
            if (i == 0)
                for (int k = 0; k < npos; ++k) acc[k] = static_cast<double>(sums[k]);
            else
                for (int k = 0; k < npos; ++k) acc[k] += static_cast<double>(sums[k]);
        }
    } else {
        for (int k = 0; k < npos; ++k) acc[k] = 0;
        for (int i = 0; i < R; ++i) {
            row_products<W>(line_of(first + i), tw + static_cast<size_t>(i) * C, C, npos, racc);
            for (int k = 0; k < npos; ++k) acc[k] += static_cast<double>(racc[k]);
        }
    }
    double Ss = 0, Sss = 0;
    for (int c = 0; c < C - 1; ++c) {
        Ss += cs[c];
        Sss += cq[c];
    }
    if constexpr (!Find) std::memset(out, 0, static_cast<size_t>(width) * sizeof(P));
    const double n = b.n, St = b.St, Stt = b.Stt, norm = 1.0 / (b.max * b.max * n);
    for (int k = 0; k < npos; ++k) {
        // The column entering the window at this position; the one leaving it.
        Ss += cs[k + C - 1];
        Sss += cq[k + C - 1];
        double score;
        if constexpr (Norm) {
            const double D = (n * Sss - Ss * Ss) * (n * Stt - St * St);
            const double num = n * acc[k] - St * Ss;
            score = D == 0 ? 0 : num * num / D;
        } else {
            score = 1 - (Stt - 2 * acc[k] + Sss) * norm;
        }
        if constexpr (Find) keep(b.results, b.N, static_cast<double>(k) * xs, b.y, score);
        else static_cast<P *>(out)[b.tw / 2 + static_cast<size_t>(k) * xs] = to_profile<P>(score, b.scale);
        Ss -= cs[k];
        Sss -= cq[k];
    }
    b.y += b.ys;
}

using kern_fn = qvip8nbyfunc;

template <typename T, typename W, typename P>
kern_fn pick3(bool norm, bool find)
{
    if (find) return norm ? corr_kernel<T, W, T, true, true> : corr_kernel<T, W, T, false, true>;
    return norm ? corr_kernel<T, W, P, true, false> : corr_kernel<T, W, P, false, false>;
}

template <typename T, typename W>
kern_fn pick2(int ptype, bool norm, bool find)
{
    switch (ptype) {
    case QVIM_UINT8: return pick3<T, W, u8>(norm, find);
    case QVIM_UINT16: return pick3<T, W, u16>(norm, find);
    case QVIM_FLOAT: return pick3<T, W, float>(norm, find);
    default: return pick3<T, W, double>(norm, find);
    }
}

template <typename T, typename W>
void sample_template(const void *copy, int tw, int xs, int ys, int cols, int rows, W *out, double *St, double *Stt,
                     qvabort *ab, int *stop)
{
    const T *t = static_cast<const T *>(copy);
    double s = 0, q = 0;
    // 8-bit pairs: rows of (cols + 1) / 2 elements, the odd sample out paired with 0.
    constexpr bool Pairs = std::is_same_v<W, u32>;
    const int stride = Pairs ? (cols + 1) / 2 : cols;
    if constexpr (Pairs) std::memset(out, 0, static_cast<size_t>(rows) * stride * sizeof(W));
    for (int i = 0; i < rows; ++i) {
        if (ab && ab->f && ab->f(ab, 0, 0) != 0) {
            *stop = ab->f(ab, 0, 0);
            return;
        }
        for (int j = 0; j < cols; ++j) {
            const double v = static_cast<double>(t[static_cast<size_t>(i) * ys * tw + static_cast<size_t>(j) * xs]);
            if constexpr (Pairs)
                out[static_cast<size_t>(i) * stride + j / 2] |= static_cast<u32>(v) << (j % 2 * 16);
            else
                out[static_cast<size_t>(i) * cols + j] = static_cast<W>(v);
            s += v;
            q += v * v;
        }
    }
    *St = s;
    *Stt = q;
}

struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

int correlate(qvabort *ab, qvimage *tmpl, qvimage *search, qvimage *profile, int xsub, int ysub, int mode, int N,
              qvcorrresult *results)
{
    if (xsub < 0 || ysub < 0 || !tmpl || !search) return QV_EARG;
    for (qvimage *im : {tmpl, search, profile})
        if (im && im->data.pixies != 1) return QV_EPIXIES;
    const bool find = N > 0;
    const bool fprofile = profile && (profile->data.pixtype & 0xFF) == QVIM_FLOAT;
    qvip8state st;
    int r = qvip8init(&st, tmpl, search, fprofile ? nullptr : profile,
                      QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_ANYSIZE, 1, 0, 1);
    if (r < 0) return r;
    released guard{&st};
    corr_block b;
    b.tw = st.block[0].width;
    b.th = st.block[0].height;
    b.sw = st.block[1].width;
    b.sh = st.block[1].height;
    if (b.sw < b.tw || b.sh < b.th || b.tw < 1 || b.th < 1) return QV_EARG;
    if (profile) {
        qvxywind *pw = &profile->window;
        if (pw->se.x - pw->nw.x != b.sw || pw->se.y - pw->nw.y != b.sh) return QV_EARG;
    }
    const int ttype = tmpl->data.pixtype & 0xFF;
    const int ptype = profile ? (profile->data.pixtype & 0xFF) : ttype;
    const bool integer = is_integer(search);
    b.max = integer ? static_cast<double>(max_of_image(search)) : search->data.place.maximum;
    b.scale = (integer && (find || !fprofile)) ? max_of_image(search) : 1u;
    b.xs = xsub < 1 ? 1 : xsub > b.tw ? b.tw : xsub;
    b.ys = ysub < 1 ? 1 : ysub > b.th ? b.th : ysub;
    b.cols = (b.tw + b.xs - 1) / b.xs;
    b.rows = (b.th + b.ys - 1) / b.ys;
    b.n = static_cast<double>(b.cols) * b.rows;
    b.npos = (b.sw - b.tw) / b.xs + 1;
    b.ncol = b.npos + b.cols - 1;
    b.results = results;
    b.N = N;
    const bool norm = mode == QV_CORR_NORMALISED;
    // 8-bit samples in pairs while one template row's products fit a 32-bit
    // sum; the rows of a group together, as many as fit.
    constexpr double i32_room = 2147483647.0, pair_max = 2 * 255.0 * 255.0;
    const double row_max = (b.cols + 1) / 2 * pair_max;
    const bool pairs = ttype == QVIM_UINT8 && row_max <= i32_room;
    if (pairs) b.group = static_cast<int>(i32_room / row_max);
    const size_t ws = pairs ? sizeof(u32) : sizeof(double);
    kern_fn kern = nullptr;
    switch (ttype) {
    case QVIM_UINT8: kern = pairs ? pick2<u8, u32>(ptype, norm, find) : pick2<u8, double>(ptype, norm, find); break;
    case QVIM_UINT16: kern = pick2<u16, double>(ptype, norm, find); break;
    case QVIM_FLOAT: kern = pick2<float, double>(ptype, norm, find); break;
    case QVIM_DOUBLE: kern = pick2<double, double>(ptype, norm, find); break;
    default: return QV_ETYPE;
    }
    if (profile && ptype != QVIM_UINT8 && ptype != QVIM_UINT16 && ptype != QVIM_FLOAT && ptype != QVIM_DOUBLE)
        return QV_ETYPE;

    // Contiguous copy of the template, then its samples in the working type.
    qvimage copy;
    void *copydata = nullptr;
    qvxy dims{b.tw, b.th};
    r = qvimage_memmalloc(&copy, &copydata, &dims, tmpl->data.pixtype, integer ? static_cast<int>(used_bits(tmpl)) : 0,
                          1, tmpl->data.colorhint);
    if (r < 0) return r;
    if (!integer) {
        copy.data.use.minimum = tmpl->data.use.minimum;
        copy.data.place.maximum = tmpl->data.place.maximum;
    }
    stage(ab, 1, 3);
    r = qvip8_copy(nullptr, tmpl, &copy);
    stage(ab, 2, 3);
    block<double> samples(static_cast<size_t>(b.cols) * b.rows);
    int stop = 0;
    if (r >= 0 && samples) {
        switch (ttype) {
        case QVIM_UINT8:
            if (pairs)
                sample_template<u8, u32>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows,
                                         reinterpret_cast<u32 *>(samples.get()), &b.St, &b.Stt, ab, &stop);
            else
                sample_template<u8, double>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows, samples.get(), &b.St, &b.Stt,
                                            ab, &stop);
            break;
        case QVIM_UINT16:
            sample_template<u16, double>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows, samples.get(), &b.St, &b.Stt, ab,
                                         &stop);
            break;
        case QVIM_FLOAT:
            sample_template<float, double>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows, samples.get(), &b.St, &b.Stt,
                                           ab, &stop);
            break;
        default:
            sample_template<double, double>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows, samples.get(), &b.St, &b.Stt,
                                            ab, &stop);
            break;
        }
    }
    qvimage_memfree(&copy, &copydata);
    if (r < 0) return r;
    if (!samples) return QV_ENOMEM;
    if (stop) return stop;
    b.tmpl = samples.get();

    block<double> lines((static_cast<size_t>(b.rows) * (b.ncol + kPad) * ws + 7) / 8, true),
        racc(static_cast<size_t>(b.npos) + kPad),
        acc(static_cast<size_t>(b.npos)), cs(static_cast<size_t>(b.ncol)), cq(static_cast<size_t>(b.ncol));
    block<const u32 *> lineptr(pairs ? static_cast<size_t>(b.rows) : 1);
    if (!lines || !racc || !acc || !cs || !cq || !lineptr) return QV_ENOMEM;
    b.lineptr = lineptr.get();
    b.lines = lines.get();
    b.racc = racc.get();
    b.acc = acc.get();
    b.colsum = cs.get();
    b.colsq = cq.get();
    stage(ab, 3, 3);
    // The frame prepares the images again for its own walk.
    qvip8initr(&st);
    constexpr u32 types = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_FLOAT | QVIP8_DOUBLE;
    const u32 flags = profile ? QVIP8_CLEAROUT | QVIP8_ANYTYPE | QVIP8_ANYBITS | types | QVIP8_OWNCOLUMNS
                              : QVIP8_CLEAROUT | types;
    return qvip8_nbynew1(ab, search, profile, b.ys, kern, b.rows, &b, nullptr, flags, 0);
}

}  // namespace

QV_EXPORT int qvip8_correlateprof(qvabort *ab, qvimage *tmpl, qvimage *search, qvimage *profile, int xsub, int ysub,
                                  int mode)
{
    QV_ABORT_START(ab);
    if (!profile) return QV_EARG;
    return correlate(ab, tmpl, search, profile, xsub, ysub, mode, 0, nullptr);
}

QV_EXPORT int qvip8_correlatefind(qvabort *ab, qvimage *tmpl, qvimage *search, int xsub, int ysub, int mode, int n,
                                  qvcorrresult *results)
{
    if (n < 1 || !results) return QV_EARG;
    for (int i = 0; i < n; ++i) results[i] = {-1000000.0, -1000000.0, -1000000.0};
    int r;
    {
        int ans;
        if (abort_start(ab, &ans)) r = ans;
        else r = correlate(ab, tmpl, search, nullptr, xsub, ysub, mode, n, results);
    }
    if (tmpl) {
        const double cx = (tmpl->window.se.x - tmpl->window.nw.x) / 2.0, cy = (tmpl->window.se.y - tmpl->window.nw.y) / 2.0;
        for (int i = 0; i < n; ++i) {
            results[i].x += cx;
            results[i].y += cy;
        }
    }
    return r;
}
