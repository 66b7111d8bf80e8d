// Normalised correlation profile of a 32 x 32 8-bit template over 512 x 512
// and 1024 x 1024 8-bit search images, against cv::matchTemplate
// TM_CCOEFF_NORMED (our score is the square of its coefficient).
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_correlation.h"

namespace {
constexpr int T = 32;

// One search image size with its buffers. The headers hold the matrices' own data pointers, so
// prof receives our profile through qp, and the matrices must keep their storage while a row runs.
struct corr_case {
    cv::Mat s, t, prof, ref;
    qvimage qs, qt, qp;
    explicit corr_case(int n) : s(n, n, CV_8UC1), prof(n, n, CV_32FC1)
    {
        cv::randu(s, 0, 256);
        // The template is cut from the search image, at column 170 and row 102 when n is 512, so
        // one position matches exactly.
        t = s(cv::Rect(n / 3, n / 5, T, T)).clone();
        qs = bench::wrap(s.data, n, n, s.step[0], QVIM_UINT8, 8);
        qt = bench::wrap(t.data, T, T, t.step[0], QVIM_UINT8, 8);
        qp = bench::wrap(prof.data, n, n, prof.step[0], QVIM_FLOAT, 0);
        qp.data.use.minimum = 0.0f;
        qp.data.place.maximum = 1.0f;
    }
    bool agree() const
    {
        for (int ky = 0; ky < ref.rows; ky += 7)
            for (int kx = 0; kx < ref.cols; kx += 5) {
                // ref is indexed by the template's top left corner, prof by a point 15 rows and 16
                // columns further in, so ref(0, 0) is checked against prof(15, 16). A coefficient
                // of -0.5 calls for a score of 0.25.
                const double r = ref.at<float>(ky, kx);
                if (std::fabs(prof.at<float>((T - 1) / 2 + ky, T / 2 + kx) - r * r) > 1e-3) return false;
            }
        return true;
    }
};
}  // namespace

QV_COMPARE_ROWS
{
    static corr_case c512(512), c1024(1024);
    for (corr_case *c : {&c512, &c1024}) {
        const std::string size = std::to_string(c->s.cols);
        bench::add(
            "correlateprof 'n' " + size + "^2 u8, 32x32 / matchTemplate CCOEFF_NORMED",
            [c] { qvip8_correlateprof(nullptr, &c->qt, &c->qs, &c->qp, 1, 1, QV_CORR_NORMALISED); },
            [c] { cv::matchTemplate(c->s, c->t, c->ref, cv::TM_CCOEFF_NORMED); }, [c] { return c->agree(); });
    }
}
