// Small flips whose records are known, and those that take turns: vertical
// flips between memory images of 2 and of 16 sizes in turn (16 pairs of
// records, more than a process keeps, so that no call finds its records
// known), 16-bit and RGB flips and mirrors at 17 x 9, a vertical flip in
// place, and four threads flipping 17 x 9 images of their own at once (the
// same records, one table; 10,000 calls each). A sample is 1000 calls (its
// time in ms is the time of a call in us) but for the threads; the peer is
// cv::flip on the same memory.
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"

namespace {

constexpr int calls = 1000;

struct flip_pair {
    cv::Mat a, ours, peer;
    qvimage qa, qo;
};

flip_pair *make(int w, int h, int cvtype, int qtype, int bits, int pixies)
{
    auto *k = new flip_pair;
    k->a = cv::Mat(h, w, cvtype);
    cv::randu(k->a, 0, bits == 8 ? 256 : 65536);
    k->ours = cv::Mat(h, w, cvtype, cv::Scalar::all(0));
    k->peer = cv::Mat(h, w, cvtype, cv::Scalar::all(0));
    const int hint = pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
    k->qa = bench::wrap(k->a.data, w, h, static_cast<long>(k->a.step[0]), qtype, bits, pixies, hint);
    k->qo = bench::wrap(k->ours.data, w, h, static_cast<long>(k->ours.step[0]), qtype, bits, pixies, hint);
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
        auto *set = new std::vector<flip_pair *>;
        for (int i = 0; i < n; ++i) set->push_back(make(17 + i, 9 + (i & 1), CV_8UC1, QVIM_UINT8, 8, 1));
        bench::add("small flip 2 " + std::to_string(n) + " sizes in turn 8-bit about 17x9 (1000 calls) / cv::flip 0",
                   [set] {
                       for (int i = 0; i < calls; ++i) {
                           flip_pair *k = (*set)[static_cast<size_t>(i) % set->size()];
                           qvip8_copyreverse(nullptr, &k->qa, &k->qo, 2);
                       }
                   },
                   [set] {
                       for (int i = 0; i < calls; ++i) {
                           flip_pair *k = (*set)[static_cast<size_t>(i) % set->size()];
                           cv::flip(k->a, k->peer, 0);
                       }
                   },
                   [set] {
                       for (flip_pair *k : *set)
                           if (!same(k->ours, k->peer)) return false;
                       return true;
                   });
    }
    // 16-bit and RGB at 17 x 9 (rows of 34 and 51 bytes), every mode.
    struct form {
        const char *name;
        int cvtype, qtype, bits, pixies;
    };
    static const form forms[] = {{"16-bit", CV_16UC1, QVIM_UINT16, 16, 1}, {"RGB", CV_8UC3, QVIM_UINT8, 8, 3}};
    for (const form &f : forms)
        for (int mode : {1, 2, 3}) {
            flip_pair *k = make(17, 9, f.cvtype, f.qtype, f.bits, f.pixies);
            const int code = mode == 1 ? 1 : mode == 2 ? 0 : -1;
            bench::add("small flip " + std::to_string(mode) + " " + f.name + " 17x9 (1000 calls) / cv::flip " +
                           std::to_string(code),
                       [k, mode] {
                           for (int i = 0; i < calls; ++i) qvip8_copyreverse(nullptr, &k->qa, &k->qo, mode);
                       },
                       [k, code] {
                           for (int i = 0; i < calls; ++i) cv::flip(k->a, k->peer, code);
                       },
                       [k] { return same(k->ours, k->peer); });
        }
    // In place (an even number of calls leaves the image as it was): against
    // cv::flip in place.
    {
        flip_pair *k = make(17, 9, CV_8UC1, QVIM_UINT8, 8, 1);
        bench::add("small flip 2 in place 8-bit 17x9 (1000 calls) / cv::flip 0 in place",
                   [k] {
                       for (int i = 0; i < calls; ++i) qvip8_copyreverse(nullptr, &k->qa, &k->qa, 2);
                   },
                   [k] {
                       for (int i = 0; i < calls; ++i) cv::flip(k->peer, k->peer, 0);
                   },
                   [] { return true; });
    }
    // Four threads at once, each on images of its own (the same records' values).
    auto *four = new std::vector<flip_pair *>;
    for (int t = 0; t < 4; ++t) four->push_back(make(17, 9, CV_8UC1, QVIM_UINT8, 8, 1));
    auto in_threads = [four](bool ours) {
        std::vector<std::thread> ts;
        for (flip_pair *k : *four)
            ts.emplace_back([k, ours] {
                for (int i = 0; i < 10 * calls; ++i) {
                    if (ours) qvip8_copyreverse(nullptr, &k->qa, &k->qo, 2);
                    else cv::flip(k->a, k->peer, 0);
                }
            });
        for (auto &t : ts) t.join();
    };
    bench::add("small flip 2 4 threads 8-bit 17x9 (10000 calls each) / cv::flip 0", [in_threads] { in_threads(true); },
               [in_threads] { in_threads(false); },
               [four] {
                   for (flip_pair *k : *four)
                       if (!same(k->ours, k->peer)) return false;
                   return true;
               });
}
