// Operations inside a region on a 4096 x 4096 8-bit image, the region a
// rotated 4000 x 3000 ellipse (its conversion to runs is part of every timed
// call of ours), against OpenCV's masked forms over the ellipse's mask:
// negation in place, a look-up table, a copy, a 256-bin histogram and the
// moments of the pixels inside.
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_region.h"
#include "qv_region_ops.h"

namespace {

constexpr int W = 4096, H = 4096;

// An ellipse region built in a zeroed byte buffer that the vector owns. It goes away with this
// object and must not be given to qvirp_regionfree, unlike the list made in mask_of.
struct ellipse_on {
    std::vector<unsigned char> mem = std::vector<unsigned char>(QVIMREG_MINSIZE, 0);
    explicit ellipse_on(const qvimage &img)
    {
        // Copies the descriptor, not the pixels, so the image's buffer must outlive the region.
        r()->image = img;
        r()->regiontype = QVIMREGELLIPSE;
        r()->allocsize = mem.size();
        // With this point as the centre, a 4000-long ellipse reaches at most 2000 pixels from it
        // at any angle, inside the 2048 to the edge.
        r()->origin = qvxy{2048, 2048};
        r()->shape.ellipse = {4000, 3000, 0.3f};
    }
    qvimregion *r() { return reinterpret_cast<qvimregion *>(mem.data()); }
};

// Draws the peer's mask from our own run list, so both sides touch exactly the same pixels, edge
// included. If the conversion fails the mask stays all zero.
cv::Mat mask_of(qvimregion *region)
{
    cv::Mat m(H, W, CV_8UC1, cv::Scalar(0));
    qvimregion *list = nullptr;
    if (qvirp_xlatetoscanlist(nullptr, region, &list, 0) == 0) {
        // The runs are read at a fixed byte offset within the list's own block, so this line
        // depends on that layout and the pointer dies with the list.
        const auto *runs = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(list) + 476);
        for (int i = 0; i < list->shape.scanlist.N; ++i)
            std::memset(m.ptr<uint8_t>(runs[i].y) + runs[i].x, 255, static_cast<size_t>(runs[i].len));
    }
    qvirp_regionfree(&list);
    return m;
}

bool same(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    return cv::countNonZero(d) == 0;
}

}  // namespace

// The three regions share one shape, so a single mask serves every row. Both destinations start at
// zero and are compared whole, so a write outside the ellipse also fails the check.
QV_COMPARE_ROWS
{
    static cv::Mat src(H, W, CV_8UC1), a, b, dst_ours, dst_peer, masked;
    cv::RNG(5).fill(src, cv::RNG::UNIFORM, 0, 256);
    a = src.clone();
    b = src.clone();
    dst_ours = cv::Mat(H, W, CV_8UC1, cv::Scalar(0));
    dst_peer = dst_ours.clone();
    static qvimage ia = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8);
    static qvimage is = bench::wrap(src.data, W, H, src.step[0], QVIM_UINT8, 8);
    static qvimage id = bench::wrap(dst_ours.data, W, H, dst_ours.step[0], QVIM_UINT8, 8);
    static ellipse_on ra(ia), rs(is), rd(id);
    static cv::Mat mask = mask_of(ra.r());
    static std::vector<uint8_t> table(256);
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v * 7 + 1);
    static cv::Mat lut(1, 256, CV_8U, table.data()), looked;

    bench::add(
        "region pixneg in place, ellipse / bitwise_not(mask)", [] { qvirp8_pixneg(nullptr, ra.r(), ra.r()); },
        [] { cv::bitwise_not(b, b, mask); },
        [] {
            // Timed runs flip the pixels back and forth, and the two sides may have run different
            // numbers of times. The check therefore restores both images and negates each once;
            // copyTo keeps a's buffer, which ia points to.
            src.copyTo(a);
            src.copyTo(b);
            qvirp8_pixneg(nullptr, ra.r(), ra.r());
            cv::bitwise_not(b, b, mask);
            return same(a, b);
        });
    bench::add(
        "region pixmap, ellipse / LUT + copyTo(mask)",
        [] { qvirp8_pixmap(nullptr, rs.r(), rd.r(), table.data(), 256); },
        [] {
            // cv::LUT takes no mask, so the peer maps the whole image and then copies the part
            // inside.
            cv::LUT(src, lut, looked);
            looked.copyTo(dst_peer, mask);
        },
        [] { return same(dst_ours, dst_peer); });
    bench::add(
        "region copy, ellipse / copyTo(mask)", [] { qvirp8_copy(nullptr, rs.r(), rd.r()); },
        [] { src.copyTo(dst_peer, mask); }, [] { return same(dst_ours, dst_peer); });

    static std::vector<uint32_t> bins(256);
    static cv::Mat hist;
    bench::add(
        "region histab2 256 bins, ellipse / calcHist(mask)",
        [] { qvirp8_histab2(nullptr, rs.r(), bins.data(), 256); },
        [] {
            const int ch[] = {0}, size[] = {256};
            const float range[] = {0, 256};
            const float *ranges[] = {range};
            cv::calcHist(&src, 1, ch, mask, hist, 1, size, ranges);
        },
        [] {
            // The ellipse holds about 9.4 million pixels, below 2^24, so the float counts are
            // exact.
            for (int v = 0; v < 256; ++v)
                if (bins[v] != static_cast<uint32_t>(hist.at<float>(v))) return false;
            return true;
        });

    static double m[59];
    static cv::Moments cm;
    bench::add(
        "region moments, ellipse / moments of the masked image", [] { qvirp8_moments(nullptr, rs.r(), 0, m); },
        [] {
            masked.create(H, W, CV_8UC1);
            // cv::moments takes no mask either: pixels outside are cleared so that they add
            // nothing to the sums.
            masked.setTo(0);
            src.copyTo(masked, mask);
            // False keeps the grey values as weights. The check then compares m[4] with the total
            // and m[2] with the x centroid, m10 / m00.
            cm = cv::moments(masked, false);
        },
        [] { return std::abs(m[4] - cm.m00) <= 1e-9 * cm.m00 && std::abs(m[2] - cm.m10 / cm.m00) < 1e-6; });
}
