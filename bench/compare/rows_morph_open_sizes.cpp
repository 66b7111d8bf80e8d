// Binary opening and closing by a 5 x 5 square (the bit-packed path) at 1 x 1,
// 17 x 9, 64 x 64 and 2048 x 2048, against OpenCV's morphologyEx. Small images
// take 1000 calls a sample (64 x 64: 100). The images are blobs of 0 and 255
// from a smoothed random picture; the peers' output values differ from ours
// (other values), the rows time the same work.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_spatial_morphology.h"

namespace {

struct side {
    int w, h, calls;
    const char *name;
};
const side sides[] = {{1, 1, 1000, "1x1"}, {17, 9, 1000, "17x9"}, {64, 64, 100, "64x64"}, {2048, 2048, 1, "2048x2048"}};

struct blobs_of {
    cv::Mat a, b, c;
    qvimage qa, qb;
    blobs_of(int w, int h) : b(h, w, CV_8UC1), c(h, w, CV_8UC1)
    {
        cv::Mat noise(h, w, CV_8UC1);
        cv::randu(noise, 0, 256);
        cv::blur(noise, noise, cv::Size(9, 9));
        a = noise > 128;
        qa = bench::wrap(a.data, w, h, static_cast<long>(a.step[0]), QVIM_UINT8, 8);
        qb = bench::wrap(b.data, w, h, static_cast<long>(b.step[0]), QVIM_UINT8, 8);
    }
};

}  // namespace

QV_COMPARE_ROWS
{
    static const std::vector<uint8_t> square5(25, QVMORPH_MEMBER);
    static const cv::Mat e5 = cv::Mat::ones(5, 5, CV_8U);
    for (const side &s : sides) {
        auto p = std::make_shared<blobs_of>(s.w, s.h);
        const int calls = s.calls;
        const std::string n = std::string(s.name) + (calls > 1 ? " (" + std::to_string(calls) + " calls)" : "");
        for (int open = 1; open >= 0; --open)
            bench::add(
                std::string(open ? "morpopen" : "morpclose") + " 5x5 square " + n + " / morphologyEx (other values)",
                [p, calls, open] {
                    for (int i = 0; i < calls; ++i)
                        (open ? qvip8_morpopen : qvip8_morpclose)(nullptr, &p->qa, &p->qb, square5.data(), 5, 0, 10,
                                                                  nullptr);
                },
                [p, calls, open] {
                    for (int i = 0; i < calls; ++i)
                        cv::morphologyEx(p->a, p->c, open ? cv::MORPH_OPEN : cv::MORPH_CLOSE, e5);
                });
    }
}
