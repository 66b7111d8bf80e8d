// Point operations (threshold, saturating add, logic with a constant, negation),
// plain copies and the 8-bit histogram: 4096 x 4096 images and a 1000 x 1000
// window inside them (the peer works on the same region of interest).
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_point_ops.h"

namespace {

constexpr int W = 4096, H = 4096;
// The window covers columns and rows 1000 to 1999. Its lines are 1000 pixels long inside lines of
// 4096, so they do not follow one another in memory.
constexpr int X0 = 1000, Y0 = 1000, WW = 1000;

// Exact equality with no tolerance, for the float pair as well, where halving only changes the
// exponent of ordinary values.
bool same(const cv::Mat &x, const cv::Mat &y)
{
    cv::Mat d;
    // The comparison writes 255 where elements differ and 0 elsewhere, in 8 bits whatever the
    // input type, so one count serves all three element types.
    cv::compare(x, y, d, cv::CMP_NE);
    return cv::countNonZero(d) == 0;
}

// One image pair of an element type, with the 1000 x 1000 window of each.
struct Images {
    // a is the input to both sides, b takes our output and c the peer's, so neither side
    // overwrites what the other is checked against.
    cv::Mat a, b, c;
    // Headers on the same pixels as a, b and c, not copies: writing through bw or cw changes the
    // middle of the whole image.
    cv::Mat aw, bw, cw;
    qvimage qa{}, qb{}, qaw{}, qbw{};
};

// Builds the pair on the heap and hands ownership to the caller. The timed lambdas keep the bare
// pointer, so the object must live as long as the registered rows. The bound top is exclusive for
// integers: 256 fills 0 to 255.
Images *make(int cvtype, int qvtype, int bits, double top)
{
    auto *m = new Images;
    m->a.create(H, W, cvtype);
    m->b.create(H, W, cvtype);
    m->c.create(H, W, cvtype);
    cv::randu(m->a, 0, top);
    // Zeroing both outputs gives the area outside the window defined, equal contents before any
    // row runs.
    m->b.setTo(0);
    m->c.setTo(0);
    m->qa = bench::wrap(m->a.data, W, H, m->a.step[0], qvtype, bits);
    m->qb = bench::wrap(m->b.data, W, H, m->b.step[0], qvtype, bits);
    const cv::Rect roi(X0, Y0, WW, WW);
    m->aw = m->a(roi);
    m->bw = m->b(roi);
    m->cw = m->c(roi);
    // The window is given by its corners, the far one exclusive (1000 to 2000), while cv::Rect
    // above takes a width and height. Both must describe the same pixels or the window checks
    // compare different areas.
    m->qaw = bench::window(m->qa, X0, Y0, X0 + WW, Y0 + WW);
    m->qbw = bench::window(m->qb, X0, Y0, X0 + WW, Y0 + WW);
    return m;
}

// Adds a whole-image row and a window row of one out-of-place operation.
// rows_basic.cpp already times some of the whole-image cases: whole = false
// leaves them out here.
template <typename Ours, typename Peer>
void both(Images *m, const std::string &name, Ours ours, Peer peer, bool whole = true)
{
    // The lambdas copy the pointer m and both operations by value, since they are called after the
    // parameters are gone.
    if (whole)
        bench::add(
            name, [=] { ours(&m->qa, &m->qb); }, [=] { peer(m->a, m->c); }, [=] { return same(m->b, m->c); });
    // The window row is added whatever the flag says. The peer's output cw already has the right
    // size and type, so OpenCV writes through it into c and does not allocate a new matrix.
    bench::add(
        name + " (1000 x 1000 window)", [=] { ours(&m->qaw, &m->qbw); }, [=] { peer(m->aw, m->cw); },
        [=] { return same(m->bw, m->cw); });
}

}  // namespace

// Creates the three image pairs, then registers the rows. Constants are chosen so both sides agree
// exactly: cv::threshold is strict, so a limit of 100 first sets 255 at value 101, which is the
// limit our call gets. The tables and the ramp are filled here, once, so their cost stays out of
// the timings.
QV_COMPARE_ROWS
{
    static Images *m8 = make(CV_8UC1, QVIM_UINT8, 8, 256);
    static Images *m16 = make(CV_16UC1, QVIM_UINT16, 16, 65536);
    static Images *mf = make(CV_32FC1, QVIM_FLOAT, 0, 1.0);

    both(m8, "threshold 8-bit (binary, 100) / threshold",
         [](qvimage *s, qvimage *d) { qvip8_pixthreshold2(nullptr, s, d, 101, 255, 255, 0); },
         [](cv::Mat &s, cv::Mat &d) { cv::threshold(s, d, 100, 255, cv::THRESH_BINARY); });
    both(m8, "add 40 with saturation 8-bit / add",
         [](qvimage *s, qvimage *d) { qvip8_pixadd(nullptr, s, d, 40, 2); },
         [](cv::Mat &s, cv::Mat &d) { cv::add(s, cv::Scalar(40), d); });
    both(m8, "subtract 40 with saturation 8-bit / subtract",
         [](qvimage *s, qvimage *d) { qvip8_pixadd(nullptr, s, d, -40, 2); },
         [](cv::Mat &s, cv::Mat &d) { cv::subtract(s, cv::Scalar(40), d); });
    both(m8, "and 0x5a 8-bit / bitwise_and", [](qvimage *s, qvimage *d) { qvip8_pixand(nullptr, s, d, 0x5a); },
         [](cv::Mat &s, cv::Mat &d) { cv::bitwise_and(s, cv::Scalar(0x5a), d); });
    both(m8, "or 0x5a 8-bit / bitwise_or", [](qvimage *s, qvimage *d) { qvip8_pixor(nullptr, s, d, 0x5a); },
         [](cv::Mat &s, cv::Mat &d) { cv::bitwise_or(s, cv::Scalar(0x5a), d); });
    both(m8, "xor 0x5a 8-bit / bitwise_xor", [](qvimage *s, qvimage *d) { qvip8_pixxor(nullptr, s, d, 0x5a); },
         [](cv::Mat &s, cv::Mat &d) { cv::bitwise_xor(s, cv::Scalar(0x5a), d); });
    both(m16, "add 4000 with saturation 16-bit / add",
         [](qvimage *s, qvimage *d) { qvip8_pixadd(nullptr, s, d, 4000, 2); },
         [](cv::Mat &s, cv::Mat &d) { cv::add(s, cv::Scalar(4000), d); });

    both(mf, "scale float by 0.5 / convertTo",
         [](qvimage *s, qvimage *d) { qvipf_pixscale(nullptr, s, d, 0, 0.5); },
         [](cv::Mat &s, cv::Mat &d) { s.convertTo(d, -1, 0.5); });

    for (Images *m : {m8, m16}) {
        const std::string b = m == m8 ? "8-bit" : "16-bit";
        // The last argument is true for the 16-bit pair alone, so the 8-bit pair gets just its
        // window row.
        both(m, "negate " + b + " into another image / bitwise_not",
             [](qvimage *s, qvimage *d) { qvip8_pixneg(nullptr, s, d); },
             [](cv::Mat &s, cv::Mat &d) { cv::bitwise_not(s, d); }, m == m16);
        both(m, "copy " + b + " / copyTo", [](qvimage *s, qvimage *d) { qvip8_copy(nullptr, s, d); },
             [](cv::Mat &s, cv::Mat &d) { s.copyTo(d); }, m == m16);
        // Both sides negate the same input image, so there are no two results to compare and no
        // check is given. An even number of runs restores the pixels (10, 65525, 10) and an odd
        // one leaves them negated; later rows read whatever remains, the same for both sides.
        if (m == m16)
            bench::add("negate " + b + " in place / bitwise_not", [m] { qvip8_pixneg(nullptr, &m->qa, &m->qa); },
                       [m] { cv::bitwise_not(m->a, m->a); });
        // Here just the middle of the input is flipped, for both depths.
        bench::add("negate " + b + " in place / bitwise_not (1000 x 1000 window)",
                   [m] { qvip8_pixneg(nullptr, &m->qaw, &m->qaw); }, [m] { cv::bitwise_not(m->aw, m->aw); });
    }

    // Look-up tables: a caller's table, and gamma (through its own table).
    static cv::Mat lut(1, 256, CV_8UC1), gamma(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
    {
        static cv::Mat ramp(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i) = static_cast<uint8_t>(i);
        qvimage qr = bench::wrap(ramp.data, 256, 1, 256, QVIM_UINT8, 8), qg = bench::wrap(gamma.data, 256, 1, 256,
                                                                                           QVIM_UINT8, 8);
        // A 256-pixel line is below the table size: the gamma kernel runs on
        // every value, giving the table that the peer applies.
        qvip8_pixgamma(nullptr, &qr, &qg, 0.6);
    }
    both(m8, "look-up table 8-bit / LUT",
         [](qvimage *s, qvimage *d) { qvip8_pixmap(nullptr, s, d, lut.data, 256); },
         [](cv::Mat &s, cv::Mat &d) { cv::LUT(s, lut, d); });
    both(m8, "gamma 0.6 8-bit / LUT", [](qvimage *s, qvimage *d) { qvip8_pixgamma(nullptr, s, d, 0.6); },
         [](cv::Mat &s, cv::Mat &d) { cv::LUT(s, gamma, d); });

    static std::vector<uint32_t> bins(256);
    static cv::Mat hist;
    auto calc = [](const cv::Mat &img) {
        const int channels[] = {0}, sizes[] = {256};
        // The upper limit is exclusive, so 256 bins over 0 to 256 are one value wide and 255 lands
        // in the last bin.
        const float range[] = {0, 256};
        const float *ranges[] = {range};
        cv::calcHist(&img, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
    };
    auto agree = [] {
        // OpenCV keeps its counts as floats. The window has 1,000,000 pixels, below the 2^24 up to
        // which a float holds every whole number, so the cast back loses nothing.
        for (int i = 0; i < 256; ++i)
            if (bins[i] != static_cast<uint32_t>(hist.at<float>(i))) return false;
        return true;
    };
    bench::add(
        "histogram 8-bit, 256 bins / calcHist (1000 x 1000 window)",
        [] { qvip8_histab2(nullptr, &m8->qaw, bins.data(), 256); }, [calc] { calc(m8->aw); }, agree);
}
