// Times qvlib operations against their peers (OpenCV, libtiff ...) in one run,
// single-threaded. Samples are interleaved: each round times both sides, the
// order flipped every round, so drift of the machine hits both alike. Prints
// per case the median time of each side and the median of the per-round ratios
// ours / peer. Optional arguments keep only the cases whose name contains one of them.
// QV_COMPARE_ROUNDS sets the number of rounds (15 by default): more rounds
// steady the medians on a loaded machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"

namespace {

int rounds()
{
    const char *e = std::getenv("QV_COMPARE_ROUNDS");
    const int r = e ? std::atoi(e) : 0;
    return r > 0 ? r : 15;
}

double time_ms(const std::function<void()> &f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char **argv)
{
    cv::setNumThreads(1);
    auto wanted = [&](const std::string &name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strstr(name.c_str(), argv[i])) return true;
        return false;
    };
    std::printf("%-60s %10s %10s %7s\n", "case (one thread)", "qvlib ms", "peer ms", "ratio");
    bool all_agree = true;
    for (const bench::Case &c : bench::cases()) {
        if (!wanted(c.name)) continue;
        c.ours();  // warm the caches and page in the buffers
        c.peer();
        std::vector<double> ours, peer, ratio;
        const int n = rounds();
        for (int r = 0; r < n; ++r) {
            double a, b;
            if (r % 2 == 0) {
                a = time_ms(c.ours);
                b = time_ms(c.peer);
            } else {
                b = time_ms(c.peer);
                a = time_ms(c.ours);
            }
            ours.push_back(a);
            peer.push_back(b);
            ratio.push_back(a / b);
        }
        const char *note = "";
        if (c.agree && !c.agree()) {
            note = "  RESULTS DIFFER";
            all_agree = false;
        }
        std::printf("%-60s %10.3f %10.3f %7.2f%s\n", c.name.c_str(), median(ours), median(peer), median(ratio), note);
        std::fflush(stdout);
    }
    std::printf("results agree: %s\n", all_agree ? "yes" : "NO");
    return all_agree ? 0 : 1;
}
