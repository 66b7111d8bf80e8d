// Chain-code paths built where the next nibble's place must be found: several paths built
// on in turn a step at a time, short paths made and freed (their fixed cost), the outline
// of a region as a path, and the boundary walk, each at 1 x 1, 17 x 9, 64 x 64 and large.
// Peers: the same nibbles appended to std::vector<uint8_t>s, and external contours.
#include <cstdint>
#include <deque>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_find_kernels.h"
#include "qv_region.h"
#include "qv_region_grow.h"

namespace {

const int kDirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
int64_t built = 0;
std::vector<std::vector<uint8_t>> peers;

// `count` paths, each `steps` single steps of a square spiral, built on in turn.
void paths_in_turn(int count, int steps)
{
    std::vector<qvimregion *> p(static_cast<size_t>(count), nullptr);
    std::vector<int32_t> xy(2 * static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) qvirp_pathcreate(&p[static_cast<size_t>(i)], &xy[2 * static_cast<size_t>(i)]);
    for (int k = 0; k < steps; ++k) {
        const int *d = kDirs[(k / 8) & 3];
        for (int i = 0; i < count; ++i) {
            int32_t *at = &xy[2 * static_cast<size_t>(i)];
            at[0] += d[0];
            at[1] += d[1];
            qvirp_pathextend1(&p[static_cast<size_t>(i)], at);
        }
    }
    built = 0;
    for (qvimregion *&q : p) {
        built += q->shape.path.N;
        qvirp_regionfree(&q);
    }
}

void vectors_in_turn(int count, int steps)
{
    std::vector<std::vector<uint8_t>> v(static_cast<size_t>(count));
    for (int k = 0; k < steps; ++k) {
        const uint8_t code = static_cast<uint8_t>(((k / 8) & 3) * 2);
        for (auto &n : v) {
            if (k & 1) n.back() = static_cast<uint8_t>(n.back() | code << 4);
            else n.push_back(code);
        }
    }
    peers.swap(v);
}

// `count` short paths of `steps` steps each, made and freed one after another.
void short_paths(int count, int steps)
{
    built = 0;
    for (int i = 0; i < count; ++i) {
        qvimregion *p = nullptr;
        int32_t xy[2] = {i, 0};
        qvirp_pathcreate(&p, xy);
        for (int k = 0; k < steps; ++k) {
            xy[0] += 1;
            xy[1] += (k & 1);
            qvirp_pathextend1(&p, xy);
        }
        built += p->shape.path.N;
        qvirp_regionfree(&p);
    }
}

// A window region w x h on an image 20 pixels larger each way, whose outline as a path
// takes 2 (w + h) - 4 steps or fewer.
struct boxed {
    std::vector<uint8_t> px;
    qvimregion r{};
    boxed(int w, int h) : px(static_cast<size_t>(w + 20) * static_cast<size_t>(h + 20), 0)
    {
        r.image = bench::wrap(px.data(), w + 20, h + 20, w + 20, QVIM_UINT8, 8);
        r.regiontype = QVIMREGWINDOW;
        r.origin = qvxy{10, 10};
        r.shape.window.width = w;
        r.shape.window.height = h;
    }
};

}  // namespace

QV_COMPARE_ROWS
{
    bench::add("path extend1 3 paths in turn, 300000 steps each / 3 vectors", [] { paths_in_turn(3, 300000); },
               [] { vectors_in_turn(3, 300000); }, [] { return built == 900000; });
    bench::add("path extend1 5 paths in turn, 32000 steps each / 5 vectors", [] { paths_in_turn(5, 32000); },
               [] { vectors_in_turn(5, 32000); }, [] { return built == 160000; });
    struct small {
        const char *name;
        int count, steps;
    };
    static const small smalls[] = {{"1 step", 1000, 1}, {"17 steps", 1000, 17}, {"64 steps", 1000, 64},
                                   {"4096 steps", 50, 4096}};
    for (const small &s : smalls)
        bench::add(std::string("path create + extend1 ") + s.name + " + free, x" + std::to_string(s.count) +
                       " / vectors",
                   [s] { short_paths(s.count, s.steps); },
                   [s] {
                       peers.assign(static_cast<size_t>(s.count), {});
                       for (auto &v : peers) v.assign(static_cast<size_t>(s.steps + 1) / 2, 1);
                   },
                   [s] { return built == int64_t{s.count} * s.steps; });

    struct sized {
        const char *name;
        int w, h;
    };
    static const sized sizes[] = {{"1x1", 1, 1}, {"17x9", 17, 9}, {"64x64", 64, 64}, {"3000x2000", 3000, 2000}};
    static qvimregion *out = nullptr;
    static std::vector<std::vector<cv::Point>> contours;
    static std::deque<boxed> boxes;
    for (const sized &z : sizes) {
        bench::add(std::string("xlatetopath window ") + z.name + " / vector of its nibbles",
                   [r = &boxes.emplace_back(z.w, z.h).r] {
                       qvirp_regionfree(&out);
                       qvirp_xlatetopath(nullptr, r, &out, 0);
                   },
                   [z] { peers.assign(1, std::vector<uint8_t>(static_cast<size_t>(z.w + z.h), 1)); },
                   [] { return out != nullptr; });
        // A filled rectangle of w x h in an image 2 pixels larger each way (1 x 1: 2 x 1,
        // an isolated pixel being no path).
        const int w = z.w == 1 ? 2 : z.w, h = z.h;
        cv::Mat m = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
        m(cv::Rect(1, 1, w, h)).setTo(200);
        bench::add(std::string("followregionv rectangle ") + (z.w == 1 ? "2x1" : z.name) +
                       " vs findContours(EXTERNAL, NONE)",
                   [m] {
                       qvirp_regionfree(&out);
                       qvimage img = bench::wrap(m.data, m.cols, m.rows, static_cast<long>(m.step), QVIM_UINT8, 8);
                       const qvxy seed{1, 1};
                       qvirp8_followregionv(nullptr, &img, nullptr, &seed, QV_COND_GE, 100, 0, &out);
                   },
                   [m] { cv::findContours(m, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE); },
                   [] { return out != nullptr && out->regiontype == QVIMREGPATH; });
    }
}
