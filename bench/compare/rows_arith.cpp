// Arithmetic with a call's constants and type conversions on 2048 x 2048
// images: integer scaling by a fraction, the product and ratio of two images,
// histogram equalisation, contrast stretch of 16-bit values and converting
// copies between integer and real types. The peer rounds where these
// operations truncate (scaling, product, ratio, contrast), so those rows time
// the same job without comparing values; the conversions compare.
#include <cstdint>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"

namespace {

// Registers pairs of calls that read the same source images, ours writing to one destination and
// the peer to another. The images are allocated once and kept until the process ends, because the
// registered lambdas reach them by pointer long after the registering code has returned.
// Destinations are shared between rows, so a comparison means something only straight after both
// sides of its own row have run.
constexpr int W = 2048, H = 2048;

// Both matrices must have one size and type. Only the pixel bytes of each row are compared, so
// padding between rows does not count; real values must match in every bit, which makes -0 differ
// from 0.
bool same(const cv::Mat &x, const cv::Mat &y)
{
    for (int r = 0; r < x.rows; ++r)
        if (std::memcmp(x.ptr(r), y.ptr(r), x.cols * x.elemSize()) != 0) return false;
    return true;
}

// A source, a second source and a destination of one element type.
struct Trio {
    // a is the divisor of the ratio rows, so it is filled without zeros. c takes our result and d
    // the peer's.
    cv::Mat a, b, c, d;
    // These headers point into the pixels of a, b and c, so those matrices must not be reallocated
    // while the headers are in use.
    qvimage qa{}, qb{}, qc{};
};

// lo applies to a alone; b starts at 0. The upper bound of randu is exclusive for integers, so a
// top of 256 yields 8-bit values up to 255.
Trio *make(int cvtype, int qvtype, int bits, double lo, double top)
{
    auto *t = new Trio;
    t->a.create(H, W, cvtype);
    t->b.create(H, W, cvtype);
    t->c.create(H, W, cvtype);
    t->d.create(H, W, cvtype);
    cv::randu(t->a, lo, top);
    cv::randu(t->b, 0, top);
    // Writing both destinations here gives them defined contents and touches their memory before a
    // row runs.
    t->c.setTo(0);
    t->d.setTo(0);
    t->qa = bench::wrap(t->a.data, W, H, t->a.step[0], qvtype, bits);
    t->qb = bench::wrap(t->b.data, W, H, t->b.step[0], qvtype, bits);
    t->qc = bench::wrap(t->c.data, W, H, t->c.step[0], qvtype, bits);
    return t;
}

// States the value range lo..hi in the header, narrowed to float. The range is declared, not
// measured: the pixels may lie outside it.
qvimage real_image(cv::Mat &m, int type, double lo, double hi)
{
    qvimage q = bench::wrap(m.data, m.cols, m.rows, m.step[0], type, 0);
    q.data.use.minimum = static_cast<float>(lo);
    q.data.place.maximum = static_cast<float>(hi);
    return q;
}

}  // namespace

QV_COMPARE_ROWS
{
    static Trio *t8 = make(CV_8UC1, QVIM_UINT8, 8, 1, 256);
    static Trio *t16 = make(CV_16UC1, QVIM_UINT16, 16, 1, 65536);

    for (Trio *t : {t8, t16}) {
        const std::string b = t == t8 ? "8-bit" : "16-bit";
        bench::add("arith pixscale 3/4 " + b + " / convertTo(alpha 0.75)",
                   [t] { qvip8_pixscale(nullptr, &t->qa, &t->qc, 3, 4); },
                   [t] { t->a.convertTo(t->d, -1, 0.75); });
        const int32_t top = t == t8 ? 255 : 65535;
        // Static, since the lambdas keep only the pointer and run after the loop has ended. The
        // last element is the divisor: 200 * 150 / 255 = 117.6, which truncates to 117 where the
        // peer rounds to 118.
        static const int32_t prod8[5] = {1, 0, 1, 0, 255}, prod16[5] = {1, 0, 1, 0, 65535};
        const int32_t *prod = t == t8 ? prod8 : prod16;
        bench::add("arith pairprod {1,0,1,0," + std::to_string(top) + "} " + b + " / multiply(scale 1/" +
                       std::to_string(top) + ")",
                   [t, prod] { qvip8_pairprod(nullptr, &t->qa, &t->qb, &t->qc, 0, prod); },
                   [t, top] { cv::multiply(t->a, t->b, t->d, 1.0 / top); });
        if (t == t16) {
            // A divisor other than the range's top: the general 16-bit quotient.
            static const int32_t prod255[5] = {1, 0, 1, 0, 255};
            // The quotient can reach 65535 * 65535 / 255 = 16842495, far beyond 16 bits, so the
            // peer saturates such pixels at 65535.
            bench::add("arith pairprod {1,0,1,0,255} 16-bit / multiply(scale 1/255)",
                       [t] { qvip8_pairprod(nullptr, &t->qa, &t->qb, &t->qc, 0, prod255); },
                       [t] { cv::multiply(t->a, t->b, t->d, 1.0 / 255); });
        }
        // With b = 10 and a = 3 the ratio is 640 / 3 = 213.3. a holds at least 1, so no pixel
        // divides by zero.
        static const int32_t ratio[4] = {64, 0, 1, 0};
        bench::add("arith pairratio 64b/a " + b + " / divide(scale 64)",
                   [t] { qvip8_pairratio(nullptr, &t->qa, &t->qb, &t->qc, 0, ratio); },
                   [t] { cv::divide(t->b, t->a, t->d, 64.0); });
    }

    bench::add("arith histfit, null target 8-bit / equalizeHist",
               [] { qvip8_histfit(nullptr, &t8->qa, &t8->qc, nullptr); },
               [] { cv::equalizeHist(t8->a, t8->d); });

    // Contrast stretch of 16-bit values 5000..60000 onto 0..65535.
    bench::add("arith pixcontrast 16-bit 5000..60000 / convertTo(alpha, beta)",
               [] { qvip8_pixcontrast(nullptr, &t16->qa, &t16->qc, 5000, 60000); },
               [] { t16->a.convertTo(t16->d, -1, 65535.0 / 55000.0, -5000.0 * 65535.0 / 55000.0); });

    // Converting copies.
    struct Conv {
        // f, f2, dd and u16s are sources. Ours writes u8, u16 and fb, the peer u8b, u16b, pf and
        // pf2; the peer's already have the size and type convertTo asks for, so it reuses their
        // memory.
        cv::Mat f = cv::Mat(H, W, CV_32FC1), f2 = cv::Mat(H, W, CV_32FC1), dd = cv::Mat(H, W, CV_64FC1),
                u8 = cv::Mat(H, W, CV_8UC1), u8b = cv::Mat(H, W, CV_8UC1), u16 = cv::Mat(H, W, CV_16UC1),
                u16b = cv::Mat(H, W, CV_16UC1), u16s = cv::Mat(H, W, CV_16UC1), fb = cv::Mat(H, W, CV_32FC1),
                pf = cv::Mat(H, W, CV_32FC1), pf2 = cv::Mat(H, W, CV_32FC1);
        qvimage qf255, qf01, qf2, qd, qu8, qu16, qu16s, qfout;
        Conv()
        {
            // Runs past both ends of 0..255, so the conversion to 8-bit also meets values the peer
            // has to clip.
            cv::randu(f, -20.0f, 280.0f);
            cv::randu(f2, 0.0f, 1.0f);
            cv::randu(dd, -1000.0, 1000.0);
            cv::randu(u16s, 0, 65536);
            qf255 = real_image(f, QVIM_FLOAT, 0.0, 255.0);
            qf01 = real_image(f2, QVIM_FLOAT, 0.0, 1.0);
            qd = real_image(dd, QVIM_DOUBLE, -1000.0, 1000.0);
            qfout = real_image(fb, QVIM_FLOAT, 0.0, 1.0);
            qu8 = bench::wrap(u8.data, W, H, u8.step[0], QVIM_UINT8, 8);
            qu16 = bench::wrap(u16.data, W, H, u16.step[0], QVIM_UINT16, 16);
            qu16s = bench::wrap(u16s.data, W, H, u16s.step[0], QVIM_UINT16, 16);
        }
    };
    static Conv *cv = new Conv;
    bench::add("arith copyconvert float -> 8-bit / convertTo(CV_8U)",
               [] { qvip8_copyconvert(nullptr, &cv->qf255, &cv->qu8, 0, 0, 0, 0); },
               [] { cv->f.convertTo(cv->u8b, CV_8U); });
    bench::add("arith copyconvert float 0..1 -> 16-bit 's' / convertTo(CV_16U, 65535)",
               [] { qvip8_copyconvert(nullptr, &cv->qf01, &cv->qu16, 0, 's', 0, 0); },
               [] { cv->f2.convertTo(cv->u16b, CV_16U, 65535.0); });
    bench::add("arith copyconvert 16-bit -> float 0..1 's' / convertTo(CV_32F, 1/65535)",
               [] { qvip8_copyconvert(nullptr, &cv->qu16s, &cv->qfout, 0, 's', 0, 0); },
               [] { cv->u16s.convertTo(cv->pf, CV_32F, 1.0 / 65535.0); });
    bench::add("arith copyconvert double -> float / convertTo(CV_32F)",
               [] {
                   // fb is also the target of the 16-bit to float row, whose header declares 0..1;
                   // this header declares the range of the double source instead.
                   qvimage out = real_image(cv->fb, QVIM_FLOAT, -1000.0, 1000.0);
                   qvip8_copyconvert(nullptr, &cv->qd, &out, 0, 0, 0, 0);
               },
               [] { cv->dd.convertTo(cv->pf2, CV_32F); }, [] { return same(cv->fb, cv->pf2); });
}
