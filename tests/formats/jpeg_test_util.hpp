// Helpers of the JPEG tests: natural-looking test pictures, PNM output of the
// outside tools, error measures.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "qv_jpeg.h"
#include "tests/formats/file_test_util.hpp"

namespace jtest {

using ftest::bytes;
using tooltest::max_diff;
using tooltest::parse_pnm;
using tooltest::pnm;

// Smooth shading with edges and a little texture, like a photograph.
inline bytes picture(int w, int h, int comps, uint32_t seed = 1)
{
    bytes b(static_cast<size_t>(w) * h * comps);
    const bytes noise = ftest::pattern(b.size(), seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * comps + c;
                double v = 128 + 70 * std::sin(0.05 * x + 0.9 * c) * std::cos(0.037 * y - 0.4 * c);
                if ((x / 13 + y / 11) % 5 == 0) v += 40;
                v += (noise[i] & 7) - 3.5;
                b[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return b;
}

// The tool's decoding of a JPEG file (float transform).
inline pnm djpeg(const std::string &path, bool *ok = nullptr, std::string extra = "")
{
    const bytes out = ftest::run("djpeg -dct float " + extra + " -pnm '" + path + "' 2>/dev/null", ok);
    return parse_pnm(out);
}

// What djpeg writes to its error output (warnings and errors) decoding a
// file; ok false when it fails.
inline std::string djpeg_messages(const std::string &path, bool *ok)
{
    const bytes out = ftest::run("djpeg -dct float -pnm '" + path + "' 2>&1 >/dev/null", ok);
    return std::string(out.begin(), out.end());
}

// djpeg's decoding of each file, run in one shell: whether it failed or
// reported corrupt data, what it said, its pixels.
struct verdict {
    bool corrupt = false;
    std::string messages;
    pnm px;
};
inline std::vector<verdict> djpeg_each(const std::vector<std::string> &paths)
{
    std::string cmd;
    for (const std::string &p : paths)
        cmd += "djpeg -dct float -pnm -outfile '" + p + ".pnm' '" + p + "' 2>'" + p + ".err' || echo failed >>'" + p +
               ".err'; ";
    ftest::run(cmd);
    std::vector<verdict> out;
    for (const std::string &p : paths) {
        verdict v;
        const bytes err = ftest::read_file(p + ".err");
        v.messages.assign(err.begin(), err.end());
        v.corrupt = v.messages.find("failed") != std::string::npos ||
                    v.messages.find("Corrupt JPEG data") != std::string::npos;
        v.px = parse_pnm(ftest::read_file(p + ".pnm"));
        std::remove((p + ".err").c_str());
        std::remove((p + ".pnm").c_str());
        out.push_back(v);
    }
    return out;
}

// A binary PGM (1 component) or PPM (3) of the pixels.
inline bytes pnm_file(const bytes &px, int w, int h, int comps)
{
    const std::string hdr =
        std::string(comps == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bytes f(hdr.begin(), hdr.end());
    f.insert(f.end(), px.begin(), px.end());
    return f;
}

// cjpeg's file of the pixels with the options given; empty when it fails.
inline bytes cjpeg(const bytes &px, int w, int h, int comps, const std::string &opts)
{
    const std::string src = ftest::tmp_path(comps == 1 ? "cjsrc.pgm" : "cjsrc.ppm"), jpg = ftest::tmp_path("cjout.jpg");
    ftest::write_file(src, pnm_file(px, w, h, comps));
    bool ok = false;
    ftest::run("cjpeg " + opts + " -outfile '" + jpg + "' '" + src + "'", &ok);
    const bytes f = ok ? ftest::read_file(jpg) : bytes{};
    std::remove(src.c_str());
    std::remove(jpg.c_str());
    return f;
}

inline double psnr(const bytes &a, const bytes &b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Writes pixels as a JPEG file through a memory image.
inline int write_jpeg(const std::string &path, bytes px, int w, int h, int comps, const qvimfileinfo *parms,
                      qvabort *ab = nullptr)
{
    qvimage img = ftest::mem_image(px, w, h, QVIM_UINT8, 8, comps, comps == 1 ? QVIM_HINT_GREY : QVIM_HINT_RGB);
    return qvimage_jpegwrite(ab, &img, path.c_str(), nullptr, 0, parms);
}

// Reads a whole JPEG file through our reader; status of the open in *st.
inline bytes read_jpeg(const std::string &path, int *st, int *w = nullptr, int *h = nullptr, int *comps = nullptr,
                       int *err = nullptr)
{
    qvimage img;
    void *hd = nullptr;
    *st = qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0);
    if (*st < 0) return {};
    if (w) *w = img.window.se.x;
    if (h) *h = img.window.se.y;
    if (comps) *comps = img.data.pixies;
    bytes px = ftest::read_all(&img);
    if (err) *err = static_cast<int>(img.aeiou(&img, 'e', 1, 0, nullptr));
    qvimage_jpegreaddone(&img, &hd);
    return px;
}

}  // namespace jtest
