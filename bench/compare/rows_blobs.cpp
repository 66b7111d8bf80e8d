// Regions found in image data on 4096 x 4096 8-bit images: the blob list of
// thresholded smoothed noise against connected components with statistics
// (both sides copy the image first: the list overwrites the blobs it finds),
// the full grower filling the large irregular background of that image
// against flood fill, and the boundary walk around a disc 4000 pixels across
// against external contours.
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_find_kernels.h"
#include "qv_region_grow.h"

namespace {

// Prepares two binary images, then registers three rows whose calls leave their results in static
// variables for the check to read. The checks compare sizes and counts, since the two sides
// describe a region in different forms: a list of blobs or runs against a label image, a mask or a
// point list. The regions that ours allocates are released at the start of the next call, so the
// latest one stays available to the check.
constexpr int W = 4096, H = 4096;

cv::Mat blob_image()
{
    cv::Mat n(H, W, CV_8UC1);
    // The fixed seed gives the same image in every run.
    cv::RNG(11).fill(n, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(n, n, cv::Size(0, 0), 8.5);
    cv::Mat bin;
    // Blurring pulls the noise close to its mean of 127.5, so a cut slightly above it leaves the
    // set pixels in the minority and the background as the large region.
    cv::threshold(n, bin, 130, 255, cv::THRESH_BINARY);
    return bin;
}

}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat bin = blob_image(), work_ours, work_peer, labels, stats, cents;
    static std::vector<qvblob> blobs(1 << 20);
    static int listed = 0, components = 0;
    bench::add(
        "blob list of thresholded smoothed noise (copy + list) vs copy + connectedComponentsWithStats(4)",
        [] {
            bin.copyTo(work_ours);
            qvimage img = bench::wrap(work_ours.data, W, H, static_cast<long>(work_ours.step), QVIM_UINT8, 8);
            qvxy pos{-1, 0};
            listed = qvip8_bloblist(nullptr, &img, &pos, QV_COND_GT, 128, 0, nullptr, 0, 0, blobs.size(),
                                    blobs.data(), nullptr);
        },
        [] {
            bin.copyTo(work_peer);
            // The returned count includes the background as label 0, hence the subtraction: three
            // blobs are returned as 4.
            components = cv::connectedComponentsWithStats(work_peer, labels, stats, cents, 4, CV_32S) - 1;
        },
        [] {
            std::fprintf(stderr, "  blobs: %d listed, %d components\n", listed, components);
            if (listed != components) return false;
            for (int i = 0; i < listed; ++i) {
                // The two sides may number the blobs differently, so each blob is matched through
                // the label under its seed pixel. at() takes the row first, so y comes before x.
                const int l = labels.at<int>(blobs[i].seedy, blobs[i].seedx);
                if (blobs[i].area != static_cast<uint64_t>(stats.at<int>(l, cv::CC_STAT_AREA))) return false;
            }
            return true;
        });

    // The background (zero pixels) around the seed: one large irregular region.
    static cv::Mat fill_mask;
    static qvimregion *grown = nullptr;
    static cv::Point seed(0, 0);
    for (int y = 0; y < H && bin.at<uint8_t>(seed) != 0; ++y) seed = cv::Point(y, y);
    bench::add(
        "grow the background of thresholded noise (4-connected) vs floodFill(4, mask only)",
        [] {
            qvirp_regionfree(&grown);
            qvimage img = bench::wrap(bin.data, W, H, static_cast<long>(bin.step), QVIM_UINT8, 8);
            const qvxy sd{seed.x, seed.y};
            qvirp8_connectregionv(nullptr, &img, &sd, QV_COND_NE, 0, &grown, 0);
        },
        [] {
            // floodFill needs a mask two pixels larger each way and treats its nonzero pixels as
            // barriers, so a mask left from an earlier call would stop the fill.
            fill_mask = cv::Mat::zeros(H + 2, W + 2, CV_8UC1);
            // Zero tolerances admit only pixels equal to the seed's value. The mask-only flag
            // leaves bin unchanged for the next call, and 1 << 8 makes 1 the value written to the
            // mask.
            cv::floodFill(bin, fill_mask, seed, cv::Scalar(1), nullptr, cv::Scalar(0), cv::Scalar(0),
                          4 | cv::FLOODFILL_MASK_ONLY | (1 << 8));
        },
        [] {
            if (!grown) return false;
            const auto *runs = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(grown) + 476);
            int64_t ours = 0;
            // The run lengths add up to the area: runs of 3 and 5 pixels count as 8.
            for (int i = 0; i < grown->shape.scanlist.N; ++i) ours += runs[i].len;
            // Image pixel (x, y) is mask pixel (x + 1, y + 1); the rectangle leaves out the mask's
            // border.
            return ours == cv::countNonZero(fill_mask(cv::Rect(1, 1, W, H)));
        });

    static cv::Mat disc = cv::Mat::zeros(H, W, CV_8UC1);
    cv::circle(disc, cv::Point(W / 2, H / 2), 2000, cv::Scalar(255), cv::FILLED);
    static qvimregion *path = nullptr;
    static std::vector<std::vector<cv::Point>> contours;
    bench::add(
        "follow the outline of a disc 4000 pixels across (memory walk) vs findContours(EXTERNAL, NONE)",
        [] {
            qvirp_regionfree(&path);
            qvimage img = bench::wrap(disc.data, W, H, static_cast<long>(disc.step), QVIM_UINT8, 8);
            // The topmost point of the disc: 2048 - 2000 puts it in row 48.
            const qvxy sd{W / 2, H / 2 - 2000};
            qvirp8_followregionv(nullptr, &img, nullptr, &sd, QV_COND_NE, 0, 0, &path);
        },
        [] { cv::findContours(disc, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE); },
        [] {
            // CHAIN_APPROX_NONE keeps every contour point, so the lengths can be compared; the
            // positions of the points are not.
            return path && contours.size() == 1 &&
                   static_cast<size_t>(path->shape.path.N) == contours[0].size();
        });
}
