// Small calls made by several threads at once, each on images of its own, where the calls
// look up answers kept for the whole process (the converting copy's line steps, the drawing
// answers, the bilinear divisor checks, the transform's kept tables). A row runs T threads
// (1, 2, 4, 8), each making the same number of calls, and its peer is one thread making as
// many: with T free cores the ratio new/peer is the cost of a call in T threads against one
// thread alone (1.0 when the look-ups scale). Thread start-up is timed on both sides (tens of
// microseconds against milliseconds of calls). Run these rows on as many free cores as threads
// (not pinned to one core, not under `nice` on a loaded machine): where the threads wait for a
// core, the rows measure that wait (T times one thread on one core), not the look-ups.
//
// The single-thread rows at 1x1, 17x9 and 64x64 time the converting copy alone against
// OpenCV's convertTo.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_draw.h"
#include "qv_fft_ops.h"
#include "qv_resize.h"

namespace {

constexpr int kMaxThreads = 8;

// T threads, thread t making `calls` calls of f(t).
void in_threads(int threads, int calls, const std::function<void(int)> &f)
{
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t)
        all.emplace_back([&f, t, calls] {
            for (int i = 0; i < calls; ++i) f(t);
        });
    for (std::thread &th : all) th.join();
}

void add_threads(const std::string &what, int calls, std::function<void(int)> f)
{
    auto fn = std::make_shared<std::function<void(int)>>(std::move(f));
    for (const int t : {1, 2, 4, 8})
        bench::add("shared " + what + ", " + std::to_string(t) + " thread" + (t > 1 ? "s" : "") + " x " +
                       std::to_string(calls) + " calls / 1 thread",
                   [fn, t, calls] { in_threads(t, calls, *fn); }, [fn, calls] { in_threads(1, calls, *fn); });
}

// One thread's images: a source and a destination of each case.
struct images {
    std::vector<unsigned char> u8;
    std::vector<float> f32;
    qvimage su8, df32;
};

images *images_of(int w, int h)
{
    auto *im = new images[kMaxThreads];
    for (int t = 0; t < kMaxThreads; ++t) {
        images &m = im[t];
        m.u8.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < m.u8.size(); ++i) m.u8[i] = static_cast<unsigned char>(i * 37 + t);
        m.f32.resize(static_cast<size_t>(w) * h);
        m.su8 = bench::wrap(m.u8.data(), w, h, w, QVIM_UINT8, 8);
        m.df32 = bench::wrap(m.f32.data(), w, h, static_cast<long>(w) * 4, QVIM_FLOAT, 0);
    }
    return im;
}

}  // namespace

QV_COMPARE_ROWS
{
    // The converting copy, single thread, against convertTo.
    for (const int s : {0, 1, 2}) {
        const int w = s == 0 ? 1 : s == 1 ? 17 : 64, h = s == 0 ? 1 : s == 1 ? 9 : 64;
        images *im = images_of(w, h);
        auto src = std::make_shared<cv::Mat>(h, w, CV_8UC1, cv::Scalar(7));
        auto dst = std::make_shared<cv::Mat>(h, w, CV_32FC1);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        bench::add("shared copyconvert 8-bit to float " + size + " one thread / convertTo",
                   [im] { qvip8_copyconvert(nullptr, &im[0].su8, &im[0].df32, 0, 0, 0, 0); },
                   [src, dst] { src->convertTo(*dst, CV_32F); });
        bench::add("shared copyconvert 8-bit to float 's' " + size + " one thread / convertTo",
                   [im] { qvip8_copyconvert(nullptr, &im[0].su8, &im[0].df32, 0, 's', 0, 0); },
                   [src, dst] { src->convertTo(*dst, CV_32F, 1.0 / 255.0); });
    }
}

QV_COMPARE_ROWS
{
    // The converting copy: the same values in every thread (one kept entry), and nine
    // sizes in turn in each thread (more than the table holds: every call misses).
    images *im = images_of(17, 9);
    add_threads("copyconvert 8-bit to float 17x9", 4000,
                [im](int t) { qvip8_copyconvert(nullptr, &im[t].su8, &im[t].df32, 0, 0, 0, 0); });
    static images *turns[9];
    for (int k = 0; k < 9; ++k) turns[k] = images_of(17, 1 + k);
    add_threads("copyconvert 8-bit to float 17x1..17x9 in turn", 1000, [](int t) {
        static thread_local int k = 0;
        k = (k + 1) % 9;
        qvip8_copyconvert(nullptr, &turns[k][t].su8, &turns[k][t].df32, 0, 0, 0, 0);
    });
}

QV_COMPARE_ROWS
{
    // Drawing: 10-pixel lines into a 17 x 9 image of each thread, one value.
    static std::vector<unsigned char> px[kMaxThreads];
    static qvimage img[kMaxThreads];
    for (int t = 0; t < kMaxThreads; ++t) {
        px[t].assign(17 * 9, 0);
        img[t] = bench::wrap(px[t].data(), 17, 9, 17, QVIM_UINT8, 8);
    }
    for (const char mode : {'s', 'x'})
        add_threads(std::string("drawline 10 px in 17x9 '") + mode + "'", 4000, [mode](int t) {
            static const qvxy a{2, 1}, b{11, 7};
            static const uint32_t value = 200;
            qvip8_drawline(nullptr, &img[t], &a, &b, 1, 1, mode, &value, nullptr, nullptr);
        });
}

QV_COMPARE_ROWS
{
    // The smallest bilinear copy through the byte kernels: 17 x 9 to 64 x 64.
    images *src = images_of(17, 9);
    static std::vector<unsigned char> out[kMaxThreads];
    static qvimage dst[kMaxThreads];
    for (int t = 0; t < kMaxThreads; ++t) {
        out[t].assign(64 * 64, 0);
        dst[t] = bench::wrap(out[t].data(), 64, 64, 64, QVIM_UINT8, 8);
    }
    add_threads("bilinear 8-bit 17x9 to 64x64", 500,
                [src](int t) { qvip8_copyinterpbilinear(nullptr, &src[t].su8, &dst[t], 'b', 0); });
}

QV_COMPARE_ROWS
{
    // The transform of a 17 x 9 float image (kept tables of short lengths).
    static std::vector<float> in[kMaxThreads], spectrum[kMaxThreads];
    static qvimage qr[kMaxThreads], qs[kMaxThreads];
    for (int t = 0; t < kMaxThreads; ++t) {
        in[t].assign(17 * 9, 0.5f);
        spectrum[t].assign(2 * 17 * 5, 0.0f);
        qr[t] = bench::wrap(in[t].data(), 17, 9, 17 * 4, QVIM_FLOAT, 0);
        qs[t] = bench::wrap(spectrum[t].data(), 17, 5, 17 * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX);
        qr[t].data.use.minimum = 0.0f;
        qr[t].data.place.maximum = 1.0f;
    }
    add_threads("fft float 17x9", 2000, [](int t) { qvip8_fft(nullptr, &qr[t], &qs[t]); });
}
