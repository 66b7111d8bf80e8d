// File reads into destinations of four pixies against cv::imread, one
// thread: a 32-bit BMP (blue, green, red, fourth byte) read into RGB-pad
// destinations of 8-bit, 16-bit and float elements (the fourth component
// kept as the caller set it) and into a BGR-pad one (the file's fourth byte),
// at the same size and to half size (integer elements), and a PPM read into an 8-bit RGB-pad
// destination with the colour bit; at 1 x 1, 17 x 9, 64 x 64 and 2048 x 2048.
// The peer reads the file with IMREAD_UNCHANGED (four channels for the BMP).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "harness.hpp"
#include "qv_bmp.h"
#include "qv_io.h"

namespace {

void check(int status, const char *what)
{
    if (status < 0) {
        std::fprintf(stderr, "%s failed: %d\n", what, status);
        std::exit(1);
    }
}

// A w x h picture of four 8-bit pixies, written as a 32-bit BMP and (its
// first three) as a PPM.
void write_files(int w, int h, const std::string &bmp, const std::string &ppm)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    uint32_t s = 11;
    for (auto &v : px) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    qvimage img = bench::wrap(px.data(), w, h, 0, QVIM_UINT8, 8, 4, QVIM_HINT_BGRPAD);
    check(qvimage_bmpwrite(nullptr, &img, nullptr, bmp.c_str(), nullptr, 0, nullptr, 0, 0, 1), "bmp write");
    qvimage rgb = bench::wrap(px.data(), w, h, 0, QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD);
    check(qvio8_pgmwrite(nullptr, &rgb, ppm.c_str(), 8, 0, nullptr), "ppm write");
}

struct dest {
    const char *name;
    int type, bits, hint;
};

}  // namespace

QV_COMPARE_ROWS
{
    struct size {
        int w, h;
    };
    static const size sizes[] = {{1, 1}, {17, 9}, {64, 64}, {2048, 2048}};
    static const dest dests[] = {{"RGB pad u8", QVIM_UINT8, 8, QVIM_HINT_RGBPAD},
                                 {"RGB pad u16", QVIM_UINT16, 16, QVIM_HINT_RGBPAD},
                                 {"RGB pad float", QVIM_FLOAT, 0, QVIM_HINT_RGBPAD},
                                 {"BGR pad u8", QVIM_UINT8, 8, QVIM_HINT_BGRPAD}};
    for (const size &sz : sizes) {
        const std::string tag = std::to_string(sz.w) + "x" + std::to_string(sz.h);
        const std::string bmp = bench::temp_file("io_pads_" + tag + ".bmp");
        const std::string ppm = bench::temp_file("io_pads_" + tag + ".ppm");
        write_files(sz.w, sz.h, bmp, ppm);
        for (const dest &d : dests) {
            for (int half = 0; half < 2; ++half) {
                // Resizing needs two lines and two columns on both sides; the
                // bilinear resize takes no float pixels of four pixies.
                if (half && (sz.w < 4 || d.type == QVIM_FLOAT)) continue;
                const int w = half ? sz.w / 2 : sz.w, h = half ? sz.h / 2 : sz.h;
                const size_t bytes = static_cast<size_t>(w) * h * 4 * qvimdatasize(static_cast<uint32_t>(d.type));
                auto px = bench::page_buffer(bytes, 0xA5);
                const dest dd = d;
                bench::add(std::string("qvio8 read bmp32 into ") + d.name + (half ? " to half " : " ") + tag +
                               " vs cv::imread",
                           [=] {
                               qvimage img = bench::wrap(px.get(), w, h, 0, dd.type, dd.bits, 4, dd.hint);
                               if (dd.type == QVIM_FLOAT) img.data.place.maximum = 255.0f;
                               check(qvio8_bmpread(nullptr, &img, nullptr, bmp.c_str(), nullptr, 0), "bmp read");
                           },
                           [=] { cv::Mat m = cv::imread(bmp, cv::IMREAD_UNCHANGED); });
            }
        }
        auto px = bench::page_buffer(static_cast<size_t>(sz.w) * sz.h * 4, 0xA5);
        bench::add("qvio8 read ppm into RGB pad u8 " + tag + " vs cv::imread",
                   [=] {
                       qvimage img = bench::wrap(px.get(), sz.w, sz.h, 0, QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD);
                       check(qvio8_pgmread(nullptr, &img, ppm.c_str(), 0, nullptr, 0x100), "ppm read");
                   },
                   [=] { cv::Mat m = cv::imread(ppm, cv::IMREAD_UNCHANGED); });
    }
}
