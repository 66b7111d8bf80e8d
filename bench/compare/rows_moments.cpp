// Moments of a 4096 x 4096 8-bit image to order 3 (raw, central, normalised
// and the seven invariants), against cv::moments followed by cv::HuMoments,
// which is what a user needs to get the same figures.
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_measure.h"

namespace {
constexpr int W = 4096, H = 4096;

bool close(double x, double y, double tol) { return std::fabs(x - y) <= tol * std::fabs(y) + 1e-300; }
}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1);
    cv::randu(a, 0, 256);
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8);
    static double mo[QV_MOMENTS_COUNT], hu[7];
    static cv::Moments cm;
    bench::add(
        "moments to order 3 + Hu 4096x4096 u8 / moments + HuMoments", [] { qvip8_moments(nullptr, &qa, 1, mo); },
        [] {
            cm = cv::moments(a, false);
            cv::HuMoments(cm, hu);
        },
        [] {
            const double raw[10] = {cm.m00, cm.m10, cm.m01, cm.m20, cm.m11, cm.m02, cm.m30, cm.m21, cm.m12, cm.m03};
            const int at[10][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}};
            for (int i = 0; i < 10; ++i)
                if (!close(mo[QV_MOMENTS_RAW + 4 * at[i][0] + at[i][1]], raw[i], 1e-12)) return false;
            const double mu[7] = {cm.mu20, cm.mu11, cm.mu02, cm.mu30, cm.mu21, cm.mu12, cm.mu03};
            for (int i = 0; i < 7; ++i)
                if (!close(mo[QV_MOMENTS_CENTRAL + 4 * at[i + 3][0] + at[i + 3][1]], mu[i], 1e-6)) return false;
            for (int i = 0; i < 7; ++i)
                if (!close(mo[QV_MOMENTS_INVARIANTS + i], hu[i], 1e-3)) return false;
            return true;
        });
}
