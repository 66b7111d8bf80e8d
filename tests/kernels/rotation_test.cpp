// Rotation and coordinate-list sampling kernels against a direct reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qv_geometry_kernels.h"

namespace {

// Compares the rotation and coordinate-list kernels for 8- and 16-bit pixels, nearest and
// bilinear, with sample_ref, which samples one pixel at a time. check_rotation works out each
// source position from the output line, the matrix and the offsets, while check_list feeds
// ready-made x, y pairs to kernel and reference alike. Both pick the one-component or the
// K-component kernel from P and compare whole buffers, including one guard element past the end.
// The generator is passed by reference, so the pixel data depend on the order of the calls within
// a test.
template <typename T>
using RK = void (*)(T *, const T *, uint32_t, uint32_t, uint32_t, uint32_t, float, float, float, float, float, float,
                    float, float, uint32_t, uint32_t);
template <typename T>
using GK = void (*)(T *, const T *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const float *);

// Reference sample of one pixel (P components) at (x, y) of a w x h source.
template <typename T>
void sample_ref(T *o, const std::vector<T> &src, float x, float y, uint32_t w, uint32_t h, uint32_t P,
                uint32_t pitch, bool bili, bool rotation)
{
    // Zeros go in first, so each early return below leaves an outside pixel black.
    for (uint32_t k = 0; k < P; ++k) o[k] = 0;
    // NaN fails every range comparison below, so without this test it would reach the conversion
    // to int, which is undefined.
    if (std::isnan(x) || std::isnan(y)) return;
    if (!bili) {
        int ix, iy;
        if (rotation) {
            // Truncation goes toward zero, so positions a little left of the source still hit
            // column 0: -1.2 becomes -0.7, then 0, while -1.6 becomes -1.1, then -1, and is
            // rejected. The range is tested before the conversion to int, so 1e30 never reaches
            // it.
            const double fx = std::trunc(double(x) + 0.5), fy = std::trunc(double(y) + 0.5);
            if (fx < 0 || fx >= w || fy < 0 || fy >= h) return;
            ix = int(fx);
            iy = int(fy);
        } else {
            // Coordinate lists reject any negative position, unlike rotation. On the right, w -
            // 0.5 rounds to w and is outside, while w - 0.6 still lands on the last column.
            if (x < 0 || double(x) + 0.5 >= w || y < 0 || double(y) + 0.5 >= h) return;
            ix = int(x + 0.5);
            iy = int(y + 0.5);
        }
        // The pitch counts elements of T, not bytes.
        for (uint32_t k = 0; k < P; ++k) o[k] = src[size_t(ix) * P + size_t(iy) * pitch + k];
        return;
    }
    // The accepted range runs up to w, not w - 1. Between the two there is no right neighbour, so
    // x1 falls back to x0; the same holds for rows.
    if (x < 0 || x >= float(w) || y < 0 || y >= float(h)) return;
    const int x0 = int(x), y0 = int(y);
    const int x1 = x0 + 1 < int(w) ? x0 + 1 : x0, y1 = y0 + 1 < int(h) ? y0 + 1 : y0;
    const float fx = x - x0, fy = y - y0;
    auto p = [&](int xx, int yy, uint32_t k) { return double(src[size_t(xx) * P + size_t(yy) * pitch + k]); };
    for (uint32_t k = 0; k < P; ++k) {
        // 1 - fx is taken in float and only then widened; the products and sums are in double.
        // Moving the widening could change a rounded result.
        const double top = double(1 - fx) * p(x0, y0, k) + double(fx) * p(x1, y0, k);
        const double bot = double(1 - fx) * p(x0, y1, k) + double(fx) * p(x1, y1, k);
        // The sum is never negative, so adding 0.5 and truncating rounds halves up.
        o[k] = T(int(top * double(1 - fy) + bot * double(fy) + 0.5));
    }
}

template <typename T>
void check_rotation(RK<T> rn1, RK<T> rnk, RK<T> rb1, RK<T> rbk, std::mt19937 &rng)
{
    const uint32_t w = 7, h = 5;
    for (uint32_t P : {1u, 3u}) {
        const uint32_t pitch = w * P + 2;  // rows padded
        std::vector<T> src(pitch * h);
        for (auto &v : src) v = T(rng());
        const float angles[] = {0.0f, 0.3f, 1.2f, 3.14159265f, -2.0f};
        for (float t : angles)
            for (float s : {1.0f, 0.7f, 1.9f}) {
                // The scale acts on the x row only. At angle 0 and scale 1 this gives a = 1, b =
                // 0, c = 0, d = -1, the identity, because sy subtracts its sum.
                const float a = s * std::cos(t), b = s * std::sin(t), c = std::sin(t), d = -std::cos(t);
                const float cx = 3.0f, cy = 2.0f, xoff = -1.5f, yoff = 0.25f;
                // Eight lines of ten pixels exceed the 7 x 5 source, so positions outside it are
                // covered too.
                for (uint32_t y = 0; y < 8; ++y) {
                    const uint32_t n = 10;
                    for (bool bili : {false, true}) {
                        std::vector<T> got(n * P + 1, T(99)), want(n * P + 1, T(99));
                        RK<T> k = P == 1 ? (bili ? rb1 : rn1) : (bili ? rbk : rnk);
                        k(got.data(), src.data(), y, n, w, h, cx, cy, a, b, c, d, xoff, yoff, P, pitch);
                        const float dy = float(y) + yoff - cy;
                        for (uint32_t i = 0; i < n; ++i) {
                            const float dx = float(i) + xoff - cx;
                            // These steps stay in float and in this order: near a pixel boundary,
                            // a different rounding could pick another source pixel.
                            const float sx = cx + a * dx + b * dy, sy = cy - (c * dx + d * dy);
                            sample_ref(&want[i * P], src, sx, sy, w, h, P, pitch, bili, true);
                        }
                        ASSERT_EQ(got, want) << "angle " << t << " y " << y << " bili " << bili << " P " << P;
                    }
                }
            }
    }
}

template <typename T>
void check_list(GK<T> gn1, GK<T> gnk, GK<T> gb1, GK<T> gbk, std::mt19937 &rng)
{
    const uint32_t n = 9, h = 4;
    for (uint32_t P : {1u, 2u}) {
        const uint32_t pitch = n * P + 1;
        std::vector<T> src(pitch * h);
        for (auto &v : src) v = T(rng());
        std::vector<float> xy;
        // The values crowd the edges where the rules differ: at n - 0.5 nearest is already
        // outside, while bilinear still samples.
        const float special[] = {-0.2f, -1.2f, 0.0f, 0.49f, 0.5f, float(n) - 0.6f, float(n) - 0.5f, float(n), NAN, 3.25f};
        for (float x : special)
            for (float y : {-0.1f, 0.0f, 1.7f, float(h) - 0.5f, float(h) - 0.01f, float(h), NAN}) {
                xy.push_back(x);
                xy.push_back(y);
            }
        // Random positions run from -1.5 to 10.49 and from -1 to 4.99, past each side of the 9 x 4
        // source.
        for (int r = 0; r < 60; ++r) {
            xy.push_back((rng() % 1200) / 100.0f - 1.5f);
            xy.push_back((rng() % 600) / 100.0f - 1.0f);
        }
        // The kernels take n positions for a source n pixels wide: run them in groups of n.
        for (size_t g = 0; g + 2 * n <= xy.size(); g += 2 * n)
            for (bool bili : {false, true}) {
                std::vector<T> got(n * P + 1, T(99)), want(n * P + 1, T(99));
                GK<T> k = P == 1 ? (bili ? gb1 : gn1) : (bili ? gbk : gnk);
                // The 123 must have no influence on the result; the worked examples pass 0 there.
                k(got.data(), src.data(), 123, n, h, P, pitch, &xy[g]);
                for (uint32_t i = 0; i < n; ++i)
                    sample_ref(&want[i * P], src, xy[g + 2 * i], xy[g + 2 * i + 1], n, h, P, pitch, bili, false);
                ASSERT_EQ(got, want) << "group " << g << " bili " << bili << " P " << P;
            }
    }
}

TEST(RotationKernels, MatchTheReferenceSampling)
{
    std::mt19937 rng(61);
    check_rotation<uint8_t>(npfpix1_rotnear1, npfpix1_rotnearK, npfpix1_rotbili1, npfpix1_rotbiliK, rng);
    check_rotation<uint16_t>(npfpix2_rotnear1, npfpix2_rotnearK, npfpix2_rotbili1, npfpix2_rotbiliK, rng);
}

TEST(CoordinateListKernels, MatchTheReferenceSampling)
{
    std::mt19937 rng(62);
    check_list<uint8_t>(npfpix1_geotnear1, npfpix1_geotnearK, npfpix1_geotbili1, npfpix1_geotbiliK, rng);
    check_list<uint16_t>(npfpix2_geotnear1, npfpix2_geotnearK, npfpix2_geotbili1, npfpix2_geotbiliK, rng);
}

TEST(RotationKernels, WorkedExamples)
{
    const uint32_t w = 4, h = 3;
    std::vector<uint8_t> src(w * h);
    // Pixel 0 holds 1, so sampling it can be told from the 0 written outside, and the largest
    // value, 111, fits in 8 bits.
    for (uint32_t i = 0; i < w * h; ++i) src[i] = uint8_t(10 * i + 1);
    uint8_t out[4];
    // Identity copies line y.
    npfpix1_rotnear1(out, src.data(), 1, 4, w, h, 0, 0, 1, 0, 0, -1, 0, 0, 1, w);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(src.begin() + 4, src.begin() + 8));
    // 180 degrees about the centre maps (i, y) to (w-1-i, h-1-y).
    npfpix1_rotnear1(out, src.data(), 0, 4, w, h, 1.5f, 1.0f, -1, 0, 0, 1, 0, 0, 1, w);
    // For output (0, 0), dx = -1.5 and dy = -1 give sx = 1.5 + 1.5 = 3 and sy = 1 + 1 = 2, which
    // is element 2 * 4 + 3 = 11.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{src[11], src[10], src[9], src[8]}));
    // sx = -1.2 samples column 0, -1.6 is outside, srcw - 0.5 is outside.
    auto at = [&](float sx) {
        uint8_t o = 77;
        // With one output pixel and a zero centre, the x offset is itself the source position.
        npfpix1_rotnear1(&o, src.data(), 0, 1, w, h, 0, 0, 1, 0, 0, -1, sx, 0, 1, w);
        return int(o);
    };
    EXPECT_EQ(at(-1.2f), src[0]);
    EXPECT_EQ(at(-1.6f), 0);
    EXPECT_EQ(at(float(w) - 0.5f), 0);
    EXPECT_EQ(at(1e30f), 0);
    EXPECT_EQ(at(NAN), 0);
    // Bilinear halfway between 10 and 20 gives 15; at the right edge the last column is used twice.
    const uint8_t row[] = {0, 0, 10, 20};
    uint8_t o = 0;
    npfpix1_rotbili1(&o, row, 0, 1, 4, 1, 0, 0, 1, 0, 0, -1, 2.5f, 0, 1, 4);
    EXPECT_EQ(o, 15);
    npfpix1_rotbili1(&o, row, 0, 1, 4, 1, 0, 0, 1, 0, 0, -1, 3.5f, 0, 1, 4);
    EXPECT_EQ(o, 20);
    // Coordinate lists: x = -0.2 gives 0; x = n - 0.6 samples column n-1.
    const float xy[] = {-0.2f, 0.0f, 3.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t g[4];
    npfpix1_geotnear1(g, row, 0, 4, 1, 1, 4, xy);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 20);
    // Three components interpolated independently; outside writes three zeros.
    const uint8_t rgb[] = {0, 100, 200, 10, 110, 210};
    const float pos[] = {0.5f, 0.0f, -1.0f, 0.0f};
    uint8_t k3[6] = {9, 9, 9, 9, 9, 9};
    // Position 0.5 lies halfway between the two pixels, so 0 and 10 give 5. The second position is
    // outside and must overwrite its 9s with zeros.
    npfpix1_geotbiliK(k3, rgb, 0, 2, 1, 3, 6, pos);
    EXPECT_EQ(std::vector<uint8_t>(k3, k3 + 6), (std::vector<uint8_t>{5, 105, 205, 0, 0, 0}));
    // Zero components write nothing.
    npfpix1_geotbiliK(k3, rgb, 0, 2, 1, 0, 6, pos);
    EXPECT_EQ(k3[0], 5);
}

}  // namespace
