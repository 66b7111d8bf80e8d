// Sub-pixel edges along profiles (qvip_fractedges, strongest 16 from the low end) with a
// fixed window of 7 to 63 samples and with the window chosen (0), on five kinds of profile:
// a steady ramp (an edge in the middle of every window position), noise, steps between
// plateaus, a plateau at 1e6 with jitter at the rounding level (1e-9), and one value
// throughout; lines (qvip_fractlines) on some of them. No peer library finds these edges:
// the peer is the plain loop, every window position fitted by itself (qvip_xxfractedges,
// for the chosen window every odd window from the largest down), which is the most the
// call can do; the strongest of its records must be the call's first edge.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qv_fitting.h"

namespace {

struct profile_case {
    std::vector<double> v;
    int window;
    std::vector<double> pos = std::vector<double>(16), str = std::vector<double>(16);
    double best_pos = 0, best_str = 0;  // the plain loop's strongest record (the first of equals)
};

std::vector<double> make(const std::string &kind, int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    for (int i = 0; i < n; ++i) {
        double &x = v[static_cast<size_t>(i)];
        if (kind == "ramp") x = 0.5 * i;
        else if (kind == "noise") x = static_cast<double>(next() % 256);
        else if (kind == "step") x = (i / 40) % 2 ? 220.0 : 20.0;  // steps 40 samples apart
        else if (kind == "flat") x = 1e6;                                // one value throughout
        else x = 1e6 + 1e-9 * static_cast<double>(next() % 1000) / 1000.0;  // plateau
    }
    return v;
}

// The plain loop: every position of window w fitted alone; the strongest record kept.
void plain(profile_case &c, int w)
{
    const int n = static_cast<int>(c.v.size());
    for (int i = 0; i + w <= n; ++i) {
        double p, s;
        qvip_xxfractedges(c.v.data() + i, w, &p, &s);
        if (std::fabs(s) > std::fabs(c.best_str)) {
            c.best_str = s;
            c.best_pos = p + i;
        }
    }
}

void add_case(const std::string &kind, int n, int window)
{
    auto *c = new profile_case{make(kind, n), window};
    const std::string name = "fractedges " + kind + " " + std::to_string(n) + " window " + std::to_string(window) +
                             " / plain per-position fits";
    bench::add(
        name,
        [c] { qvip_fractedges(c->v.data(), static_cast<int>(c->v.size()), c->window, 0, 'l', 16, c->pos.data(),
                              c->str.data()); },
        [c] {
            c->best_pos = c->best_str = 0;
            const int n = static_cast<int>(c->v.size());
            if (c->window) plain(*c, c->window);
            else
                for (int w = (n % 2) ? n : n - 1; w >= 3; w -= 2) plain(*c, w);
        },
        [c] { return c->window == 0 || (c->pos[0] == c->best_pos && c->str[0] == c->best_str); });
}

// Lines (qvip_fractlines, 16 from the low end, the weaker edge at least half the stronger)
// with the same peer: the fits are most of the call's work.
void add_lines_case(const std::string &kind, int n, int window)
{
    auto *c = new profile_case{make(kind, n), window};
    static std::vector<double> widths(16);
    const std::string name = "fractlines " + kind + " " + std::to_string(n) + " window " + std::to_string(window) +
                             " / plain per-position fits";
    bench::add(
        name,
        [c] {
            qvip_fractlines(c->v.data(), static_cast<int>(c->v.size()), c->window, 0, 'l', 16, 50, 0, 0,
                            c->pos.data(), c->str.data(), widths.data());
        },
        [c] {
            const int n = static_cast<int>(c->v.size());
            if (c->window) plain(*c, c->window);
            else
                for (int w = (n % 2) ? n : n - 1; w >= 3; w -= 2) plain(*c, w);
        });
}

}  // namespace

QV_COMPARE_ROWS
{
    add_case("ramp", 200000, 7);
    for (const char *kind : {"ramp", "noise", "step", "plateau"}) {
        for (int w : {7, 9, 15, 31, 63}) add_case(kind, 50000, w);
        add_case(kind, 300, 0);
    }
    for (int w : {7, 63}) add_case("flat", 50000, w);
    add_case("flat", 300, 0);
    for (const char *kind : {"noise", "step", "plateau"}) {
        for (int w : {9, 63}) add_lines_case(kind, 50000, w);
        add_lines_case(kind, 300, 0);
    }
}
