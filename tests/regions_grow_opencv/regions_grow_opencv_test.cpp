// Growing, boundary following and blob lists checked against OpenCV: flood
// fill and dilation, external contours, connected components with their
// statistics, masked moments and histograms.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <random>

#include "qv_region_grow.h"
#include "tests/regions/grow_helpers.hpp"

using namespace rgt;

namespace {

// Smoothed noise: blobs of many shapes with holes, cut points and contact
// with the image border.
cv::Mat blobby(int w, int h, unsigned seed)
{
    cv::Mat n(h, w, CV_8U);
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::UNIFORM, 0, 256);
    // Blurring pulls the noise towards its mean near 127.5 and joins neighbours, so thresholds
    // near the middle, such as 128 to 140, cut it into connected patches. The same seed gives the
    // same image again.
    cv::GaussianBlur(n, n, cv::Size(5, 5), 1.2);
    return n;
}

// The image header is set up over m.data with m's row step, so the pixels must live as long as
// img; keeping both here ties them together. The clone keeps the caller's matrix apart from
// whatever is done through img.
struct mat_image {
    cv::Mat m;
    qvimage img{};
    explicit mat_image(const cv::Mat &src) : m(src.clone())
    {
        qvxy dims{m.cols, m.rows};
        EXPECT_EQ(qvimage_memory(&img, m.data, &dims, static_cast<int>(m.step), QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0),
                  0);
    }
};

cv::Mat mask_of(const qvimregion *r, int w, int h)
{
    cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
    // Pixels become 1, not 255, to compare directly with the 0/1 masks from floodFill. A run
    // reaching outside w x h makes OpenCV throw, as the rectangle no longer fits the matrix.
    for (auto [x, y, len] : runs_of(r)) m(cv::Rect(x, y, len, 1)).setTo(1);
    return m;
}

TEST(RegionsGrowOpenCV, GrowingMatchesFloodFillAndDilation)
{
    for (unsigned s = 1; s <= 6; ++s) {
        mat_image im(blobby(120, 90, s));
        const int T = 128;
        // Region pixels: v < T (the boundary test is v >= T).
        cv::Mat region01 = im.m < T;
        // OpenCV comparisons give 0 or 255; dividing leaves 0 or 1, the value the seed is forced
        // to below.
        region01 /= 255;
        cv::RNG rng(s);
        for (int k = 0; k < 4; ++k) {
            const cv::Point seed(rng.uniform(0, 120), rng.uniform(0, 90));
            cv::Mat forced = region01.clone();
            // The random seed may land on a pixel at or above T. Growth is expected to start there
            // all the same, so the reference counts the seed as region and fills on from it.
            forced.at<uint8_t>(seed) = 1;
            for (int conn : {4, 8}) {
                // floodFill wants a mask one pixel larger on each side, hence 92 x 122 for a 90 x
                // 120 image. With FLOODFILL_MASK_ONLY the value 1 << 8 writes 1 into the mask and
                // leaves forced unchanged, so both connectivities can share it.
                cv::Mat fm = cv::Mat::zeros(92, 122, CV_8U);
                cv::floodFill(forced, fm, seed, cv::Scalar(1), nullptr, cv::Scalar(0), cv::Scalar(0),
                              conn | cv::FLOODFILL_MASK_ONLY | (1 << 8));
                const cv::Mat want = fm(cv::Rect(1, 1, 120, 90)).clone();
                const qvxy sd{seed.x, seed.y};
                owned got;
                if (conn == 4) {
                    ASSERT_EQ(qvirp8_connectregionv(nullptr, &im.img, &sd, QV_COND_GE, T, got.out(), 0), 0);
                } else {
                    // The 8-connected case is put together by hand: pick the search functions for
                    // the condition, initialise the state over the image, grow from the seed with
                    // that state, then pass the same state to qvip8initr.
                    qvip8findfunc up, dn;
                    qvip8find2func f2;
                    ASSERT_GE(qvip8selectfindfunc(QVIM_UINT8, QV_COND_GE, 0, &up, &dn), 0);
                    ASSERT_GE(qvip8selectfind2func(QVIM_UINT8, QV_COND_GE, 1, &f2), 0);
                    qvip8state st;
                    ASSERT_GE(qvip8init(&st, &im.img, nullptr, nullptr, 3, 1, 0, 1), 0);
                    ASSERT_EQ(qvip8_xxconreg(nullptr, &st, up, dn, f2, &sd, T, nullptr, 8, 0, got.out()), 0);
                    qvip8initr(&st);
                }
                EXPECT_EQ(cv::countNonZero(mask_of(got.r, 120, 90) != want), 0) << s << " conn " << conn;
                if (conn != 4) continue;
                owned border;
                ASSERT_EQ(qvirp8_connectregionv(nullptr, &im.img, &sd, QV_COND_GE, T, border.out(), QVIRP_GROW_BORDER),
                          0);
                cv::Mat dil;
                // The border variant should add the pixels around the 4-connected fill, diagonals
                // included, which is a 3 x 3 dilation. A lone pixel at (5,5) becomes the block
                // (4,4) to (6,6); at the corner (0,0) only four pixels remain, since nothing lies
                // outside the image.
                cv::dilate(want, dil, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
                           cv::BORDER_CONSTANT, cv::Scalar(0));
                EXPECT_EQ(cv::countNonZero(mask_of(border.r, 120, 90) != dil), 0) << s;
            }
        }
    }
}

TEST(RegionsGrowOpenCV, FollowingMatchesExternalContours)
{
    // Images with no passing pixel are skipped, so this count keeps the test from succeeding with
    // hardly anything compared.
    int checked = 0;
    for (unsigned s = 1; s <= 40; ++s) {
        cv::Mat src = blobby(48, 40, 100 + s);
        mat_image im(src);
        const int T = 140;
        cv::Mat pass = src >= T;
        std::vector<cv::Point> on;
        cv::findNonZero(pass, on);
        if (on.empty()) continue;
        // First passing pixel in raster order.
        cv::Point seed = *std::min_element(on.begin(), on.end(), [](const cv::Point &a, const cv::Point &b) {
            return a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        cv::Mat padded;
        // The zero frame lets contours run along the image edge like anywhere else. It shifts
        // coordinates by one, which the p.x - 1 and p.y - 1 below undo.
        cv::copyMakeBorder(pass, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(padded, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        const std::vector<cv::Point> *mine = nullptr;
        // The first passing pixel in raster order has no passing pixel above it or to its left, so
        // it lies on an outer contour. CHAIN_APPROX_NONE keeps each contour pixel, so the search
        // can find it.
        for (auto &c : contours)
            for (auto &p : c)
                if (p.x - 1 == seed.x && p.y - 1 == seed.y) mine = &c;
        ASSERT_NE(mine, nullptr);
        // A multiset ignores starting point and direction but still counts repeat visits. A line
        // of three pixels a, b, c is followed as a, b, c, b, so b must occur twice on both sides.
        std::multiset<pt> want;
        for (auto &p : *mine) want.insert({p.x - 1, p.y - 1});
        for (int maps = 0; maps < 2; ++maps) {
            qvimage v = maps ? im.img : without_maps(im.img);
            owned got;
            const qvxy sd{seed.x, seed.y};
            ASSERT_EQ(qvirp8_followregionv(nullptr, &v, nullptr, &sd, QV_COND_GE, T, 0, got.out()), 0);
            std::multiset<pt> have;
            // A scan list here stands for a contour of one pixel, so the seed is the whole
            // expected result.
            if (got.r->regiontype == QVIMREGSCANLIST) {
                have.insert({seed.x, seed.y});
            } else {
                // Codes 0 to 7 turn by 45 degrees from right through up (2), left (4) and down
                // (6), with y growing downwards.
                static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
                const auto *nib = reinterpret_cast<const uint8_t *>(got.r) + 484;
                int x = seed.x, y = seed.y;
                have.insert({x, y});
                // The last of the N steps is left out because it closes the path on the seed,
                // which is already inserted.
                for (int k = 0; k + 1 < got.r->shape.path.N; ++k) {
                    // Two steps share a byte, low half first: 0x62 gives 2 (up) for even k, then 6
                    // (down) for odd k.
                    const int e = (k & 1) ? nib[k >> 1] >> 4 : nib[k >> 1] & 15;
                    x += dx[e], y += dy[e];
                    have.insert({x, y});
                }
            }
            EXPECT_EQ(have, want) << "seed " << s << " maps " << maps;
        }
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

struct cc_blob {
    int label;
    cv::Point seed;
    int left, top, width, height;
    int area;
    double cx, cy;
};

// Blobs are listed by their first pixel in raster order, whatever numbers OpenCV gave them, so
// that entry i can be compared with entry i of the tested list. The labels are handed back for
// building per-blob masks; label 0 is background and is skipped.
std::vector<cc_blob> opencv_blobs(const cv::Mat &pass01, cv::Mat &labels)
{
    cv::Mat stats, cents;
    const int n = cv::connectedComponentsWithStats(pass01, labels, stats, cents, 4, CV_32S);
    std::vector<int> seen(n, 0);
    std::vector<cc_blob> v;
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l == 0 || seen[l]) continue;
            seen[l] = 1;
            v.push_back(cc_blob{l, {x, y}, stats.at<int>(l, cv::CC_STAT_LEFT), stats.at<int>(l, cv::CC_STAT_TOP),
                                stats.at<int>(l, cv::CC_STAT_WIDTH), stats.at<int>(l, cv::CC_STAT_HEIGHT),
                                stats.at<int>(l, cv::CC_STAT_AREA), cents.at<double>(l, 0), cents.at<double>(l, 1)});
        }
    return v;
}

TEST(RegionsGrowOpenCV, BlobListsMatchConnectedComponents)
{
    for (unsigned s = 1; s <= 4; ++s) {
        const cv::Mat src = blobby(150, 110, 300 + s);
        const int T = 135;
        cv::Mat pass01 = (src > T) / 255, labels;
        const auto want = opencv_blobs(pass01, labels);
        // Smallest width and height, then largest width and height, all inclusive: 3 x 2 and 12 x
        // 9 blobs stay, one 13 wide goes.
        const int32_t limits[4] = {3, 2, 12, 9};
        for (uint32_t flags : {0u, unsigned{QVBLOB_REJECTBORDER}, unsigned{QVBLOB_FILLHOLES}}) {
            for (bool lim : {false, true}) {
                mat_image im(src);
                // The spare entry leaves room for one blob too many, so a surplus shows up in n,
                // and keeps the array non-empty when nothing passes.
                std::vector<qvblob> out(want.size() + 1);
                qvxy pos{-1, 0};
                int32_t rej = -1;
                const int n = qvip8_bloblist(nullptr, &im.img, &pos, QV_COND_GT, T, flags, lim ? limits : nullptr, 0,
                                             0, out.size(), out.data(), &rej);
                std::vector<cc_blob> kept;
                int nrej = 0;
                for (const auto &b : want) {
                    // Left plus width is one past the last column, so a blob from column 140 with
                    // width 10 touches the right edge of 150.
                    bool r = (flags & QVBLOB_REJECTBORDER) && (b.left == 0 || b.top == 0 || b.left + b.width == 150 ||
                                                               b.top + b.height == 110);
                    r = r || (lim && (b.width < 3 || b.height < 2 || b.width > 12 || b.height > 9));
                    if (r) ++nrej;
                    else kept.push_back(b);
                }
                ASSERT_EQ(n, static_cast<int>(kept.size())) << s << " flags " << flags << " lim " << lim;
                EXPECT_EQ(rej, nrej);
                for (int i = 0; i < n; ++i) {
                    const qvblob &q = out[i];
                    const cc_blob &b = kept[i];
                    EXPECT_EQ(cv::Point(q.seedx, q.seedy), b.seed);
                    EXPECT_EQ((std::vector<int>{q.minx, q.miny, q.maxx, q.maxy}),
                              (std::vector<int>{b.left, b.top, b.left + b.width, b.top + b.height}));
                    if (flags & QVBLOB_FILLHOLES) {
                        // The component plus the background its padded outside cannot reach.
                        cv::Mat comp = labels == b.label, pad;
                        cv::copyMakeBorder(comp, pad, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
                        cv::Mat fm = cv::Mat::zeros(pad.rows + 2, pad.cols + 2, CV_8U);
                        // Flooding from the frame's corner turns the outer background to 128,
                        // while the component stays 255 and its holes stay 0. Everything not 128
                        // is therefore the filled blob, including other blobs lying inside its
                        // holes.
                        cv::floodFill(pad, fm, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0),
                                      4);
                        cv::Mat inside = pad != 128;
                        // The binary flag weighs each non-zero pixel as 1, so m00 is the pixel
                        // count. The centroid is in padded coordinates, hence the - 1 below.
                        cv::Moments mo = cv::moments(inside, true);
                        EXPECT_EQ(q.area, static_cast<uint64_t>(mo.m00)) << i;
                        EXPECT_NEAR(q.xc, mo.m10 / mo.m00 - 1, 1e-9);
                        EXPECT_NEAR(q.yc, mo.m01 / mo.m00 - 1, 1e-9);
                    } else {
                        EXPECT_EQ(q.area, static_cast<uint64_t>(b.area));
                        EXPECT_NEAR(q.xc, b.cx, 1e-9);
                        EXPECT_NEAR(q.yc, b.cy, 1e-9);
                    }
                }
            }
        }
    }
}

TEST(RegionsGrowOpenCV, BlobStatisticsMatchMaskedMomentsAndHistograms)
{
    const cv::Mat src = blobby(90, 70, 77);
    cv::Mat values(70, 90, CV_8U);
    // Blobs are found in src but measured on this unrelated noise, so statistics taken from the
    // wrong image would not match.
    cv::RNG(5).fill(values, cv::RNG::UNIFORM, 0, 256);
    const int T = 140;
    cv::Mat pass01 = (src > T) / 255, labels;
    const auto want = opencv_blobs(pass01, labels);
    mat_image im(src), val(values);
    std::vector<qvblobstats> out(want.size() + 1);
    qvxy pos{-1, 0};
    const int n = qvip8_bloblist2(nullptr, &im.img, &val.img, &pos, QV_COND_GT, T, 0, nullptr, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, out.size(), out.data(), nullptr);
    ASSERT_EQ(n, static_cast<int>(want.size()));
    for (int i = 0; i < n; ++i) {
        const cv::Mat mask = labels == want[i].label;
        cv::Mat masked = cv::Mat::zeros(values.size(), CV_64F);
        values.convertTo(masked, CV_64F);
        // Zeroing the pixels outside the blob leaves moments weighted by the grey values within
        // it, in whole-image coordinates.
        masked.setTo(0, ~mask);
        const cv::Moments mo = cv::moments(masked, false);
        const double *m = out[i].moments;
        const double tol = 1e-9;
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 0], mo.m00, tol * (1 + mo.m00));
        // The raw moment of order p in x and q in y sits at offset 4p + q: m10 at 4, m01 at 1, m11
        // at 5. The tolerance grows with the expected value, as second-order sums get large.
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 4], mo.m10, tol * (1 + mo.m10));
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 1], mo.m01, tol * (1 + mo.m01));
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 8], mo.m20, tol * (1 + mo.m20));
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 5], mo.m11, tol * (1 + mo.m11));
        EXPECT_NEAR(m[QV_MOMENTS_RAW + 2], mo.m02, tol * (1 + mo.m02));
        cv::Mat hist;
        const int bins = 256;
        const float range[] = {0, 256};
        const float *ranges[] = {range};
        const int channels[] = {0};
        cv::calcHist(&values, 1, channels, mask, hist, 1, &bins, ranges);
        double count = 0, sum = 0, sumsq = 0, largest = 0;
        // The sums are rebuilt from one bin per grey value, and largest is the fullest bin, not
        // the brightest value. Pixels 10, 10, 12 give count 3, sum 32, sumsq 344 and largest 2.
        for (int v = 0; v < 256; ++v) {
            const double c = hist.at<float>(v);
            count += c, sum += c * v, sumsq += c * v * v, largest = std::max(largest, c);
        }
        EXPECT_EQ(static_cast<double>(out[i].histstat.count), count);
        EXPECT_DOUBLE_EQ(out[i].histstat.sum, sum);
        EXPECT_DOUBLE_EQ(out[i].histstat.sumsq, sumsq);
        EXPECT_EQ(static_cast<double>(out[i].histstat.largest), largest);
    }
}

}  // namespace
