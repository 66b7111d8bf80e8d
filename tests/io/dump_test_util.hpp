// Helpers of the dump tests: images filled from a formula that the checking
// scripts compute again, and the Python interpreter that has numpy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_test_util.hpp"
#include "qv_dumps.h"
#include "qv_image.h"
#include "qv_io_setting.h"

namespace dtest {

using ftest::bytes;

inline const char *python = "/usr/bin/python3";

inline std::string tmp(const std::string &name) { return ftest::tmp_path("dump_" + name); }

// Value of component p of pixel (x, y) of plane z; the scripts use the same
// formula ((z * 7 + y * 5 + x * 3 + p * 11) * 37 + 3) mod 2^bits.
inline uint64_t formula(int z, int y, int x, int p, int bits)
{
    const uint64_t v = (static_cast<uint64_t>(z) * 7 + y * 5 + x * 3 + p * 11) * 37 + 3;
    return bits >= 64 ? v : v & ((uint64_t{1} << bits) - 1);
}
inline const char *py_formula = "((z*7+y*5+x*3+p*11)*37+3)";

// Storage and a memory image of w x h x d pixels filled from the formula
// (reals get the integer values, exact in both real types).
struct volume {
    std::vector<uint8_t> data;
    qvimage3 img3;
    qvimage img;
    int w, h, d, pixies, pixtype, bits, elem;

    volume(int w_, int h_, int d_, int pixtype_, int bits_, int pixies_) :
        w(w_), h(h_), d(d_), pixies(pixies_), pixtype(pixtype_), bits(bits_)
    {
        elem = pixtype == QVIM_DOUBLE ? 8 : pixtype == QVIM_FLOAT || pixtype == QVIM_UINT32 ? 4 : pixtype;
        data.assign(static_cast<size_t>(w) * h * d * pixies * elem, 0);
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int p = 0; p < pixies; ++p) set(z, y, x, p, formula(z, y, x, p, real() ? 16 : bits));
        qvxyz dims3{w, h, d};
        EXPECT_EQ(qvimage3_memory(&img3, data.data(), &dims3, 0, pixtype, real() ? 0 : bits, pixies, 0, 0), 0);
        qvxy dims{w, h * d};
        EXPECT_EQ(qvimage_memory(&img, data.data(), &dims, 0, pixtype, real() ? 0 : bits, pixies, 0, 0), 0);
    }
    bool real() const { return pixtype == QVIM_FLOAT || pixtype == QVIM_DOUBLE; }
    size_t index(int z, int y, int x, int p) const
    {
        return ((static_cast<size_t>(z) * h + y) * w + x) * pixies + p;
    }
    void set(int z, int y, int x, int p, uint64_t v)
    {
        uint8_t *q = data.data() + index(z, y, x, p) * elem;
        switch (pixtype) {
        case QVIM_UINT8: *q = static_cast<uint8_t>(v); break;
        case QVIM_UINT16: { const uint16_t t = static_cast<uint16_t>(v); std::memcpy(q, &t, 2); break; }
        case QVIM_UINT32: { const uint32_t t = static_cast<uint32_t>(v); std::memcpy(q, &t, 4); break; }
        case QVIM_FLOAT: { const float t = static_cast<float>(v); std::memcpy(q, &t, 4); break; }
        default: { const double t = static_cast<double>(v); std::memcpy(q, &t, 8); break; }
        }
    }
    double get(int z, int y, int x, int p) const
    {
        const uint8_t *q = data.data() + index(z, y, x, p) * elem;
        switch (pixtype) {
        case QVIM_UINT8: return *q;
        case QVIM_UINT16: { uint16_t t; std::memcpy(&t, q, 2); return t; }
        case QVIM_UINT32: { uint32_t t; std::memcpy(&t, q, 4); return t; }
        case QVIM_FLOAT: { float t; std::memcpy(&t, q, 4); return t; }
        default: { double t; std::memcpy(&t, q, 8); return t; }
        }
    }
    void clear() { std::fill(data.begin(), data.end(), 0); }
    const char *np_type() const
    {
        switch (pixtype) {
        case QVIM_UINT8: return "uint8";
        case QVIM_UINT16: return "uint16";
        case QVIM_UINT32: return "uint32";
        case QVIM_FLOAT: return "float32";
        default: return "float64";
        }
    }
};

// Runs a Python script (numpy imported as np) and expects it to print "ok".
inline void expect_python(const std::string &script)
{
    ftest::need_tool(python);
    const std::string path = tmp("check.py");
    ftest::write_file(path, bytes(script.begin(), script.end()));
    bool ok = false;
    const bytes out = ftest::run(std::string(python) + " " + path + " 2>&1", &ok);
    const std::string text(out.begin(), out.end());
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "ok\n") << script;
}

// Sets the I/O setting for one scope.
struct setting {
    int old;
    explicit setting(int n) : old(qvio8_setiobufsize(n)) {}
    ~setting() { qvio8_setiobufsize(old); }
};

}  // namespace dtest
