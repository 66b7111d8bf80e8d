// Small transposes that take turns: 8-bit transposes at the very size between
// memory images of 2 and of 16 sizes in turn (16 pairs of records, more than
// a process keeps, so that no call finds its records known), 17 x 9 and 9 x 17
// 16-bit transposes, and four threads transposing 17 x 9 images of their own
// at once (the same records, one table; 10,000 calls each). A sample is 1000
// calls (its time in ms is the time of a call in us) but for the threads; the
// peer is cv::transpose on the same memory.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_resize.h"

namespace {

constexpr int calls = 1000;

struct turn_pair {
    cv::Mat a, ours, peer;
    qvimage qa, qo;
};

turn_pair *make(int w, int h, int cvtype, int qtype, int bits)
{
    auto *k = new turn_pair;
    k->a = cv::Mat(h, w, cvtype);
    cv::randu(k->a, 0, bits == 8 ? 256 : 65536);
    k->ours = cv::Mat(w, h, cvtype, cv::Scalar(0));
    k->peer = cv::Mat(w, h, cvtype, cv::Scalar(0));
    k->qa = bench::wrap(k->a.data, w, h, static_cast<long>(k->a.step[0]), qtype, bits);
    k->qo = bench::wrap(k->ours.data, h, w, static_cast<long>(k->ours.step[0]), qtype, bits);
    return k;
}

bool same(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat d;
    cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
    return cv::countNonZero(d) == 0;
}

}  // namespace

QV_COMPARE_ROWS
{
    // Sizes in turn: 2 (both known after a first call) and 16 (none known).
    for (int n : {2, 16}) {
        auto *set = new std::vector<turn_pair *>;
        for (int i = 0; i < n; ++i) set->push_back(make(17 + i, 9 + (i & 1), CV_8UC1, QVIM_UINT8, 8));
        bench::add("small transpose " + std::to_string(n) + " sizes in turn 8-bit about 17x9 (1000 calls) / cv::transpose",
                   [set] {
                       for (int i = 0; i < calls; ++i) {
                           turn_pair *k = (*set)[static_cast<size_t>(i) % set->size()];
                           qvip8_copyinterpnearest(nullptr, &k->qa, &k->qo, 'n', 33);
                       }
                   },
                   [set] {
                       for (int i = 0; i < calls; ++i) {
                           turn_pair *k = (*set)[static_cast<size_t>(i) % set->size()];
                           cv::transpose(k->a, k->peer);
                       }
                   },
                   [set] {
                       for (turn_pair *k : *set)
                           if (!same(k->ours, k->peer)) return false;
                       return true;
                   });
    }
    // 16-bit at 17 x 9 and 9 x 17 (lines of 18 and 34 bytes).
    for (auto [w, h] : {std::pair<int, int>{17, 9}, std::pair<int, int>{9, 17}}) {
        turn_pair *k = make(w, h, CV_16UC1, QVIM_UINT16, 16);
        bench::add("small transpose 16-bit " + std::to_string(w) + "x" + std::to_string(h) +
                       " (1000 calls) / cv::transpose",
                   [k] {
                       for (int i = 0; i < calls; ++i) qvip8_copyinterpnearest(nullptr, &k->qa, &k->qo, 'n', 33);
                   },
                   [k] {
                       for (int i = 0; i < calls; ++i) cv::transpose(k->a, k->peer);
                   },
                   [k] { return same(k->ours, k->peer); });
    }
    // Four threads at once, each on images of its own (the same records' values).
    auto *four = new std::vector<turn_pair *>;
    for (int t = 0; t < 4; ++t) four->push_back(make(17, 9, CV_8UC1, QVIM_UINT8, 8));
    auto in_threads = [four](bool ours) {
        std::vector<std::thread> ts;
        for (turn_pair *k : *four)
            ts.emplace_back([k, ours] {
                for (int i = 0; i < 10 * calls; ++i) {
                    if (ours) qvip8_copyinterpnearest(nullptr, &k->qa, &k->qo, 'n', 33);
                    else cv::transpose(k->a, k->peer);
                }
            });
        for (auto &t : ts) t.join();
    };
    bench::add("small transpose 4 threads 8-bit 17x9 (10000 calls each) / cv::transpose", [in_threads] { in_threads(true); },
               [in_threads] { in_threads(false); },
               [four] {
                   for (turn_pair *k : *four)
                       if (!same(k->ours, k->peer)) return false;
                   return true;
               });
}
