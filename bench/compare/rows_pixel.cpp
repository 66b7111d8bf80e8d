// Pixel-value operations on 4096 x 4096 images: pair arithmetic and extremes,
// accumulation, the recursive average, threshold counts and block reduction.
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_average_ops.h"
#include "qv_pair_ops.h"
#include "qv_quantise_ops.h"
#include "qv_threshold_counts.h"

namespace {
// Both sides are multiples of 8, so the 8 x 8 reduction further down gives exactly 512 x 512 with
// no partial blocks.
constexpr int W = 4096, H = 4096;
}

// Each row passes a name, our call, the peer's call and, for most rows, a check that compares the
// two results. The lambdas capture nothing and reach the images as statics, which therefore
// outlive this function. The descriptors are built from the matrices' data pointers, so those
// matrices must keep their buffers: an OpenCV output of matching size and type is written in
// place. Several rows share o and c, so a check holds just for the row that wrote them last. The
// accumulator and recursive average rows update their state on every run, so their result depends
// on the run count and they carry no check.
QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1), o(H, W, CV_8UC1), c(H, W, CV_8UC1);
    static cv::Mat a16(H, W, CV_16UC1), b16(H, W, CV_16UC1), o16(H, W, CV_16UC1), c16(H, W, CV_16UC1);
    cv::randu(a, 0, 256);
    cv::randu(b, 0, 256);
    cv::randu(a16, 0, 65536);
    cv::randu(b16, 0, 65536);
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8),
                   qb = bench::wrap(b.data, W, H, b.step[0], QVIM_UINT8, 8),
                   qo = bench::wrap(o.data, W, H, o.step[0], QVIM_UINT8, 8),
                   qa16 = bench::wrap(a16.data, W, H, a16.step[0], QVIM_UINT16, 16),
                   qb16 = bench::wrap(b16.data, W, H, b16.step[0], QVIM_UINT16, 16),
                   qo16 = bench::wrap(o16.data, W, H, o16.step[0], QVIM_UINT16, 16);
    bench::add(
        "pair add bounded 8-bit / add", [] { qvip8_pairadd(nullptr, &qa, &qb, &qo, 2); }, [] { cv::add(b, a, c); },
        [] { return cv::countNonZero(o != c) == 0; });
    bench::add(
        "pair absolute difference 8-bit / absdiff", [] { qvip8_pairsub(nullptr, &qa, &qb, &qo, 3); },
        [] { cv::absdiff(b, a, c); }, [] { return cv::countNonZero(o != c) == 0; });
    bench::add(
        "pair max 16-bit / max", [] { qvip8_pairmax(nullptr, &qa16, &qb16, &qo16); }, [] { cv::max(a16, b16, c16); },
        [] { return cv::countNonZero(o16 != c16) == 0; });

    static cv::Mat acc(H, W, CV_32SC1), cacc(H, W, CV_32SC1);
    static qvimage qacc = bench::wrap(acc.data, W, H, acc.step[0], QVIM_UINT32, 32);
    bench::add(
        "8-bit into 32-bit accumulator / add(CV_32S)",
        [] { qvip8_pairadd(nullptr, &qa, &qacc, &qacc, 1); },
        [] { cv::add(cacc, a, cacc, cv::noArray(), CV_32S); });

    static cv::Mat f(H, W, CV_32FC1), fdst(H, W, CV_32FC1), facc(H, W, CV_32FC1), cvacc(H, W, CV_32FC1);
    cv::randu(f, 0.0, 1.0);
    facc = 0.0f;
    cvacc = 0.0f;
    static qvimage qf = bench::wrap(f.data, W, H, f.step[0], QVIM_FLOAT, 0),
                   qfd = bench::wrap(fdst.data, W, H, fdst.step[0], QVIM_FLOAT, 0),
                   qfa = bench::wrap(facc.data, W, H, facc.step[0], QVIM_FLOAT, 0);
    bench::add("recursive average float, n 8 / accumulateWeighted",
               [] { qvip8_recursiveaverage(nullptr, &qf, &qfd, &qfa, 8, 0); },
               [] { cv::accumulateWeighted(f, cvacc, 1.0 / 8); });

    static int count = 0, ccount = 0;
    bench::add(
        "threshold count 8-bit / countNonZero(a >= t)",
        [] { qvip8_pixthresholdcnt(nullptr, &qa, 100, 0, &count); },
        [] { ccount = cv::countNonZero(a >= 100); }, [] { return count == ccount; });

    static cv::Mat r(H / 8, W / 8, CV_8UC1), cr;
    static qvimage qr = bench::wrap(r.data, W / 8, H / 8, r.step[0], QVIM_UINT8, 8);
    bench::add(
        "8 x 8 block reduce 8-bit / resize(INTER_AREA)",
        [] { qvip8_spatialquantize(nullptr, &qa, &qr, 8, 8, QVIP8_SQ_REDUCE); },
        [] { cv::resize(a, cr, cv::Size(W / 8, H / 8), 0, 0, cv::INTER_AREA); },
        [] {
            cv::Mat d;
            cv::absdiff(r, cr, d);
            // The null pointer skips the minimum; the largest difference over all the reduced
            // pixels decides, so a single bad block fails the row.
            double mx = 0;
            cv::minMaxLoc(d, nullptr, &mx);
            // One grey level is allowed because a block mean can be rounded either way: a sum of
            // 6432 over 64 pixels is 100.5, and 100 against 101 still passes.
            return mx <= 1;
        });
}
