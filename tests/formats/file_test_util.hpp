// Helpers of the file-format tests: temporary files, outside tools, images in
// memory, reading whole file images through their slots, abort records.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_status.h"
#include "tests/abort_recorder.hpp"
#include "tests/tool_support.hpp"

namespace ftest {

using bytes = std::vector<uint8_t>;
using tooltest::need_tool;
using tooltest::run;

inline std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    std::string d = dir ? dir : "/tmp";
    return d + "/fmt_" + std::to_string(::getpid()) + "_" + name;
}

inline void write_file(const std::string &path, const bytes &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

inline bytes read_file(const std::string &path)
{
    bytes b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline void put16(bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A memory image over a vector (kept alive by the caller).
inline qvimage mem_image(std::vector<uint8_t> &data, int w, int h, int pixtype, int bits, int pixies, int hint)
{
    qvimage img;
    qvxy dims{w, h};
    EXPECT_EQ(qvimage_memory(&img, data.data(), &dims, 0, pixtype, bits, pixies, hint, 0), 0);
    return img;
}

// All pixels of an image's window in row order, all components, as stored
// in its own element type, through ioset and ioread. ok false when ioset fails.
inline bytes read_all(qvimage *img, bool *ok = nullptr)
{
    const int w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    bytes out(static_cast<size_t>(w) * h * img->facts.pixsize);
    const uint32_t dtype = static_cast<uint32_t>(img->data.pixtype) | 0x200u;
    const uint32_t mask = img->data.pixies >= 32 ? 0xFFFFFFFFu : (1u << img->data.pixies) - 1;
    const int r = img->ioset(img, 0, dtype, mask);
    if (ok) *ok = r > 0;
    if (r <= 0) return out;
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(img->ioread(img, 0, out.data() + static_cast<size_t>(y) * w * img->facts.pixsize, w, 0, y),
                  static_cast<uint32_t>(w));
    return out;
}

inline bytes read_all3(qvimage3 *img)
{
    const int w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    const int d = img->window.se.z - img->window.nw.z;
    const size_t row = static_cast<size_t>(w) * img->facts.pixsize;
    bytes out(row * h * d);
    const uint32_t dtype = static_cast<uint32_t>(img->data.pixtype) | 0x200u;
    const uint32_t mask = (1u << img->data.pixies) - 1;
    EXPECT_GT(img->ioset(img, 0, dtype, mask), 0);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(img->ioread(img, 0, out.data() + (static_cast<size_t>(z) * h + y) * row, w, 0, y, z),
                      static_cast<uint32_t>(w));
    return out;
}

using abort_rec = qvtest::abort_recorder;

// Writes a fuzzing seed into the corpus directory the fuzz script uses.
inline void write_seed(const char *target, const std::string &name, const bytes &data)
{
    const std::string root = std::string(QV_TEST_SOURCE_DIR) + "/../build";
    const std::string dir = root + "/fuzz/corpus/" + target;
    std::system(("mkdir -p '" + dir + "'").c_str());
    write_file(dir + "/seed-" + name, data);
}

// Deterministic pseudo-random bytes.
inline bytes pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t s = seed * 2654435761u + 1;
    for (auto &v : b) {
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>(s >> 16);
    }
    return b;
}

}  // namespace ftest
