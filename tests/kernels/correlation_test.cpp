// Correlation vector kernels against direct sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qv_vector_kernels.h"

namespace {

// Checks sum, dot-product, column and correlation kernels in two ways: small inputs with results
// worked out by hand, and seeded random inputs compared with plain loops. The reference loops
// accumulate in the type expected of the kernel, because wraparound and rounding are part of the
// result and the comparisons are exact. Increments are passed in bytes, while start offsets and
// position steps count elements. Results come back through an out pointer, in places preloaded
// with a value that would show a missing write.
TEST(VectorKernels, WorkedExamples)
{
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5, 6};
    double out = -1;
    npfpix1_vectprod(a, b, 1, 1, 3, &out);
    EXPECT_EQ(out, 32.0);
    const uint16_t a2[] = {1, 2, 3}, b2[] = {4, 5, 6};
    npfpix2_vectprodd(a2, b2, 2, 2, 3, &out);
    EXPECT_EQ(out, 32.0);
    npfpix2_vectprodl(a2, b2, 2, 2, 3, &out);
    EXPECT_EQ(out, 32.0);
    // The 99 must be overwritten: a sum over zero elements has to store 0, not leave the output
    // alone.
    uint64_t s = 99;
    npfpix1_vectsum(a, 1, 0, &s);
    EXPECT_EQ(s, 0u);
    const uint8_t v[] = {1, 9, 2, 9, 3};
    // Increment 2 reads elements 0, 2 and 4, so the sum is 1 + 2 + 3 = 6 and the nines are stepped
    // over.
    npfpix1_vectsum(v, 2, 3, &s);
    EXPECT_EQ(s, 6u);
    const uint8_t l0[] = {0, 3}, l1[] = {0, 4}, l2[] = {0, 5};
    const uint8_t *lines[] = {l0, l1, l2};
    double st[2];
    // Takes element 1 of each of three lines: the sum is 3 + 4 + 5 = 12 and the sum of squares is
    // 9 + 16 + 25 = 50.
    npfpix1_vectlsum(lines, 1, 3, st);
    EXPECT_EQ(st[0], 12.0);
    EXPECT_EQ(st[1], 50.0);
}

TEST(VectorKernels, AccumulatorWidthsFollowTheElementType)
{
    // 8-bit products sum modulo 2^32.
    const uint64_t n = 70000;
    std::vector<uint8_t> ff(n, 255);
    double out;
    npfpix1_vectprod(ff.data(), ff.data(), 1, 1, n, &out);
    // The full sum is 70000 * 65025 = 4551750000, which wraps once to 256782704. Since n is 64
    // bits wide, the product is complete before the cast reduces it.
    EXPECT_EQ(out, static_cast<double>(static_cast<uint32_t>(n * 255 * 255)));
    // The 16-bit exact sum goes beyond 2^32 without loss.
    const uint64_t m = 1u << 17;
    std::vector<uint16_t> big(m, 65535);
    npfpix2_vectprodl(big.data(), big.data(), 2, 2, m, &out);
    // The total stays below 2^49, so a double holds it exactly and equality is a fair test.
    EXPECT_EQ(out, static_cast<double>(m) * 65535.0 * 65535.0);
    // Float sums in float: 2^24 + 1 ones give 2^24.
    // (A zero increment reads the same element every time.)
    const float one = 1.0f;
    // At 2^24 the spacing of floats is 2, so adding one more 1.0f rounds back to 2^24.
    npfpixf_vectsum(&one, 0, (1u << 24) + 1, &out);
    EXPECT_EQ(out, 16777216.0);
}

// Reference dot product. A is the accumulator type and decides the result: uint32_t wraps, float
// rounds at each step, and uint64_t is exact for the sizes used here. Both increments are in bytes
// and may be negative; n = 0 gives 0.
template <typename T, typename A>
double dot_ref(const T *a, const T *b, int64_t ainc, int64_t binc, uint64_t n)
{
    A acc = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const T x = *reinterpret_cast<const T *>(reinterpret_cast<const char *>(a) + int64_t(k) * ainc);
        const T y = *reinterpret_cast<const T *>(reinterpret_cast<const char *>(b) + int64_t(k) * binc);
        // Both factors are widened before multiplying. Two uint16_t values would otherwise be
        // promoted to int, and 65535 * 65535 overflows it.
        acc += static_cast<A>(x) * static_cast<A>(y);
    }
    return static_cast<double>(acc);
}

template <typename T>
std::vector<T> random_vec(std::mt19937 &rng, size_t n)
{
    std::vector<T> v(n);
    for (auto &x : v) {
        // Integers take the low bits of the draw and so cover the full range of T. Floating values
        // run from -60 to 65 in steps of 1/16, which float and double both represent exactly.
        if constexpr (std::is_integral_v<T>) x = static_cast<T>(rng());
        else x = static_cast<T>((rng() % 2001) / 16.0 - 60.0);
    }
    return v;
}

TEST(VectorKernels, DotProductsAndListsMatchDirectSums)
{
    std::mt19937 rng(31);
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 7ull, 100ull})
        for (int stepa : {1, 3, -2})
            for (int stepb : {1, 2}) {
                // Long enough for the widest walk: step 3 ends at index 3(n - 1), and step -2 from
                // the last element ends at n + 9. The spare elements also cover the start offsets
                // of the list products below.
                const size_t len = 3 * n + 8;
                auto a1 = random_vec<uint8_t>(rng, len), b1 = random_vec<uint8_t>(rng, len);
                auto a2 = random_vec<uint16_t>(rng, len), b2 = random_vec<uint16_t>(rng, len);
                auto af = random_vec<float>(rng, len), bf = random_vec<float>(rng, len);
                auto ad = random_vec<double>(rng, len), bd = random_vec<double>(rng, len);
                // A negative step walks down, so it has to begin at the last element to stay
                // inside the vector.
                const size_t start = stepa < 0 ? len - 1 : 0;
                double out;
                npfpix1_vectprod(a1.data() + start, b1.data(), stepa, stepb, n, &out);
                EXPECT_EQ(out, (dot_ref<uint8_t, uint32_t>(a1.data() + start, b1.data(), stepa, stepb, n)));
                npfpix2_vectprodl(a2.data() + start, b2.data(), 2 * stepa, 2 * stepb, n, &out);
                EXPECT_EQ(out, (dot_ref<uint16_t, uint64_t>(a2.data() + start, b2.data(), 2 * stepa, 2 * stepb, n)));
                npfpix2_vectprodd(a2.data() + start, b2.data(), 2 * stepa, 2 * stepb, n, &out);
                EXPECT_EQ(out, (dot_ref<uint16_t, double>(a2.data() + start, b2.data(), 2 * stepa, 2 * stepb, n)));
                npfpixf_vectprod(af.data() + start, bf.data(), 4 * stepa, 4 * stepb, n, &out);
                EXPECT_EQ(out, (dot_ref<float, float>(af.data() + start, bf.data(), 4 * stepa, 4 * stepb, n)));
                npfpixd_vectprod(ad.data() + start, bd.data(), 8 * stepa, 8 * stepb, n, &out);
                EXPECT_EQ(out, (dot_ref<double, double>(ad.data() + start, bd.data(), 8 * stepa, 8 * stepb, n)));
                uint64_t s;
                npfpix2_vectsum(a2.data() + start, 2 * stepa, n, &s);
                uint64_t want = 0;
                // With a negative step the signed product converts to size_t and wraps, but the
                // addition wraps back to the intended index.
                for (uint64_t k = 0; k < n; ++k) want += a2[start + int64_t(k) * stepa];
                EXPECT_EQ(s, want);
                npfpixd_vectsum(ad.data() + start, 8 * stepa, n, &out);
                double wd = 0;
                for (uint64_t k = 0; k < n; ++k) wd += ad[start + int64_t(k) * stepa];
                EXPECT_EQ(out, wd);

                // List dot products: three segments into one sum.
                const uint8_t *la[3] = {a1.data(), a1.data() + 1, b1.data()};
                const uint8_t *lb[3] = {b1.data(), a1.data(), b1.data() + 2};
                const uint64_t m = n / 3;
                // Increments are stepb and 1 byte, the start offsets are elements 2 and 1, and m
                // elements are taken from each of 3 segments. For n below 3, m is 0 and the
                // expected sum is 0.
                npfpix1_vectlprod(la, lb, stepb, 1, 2, 1, m, 3, &out);
                uint32_t w1 = 0;
                for (int i = 0; i < 3; ++i)
                    for (uint64_t k = 0; k < m; ++k) w1 += uint32_t{la[i][2 + k * stepb]} * lb[i][1 + k];
                EXPECT_EQ(out, static_cast<double>(w1));
                const float *fa[2] = {af.data(), bf.data()};
                const float *fb[2] = {bf.data(), af.data()};
                // Here the units differ visibly: the increments 4 and 4 * stepb are bytes, but the
                // offset 1 means one float, as the index in the loop below shows.
                npfpixf_vectlprod(fa, fb, 4, 4 * stepb, 0, 1, m, 2, &out);
                // One float accumulator runs through both segments without restarting, so rounding
                // carries over from the first to the second.
                float wf = 0;
                for (int i = 0; i < 2; ++i)
                    for (uint64_t k = 0; k < m; ++k) wf += fa[i][k] * fb[i][1 + k * stepb];
                EXPECT_EQ(out, static_cast<double>(wf));
                const double *da[2] = {ad.data(), bd.data()};
                const double *db[2] = {bd.data(), ad.data()};
                npfpixd_vectlprod(da, db, 8, 8 * stepb, 0, 1, m, 2, &out);
                double wdl = 0;
                for (int i = 0; i < 2; ++i)
                    for (uint64_t k = 0; k < m; ++k) wdl += da[i][k] * db[i][1 + k * stepb];
                EXPECT_EQ(out, wdl);
            }
    double out = 5;
    const uint16_t *none[1] = {nullptr};
    // Four elements per segment but zero segments: the null line pointer must not be followed, and
    // the 5 in out must become 0.
    npfpix2_vectlprodl(none, none, 2, 2, 0, 0, 4, 0, &out);
    EXPECT_EQ(out, 0.0);
}

TEST(VectorKernels, ColumnStatistics)
{
    std::mt19937 rng(32);
    std::vector<std::vector<uint16_t>> rows(5);
    std::vector<const uint16_t *> lp;
    for (auto &r : rows) { r = random_vec<uint16_t>(rng, 4); lp.push_back(r.data()); }
    double st[2];
    npfpix2_vectlsuml(lp.data(), 2, 5, st);
    double s = 0, q = 0;
    // The casts to uint32_t matter: 65535 squared is 4294836225, which fits 32 unsigned bits but
    // not an int.
    for (auto &r : rows) { s += r[2]; q += double(uint32_t(r[2]) * uint32_t(r[2])); }
    EXPECT_EQ(st[0], s);
    EXPECT_EQ(st[1], q);
    npfpix2_vectlsuml(lp.data(), 2, 0, st);
    EXPECT_EQ(st[0], 0.0);
    EXPECT_EQ(st[1], 0.0);
    const float f0[] = {1.5f}, f1[] = {-2.0f};
    const float *fl[] = {f0, f1};
    npfpixf_vectlsum(fl, 0, 2, st);
    EXPECT_EQ(st[0], -0.5);
    EXPECT_EQ(st[1], 6.25);
    const double d0[] = {9.0, 0.25}, d1[] = {9.0, -3.0}, d2[] = {9.0, 0.5};
    const double *dl[] = {d0, d1, d2};
    // Column 1 is summed, so the nines in column 0 must not show up: 0.25 - 3 + 0.5 = -2.25.
    npfpixd_vectlsum(dl, 1, 3, st);
    EXPECT_EQ(st[0], -2.25);
    EXPECT_EQ(st[1], 0.0625 + 9.0 + 0.25);
}

TEST(VectorKernels, CorrelationWorkedExamples)
{
    const uint8_t l0[] = {1, 2}, l1[] = {3, 4};
    const uint8_t *lines[] = {l0, l1};
    const uint8_t tmpl[] = {1, 1, 1, 1};
    double out[3] = {-1, -1, -1};
    // One position with a 2 by 2 window and a template of ones. The three outputs are the product
    // sum 1 + 2 + 3 + 4 = 10, then the sum and sum of squares of the window's last column, 2 + 4 =
    // 6 and 4 + 16 = 20.
    npfpix1_vect2prod(lines, tmpl, 1, 1, 1, 0, 2, 2, 1, 1, out);
    EXPECT_EQ(out[0], 10.0);
    EXPECT_EQ(out[1], 6.0);
    EXPECT_EQ(out[2], 20.0);
    double zero[3] = {-1, -1, -1};
    // With zero rows the triple is still written, as zeros.
    npfpix1_vect2prod(lines, tmpl, 1, 1, 1, 0, 2, 0, 1, 1, zero);
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
    EXPECT_EQ(zero[2], 0.0);
}

// Reference correlation, writing three doubles per position: product sum, last-column sum and
// last-column sum of squares. ncols must be at least 1, because the last column is found at ncols
// - 1 in unsigned arithmetic.
template <typename T, typename A>
void correlation_ref(const T *const *lines, const T *tmpl, int64_t lineinc, int64_t tmplinc, uint64_t linestride,
                     int64_t tmplgap, uint64_t ncols, uint64_t nrows, uint64_t npos, uint64_t posinc, double *out)
{
    auto at = [](const T *p, int64_t bytes) {
        return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(p) + bytes);
    };
    for (uint64_t p = 0; p < npos; ++p) {
        double tot = 0, s1 = 0, s2 = 0;
        for (uint64_t r = 0; r < nrows; ++r) {
            const T *line = lines[r * linestride] + p * posinc;
            // A template row takes ncols * tmplinc bytes plus the gap. For uint16_t with 5
            // columns, increment 4 and gap 6, rows start 26 bytes apart.
            const T *t = reinterpret_cast<const T *>(reinterpret_cast<const char *>(tmpl) +
                                                     int64_t(r) * (int64_t(ncols) * tmplinc + tmplgap));
            // The accumulator restarts in each row and rows are added up in double, so wraparound
            // or float rounding is confined to a single row.
            A row = 0;
            for (uint64_t c = 0; c < ncols; ++c) row += static_cast<A>(at(line, c * lineinc)) * static_cast<A>(at(t, c * tmplinc));
            tot += static_cast<double>(row);
            const T last = at(line, (ncols - 1) * lineinc);
            s1 += static_cast<double>(last);
            if constexpr (std::is_integral_v<T>) s2 += static_cast<double>(uint32_t(last) * uint32_t(last));
            else s2 += static_cast<double>(last * last);
        }
        out[3 * p] = tot;
        out[3 * p + 1] = s1;
        out[3 * p + 2] = s2;
    }
}

template <typename T, typename A, typename K>
void check_correlation(K kernel, std::mt19937 &rng)
{
    for (uint64_t step : {1u, 2u})
        for (uint64_t ncols : {1u, 2u, 5u})
            for (uint64_t nrows : {1u, 3u})
                for (uint64_t npos : {1u, 3u}) {
                    const uint64_t linestride = step;
                    // Step 1 gives a template without gaps; step 2 leaves three unused elements
                    // between its rows, so a kernel that ignored the gap would read the wrong row
                    // data.
                    const int64_t gap = step == 1 ? 0 : int64_t(sizeof(T)) * 3;
                    std::vector<std::vector<T>> band(nrows * linestride);
                    std::vector<const T *> lp;
                    // The last index read is (2 * npos + ncols - 3) * step, which this length
                    // exceeds. With step 2 the band also holds lines that the stride skips.
                    for (auto &l : band) { l = random_vec<T>(rng, (npos * 2 + ncols) * step + 4); lp.push_back(l.data()); }
                    auto tmpl = random_vec<T>(rng, nrows * (ncols * step + 3) + 4);
                    // The two fills differ, so a slot that the kernel leaves unwritten cannot
                    // match by accident.
                    std::vector<double> got(3 * npos, -1), want(3 * npos, -2);
                    const int64_t inc = int64_t(sizeof(T) * step);
                    kernel(lp.data(), tmpl.data(), inc, inc, linestride, gap, ncols, nrows, npos, 2 * step, got.data());
                    correlation_ref<T, A>(lp.data(), tmpl.data(), inc, inc, linestride, gap, ncols, nrows, npos,
                                          2 * step, want.data());
                    EXPECT_EQ(got, want) << "ncols " << ncols << " nrows " << nrows << " step " << step;
                }
}

TEST(VectorKernels, CorrelationMatchesDirectSums)
{
    std::mt19937 rng(33);
    // The second type is the row accumulator that each kernel is held to. All four checks draw
    // from one generator, so reordering them changes their data.
    check_correlation<uint8_t, uint32_t>(npfpix1_vect2prod, rng);
    check_correlation<uint16_t, uint64_t>(npfpix2_vect2prod, rng);
    check_correlation<float, float>(npfpixf_vect2prod, rng);
    check_correlation<double, double>(npfpixd_vect2prod, rng);
}

}  // namespace
