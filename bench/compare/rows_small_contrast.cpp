// 8- and 16-bit contrast stretches of images whose rows do not follow one another, at
// 1 x 1, 17 x 9, 64 x 64 and 2048 x 2048, against OpenCV's convertTo(alpha, beta) of the
// same rows: windows of an image twice as wide (region windows), rows from the bottom up,
// and in place. Small images take 1000 calls a sample (64 x 64: 100). Then 17 x 9 images
// in turn (64 pairs, each record once in 64 calls) and four threads at once, each on its own
// pair. The peer rounds otherwise than ours (other values); the rows time the same work.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_point_ops.h"

namespace {

struct side {
    int w, h, calls;
    const char *name;
};
const side sides[] = {{1, 1, 1000, "1x1"}, {17, 9, 1000, "17x9"}, {64, 64, 100, "64x64"}, {2048, 2048, 1, "2048x2048"}};

// Source and destination of w x h: windows of images twice as wide, the same rows seen from
// the bottom up, and the source's own rows (in place).
struct images {
    cv::Mat a, b, wa, wb, c;
    qvimage win_a, win_b, up_a, up_b, own;
    images(int w, int h, int type, int qtype, int bits) : a(h, 2 * w, type), b(h, 2 * w, type), c(h, w, type)
    {
        cv::randu(a, 0, type == CV_16UC1 ? 65536 : 256);
        wa = a(cv::Rect(w / 2, 0, w, h));
        wb = b(cv::Rect(w / 2, 0, w, h));
        const long step = static_cast<long>(a.step[0]);
        const int x0 = w / 2, x1 = x0 + w;
        win_a = bench::window(bench::wrap(a.data, 2 * w, h, step, qtype, bits), x0, 0, x1, h);
        win_b = bench::window(bench::wrap(b.data, 2 * w, h, step, qtype, bits), x0, 0, x1, h);
        up_a = bench::window(bench::wrap(a.ptr(h - 1), 2 * w, h, -step, qtype, bits), x0, 0, x1, h);
        up_b = bench::window(bench::wrap(b.ptr(h - 1), 2 * w, h, -step, qtype, bits), x0, 0, x1, h);
        own = bench::wrap(c.data, w, h, static_cast<long>(c.step[0]), qtype, bits);
    }
};

}  // namespace

QV_COMPARE_ROWS
{
    for (const side &s : sides) {
        const int calls = s.calls;
        const std::string n = std::string(s.name) + (calls > 1 ? " (" + std::to_string(calls) + " calls)" : "");
        for (int wide = 0; wide < 2; ++wide) {
            auto m = wide ? std::make_shared<images>(s.w, s.h, CV_16UC1, QVIM_UINT16, 16)
                          : std::make_shared<images>(s.w, s.h, CV_8UC1, QVIM_UINT8, 8);
            const uint32_t lo = wide ? 5000 : 20, hi = wide ? 60000 : 230, top = wide ? 65535 : 255;
            const double alpha = double(top) / (hi - lo), beta = -double(lo) * alpha;
            const std::string what = std::string("small pixcontrast ") + (wide ? "16-bit " : "8-bit ");
            bench::add(
                what + "window " + n + " / convertTo(alpha, beta) of the window (other values)",
                [m, calls, lo, hi] {
                    for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &m->win_a, &m->win_b, lo, hi);
                },
                [m, calls, alpha, beta] {
                    for (int i = 0; i < calls; ++i) m->wa.convertTo(m->wb, -1, alpha, beta);
                });
            bench::add(
                what + "bottom-up window " + n + " / convertTo(alpha, beta) of the window (other values)",
                [m, calls, lo, hi] {
                    for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &m->up_a, &m->up_b, lo, hi);
                },
                [m, calls, alpha, beta] {
                    for (int i = 0; i < calls; ++i) m->wa.convertTo(m->wb, -1, alpha, beta);
                });
            bench::add(
                what + "in place " + n + " / convertTo(alpha, beta) in place (other values)",
                [m, calls, lo, hi] {
                    for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &m->own, &m->own, lo, hi);
                },
                [m, calls, alpha, beta] {
                    for (int i = 0; i < calls; ++i) m->c.convertTo(m->c, -1, alpha, beta);
                });
        }
    }
    for (int wide = 0; wide < 2; ++wide) {
        const int type = wide ? CV_16UC1 : CV_8UC1, qtype = wide ? QVIM_UINT16 : QVIM_UINT8, bits = wide ? 16 : 8;
        std::vector<std::shared_ptr<images>> many;
        for (int i = 0; i < 64; ++i) many.push_back(std::make_shared<images>(17, 9, type, qtype, bits));
        const uint32_t lo = wide ? 5000 : 20, hi = wide ? 60000 : 230, top = wide ? 65535 : 255;
        const double alpha = double(top) / (hi - lo), beta = -double(lo) * alpha;
        const std::string what = std::string("small pixcontrast ") + (wide ? "16-bit " : "8-bit ");
        bench::add(
            what + "17x9 64 images in turn (1024 calls) / convertTo(alpha, beta) (other values)",
            [many, lo, hi] {
                for (int i = 0; i < 1024; ++i) {
                    images &m = *many[static_cast<size_t>(i) % 64];
                    qvip8_pixcontrast(nullptr, &m.win_a, &m.win_b, lo, hi);
                }
            },
            [many, alpha, beta] {
                for (int i = 0; i < 1024; ++i) {
                    images &m = *many[static_cast<size_t>(i) % 64];
                    m.wa.convertTo(m.wb, -1, alpha, beta);
                }
            });
        bench::add(
            what + "17x9 four threads (1000 calls each) / convertTo(alpha, beta) (other values)",
            [many, lo, hi] {
                std::vector<std::thread> ts;
                for (int t = 0; t < 4; ++t)
                    ts.emplace_back([m = many[static_cast<size_t>(t)], lo, hi] {
                        for (int i = 0; i < 1000; ++i) qvip8_pixcontrast(nullptr, &m->win_a, &m->win_b, lo, hi);
                    });
                for (std::thread &t : ts) t.join();
            },
            [many, alpha, beta] {
                std::vector<std::thread> ts;
                for (int t = 0; t < 4; ++t)
                    ts.emplace_back([m = many[static_cast<size_t>(t)], alpha, beta] {
                        for (int i = 0; i < 1000; ++i) m->wa.convertTo(m->wb, -1, alpha, beta);
                    });
                for (std::thread &t : ts) t.join();
            });
    }
}
