// Single-call file front ends against cv::imread / cv::imwrite, one thread,
// 4096 x 4096 RGB and grey 8-bit pictures. Reads: the whole file into a
// memory image of the picture's size (colour delivered blue first, as
// OpenCV delivers it), and into a half-size window against imread followed
// by cv::resize (INTER_LINEAR, INTER_NEAREST). Writes: the image to a file.
// JPEG at quality 75; our files are 4:4:4, OpenCV 4.6 cannot choose the
// sampling of its JPEG files (its colour files are 4:2:0), so the colour JPEG
// write is timed against libturbojpeg writing a 4:4:4 file of the same blue-first
// pixels (tjCompress2 and the file write), the same work. The BMP read is
// repeated with the I/O buffer setting at 12, 16 and 20.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "harness.hpp"
#include "qv_io.h"

namespace {

constexpr int W = 4096, H = 4096;

std::string tmp(const std::string &name) { return bench::temp_file("io_" + name); }

// A smooth natural-looking picture with a little noise, blue first.
cv::Mat picture(int comps)
{
    cv::Mat m(H, W, comps == 1 ? CV_8UC1 : CV_8UC3);
    uint32_t s = 7;
    for (int y = 0; y < H; ++y) {
        uint8_t *row = m.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < comps; ++c) {
                s = s * 1664525u + 1013904223u;
                double v = 128 + 60 * std::sin(0.011 * x + c) * std::cos(0.007 * y - c) + 30 * std::sin(0.05 * (x + y));
                v += static_cast<double>(s >> 29) - 3.5;
                row[x * comps + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
    return m;
}

struct format {
    const char *name, *ext;
    int compression;  // TIFF compression code for our writer (0: not TIFF)
};

qvimage image_of(cv::Mat &m)
{
    const int comps = m.channels();
    return bench::wrap(m.data, m.cols, m.rows, static_cast<long>(m.step), QVIM_UINT8, 8, comps,
                       comps == 1 ? QVIM_HINT_GREY : QVIM_HINT_BGR);
}

// Our file of the picture in a format.
int write_ours(const format &f, cv::Mat &m, const std::string &path)
{
    qvimage img = image_of(m);
    const std::string n = f.name;
    if (n == "bmp") return qvio8_bmpwrite(nullptr, &img, nullptr, path.c_str(), 8, nullptr);
    if (n == "pgm") return qvio8_pgmwrite(nullptr, &img, path.c_str(), 8, 0, nullptr);
    if (n == "jpeg") {
        qvimfileinfo rec{};
        rec.fmt.jpeg.quality = 750;
        return qvio8_jpegwrite(nullptr, &img, nullptr, path.c_str(), 8, &rec);
    }
    qvimfileinfo rec{};
    rec.fmt.tiff.compression = f.compression;
    return qvio8_tifwrite(nullptr, &img, nullptr, path.c_str(), 8, 8, 0, &rec);
}

int read_ours(const format &f, qvimage *img, const std::string &path, int mode)
{
    const std::string n = f.name;
    if (n == "bmp") return qvio8_bmpread(nullptr, img, nullptr, path.c_str(), nullptr, mode);
    if (n == "pgm") return qvio8_pgmread(nullptr, img, path.c_str(), 0, nullptr, mode);
    if (n == "jpeg") return qvio8_jpegread(nullptr, img, nullptr, path.c_str(), nullptr, mode);
    return qvio8_tifread(nullptr, img, nullptr, path.c_str(), 0, nullptr, mode);
}

void check(int status, const char *what)
{
    if (status < 0) {
        std::fprintf(stderr, "%s failed: %d\n", what, status);
        std::exit(1);
    }
}

// libturbojpeg's 4:4:4 file of a blue-first colour picture at quality 75.
void turbo_write_444(const cv::Mat &m, const std::string &path)
{
    tjhandle t = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(t, m.data, m.cols, static_cast<int>(m.step), m.rows, TJPF_BGR, &jpeg, &size, TJSAMP_444, 75, 0) !=
        0)
        std::exit(1);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(jpeg, 1, size, f) != size) std::exit(1);
    std::fclose(f);
    tjFree(jpeg);
    tjDestroy(t);
}

std::vector<int> peer_params(const format &f)
{
    const std::string n = f.name;
    if (n == "jpeg") return {cv::IMWRITE_JPEG_QUALITY, 75};
    if (n == "tif none") return {cv::IMWRITE_TIFF_COMPRESSION, 1};
    if (n == "tif lzw") return {cv::IMWRITE_TIFF_COMPRESSION, 5};
    return {};
}

}  // namespace

QV_COMPARE_ROWS
{
    static const format formats[] = {
        {"bmp", "bmp", 0}, {"tif none", "tif", 1}, {"tif lzw", "tif", 5}, {"pgm", "pnm", 0}, {"jpeg", "jpg", 0},
    };
    static cv::Mat pics[2] = {picture(3), picture(1)};
    for (int p = 0; p < 2; ++p) {
        cv::Mat &pic = pics[p];
        const int comps = pic.channels();
        const std::string kind = comps == 1 ? "grey" : "RGB";
        for (const format &f : formats) {
            std::string ext = f.ext;
            if (ext == "pnm") ext = comps == 1 ? "pgm" : "ppm";
            std::string stem = f.name;
            for (char &ch : stem)
                if (ch == ' ') ch = '_';
            const std::string ours = tmp(stem + kind + "_ours." + ext);
            const std::string peer = tmp(stem + kind + "_peer." + ext);
            check(write_ours(f, pic, ours), "writing the input file");
            const std::vector<int> params = peer_params(f);
            const int flag = comps == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
            const bool lossless = std::string(f.name) != "jpeg";

            // Whole file into an image of its size, blue first.
            auto full = std::make_shared<cv::Mat>(H, W, pic.type());
            auto got = std::make_shared<cv::Mat>();
            bench::add(std::string("qvio8 read ") + f.name + " " + kind + " 4096 vs cv::imread",
                       [=] {
                           qvimage img = image_of(*full);
                           check(read_ours(f, &img, ours, 0x100), "read");
                       },
                       [=] { *got = cv::imread(ours, flag); },
                       [=] {
                           if (!lossless) return true;
                           return got->size() == full->size() && cv::norm(*got, *full, cv::NORM_INF) == 0;
                       });

            // Half-size windows, both resizing modes (colour only).
            if (comps == 3) {
                for (int nearest = 0; nearest < 2; ++nearest) {
                    auto half = std::make_shared<cv::Mat>(H / 2, W / 2, pic.type());
                    auto tmpm = std::make_shared<cv::Mat>();
                    const int mode = 0x100 | (nearest ? 'n' : 0);
                    const int interp = nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
                    bench::add(std::string("qvio8 read ") + f.name + " RGB to half vs imread+resize " +
                                   (nearest ? "NEAREST" : "LINEAR"),
                               [=] {
                                   qvimage img = image_of(*half);
                                   check(read_ours(f, &img, ours, mode), "read half");
                               },
                               [=] {
                                   cv::Mat in = cv::imread(ours, flag);
                                   cv::resize(in, *tmpm, cv::Size(W / 2, H / 2), 0, 0, interp);
                               });
                }
            }

            // Writes.
            if (std::string(f.name) == "jpeg" && comps == 3) {
                bench::add("qvio8 write jpeg RGB 4096 4:4:4 vs tjCompress2 4:4:4",
                           [=] { check(write_ours(f, pics[p], ours), "write"); },
                           [=] { turbo_write_444(pics[p], peer); });
                continue;
            }
            bench::add(std::string("qvio8 write ") + f.name + " " + kind + " 4096 vs cv::imwrite",
                       [=] { check(write_ours(f, pics[p], ours), "write"); },
                       [=] { cv::imwrite(peer, pics[p], params); });
        }
    }
    // The buffer setting on the BMP colour read.
    for (int bs : {12, 16, 20}) {
        static const format bmp{"bmp", "bmp", 0};
        const std::string path = tmp("bmpRGB_ours.bmp");
        auto full = std::make_shared<cv::Mat>(H, W, CV_8UC3);
        bench::add("qvio8 read bmp RGB 4096 iobufsize " + std::to_string(bs) + " vs cv::imread",
                   [=] {
                       const int old = qvio8_setiobufsize(bs);
                       qvimage img = image_of(*full);
                       check(read_ours(bmp, &img, path, 0x100), "read");
                       qvio8_setiobufsize(old);
                   },
                   [=] { cv::Mat m = cv::imread(path, cv::IMREAD_COLOR); });
    }
}
