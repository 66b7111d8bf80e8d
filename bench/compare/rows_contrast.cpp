// Contrast stretch of real images: qvipf_pixcontrast of values in [0, 1] with low 0.1 and
// high 0.9 into a second image (image maximum 1), float and double, 1000 x 1000 and
// 4000 x 4000, against OpenCV's convertTo(scale, shift) followed by cv::min and cv::max.
// Ours is exact (the double result rounded once); the peer rounds in the element type,
// so they agree within an ulp of 1.
#include <string>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_point_ops.h"

namespace {

constexpr double LOW = 0.1, HIGH = 0.9;

struct Images {
    cv::Mat src, ours, peer;
    qvimage qsrc{}, qdst{};
};

void rows(int side, int cvtype, int qvtype, const char *type, double tolerance)
{
    auto *m = new Images;  // kept for the whole run
    m->src.create(side, side, cvtype);
    m->ours.create(side, side, cvtype);
    m->peer.create(side, side, cvtype);
    cv::randu(m->src, 0.0, 1.0);
    m->ours.setTo(0);
    m->peer.setTo(0);
    m->qsrc = bench::wrap(m->src.data, side, side, m->src.step[0], qvtype, 0);
    m->qdst = bench::wrap(m->ours.data, side, side, m->ours.step[0], qvtype, 0);
    const std::string size = std::to_string(side) + " x " + std::to_string(side);
    bench::add(
        std::string("qvipf_pixcontrast ") + type + " " + size + " / convertTo+min+max",
        [m] { qvipf_pixcontrast(nullptr, &m->qsrc, &m->qdst, LOW, HIGH); },
        [m] {
            const double scale = 1.0 / (HIGH - LOW);
            m->src.convertTo(m->peer, -1, scale, -LOW * scale);
            cv::min(m->peer, 1.0, m->peer);
            cv::max(m->peer, 0.0, m->peer);
        },
        [m, tolerance] { return cv::norm(m->ours, m->peer, cv::NORM_INF) <= tolerance; });
}

}  // namespace

QV_COMPARE_ROWS
{
    for (int side : {1000, 4000}) {
        rows(side, CV_32FC1, QVIM_FLOAT, "float", 1.2e-7);
        rows(side, CV_64FC1, QVIM_DOUBLE, "double", 4.5e-16);
    }
}
