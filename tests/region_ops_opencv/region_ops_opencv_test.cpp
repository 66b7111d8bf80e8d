// Operations inside regions checked against OpenCV's masked operations, the
// mask painted from the region's runs: negation, look-up tables, band
// thresholds, copies, sets, histograms, difference histograms, threshold
// counts and grey mass centres, over regions of several shapes (negative
// ones included), on one- and three-channel 8-bit images.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "qv_region_ops.h"
#include "tests/regions/region_helpers.hpp"

using namespace rgt;

namespace {

constexpr int W = 97, H = 73;

cv::Mat random_image(int channels, unsigned seed)
{
    cv::Mat m(H, W, CV_8UC(channels));
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, so 256 gives values from 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// A memory image over the matrix's pixels.
qvimage over(cv::Mat &m)
{
    // The image uses the matrix's own memory, with m.step as the distance between rows, so the
    // matrix must outlive it and keep its buffer.
    qvimage img;
    qvxy d{m.cols, m.rows};
    EXPECT_EQ(qvimage_memory(&img, m.data, &d, static_cast<int>(m.step), QVIM_UINT8, 8, m.channels(),
                             m.channels() == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0),
              0);
    return img;
}

// The operations take regions and no image, so each region carries the image it was made on, and
// the set is built again for every image. The order is fixed: index i is the same shape on each,
// which lets regions of two images be paired.
std::vector<region> shapes_on(const qvimage &img)
{
    std::vector<region> v;
    v.push_back(ellipse(img, 48, 36, 70, 50, 0.4f));
    v.push_back(rectangle(img, 50, 30, 40, 25, 0.7f));
    v.push_back(ellipse(img, 40, 40, 30, 20, 0.0f, QVIMREGNEGATIVE));
    auto p = polygon(img, QVIMREGPOLYGON | QVIMREGNEGATIVE, 10, 5, {{0, 0}, {60, 10}, {30, 50}, {5, 30}});
    v.push_back(std::move(p));
    v.push_back(annulus(img, QVIMREGANNULUS, 48, 36, 80, 60, 30, 20));
    v.push_back(window(img, 5, 7, 60, 40));
    return v;
}

cv::Mat mask_of(const qvimregion *r)
{
    cv::Mat m = cv::Mat::zeros(H, W, CV_8U);
    int s;
    // Each run is one row high. A run that left the W x H area would make OpenCV throw, as a
    // cv::Rect view must lie inside the matrix.
    for (auto [x, y, len] : convert(r, &s)) m(cv::Rect(x, y, len, 1)).setTo(255);
    EXPECT_EQ(s, 0);
    return m;
}

void expect_equal(const cv::Mat &a, const cv::Mat &b, const char *what, size_t shape)
{
    ASSERT_EQ(a.size(), b.size());
    cv::Mat d;
    cv::absdiff(a, b, d);
    // countNonZero takes a single channel, so reshape(1) spreads the channels out: 97 pixels of 3
    // channels become 291 columns.
    EXPECT_EQ(cv::countNonZero(d.reshape(1)), 0) << what << " shape " << shape;
}

// The probe image only serves to count the shapes; f makes its own images and regions from the
// index. A failed ASSERT inside f ends that call alone, and the loop goes on with the next shape.
template <typename F>
void for_shapes(int channels, F f)
{
    cv::Mat probe = random_image(channels, 1);
    qvimage pimg = over(probe);
    const size_t n = shapes_on(pimg).size();
    for (size_t i = 0; i < n; ++i) f(i, channels);
}

}  // namespace

TEST(RegionOpsOpenCV, NegationTablesCopiesAndSetsMatchMaskedOpenCV)
{
    for (int ch : {1, 3})
        for_shapes(ch, [](size_t i, int channels) {
            cv::Mat src = random_image(channels, 10 + static_cast<unsigned>(i));
            cv::Mat orig = src.clone();
            qvimage img = over(src);
            auto rs = shapes_on(img);
            cv::Mat mask = mask_of(rs[i].r());

            ASSERT_EQ(qvirp8_pixneg(nullptr, rs[i].r(), rs[i].r()), 0);
            // The clone matters: with a mask, OpenCV writes only the masked pixels, and the rest
            // must already hold the original.
            cv::Mat want = orig.clone();
            cv::bitwise_not(orig, want, mask);
            expect_equal(src, want, "neg", i);

            // Size and type match, so copyTo refills the same buffer and img, which points into
            // it, stays valid.
            orig.copyTo(src);
            std::vector<uint8_t> table(256);
            // 37 is odd, so the 256 entries all differ and a wrong look-up shows. For v = 1: 37 +
            // 11 = 48, and 48 ^ 0x5A = 106.
            for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>((v * 37 + 11) ^ 0x5A);
            ASSERT_EQ(qvirp8_pixmap(nullptr, rs[i].r(), rs[i].r(), table.data(), 256), 0);
            cv::Mat mapped, want2 = orig.clone();
            cv::LUT(orig, cv::Mat(1, 256, CV_8U, table.data()), mapped);
            mapped.copyTo(want2, mask);
            expect_equal(src, want2, "map", i);

            // Copy into another image over the same shape.
            cv::Mat dst = random_image(channels, 99);
            cv::Mat dorig = dst.clone();
            qvimage dimg = over(dst);
            auto rd = shapes_on(dimg);
            ASSERT_EQ(qvirp8_copy(nullptr, rs[i].r(), rd[i].r()), 0);
            cv::Mat want3 = dorig.clone();
            // src holds the mapped image by now, so the reference copies from src and not from
            // orig.
            src.copyTo(want3, mask);
            expect_equal(dst, want3, "copy", i);

            ASSERT_EQ(qvirp8_pixset(nullptr, rd[i].r(), 77), 0);
            want3.setTo(cv::Scalar::all(77), mask);
            expect_equal(dst, want3, "set", i);
        });
}

TEST(RegionOpsOpenCV, BandThresholdsMatchInRangeInsideTheMask)
{
    for_shapes(1, [](size_t i, int) {
        cv::Mat src = random_image(1, 30 + static_cast<unsigned>(i)), orig = src.clone();
        qvimage img = over(src);
        auto rs = shapes_on(img);
        cv::Mat mask = mask_of(rs[i].r());
        ASSERT_EQ(qvirp8_pixthreshold2(nullptr, rs[i].r(), rs[i].r(), 60, 180, 250, 3), 0);
        cv::Mat sel, want = orig.clone();
        cv::inRange(orig, 60, 180, sel);
        want.setTo(250, sel & mask);
        want.setTo(3, ~sel & mask);
        expect_equal(src, want, "threshold2", i);
        // Inverted band: values outside [60, 180] selected; only `in` given.
        orig.copyTo(src);
        const uint32_t lo[1] = {180}, hi[1] = {60}, in[1] = {9};
        // With a null out, pixels that are not selected keep their value; 60 and 180 themselves
        // are among those.
        ASSERT_EQ(qvirp8_pixthreshold3(nullptr, rs[i].r(), rs[i].r(), lo, hi, in, nullptr), 0);
        want = orig.clone();
        want.setTo(9, ~sel & mask);
        expect_equal(src, want, "threshold3 inverted", i);
    });
    for_shapes(3, [](size_t i, int) {
        cv::Mat src = random_image(3, 50 + static_cast<unsigned>(i)), orig = src.clone();
        qvimage img = over(src);
        auto rs = shapes_on(img);
        cv::Mat mask = mask_of(rs[i].r());
        // A pixel is selected only when all three channels pass, and then every channel is
        // replaced. (100, 30, 50) passes, as 30 lies outside 40 to 200, and becomes (1, 2, 3);
        // (100, 100, 50) fails in the middle channel and becomes (250, 251, 252).
        const uint32_t lo[3] = {20, 200, 0}, hi[3] = {220, 40, 128}, in[3] = {1, 2, 3}, out[3] = {250, 251, 252};
        ASSERT_EQ(qvirp8_pixthreshold3(nullptr, rs[i].r(), rs[i].r(), lo, hi, in, out), 0);
        std::vector<cv::Mat> c;
        cv::split(orig, c);
        cv::Mat s0, s1, s2;
        cv::inRange(c[0], 20, 220, s0);
        // inRange selects nothing when its lower bound is above the upper one, so the bounds are
        // swapped and the result inverted.
        cv::inRange(c[1], 40, 200, s1);
        s1 = ~s1;  // band 1 inverted
        cv::inRange(c[2], 0, 128, s2);
        cv::Mat sel = s0 & s1 & s2;
        cv::Mat want = orig.clone();
        want.setTo(cv::Scalar(1, 2, 3), sel & mask);
        want.setTo(cv::Scalar(250, 251, 252), ~sel & mask);
        expect_equal(src, want, "threshold3 rgb", i);
    });
}

TEST(RegionOpsOpenCV, HistogramsCountsAndMassCentresMatch)
{
    for_shapes(1, [](size_t i, int) {
        cv::Mat a = random_image(1, 70 + static_cast<unsigned>(i)), b = random_image(1, 90 + static_cast<unsigned>(i));
        qvimage ia = over(a), ib = over(b);
        auto ra = shapes_on(ia), rb = shapes_on(ib);
        cv::Mat mask = mask_of(ra[i].r());
        const int channels[] = {0}, size[] = {256};
        const float range[] = {0, 256};
        const float *ranges[] = {range};
        cv::Mat h;
        cv::calcHist(&a, 1, channels, mask, h, 1, size, ranges);
        std::vector<uint32_t> bins(256);
        ASSERT_EQ(qvirp8_histab2(nullptr, ra[i].r(), bins.data(), 256), 0);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(bins[v], static_cast<uint32_t>(h.at<float>(v))) << v;

        cv::Mat d;
        cv::absdiff(a, b, d);
        cv::calcHist(&d, 1, channels, mask, h, 1, size, ranges);
        // bins still holds the first histogram, so the counts match only if this call replaces
        // them.
        ASSERT_EQ(qvirp8_histabpair(nullptr, ra[i].r(), rb[i].r(), bins.data(), 256, QVIRP_HISTPAIR_ABS), 0);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(bins[v], static_cast<uint32_t>(h.at<float>(v))) << v;

        int32_t cnt = -1;
        ASSERT_EQ(qvirp8_pixthresholdcnt(nullptr, ra[i].r(), 100, 0, &cnt), 0);
        EXPECT_EQ(cnt, cv::countNonZero((a >= 100) & mask));

        // Zero pixels add nothing to the moments, so clearing everything outside the mask limits
        // them to the region.
        cv::Mat masked = cv::Mat::zeros(a.size(), CV_8U);
        a.copyTo(masked, mask);
        cv::Moments m = cv::moments(masked, false);
        double mass, xc, yc;
        ASSERT_EQ(qvirp8_masscenter(nullptr, ra[i].r(), &mass, &xc, &yc), 0);
        // The mass is a sum of whole numbers, at most 255 * 97 * 73 = 1805655, which a double
        // holds exactly; the centres come from a division and get a relative tolerance.
        EXPECT_EQ(mass, m.m00);
        EXPECT_NEAR(xc, m.m10 / m.m00, 1e-12 * (m.m10 / m.m00));
        EXPECT_NEAR(yc, m.m01 / m.m00, 1e-12 * (m.m01 / m.m00));
    });
    // Counts per channel of a three-channel image.
    for_shapes(3, [](size_t i, int) {
        cv::Mat a = random_image(3, 110 + static_cast<unsigned>(i));
        qvimage ia = over(a);
        auto ra = shapes_on(ia);
        cv::Mat mask = mask_of(ra[i].r());
        std::vector<cv::Mat> c;
        cv::split(a, c);
        int want = 0;
        // Channel values are counted, not pixels: (210, 50, 255) adds 2.
        for (auto &ch : c) want += cv::countNonZero((ch >= 200) & mask);
        int32_t cnt = -1;
        ASSERT_EQ(qvirp8_pixthresholdcnt(nullptr, ra[i].r(), 200, 0, &cnt), 0);
        EXPECT_EQ(cnt, want);
    });
}
