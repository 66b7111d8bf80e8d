// Top-down BMP files of 24 or 32 bits a pixel for the tests that read a file
// into images of every layout: data byte i of the file is i * mul + add.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvtest {

// A BMP of w x h pixels of `bits` (24 or 32) a pixel, written when made to
// <QV_TEST_TMP or /tmp>/<stem>_<process>.bmp and removed when destroyed;
// `written` says whether the whole file went out.
struct temp_bmp {
    std::string path;
    bool written = false;

    temp_bmp(const char *stem, int w, int h, int bits, unsigned mul, unsigned add)
    {
        const char *dir = std::getenv("QV_TEST_TMP");
        path = std::string(dir ? dir : "/tmp") + "/" + stem + "_" + std::to_string(::getpid()) + ".bmp";
        const uint32_t bytes = static_cast<uint32_t>(bits / 8);
        const uint32_t stride = (static_cast<uint32_t>(w) * bytes + 3) & ~3u, data = stride * static_cast<uint32_t>(h);
        std::vector<unsigned char> f(54 + data, 0);
        auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        f[0] = 'B';
        f[1] = 'M';
        put(2, 54 + data, 4);
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, static_cast<uint32_t>(w), 4);
        put(22, static_cast<uint32_t>(-h), 4);  // negative height: rows top down
        put(26, 1, 2);
        put(28, static_cast<uint32_t>(bits), 2);
        put(34, data, 4);
        for (uint32_t i = 0; i < data; ++i) f[54 + i] = static_cast<unsigned char>(i * mul + add);
        if (FILE *out = std::fopen(path.c_str(), "wb")) {
            written = std::fwrite(f.data(), 1, f.size(), out) == f.size();
            written = std::fclose(out) == 0 && written;
        }
    }
    ~temp_bmp() { std::remove(path.c_str()); }
    temp_bmp(const temp_bmp &) = delete;
    temp_bmp &operator=(const temp_bmp &) = delete;
};

}  // namespace qvtest
