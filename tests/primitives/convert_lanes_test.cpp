// The vector kernels of the converting copy (floats to 8/16-bit, unscaled and
// scaled, doubles to floats) against the plain fused kernels
// (QV_CONVERT_REFERENCE): every class of real value (NaN with payloads, the
// infinities, both zeros, denormals, values past each clamp and just below
// and above it, ties, whole numbers and their neighbours), lines of every
// width around the vector widths, single rows and columns, windows, pitches
// wider than the rows, several components and overlapping images. The scaled
// float kernel also meets every value whose scaled product lies next to a
// whole number, against the rule's own formula; QV_TEST_EXHAUSTIVE adds every
// float from 0 to past 1.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_image.h"
#include "tests/reference_switch.hpp"

namespace {

constexpr const char *kConvert = "QV_CONVERT_REFERENCE";

bool exhaustive()
{
    const char *v = std::getenv("QV_TEST_EXHAUSTIVE");
    return v && *v && !(v[0] == '0' && v[1] == 0);
}

int elem_size(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4; }
bool is_real(int type) { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }

float f_bits(uint32_t b) { return std::bit_cast<float>(b); }
double d_bits(uint64_t b) { return std::bit_cast<double>(b); }

// Float values of every class, the neighbours of the clamps and of whole
// numbers the kernels meet, and ties.
std::vector<float> float_values()
{
    std::vector<float> v = {f_bits(0x7FC00000u), f_bits(0xFFC00001u), f_bits(0x7F800001u), f_bits(0x7FA12345u),
                            INFINITY, -INFINITY, 0.0f, -0.0f, f_bits(1), f_bits(0x807FFFFFu), f_bits(0x007FFFFFu),
                            FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, 1e20f, -1e20f, 0x1p31f, 0x1p32f, 0x1p24f,
                            -0.5f, -1.0f, -254.9f, 0.5f, 1.5f, 2.5f, 62.5f, 63.5f, 127.5f, 254.5f, 255.5f,
                            4094.5f, 4095.5f, 65534.5f, 65535.5f, 0.25f, 0.999f, 1.0f / 3.0f, 2.0f / 3.0f};
    for (float k : {0.0f, 1.0f, 2.0f, 63.0f, 64.0f, 254.0f, 255.0f, 256.0f, 4095.0f, 4096.0f, 32767.0f, 65534.0f,
                    65535.0f, 65536.0f, 0x1p31f})
        for (float s : {k, -k}) {
            float lo = s, hi = s;
            for (int i = 0; i < 2; ++i) {
                lo = std::nextafter(lo, -INFINITY);
                hi = std::nextafter(hi, INFINITY);
                v.push_back(lo);
                v.push_back(hi);
            }
            v.push_back(s);
        }
    // Values whose products by the factors of the scaled cases lie next to a
    // whole number or a bound: k / f and its neighbours.
    for (double f : {65535.0, 255.0, 257.0, 4095.0})
        for (double k : {1.0, 2.0, 3.0, 77.0, 128.0, 254.0, 255.0, 4094.0, 4095.0, 65534.0, 65535.0})
            if (k <= f) {
                const float x = static_cast<float>(k / f);
                v.push_back(x);
                v.push_back(std::nextafter(x, 0.0f));
                v.push_back(std::nextafter(x, 2.0f));
            }
    // Other values at random, within and past the ranges of the cases.
    uint32_t s = 12345;
    for (int i = 0; i < 60; ++i) {
        s = s * 1664525u + 1013904223u;
        const float u = static_cast<float>(s >> 8) / 16777216.0f;
        v.push_back(i % 3 == 0 ? u : i % 3 == 1 ? u * 300.0f - 20.0f : u * 70000.0f - 1000.0f);
    }
    return v;
}

// Double values of every class, at the ends of the float range, rounding
// to float denormals and to ties between floats.
std::vector<double> double_values()
{
    const double fmax = FLT_MAX;
    std::vector<double> v = {d_bits(0x7FF8000000000000ull), d_bits(0x7FF8000012345678ull),
                             d_bits(0xFFF0000000000001ull), d_bits(0x7FF0000000000123ull), INFINITY, -INFINITY, 0.0,
                             -0.0, d_bits(1), -d_bits(1), DBL_MIN, DBL_MAX, -DBL_MAX, fmax, -fmax,
                             d_bits(0x47EFFFFFF0000000ull) /* max + half a float ulp: the tie */,
                             -d_bits(0x47EFFFFFF0000000ull), 0x1p128, -0x1p128, 1e-40, -1e-40, 0x1p-149, 0x1p-150,
                             0x1.8p-150, -0x1p-150, 1.0 + 0x1p-24, 1.0 + 0x1.8p-23, 1.0 + 0x1p-23 + 0x1p-24,
                             -(1.0 + 0x1p-24), 0.1, 1.0 / 3.0, 123456.789, -1000.0, 1000.0, 1e300, -1e300};
    for (double b : {fmax, -fmax, d_bits(0x47EFFFFFF0000000ull), -d_bits(0x47EFFFFFF0000000ull)}) {
        v.push_back(std::nextafter(b, INFINITY));
        v.push_back(std::nextafter(b, -INFINITY));
    }
    uint64_t s = 99;
    for (int i = 0; i < 60; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        v.push_back((static_cast<double>(s >> 11) / 9007199254740992.0 - 0.25) * (i % 2 ? 3000.0 : 1.5));
    }
    return v;
}

// One image over its own bytes: w x h pixels of `pixies` elements, rows
// `pad` bytes apart beyond the row's own bytes.
struct image {
    int type, w, h, pixies, pitch;
    std::vector<unsigned char> px;
    qvimage img{};
    image(int type_, int bits, int w_, int h_, int pixies_ = 1, int pad = 0, float lo = 0, float hi = 1)
        : type(type_), w(w_), h(h_), pixies(pixies_), pitch(w_ * pixies_ * elem_size(type_) + pad)
    {
        px.assign(static_cast<size_t>(pitch) * h, 0xA5);
        qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, pitch, type, is_real(type) ? 0 : bits, pixies, 1, 0), 0);
        if (is_real(type)) {
            img.data.use.minimum = lo;
            img.data.place.maximum = hi;
        }
    }
    // Element j of the image (row by row) set to value j + salt of the list.
    template <typename T>
    void fill(const std::vector<T> &values, size_t salt)
    {
        const int n = w * pixies, es = elem_size(type);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < n; ++x) {
                const T v = values[(static_cast<size_t>(y) * n + x + salt) % values.size()];
                if (type == QVIM_DOUBLE) {
                    const double d = static_cast<double>(v);
                    std::memcpy(&px[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * es], &d, 8);
                } else {
                    const float f = static_cast<float>(v);
                    std::memcpy(&px[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * es], &f, 4);
                }
            }
    }
};

struct conversion {
    const char *what;
    int stype;
    float slo, shi;
    int dtype, dbits;
    int scale;
    bool sweep;  // every width from 1 (one conversion for each vector kernel and form)
};

// The conversions of the vector kernels, and some beside them that keep
// their plain kernels (shifted destinations, integer destinations of 32 bits).
const conversion kConversions[] = {
    {"float -> 8-bit", QVIM_FLOAT, 0, 255, QVIM_UINT8, 8, 0, true},
    {"float -> 6-bit", QVIM_FLOAT, 0, 255, QVIM_UINT8, 6, 0, false},
    {"float -> 16-bit", QVIM_FLOAT, 0, 1, QVIM_UINT16, 16, 0, true},
    {"float -> 12-bit", QVIM_FLOAT, 0, 1, QVIM_UINT16, 12, 0, false},
    {"float 0..1 -> 16-bit scaled", QVIM_FLOAT, 0, 1, QVIM_UINT16, 16, 's', true},
    {"float 0..1 -> 8-bit scaled", QVIM_FLOAT, 0, 1, QVIM_UINT8, 8, 's', true},
    {"float 0..255 -> 16-bit scaled", QVIM_FLOAT, 0, 255, QVIM_UINT16, 16, 's', false},
    {"float 0..1 -> 12-bit scaled", QVIM_FLOAT, 0, 1, QVIM_UINT16, 12, 's', false},
    {"float 0..100 -> 16-bit scaled", QVIM_FLOAT, 0, 100, QVIM_UINT16, 16, 's', true},
    {"float -1..1 -> 16-bit scaled", QVIM_FLOAT, -1, 1, QVIM_UINT16, 16, 's', true},
    {"float 1..0 -> 8-bit scaled", QVIM_FLOAT, 1, 0, QVIM_UINT8, 8, 's', false},
    {"float 0..0.1 -> 8-bit scaled", QVIM_FLOAT, 0, 0.1f, QVIM_UINT8, 8, 's', false},
    {"float 0..1 -> 32-bit scaled", QVIM_FLOAT, 0, 1, QVIM_UINT32, 32, 's', false},
    {"double 0..1 -> 16-bit scaled", QVIM_DOUBLE, 0, 1, QVIM_UINT16, 16, 's', true},
    {"double -1000..1000 -> 8-bit scaled", QVIM_DOUBLE, -1000, 1000, QVIM_UINT8, 8, 's', true},
    {"double -> float", QVIM_DOUBLE, -1000, 1000, QVIM_FLOAT, 0, 0, true},
    {"double -> float scaled", QVIM_DOUBLE, -1000, 1000, QVIM_FLOAT, 0, 's', false},
    {"float -> double", QVIM_FLOAT, 0, 1, QVIM_DOUBLE, 0, 0, false},
};

// Both roads over fresh copies of the same images; the second image of a
// pair may be given the first's bytes (an overlapping copy) by `same`.
struct shape {
    int w, h, pixies, spad, dpad;
    bool window, overlap, high;
};

void compare(const conversion &c, const shape &s, size_t salt)
{
    const std::string what = std::string(c.what) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                             " pixies " + std::to_string(s.pixies) + " pads " + std::to_string(s.spad) + "/" +
                             std::to_string(s.dpad) + (s.window ? " window" : "") + (s.overlap ? " overlap" : "") +
                             (s.high ? " high" : "") + " salt " + std::to_string(salt);
    std::vector<unsigned char> out[2];
    int status[2];
    static const std::vector<float> fv = float_values();
    static const std::vector<double> dv = double_values();
    for (int road = 0; road < 2; ++road) {
        image src(c.stype, 0, s.w, s.h, s.pixies, s.spad, c.slo, c.shi);
        if (c.stype == QVIM_DOUBLE) src.fill(dv, salt);
        else src.fill(fv, salt);
        image dst(c.dtype, c.dbits, s.w, s.h, s.pixies, s.dpad, -1000, 1000);
        if (s.high) dst.img.data.place.justify = QVIM_JUST_HIGH;
        qvimage *d = &dst.img;
        qvimage over{};
        if (s.overlap) {
            // The destination over the source's own bytes (its elements no wider).
            qvxy dims{s.w, s.h};
            EXPECT_EQ(qvimage_memory(&over, src.px.data(), &dims, src.pitch, c.dtype, is_real(c.dtype) ? 0 : c.dbits,
                                     s.pixies, 1, 0),
                      0);
            if (is_real(c.dtype)) {
                over.data.use.minimum = -1000;
                over.data.place.maximum = 1000;
            }
            d = &over;
        }
        qvimage *sp = &src.img;
        if (s.window) {
            EXPECT_EQ(qvimage_setwind(sp, 1, s.h > 2 ? 1 : 0, s.w - 1, s.h), 0);
            EXPECT_EQ(qvimage_setwind(d, 0, 0, s.w - 2, s.h - (s.h > 2 ? 1 : 0)), 0);
        }
        if (road == 1) {
            qvtest::reference_on on(kConvert);
            status[road] = qvip8_copyconvert(nullptr, sp, d, 0, c.scale, 0, 0);
        } else {
            status[road] = qvip8_copyconvert(nullptr, sp, d, 0, c.scale, 0, 0);
        }
        out[road] = src.px;
        out[road].insert(out[road].end(), dst.px.begin(), dst.px.end());
    }
    ASSERT_EQ(status[0], status[1]) << what;
    ASSERT_TRUE(out[0] == out[1]) << what;
}

TEST(ConvertLanes, EveryWidthAroundTheVectors)
{
    for (const conversion &c : kConversions) {
        if (c.sweep)
            for (int w = 1; w <= 66; ++w) compare(c, {w, 1, 1, 0, 0, false, false, false}, static_cast<size_t>(w) * 5);
        else
            for (int w : {1, 7, 33, 63}) compare(c, {w, 1, 1, 0, 0, false, false, false}, static_cast<size_t>(w) * 5);
        for (int w : {128, 129, 200}) compare(c, {w, 3, 1, 0, 0, false, false, false}, 3);
    }
}

TEST(ConvertLanes, ColumnsWindowsPitchesComponentsOverlaps)
{
    const shape shapes[] = {
        {1, 70, 1, 0, 0, false, false, false},  {1, 33, 3, 0, 0, false, false, false},
        {37, 5, 1, 0, 0, true, false, false},   {65, 4, 1, 12, 3, false, false, false},
        {33, 6, 3, 5, 0, true, false, false},   {40, 3, 2, 0, 0, false, false, true},
        {45, 4, 1, 0, 0, false, true, false},   {24, 9, 1, 7, 9, true, false, false},
    };
    size_t salt = 0;
    for (const conversion &c : kConversions)
        for (const shape &s : shapes)
            if (!s.overlap || elem_size(c.dtype) <= elem_size(c.stype)) compare(c, s, ++salt * 11);
}

// The rule of a scaled float to integer conversion with the range lo = 0 and
// the factor f: the product in double (exact for f a float), clamped to
// [0, top], truncated.
uint32_t scaled_rule(float x, double f, double top)
{
    const double y = static_cast<double>(x) * f;
    const double c = y > 0.0 ? y : 0.0;
    return static_cast<uint32_t>(c < top ? c : top);
}

// Every source value x with x * f within a few float steps of a whole
// number (k / f and its two neighbours each way, for every k up to the
// top, or every fifth k from 300 to 300 below a top of 16 bits unless
// QV_TEST_EXHAUSTIVE), converted both ways and checked against the rule.
void near_whole_numbers(float shi, int dtype, int dbits, double top)
{
    const double f = top / static_cast<double>(shi);
    std::vector<float> xs;
    const uint32_t step = top > 5000.0 && !exhaustive() ? 5 : 1;
    for (uint32_t k = 0; k <= static_cast<uint32_t>(top) + 1; k += k < 300 || k > top - 300 ? 1 : step) {
        const float x = static_cast<float>(k / f);
        float lo = x, hi = x;
        xs.push_back(x);
        for (int i = 0; i < 2; ++i) {
            lo = std::nextafter(lo, -1.0f);
            hi = std::nextafter(hi, 2e9f);
            xs.push_back(lo);
            xs.push_back(hi);
        }
    }
    const int w = static_cast<int>(xs.size());
    std::vector<unsigned char> out[2];
    for (int road = 0; road < 2; ++road) {
        image src(QVIM_FLOAT, 0, w, 1, 1, 0, 0, shi);
        std::memcpy(src.px.data(), xs.data(), xs.size() * 4);
        image dst(dtype, dbits, w, 1);
        if (road == 1) {
            qvtest::reference_on on(kConvert);
            ASSERT_EQ(qvip8_copyconvert(nullptr, &src.img, &dst.img, 0, 's', 0, 0), 0);
        } else {
            ASSERT_EQ(qvip8_copyconvert(nullptr, &src.img, &dst.img, 0, 's', 0, 0), 0);
        }
        out[road] = dst.px;
    }
    ASSERT_TRUE(out[0] == out[1]) << "range 0.." << shi << " to type " << dtype;
    int wrong = 0;
    for (int i = 0; i < w && wrong < 5; ++i) {
        uint32_t got = out[0][static_cast<size_t>(i)];
        if (dtype == QVIM_UINT16) {
            uint16_t g;
            std::memcpy(&g, &out[0][2 * static_cast<size_t>(i)], 2);
            got = g;
        }
        const uint32_t want = scaled_rule(xs[static_cast<size_t>(i)], f, top);
        if (got != want) ++wrong;
        EXPECT_EQ(got, want) << "x " << xs[static_cast<size_t>(i)] << " range 0.." << shi;
    }
}

TEST(ConvertLanes, ScaledProductsNextToWholeNumbers)
{
    near_whole_numbers(1.0f, QVIM_UINT16, 16, 65535.0);
    near_whole_numbers(1.0f, QVIM_UINT8, 8, 255.0);
    near_whole_numbers(255.0f, QVIM_UINT16, 16, 65535.0);
    near_whole_numbers(1.0f, QVIM_UINT16, 12, 4095.0);
    near_whole_numbers(100.0f, QVIM_UINT16, 16, 65535.0);
}

// Floats from +0 up to past 1 scaled onto 16 and 8 bits: both roads agree. By default
// 16 stretches of 2^16 spread over the range and the 2^17 floats below 1.001 (where the
// scaled values reach the top); with QV_TEST_EXHAUSTIVE every float of it.
TEST(ConvertLanes, EveryFloatOfTheUnitRange)
{
    constexpr uint32_t kLine = 1 << 16;
    const uint32_t end = std::bit_cast<uint32_t>(1.001f);
    std::vector<uint32_t> starts;
    if (exhaustive()) {
        for (uint32_t b0 = 0; b0 < end; b0 += kLine) starts.push_back(b0);
    } else {
        for (uint32_t k = 0; k < 16; ++k) starts.push_back(k * (end / 16 / kLine) * kLine);
        starts.push_back(end - 2 * kLine);
        starts.push_back(end - kLine);
    }
    for (int dtype : {QVIM_UINT16, QVIM_UINT8}) {
        image src(QVIM_FLOAT, 0, kLine, 1, 1, 0, 0, 1);
        image fast(dtype, dtype == QVIM_UINT8 ? 8 : 16, kLine, 1), plain(dtype, dtype == QVIM_UINT8 ? 8 : 16, kLine, 1);
        for (uint32_t b0 : starts) {
            unsigned char *px = src.px.data();
            for (uint32_t i = 0; i < kLine; ++i) {
                const uint32_t b = b0 + i;
                std::memcpy(px + 4 * static_cast<size_t>(i), &b, 4);
            }
            ASSERT_EQ(qvip8_copyconvert(nullptr, &src.img, &fast.img, 0, 's', 0, 0), 0);
            {
                qvtest::reference_on on(kConvert);
                ASSERT_EQ(qvip8_copyconvert(nullptr, &src.img, &plain.img, 0, 's', 0, 0), 0);
            }
            ASSERT_TRUE(fast.px == plain.px) << "from bits " << b0 << " to type " << dtype;
        }
    }
}

}  // namespace
