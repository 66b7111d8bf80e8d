// What the frame's set-up costs when calls take turns: small point calls over
// eight images in turn, and from four threads at once (each on its own images),
// against OpenCV doing the same work.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"

namespace {

// Holds n sets of three equally sized matrices with a qvimage header for each. The headers are
// built from the matrices' data pointers and row steps, so no matrix may be reallocated or resized
// while its header is in use.
struct images {
    std::vector<cv::Mat> a, b, c;
    std::vector<qvimage> qa, qb, qc;
    images(int n, int w, int h, int type, int qtype, int bits)
    {
        for (int i = 0; i < n; ++i) {
            a.emplace_back(h, w, type);
            b.emplace_back(h, w, type);
            c.emplace_back(h, w, type);
            // The upper bound of randu is exclusive for integers, so 65536 and 256 cover the full
            // 16- and 8-bit ranges. c stays unfilled because it only receives results.
            cv::randu(a.back(), 0, type == CV_16UC1 ? 65536 : 256);
            cv::randu(b.back(), 0, type == CV_16UC1 ? 65536 : 256);
        }
        for (int i = 0; i < n; ++i) {
            qa.push_back(bench::wrap(a[i].data, w, h, static_cast<long>(a[i].step[0]), qtype, bits));
            qb.push_back(bench::wrap(b[i].data, w, h, static_cast<long>(b[i].step[0]), qtype, bits));
            qc.push_back(bench::wrap(c[i].data, w, h, static_cast<long>(c[i].step[0]), qtype, bits));
        }
    }
};

// Runs f(t) on `n` threads at once (t = 0 .. n - 1) and waits for them.
template <typename F>
void on_threads(int n, F f)
{
    std::vector<std::thread> ts;
    // Each thread gets its own copy of f and t. Starting and joining the threads is part of the
    // timed work on both sides.
    for (int t = 0; t < n; ++t) ts.emplace_back([f, t] { f(t); });
    for (auto &th : ts) th.join();
}

}  // namespace

QV_COMPARE_ROWS
{
    constexpr int calls = 1000;
    for (const int side : {1, 17}) {
        const int w = side, h = side == 1 ? 1 : 9;
        const std::string dims = std::to_string(w) + "x" + std::to_string(h);
        // The lambdas capture the shared_ptr by value, which keeps the images alive after this
        // loop pass ends.
        auto m8 = std::make_shared<images>(8, w, h, CV_8UC1, QVIM_UINT8, 8);
        auto m16 = std::make_shared<images>(8, w, h, CV_16UC1, QVIM_UINT16, 16);
        bench::add(
            "frame turns pixcontrast 8-bit " + dims + ", 8 images in turn (1000 calls) / convertTo (other values)",
            [m8] {
                // i & 7 walks the eight images in order, so 1000 calls visit each one 125 times.
                for (int i = 0; i < calls; ++i) qvip8_pixcontrast(nullptr, &m8->qa[i & 7], &m8->qb[i & 7], 20, 230);
            },
            [m8] {
                // The factor 255/210 stretches 20..230 to the full range: 20 gives 0 and 230 gives
                // 255. Size and type already match, so convertTo writes into b's existing memory
                // and qb stays valid.
                for (int i = 0; i < calls; ++i) m8->a[i & 7].convertTo(m8->b[i & 7], -1, 255.0 / 210.0, -20.0 * 255.0 / 210.0);
            });
        bench::add(
            "frame turns pairadd 2 16-bit " + dims + ", 8 images in turn (1000 calls) / cv::add",
            [m16] {
                for (int i = 0; i < calls; ++i)
                    qvip8_pairadd(nullptr, &m16->qa[i & 7], &m16->qb[i & 7], &m16->qc[i & 7], 2);
            },
            [m16] {
                for (int i = 0; i < calls; ++i) cv::add(m16->b[i & 7], m16->a[i & 7], m16->c[i & 7]);
            });
        bench::add(
            "frame turns pixneg 8-bit " + dims + ", 4 threads x 1000 calls / bitwise_not",
            [m8] {
                // Thread t reads a[t] and writes b[t], so no two threads share an image; only the
                // first four of the eight are used.
                on_threads(4, [m8](int t) {
                    for (int i = 0; i < calls; ++i) qvip8_pixneg(nullptr, &m8->qa[t], &m8->qb[t]);
                });
            },
            [m8] {
                on_threads(4, [m8](int t) {
                    for (int i = 0; i < calls; ++i) cv::bitwise_not(m8->a[t], m8->b[t]);
                });
            });
    }
}
