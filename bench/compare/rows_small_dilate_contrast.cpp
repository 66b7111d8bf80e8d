// What a call costs whatever its size: dilation by a 15 x 15 square element and 8- and
// 16-bit contrast stretches at 1 x 1, 17 x 9, 64 x 64 and 2048 x 2048, against OpenCV's
// dilate and convertTo(alpha, beta). Small images take 1000 calls a sample (64 x 64: 100).
// The peers round otherwise than ours (other values); the rows time the same work.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_point_ops.h"
#include "qv_spatial_morphology.h"

namespace {

// calls is how often a sample repeats the operation, so that small sizes fill a measurable time;
// name only goes into the row's label.
struct side {
    int w, h, calls;
    const char *name;
};
const side sides[] = {{1, 1, 1000, "1x1"}, {17, 9, 1000, "17x9"}, {64, 64, 100, "64x64"}, {2048, 2048, 1, "2048x2048"}};

// The Mats own the pixels, and qa and qb are wrapped over the memory of a and b, so neither Mat
// may be reallocated while the rows run. Both sides read a; ours writes b and the peer writes c,
// which already has the right size and type, so no allocation is timed.
struct pair_of {
    cv::Mat a, b, c;
    qvimage qa, qb;
    pair_of(int w, int h, int type, int qtype, int bits)
        : a(h, w, type), b(h, w, type), c(h, w, type)
    {
        // randu excludes its upper bound: 65536 lets 16-bit pixels reach 65535, and 256 lets 8-bit
        // ones reach 255.
        cv::randu(a, 0, type == CV_16UC1 ? 65536 : 256);
        qa = bench::wrap(a.data, w, h, static_cast<long>(a.step[0]), qtype, bits);
        qb = bench::wrap(b.data, w, h, static_cast<long>(b.step[0]), qtype, bits);
    }
};

}  // namespace

QV_COMPARE_ROWS
{
    static const std::vector<uint8_t> square15(225, QVMORPH_MEMBER);
    static const cv::Mat e15 = cv::Mat::ones(15, 15, CV_8U);
    for (const side &s : sides) {
        // The lambdas hold the shared_ptr by value, which keeps the images alive as long as the
        // rows.
        auto p8 = std::make_shared<pair_of>(s.w, s.h, CV_8UC1, QVIM_UINT8, 8);
        auto p16 = std::make_shared<pair_of>(s.w, s.h, CV_16UC1, QVIM_UINT16, 16);
        const int calls = s.calls;
        const std::string n = std::string(s.name) + (calls > 1 ? " (" + std::to_string(calls) + " calls)" : "");
        bench::add(
            "small morpdilate 15x15 square " + n + " / dilate (other values)",
            [p8, calls] {
                for (int i = 0; i < calls; ++i)
                    qvip8_morpdilate(nullptr, &p8->qa, &p8->qb, square15.data(), 15, 0, 0, nullptr);
            },
            [p8, calls] {
                for (int i = 0; i < calls; ++i) cv::dilate(p8->a, p8->c, e15);
            });
        bench::add(
            "small pixcontrast 8-bit 20..230 " + n + " / convertTo(alpha, beta) (other values)",
            [p8, calls] {
                for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &p8->qa, &p8->qb, 20, 230);
            },
            [p8, calls] {
                // Maps 20 to 0 and 230 to 255: (230 - 20) * 255 / 210 = 255.
                for (int i = 0; i < calls; ++i) p8->a.convertTo(p8->c, -1, 255.0 / 210.0, -20.0 * 255.0 / 210.0);
            });
        bench::add(
            "small pixcontrast 16-bit 5000..60000 " + n + " / convertTo(alpha, beta) (other values)",
            [p16, calls] {
                for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &p16->qa, &p16->qb, 5000, 60000);
            },
            [p16, calls] {
                // Likewise 5000 goes to 0 and 60000 to 65535, over a span of 55000.
                for (int i = 0; i < calls; ++i)
                    p16->a.convertTo(p16->c, -1, 65535.0 / 55000.0, -5000.0 * 65535.0 / 55000.0);
            });
    }
}
