// Template matching by correlation: one neighbourhood-frame walk over the
// search image, each call handing the kernel the rows of sampled search lines
// of one row of positions. The kernel samples those lines once into a
// contiguous buffer of the working type, takes the column sums and sums of
// squares once per sampled column and slides them across the positions, and
// forms the template cross products of all positions of the line with
// contiguous multiply-adds. Integer images of 8 bits work in float per
// template row (exact while a row's products stay below 2^24) and sum the rows
// in double; the other types work in double.
#include "primitives/target_clones.hpp"
#include <cmath>
#include <cstddef>
#include <cstring>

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
};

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
    auto sample = [&](const T *src, W *l) {
        if (xs == 1)
            for (int c = 0; c < ncol; ++c) l[c] = static_cast<W>(src[c]);
        else
            for (int c = 0; c < ncol; ++c) l[c] = static_cast<W>(src[static_cast<size_t>(c) * xs]);
    };
    if (first == 0) {
        for (int c = 0; c < ncol; ++c) cs[c] = cq[c] = 0;
        for (int i = 0; i < R; ++i) {
            W *l = line_of(i);
            sample(rows[i], l);
            for (int c = 0; c < ncol; ++c) {
                const double v = l[c];
                cs[c] += v;
                cq[c] += v * v;
            }
        }
    } else {
        W *l = line_of(first + R - 1);  // the ring slot of the row that leaves
        for (int c = 0; c < ncol; ++c) {
            const double v = l[c];
            cs[c] -= v;
            cq[c] -= v * v;
        }
        sample(rows[R - 1], l);
        for (int c = 0; c < ncol; ++c) {
            const double v = l[c];
            cs[c] += v;
            cq[c] += v * v;
        }
    }
    for (int k = 0; k < npos; ++k) acc[k] = 0;
    for (int i = 0; i < R; ++i) {
        row_products<W>(line_of(first + i), tw + static_cast<size_t>(i) * C, C, npos, racc);
        for (int k = 0; k < npos; ++k) acc[k] += static_cast<double>(racc[k]);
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
    for (int i = 0; i < rows; ++i) {
        if (ab && ab->f && ab->f(ab, 0, 0) != 0) {
            *stop = ab->f(ab, 0, 0);
            return;
        }
        for (int j = 0; j < cols; ++j) {
            const double v = static_cast<double>(t[static_cast<size_t>(i) * ys * tw + static_cast<size_t>(j) * xs]);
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
    b.max = integer ? static_cast<double>(max_of_bits(search->data.use.bitsused)) : search->data.place.maximum;
    b.scale = (integer && (find || !fprofile)) ? max_of_bits(search->data.use.bitsused) : 1u;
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
    // 8-bit products of one template row stay exact in float.
    const bool wfloat = ttype == QVIM_UINT8 && static_cast<double>(b.cols) * 65025.0 < 16777216.0;
    const size_t ws = wfloat ? sizeof(float) : sizeof(double);
    kern_fn kern = nullptr;
    switch (ttype) {
    case QVIM_UINT8: kern = wfloat ? pick2<u8, float>(ptype, norm, find) : pick2<u8, double>(ptype, norm, find); break;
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
    r = qvimage_memmalloc(&copy, &copydata, &dims, tmpl->data.pixtype, integer ? static_cast<int>(tmpl->data.use.bitsused) : 0,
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
            if (wfloat)
                sample_template<u8, float>(copydata, b.tw, b.xs, b.ys, b.cols, b.rows,
                                           reinterpret_cast<float *>(samples.get()), &b.St, &b.Stt, ab, &stop);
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
    if (!lines || !racc || !acc || !cs || !cq) return QV_ENOMEM;
    b.lines = lines.get();
    b.racc = racc.get();
    b.acc = acc.get();
    b.colsum = cs.get();
    b.colsq = cq.get();
    stage(ab, 3, 3);
    // The frame prepares the images again for its own walk.
    qvip8initr(&st);
    const u32 flags = profile ? 0x1000633u | QVIP8_OWNCOLUMNS : 0x1000033u;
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
