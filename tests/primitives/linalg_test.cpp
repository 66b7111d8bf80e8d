/*
 * Checks the pfnumb_ numerical routines: vector and matrix allocation, LU factoring, spline and
 * linear interpolation, and singular value decomposition with the solves and fits built on it.
 * Arrays are indexed from 1, so buffers hold n + 1 elements and slot 0 goes unused. Inputs come
 * from fixed seeds or small hand-made tables. The factoring routines overwrite their input, so
 * tests that need the original afterwards factor a copy and measure residuals in double against
 * the untouched matrix. The factors, pivots and scratch buffers of one call are then passed on to
 * the matching solve.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qv_linalg.h"
#include "qv_status.h"

namespace {

// A 1-based float matrix owned by the test.
struct matrix {
    int rows, cols;
    float **m;
    // The allocation result is not checked here; the Allocation test covers that.
    matrix(int r, int c) : rows(r), cols(c), m(pfnumb_matrixmalloc(r, c)) {}
    // Each matrix owns m alone and frees it with the sizes it was allocated with. Helpers
    // therefore take matrices by reference: a copied struct would share m and free it twice.
    ~matrix() { pfnumb_matrixfree(m, rows, cols); }
    // Returns a writable row even from a const matrix, which is how the fill helpers can take
    // const references. Columns count from 1 as well.
    float *operator[](int i) const { return m[i]; }
};

// Entries lie in [-1, 1) and are drawn row by row, so a given seed and shape repeat the same
// matrix.
void fill_random(const matrix &a, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 1; i <= a.rows; ++i)
        for (int j = 1; j <= a.cols; ++j) a[i][j] = u(rng);
}

// A = Q1 diag(s) Q2^T with random orthogonal factors from Gram-Schmidt: the condition
// number is s[0] / s[n-1].
void fill_conditioned(const matrix &a, const std::vector<double> &s, unsigned seed)
{
    // Only the row count is read: the matrix must be square, and s must hold at least n values.
    const int n = a.rows;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    // Builds one orthogonal matrix column by column. The generator is captured by reference and
    // runs on between calls, so the two factors differ.
    auto orth = [&]() {
        std::vector<std::vector<double>> q(n, std::vector<double>(n));
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) q[i][j] = g(rng);
            for (int k = 0; k < j; ++k) {
                // The projection is taken from the column as already reduced by earlier k, not
                // from the original draw, which loses less orthogonality to rounding.
                double d = 0;
                for (int i = 0; i < n; ++i) d += q[i][j] * q[i][k];
                for (int i = 0; i < n; ++i) q[i][j] -= d * q[i][k];
            }
            double nn = 0;
            for (int i = 0; i < n; ++i) nn += q[i][j] * q[i][j];
            for (int i = 0; i < n; ++i) q[i][j] /= std::sqrt(nn);
        }
        return q;
    };
    auto q1 = orth(), q2 = orth();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0;
            for (int k = 0; k < n; ++k) v += q1[i][k] * s[k] * q2[j][k];
            // All the work is in double and narrowed only here, where 0-based indices also shift
            // to 1-based. Float rounding slightly disturbs the smallest singular values.
            a[i + 1][j + 1] = static_cast<float>(v);
        }
}

void copy(const matrix &dst, const matrix &src)
{
    for (int i = 1; i <= src.rows; ++i)
        for (int j = 1; j <= src.cols; ++j) dst[i][j] = src[i][j];
}

}  // namespace

TEST(LinAlg, Allocation)
{
    float *v = pfnumb_vectormalloc(5);
    ASSERT_NE(v, nullptr);
    // Writing the last index, equal to the requested size, shows that the block covers 1..n and
    // not just 0..n-1.
    v[5] = 1.0f;
    pfnumb_vectorfree(v, 5);
    int *iv = pfnumb_ivectormalloc(3);
    ASSERT_NE(iv, nullptr);
    iv[3] = 1;
    pfnumb_ivectorfree(iv, 3);
    matrix a(3, 4);
    ASSERT_NE(a.m, nullptr);
    a[3][4] = 2.0f;
    // Freeing a null matrix with non-zero sizes has to be harmless.
    pfnumb_matrixfree(nullptr, 3, 3);
}

TEST(LinAlg, LuSolvesRandomAndIllConditioned)
{
    // A cond of 1 is a marker for a plain random matrix, not its real condition number. Larger
    // values give the ratio of largest to smallest singular value.
    struct { int n; double cond; } cases[] = {{1, 1}, {2, 1}, {5, 1}, {12, 1}, {30, 1}, {6, 1e3}, {6, 1e5}};
    unsigned seed = 1;
    for (auto c : cases) {
        const int n = c.n;
        matrix a(n, n), lu(n, n), inv(n, n);
        if (c.cond == 1) {
            fill_random(a, seed++);
        } else {
            std::vector<double> s(n);
            // Spaces the singular values evenly in logarithm from 1 to 1/cond. For n = 6 and cond
            // 1e5 they are 1, 0.1, 0.01 and so on to 1e-5. Using n = 1 here would divide by zero.
            for (int i = 0; i < n; ++i) s[i] = std::pow(c.cond, -static_cast<double>(i) / (n - 1));
            fill_conditioned(a, s, seed++);
        }
        copy(lu, a);
        std::vector<int> indx(n + 1);
        std::vector<float> vv(n + 1), b(n + 1), x(n + 1), col(n + 1);
        int d = 0;
        ASSERT_EQ(pfnumb_ludcmp(lu.m, n, indx.data(), &d, vv.data()), 1) << n;
        EXPECT_TRUE(d == 1 || d == -1);
        std::mt19937 rng(seed++);
        std::uniform_real_distribution<float> u(-1, 1);
        // x starts as the right-hand side and is overwritten by the solution, so b keeps the
        // original for the residual.
        for (int i = 1; i <= n; ++i) x[i] = b[i] = u(rng);
        pfnumb_lubksb(lu.m, n, indx.data(), x.data());
        // Backward-stable: the residual is small next to |A| |x|.
        for (int i = 1; i <= n; ++i) {
            // The scale sums the magnitudes of the terms in this row, so cancellation in the
            // residual does not tighten the bound. The bound also holds for ill-conditioned cases,
            // where x itself may be far from the true solution. At n = 30 it is 3e-4 of the scale.
            double r = -b[i], scale = std::fabs(b[i]);
            for (int j = 1; j <= n; ++j) {
                r += static_cast<double>(a[i][j]) * x[j];
                scale += std::fabs(a[i][j] * x[j]);
            }
            EXPECT_LT(std::fabs(r), 1e-5 * n * scale) << n << " row " << i;
        }
        // Reuses the same factors and pivots, which the earlier solve must have left intact; col
        // is scratch space.
        pfnumb_ludinv(lu.m, n, indx.data(), inv.m, col.data());
        // The product with the inverse is checked only for the random matrices, since its error
        // grows with the condition number.
        if (c.cond == 1) {
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j) {
                    double s = 0;
                    for (int k = 1; k <= n; ++k) s += static_cast<double>(a[i][k]) * inv[k][j];
                    EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 2e-4 * n) << n;
                }
        }
    }
}

TEST(LinAlg, LuPivotingAndSingularity)
{
    matrix a(2, 2);
    std::vector<int> indx(3);
    std::vector<float> vv(3);
    int d = 0;
    // The zero in the corner forces a swap: row 2 becomes the first pivot row, so indx[1] is 2.
    // Row 2 then stays in place, and the single exchange makes d -1.
    a[1][1] = 0; a[1][2] = 1; a[2][1] = 1; a[2][2] = 0;
    EXPECT_EQ(pfnumb_ludcmp(a.m, 2, indx.data(), &d, vv.data()), 1);
    EXPECT_EQ(indx[1], 2);
    EXPECT_EQ(indx[2], 2);
    EXPECT_EQ(d, -1);
    // A second pivot of exactly 0 is a singular matrix, reported as such.
    a[1][1] = 1; a[1][2] = 1; a[2][1] = 1; a[2][2] = 1;
    EXPECT_EQ(pfnumb_ludcmp(a.m, 2, indx.data(), &d, vv.data()), QV_ESINGULAR);
    // With row 2 as pivot the multiplier is 0.5 and the second pivot is 2 - 0.5 * 4 = 0, with no
    // rounding in float.
    a[1][1] = 1; a[1][2] = 2; a[2][1] = 2; a[2][2] = 4;   // the pivot cancels exactly after the swap
    EXPECT_EQ(pfnumb_ludcmp(a.m, 2, indx.data(), &d, vv.data()), QV_ESINGULAR);
    a[1][1] = 0; a[1][2] = 0; a[2][1] = 1; a[2][2] = 2;
    EXPECT_EQ(pfnumb_ludcmp(a.m, 2, indx.data(), &d, vv.data()), 0);   // a zero row
}

TEST(LinAlg, SplineReproducesCubic)
{
    // A clamped spline with the true end slopes reproduces a cubic exactly.
    auto f = [](float x) { return 0.5f * x * x * x - x * x + 2.0f * x - 1.0f; };
    // The derivative of f; change both together, or the clamped ends no longer match the cubic.
    auto fp = [](float x) { return 1.5f * x * x - 2.0f * x + 2.0f; };
    const int n = 7;
    // The knots ascend with uneven gaps, so a formula that assumes equal spacing would fail.
    const float xs[n + 1] = {0, -1.0f, -0.3f, 0.2f, 0.9f, 1.5f, 2.4f, 3.0f};
    std::vector<float> y(n + 1), y2(n + 1), u(n + 1);
    for (int i = 1; i <= n; ++i) y[i] = f(xs[i]);
    ASSERT_EQ(pfnumb_spline(xs, y.data(), n, y2.data(), u.data(), fp(xs[1]), fp(xs[n])), 1);
    for (float x = -1.0f; x <= 3.0f; x += 0.07f) {
        float v = 0;
        ASSERT_EQ(pfnumb_splint(xs, y.data(), n, y2.data(), x, &v), 1);
        EXPECT_NEAR(v, f(x), 2e-4) << x;
    }
    // At a knot the spline gives the knot's value.
    float v = 0;
    ASSERT_EQ(pfnumb_splint(xs, y.data(), n, y2.data(), xs[4], &v), 1);
    EXPECT_FLOAT_EQ(v, y[4]);
    // Natural ends.
    ASSERT_EQ(pfnumb_spline(xs, y.data(), n, y2.data(), u.data(), 1e30f, 1e30f), 1);
    // End slopes of 1e30 request natural ends, which means a second derivative of zero at both end
    // knots.
    EXPECT_EQ(y2[1], 0.0f);
    EXPECT_EQ(y2[n], 0.0f);
    // One knot leaves no interval to fit, so the call reports failure.
    EXPECT_EQ(pfnumb_spline(xs, y.data(), 1, y2.data(), u.data(), 0, 0), 0);
}

TEST(LinAlg, RepeatedKnots)
{
    const float xs[5] = {0, 1, 2, 2, 3};
    const float ys[5] = {0, 1, 4, 5, 9};
    float y2[5] = {0, 0, 0, 0, 0}, u[5];
    EXPECT_EQ(pfnumb_spline(xs, ys, 4, y2, u, 1e30f, 1e30f), 0);   // no finite spline
    // A marker value: the two failing calls below must leave it untouched.
    float v = -1;
    const float two[3] = {0, 2, 2};
    EXPECT_EQ(pfnumb_splint(two, ys, 2, y2, 2.0f, &v), 0);          // bracketing knots coincide
    EXPECT_EQ(pfnumb_piecelint(two, ys, 2, 2.0f, &v), 0);
    EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(pfnumb_piecelint(xs, ys, 4, 1.5f, &v), 1);
    // Halfway between the points (1, 1) and (2, 4).
    EXPECT_FLOAT_EQ(v, 2.5f);
    EXPECT_EQ(pfnumb_piecelint(xs, ys, 4, -1.0f, &v), 1);           // extrapolated from the end interval
    EXPECT_FLOAT_EQ(v, -5.0f);   // 3 * 1 - 2 * 4
    EXPECT_EQ(pfnumb_piecelint(xs, ys, 0, 1.0f, &v), 0);
    EXPECT_EQ(pfnumb_piecelint(xs, ys, 1, 1.0f, &v), 0);
}

namespace {

// Checks the three properties of a decomposition: non-negative w, U diag(w) V^T giving back a, and
// orthonormal columns. No order of the singular values is required.
void check_svd(const matrix &a, int m, int n, double tol)
{
    matrix u(m, n), v(n, n);
    copy(u, a);
    std::vector<float> w(n + 1);
    ASSERT_EQ(pfnumb_svdcmp(u.m, m, n, w.data(), v.m), 1);
    // Scales the reconstruction tolerance by the largest entry. For the zero matrix it is 0, so
    // the product must be exactly zero.
    double anorm = 0;
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) anorm = std::fmax(anorm, std::fabs(a[i][j]));
    for (int j = 1; j <= n; ++j) EXPECT_GE(w[j], 0.0f);
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            for (int k = 1; k <= n; ++k) s += static_cast<double>(u[i][k]) * w[k] * v[j][k];
            ASSERT_NEAR(s, a[i][j], tol * anorm) << m << "x" << n << " at " << i << "," << j;
        }
    for (int j = 1; j <= n; ++j)
        for (int k = 1; k <= n; ++k) {
            double vv = 0, uu = 0;
            for (int i = 1; i <= n; ++i) vv += static_cast<double>(v[i][j]) * v[i][k];
            EXPECT_NEAR(vv, j == k ? 1.0 : 0.0, tol) << "V " << j << "," << k;
            // With fewer rows than columns, n columns of length m cannot all be orthonormal, so U
            // is checked only for m >= n.
            if (m >= n) {
                for (int i = 1; i <= m; ++i) uu += static_cast<double>(u[i][j]) * u[i][k];
                EXPECT_NEAR(uu, j == k ? 1.0 : 0.0, tol) << "U " << j << "," << k;
            }
        }
}

}  // namespace

TEST(LinAlg, SvdResidualsAndOrthogonality)
{
    struct { int m, n; } shapes[] = {{1, 1}, {3, 3}, {8, 5}, {20, 20}, {40, 7}, {4, 6}};
    unsigned seed = 50;
    for (auto s : shapes) {
        matrix a(s.m, s.n);
        fill_random(a, seed++);
        // The tolerance grows with the longer side: 40 x 7 allows 8e-4.
        check_svd(a, s.m, s.n, 2e-5 * std::max(s.m, s.n));
    }
    // Graded singular values down to 1e-6, and an exactly rank-deficient matrix.
    matrix g(8, 8);
    std::vector<double> sv(8);
    for (int i = 0; i < 8; ++i) sv[i] = std::pow(10.0, -6.0 * i / 7);
    fill_conditioned(g, sv, 77);
    check_svd(g, 8, 8, 1e-4);
    matrix r(6, 4);
    fill_random(r, 99);
    // Doubling is exact in float, so the dependence survives rounding and the rank really is 3.
    for (int i = 1; i <= 6; ++i) r[i][4] = r[i][1] * 2.0f;   // column 4 = 2 column 1
    check_svd(r, 6, 4, 1e-4);
    matrix z(3, 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) z[i][j] = 0;
    check_svd(z, 3, 3, 1e-6);
}

TEST(LinAlg, SvdLeastSquares)
{
    // Overdetermined system with an exact solution: svbksb recovers it.
    const int m = 10, n = 3;
    matrix a(m, n), u(m, n), v(n, n);
    fill_random(a, 5);
    copy(u, a);
    std::vector<float> w(n + 1), b(m + 1), x(n + 1);
    const float truth[4] = {0, 1.5f, -2.0f, 0.25f};
    for (int i = 1; i <= m; ++i) {
        b[i] = 0;
        // b is built from truth, so the ten equations agree up to float rounding and the
        // least-squares answer is truth itself.
        for (int j = 1; j <= n; ++j) b[i] += a[i][j] * truth[j];
    }
    ASSERT_EQ(pfnumb_svdcmp(u.m, m, n, w.data(), v.m), 1);
    ASSERT_EQ(pfnumb_svbksb(u.m, w.data(), v.m, m, n, b.data(), x.data()), 1);
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(x[j], truth[j], 1e-4);
}

TEST(LinAlg, SvdFit)
{
    const int nd = 12, ma = 2;
    std::vector<float> x(nd + 1), y(nd + 1), sig(nd + 1, 1.0f), a(ma + 1), w(ma + 1);
    for (int i = 1; i <= nd; ++i) {
        x[i] = 0.5f * i;
        y[i] = 3.0f - 2.0f * x[i];
    }
    matrix u(nd, ma), v(ma, ma);
    float chisq = -1;
    // The callback fills af[1..ma] with the basis functions at xx; the unnamed argument is the
    // count, which these bases do not need.
    auto line = [](float *af, int, float xx) { af[1] = 1.0f; af[2] = xx; };
    ASSERT_EQ(pfnumb_svdfit(x.data(), y.data(), sig.data(), nd, a.data(), ma, u.m, v.m, w.data(), &chisq, line), 1);
    EXPECT_NEAR(a[1], 3.0f, 1e-4);
    EXPECT_NEAR(a[2], -2.0f, 1e-4);
    EXPECT_NEAR(chisq, 0.0f, 1e-6);
    // A quadratic through noisy-free data with weights: same fit, chi-square still 0.
    const int mq = 3;
    std::vector<float> aq(mq + 1), wq(mq + 1);
    for (int i = 1; i <= nd; ++i) {
        y[i] = 1.0f + x[i] - 0.25f * x[i] * x[i];
        // Weights vary from 0.6 to 1.7, but the data lie on the model, so they must not move the
        // coefficients.
        sig[i] = 0.5f + 0.1f * i;
    }
    matrix uq(nd, mq), vq(mq, mq);
    auto quad = [](float *af, int, float xx) { af[1] = 1.0f; af[2] = xx; af[3] = xx * xx; };
    ASSERT_EQ(pfnumb_svdfit(x.data(), y.data(), sig.data(), nd, aq.data(), mq, uq.m, vq.m, wq.data(), &chisq, quad), 1);
    EXPECT_NEAR(aq[1], 1.0f, 1e-3);
    EXPECT_NEAR(aq[2], 1.0f, 1e-3);
    EXPECT_NEAR(aq[3], -0.25f, 1e-4);
    EXPECT_LT(chisq, 1e-6);
}
