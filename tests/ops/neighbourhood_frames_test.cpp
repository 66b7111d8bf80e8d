// Neighbourhood frames followed with recording kernels: which rows reach the
// kernel, where output rows land, how borders are filled in both modes, row
// steps, centre lines, pixie splitting, type conversion, errors and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv_neighbourhood.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Centre-row copy plus one, on the columns an NxN kernel may write.
template <typename T>
void centre_plus1(const T *const *rows, T *out, uint32_t N, uint64_t width, const void *, const void *)
{
    // The kernel needs h columns to the left and N - 1 - h to the right. With N = 5 and width 11
    // it writes columns 2 to 8 and leaves the rest to the frame.
    const uint64_t h = N / 2;
    // Without this the unsigned subtraction in the loop bound could wrap for a very narrow line.
    // Returning early leaves the output line as the frame prepared it.
    if (width < N) return;
    for (uint64_t i = h; i < width - (N - 1 - h); ++i) out[i] = static_cast<T>(rows[h][i] + 1);
}
// The typed wrappers give the template the exact signature each entry point expects; the two
// parameter pointers are ignored.
void centre_plus1_u8(const uint8_t *const *r, uint8_t *o, uint32_t N, uint64_t w, const int32_t *, const int32_t *)
{ centre_plus1<uint8_t>(r, o, N, w, nullptr, nullptr); }
void centre_plus1_u16(const uint16_t *const *r, uint16_t *o, uint32_t N, uint64_t w, const int32_t *, const int32_t *)
{ centre_plus1<uint16_t>(r, o, N, w, nullptr, nullptr); }
void centre_plus1_f(const float *const *r, float *o, uint32_t N, uint64_t w, const void *, const void *)
{ centre_plus1<float>(r, o, N, w, nullptr, nullptr); }

// Line convolution form: lines[0] output, lines[1..N] rows; adds a.
void old_centre(uint64_t width, int32_t N, uint8_t *const *lines, const int32_t *, int32_t a, int32_t, uint32_t)
{
    const uint64_t h = static_cast<uint64_t>(N) / 2;
    if (width < static_cast<uint64_t>(N)) return;
    // The output is lines[0], so the source rows start at index 1 and the centre is at 1 + h, not
    // h.
    for (uint64_t i = h; i < width - (N - 1 - h); ++i) lines[0][i] = static_cast<uint8_t>(lines[1 + h][i] + a);
}

// Records the first element of every row handed over (rows encode their index).
struct recorder {
    // Holds one entry per kernel call, in call order, which lets the tests check both the number
    // of calls and the rows each one saw.
    std::vector<std::vector<int>> rows;
    std::vector<int> centres;
};
// Writes all columns of the output at any width, unlike centre_plus1, so side borders that end up
// as 0 must have been cleared by the frame after the call.
void record_u8(const uint8_t *const *r, uint8_t *o, uint32_t N, uint64_t w, const int32_t *p1, const int32_t *)
{
    // The recorder travels through the kernel's int32_t parameter pointer and is cast back here.
    // Writing through it is allowed because the tests pass a recorder that is not const.
    auto *rec = reinterpret_cast<recorder *>(const_cast<int32_t *>(p1));
    std::vector<int> v;
    for (uint32_t k = 0; k < N; ++k) v.push_back(r[k][0]);
    rec->rows.push_back(v);
    // The added 100 keeps a computed line apart from both a zeroed border and a copied source row.
    for (uint64_t i = 0; i < w; ++i) o[i] = static_cast<uint8_t>(r[N / 2][0] + 100);
}
void record2_u8(const uint8_t *const *r, const uint8_t *centre, uint8_t *o, uint32_t N, uint64_t count,
                const void *parm, const void *)
{
    auto *rec = static_cast<recorder *>(const_cast<void *>(parm));
    std::vector<int> v;
    for (uint32_t k = 0; k < N; ++k) v.push_back(r[k][0]);
    rec->rows.push_back(v);
    rec->centres.push_back(static_cast<int>(centre - r[0]) == 0 ? 0 : -1);
    int which = -1;
    // The centre is recognised by its address, not its contents, so the recorded index tells which
    // of the window's rows the frame chose; -1 would mean that it was none of them.
    for (uint32_t k = 0; k < N; ++k)
        if (r[k] == centre) which = static_cast<int>(k);
    rec->centres.back() = which;
    for (uint64_t i = 0; i < count; ++i) o[i] = static_cast<uint8_t>(centre[i] + 1);
}

// Each row starts 16 above the one before, so the first element identifies the row. In a 14 x 12
// image with 3 pixies the largest value is 176 + 13 + 6 = 195, which leaves room for the kernels'
// additions in 8 bits.
void fill_rows(mem &m)
{
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) m.set(x, y, y * 16 + x + c * 3, c);
}

}  // namespace

TEST(NbyNew1, ThreeByThreeBordersInBothModes)
{
    for (int replicate = 0; replicate < 2; ++replicate) {
        SCOPED_TRACE(replicate);
        mem s(1, 8, 1, 10, 10), d(1, 8, 1, 10, 10);
        fill_rows(s);
        // Gives the destination old contents, so a border the frame forgot to write would not pass
        // for a zero.
        d.pattern(3);
        const uint32_t flags = QVIP8_UINT8 | (replicate ? QVIP8_REPLICATE : 0);
        ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, 1, centre_plus1_u8, 3, nullptr, nullptr, flags, 0), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                // A 3 x 3 window fits around columns and rows 1 to 8 of the ten.
                const bool inner = x >= 1 && x <= 8 && y >= 1 && y <= 8;
                int want;
                if (inner) want = s.get(x, y) + 1;
                else if (!replicate) want = 0;
                else {
                    // Replication takes the nearest computed pixel, not the nearest source pixel:
                    // (0, 9) repeats the result of (1, 8), which is 129 + 1 = 130.
                    const int cx = x < 1 ? 1 : x > 8 ? 8 : x, cy = y < 1 ? 1 : y > 8 ? 8 : y;
                    want = s.get(cx, cy) + 1;
                }
                ASSERT_EQ(d.get(x, y), want) << x << "," << y;
            }
    }
}

TEST(NbyNew1, RowStepFeedsEveryOtherLineAndInterleavesBorderRows)
{
    // Rows 0, 2, 4, 6, 8 enter the ring: three steps; destination lines 0..1
    // are border rows, each step writes its row and one border row, the rest
    // up to the height are border rows.
    for (int replicate = 0; replicate < 2; ++replicate) {
        SCOPED_TRACE(replicate);
        mem s(1, 8, 1, 4, 10), d(1, 8, 1, 4, 10);
        // Rows hold their own index, so the recorded first elements read directly as row numbers.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 4; ++x) s.set(x, y, y);
        d.pattern(5);
        recorder rec;
        const uint32_t flags = QVIP8_UINT8 | (replicate ? QVIP8_REPLICATE : 0);
        ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, 2, record_u8, 3, &rec, nullptr, flags, 0), 0);
        // Five rows enter with a step of 2, and a window of 3 fits over them 5 - 3 + 1 = 3 times.
        ASSERT_EQ(rec.rows.size(), 3u);
        EXPECT_EQ(rec.rows[0], (std::vector<int>{0, 2, 4}));
        EXPECT_EQ(rec.rows[1], (std::vector<int>{2, 4, 6}));
        EXPECT_EQ(rec.rows[2], (std::vector<int>{4, 6, 8}));
        // Step outputs are 100 + centre row: 102, 104, 106.
        const int zero_mode[10] = {0, 0, 102, 0, 104, 0, 106, 0, 0, 0};
        // Rows above the first result repeat it, and a row between two results repeats the one
        // above it: row 3 gets 102 and row 5 gets 104.
        const int repl_mode[10] = {102, 102, 102, 102, 104, 104, 106, 106, 106, 106};
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 4; ++x) {
                int want = replicate ? repl_mode[y] : zero_mode[y];
                // The kernel did write these two columns; in zero mode the frame has to clear them
                // again. In replicate mode the neighbour holds the same value, so no exception is
                // needed.
                if (!replicate && (x == 0 || x == 3)) want = 0;
                ASSERT_EQ(d.get(x, y), want) << x << "," << y;
            }
    }
}

TEST(NbyNew1, PixiesTypesSubWindowsAndInPlace)
{
    // Covers one to four pixies, both integer types, both kernel sizes and both ways of writing,
    // without running each combination.
    struct kase {
        int type, bits, pixies, N;
        bool inplace;
    };
    const kase cases[] = {{1, 8, 1, 3, false}, {1, 8, 3, 5, false}, {2, 12, 4, 3, false},
                          {2, 16, 2, 5, true}, {1, 8, 2, 3, true}};
    for (const kase &k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << " " << k.pixies << " N " << k.N << " inplace " << k.inplace);
        mem s(k.type, k.bits, k.pixies, 14, 12), d(k.type, k.bits, k.pixies, 14, 12);
        fill_rows(s);
        mem orig(k.type, k.bits, k.pixies, 14, 12);
        // Taken before the call, because the in-place cases overwrite s and the expected values
        // must come from the untouched pixels.
        orig.px = s.px;
        s.window(2, 1, 13, 11);  // 11 x 10
        qvimage *dst = &d.img;
        int dx = 0, dy = 0;
        if (k.inplace) {
            dst = &s.img;
            // In place, the result sits in the source window, so its corner (2, 1) is the offset
            // for reading it back.
            dx = 2;
            dy = 1;
        } else {
            // Also 11 x 10 but with another corner, so mixing up source and destination
            // coordinates shows.
            d.window(0, 2, 11, 12);
            dy = 2;
        }
        const uint32_t flags = QVIP8_PIXIES | QVIP8_REPLICATE | (k.type == 1 ? QVIP8_UINT8 : QVIP8_UINT16);
        int r = k.type == 1
                    ? qvip81_nbynew1(nullptr, &s.img, dst, 1, centre_plus1_u8, k.N, nullptr, nullptr, flags, 0)
                    : qvip82_nbynew1(nullptr, &s.img, dst, 1, centre_plus1_u16, k.N, nullptr, nullptr, flags, 0);
        ASSERT_EQ(r, 0);
        mem &out = k.inplace ? s : d;
        const int h = k.N / 2;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 11; ++x)
                for (int c = 0; c < k.pixies; ++c) {
                    // With N = 5 the computed columns are 2 to 8, and in the next line the
                    // computed rows are 2 to 7; anything outside is clamped to them.
                    const int cx = x < h ? h : x > 10 - h ? 10 - h : x;
                    const int cy = y < h ? h : y > 9 - h ? 9 - h : y;
                    // x and y count from the window corner: the source adds (2, 1) and the result
                    // adds its own dx and dy.
                    ASSERT_EQ(out.get(x + dx, y + dy, c), orig.get(cx + 2, cy + 1, c) + 1) << x << "," << y << "," << c;
                }
    }
}

TEST(NbyNew1, FloatKernelThroughConversionAndNullDestination)
{
    mem s(1, 8, 1, 6, 5), d(1, 8, 1, 6, 5);
    fill_rows(s);
    // The kernel works on floats while both images hold 8-bit values, so the frame converts rows
    // on the way in and results on the way out.
    ASSERT_EQ(qvip8f_nbynew1(nullptr, &s.img, &d.img, 1, centre_plus1_f, 3, nullptr, nullptr, QVIP8_UINT8, 0x10), 0);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 5; ++x) ASSERT_EQ(d.get(x, y), s.get(x, y) + 1);
    recorder rec;
    // No destination is a valid call for this frame: the kernel still runs 5 - 3 + 1 = 3 times and
    // still gets a line to write to.
    ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, nullptr, 1, record_u8, 3, &rec, nullptr, QVIP8_UINT8, 0), 0);
    EXPECT_EQ(rec.rows.size(), 3u);
}

TEST(NbyNold, BordersNarrowWindowsAndPixies)
{
    for (int replicate = 0; replicate < 2; ++replicate) {
        mem s(1, 8, 2, 9, 8), d(1, 8, 2, 9, 8);
        fill_rows(s);
        d.pattern(7);
        const uint32_t flags = QVIP8_PIXIES | (replicate ? QVIP8_REPLICATE : 0);
        // The 2 after the null pointer reaches old_centre as a, which is why inner pixels are
        // expected to be the source plus 2.
        ASSERT_EQ(qvip8_nbynold(nullptr, &s.img, &d.img, old_centre, 5, flags, nullptr, 2, 0, 0), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 2; ++c) {
                    // For N = 5 on a 9 x 8 image the computed area is columns 2 to 6 and rows 2 to
                    // 5.
                    const bool inner = x >= 2 && x <= 6 && y >= 2 && y <= 5;
                    int want;
                    if (inner) want = s.get(x, y, c) + 2;
                    else if (!replicate) want = 0;
                    else want = s.get(x < 2 ? 2 : x > 6 ? 6 : x, y < 2 ? 2 : y > 5 ? 5 : y, c) + 2;
                    ASSERT_EQ(d.get(x, y, c), want) << replicate << " " << x << "," << y << "," << c;
                }
    }
}

namespace {

// Line convolution form writing every element of the output line, at any
// width: the centre row's first element plus a.
void old_whole_line(uint64_t width, int32_t N, uint8_t *const *lines, const int32_t *, int32_t a, int32_t, uint32_t)
{
    // Has no width check, so it fills lines narrower than N too, which the border test below
    // depends on.
    for (uint64_t i = 0; i < width; ++i) lines[0][i] = static_cast<uint8_t>(lines[1 + N / 2][0] + a);
}

// What a frame must leave in row y of a destination of h rows over a source
// whose rows hold their index: the line of step k (centre source row
// (k + N/2) * rowstep, plus 100) at row T + k * rowstep, the rows between
// and around them 0 or the nearest step's line.
int expected_row(int y, int h, int N, int rowstep, bool replicate)
{
    // S is the number of rows that enter, R the number of steps and T the row of the first result.
    // For h = 17, N = 5 and a step of 3 they are 6, 2 and 6, so results land at rows 6 and 9.
    const int S = (h + rowstep - 1) / rowstep, R = S - N + 1, T = (N - 1) * rowstep / 2;
    auto line = [&](int k) { return 100 + (k + N / 2) * rowstep; };
    if (y < T) return replicate ? line(0) : 0;
    // Rounds down to the last result at or above y. In the example row 8 gives k = 0, hence 106
    // when replicating and 0 otherwise.
    int k = (y - T) / rowstep;
    // Rows below the last result belong to it: row 16 gives k = 3, which is cut to 1, the line
    // holding 109.
    if (k > R - 1) k = R - 1;
    // The equality is tested first and replicate joined to it, so a result's own row is kept in
    // both modes.
    return y == T + k * rowstep || replicate ? line(k) : 0;
}

}  // namespace

// Windows narrower than N get border rows as wide ones do: the computed
// lines land at their rows, the rows above and below are 0 or repeat the
// nearest computed line, never what the destination held. A kernel that
// leaves narrow lines unwritten gives zeros everywhere.
TEST(NeighbourhoodFrames, NarrowWindowsGetTheirBorderRows)
{
    struct kase {
        int w, h, N, rowstep;
    };
    // The width is below N in each case; the second also has height equal to N, which leaves room
    // for a single step.
    const kase cases[] = {{6, 20, 7, 1}, {6, 9, 9, 1}, {2, 6, 3, 1}, {2, 20, 3, 2}, {4, 17, 5, 3}};
    for (const kase &k : cases)
        for (int replicate = 0; replicate < 2; ++replicate)
            for (int frame = 0; frame < 2; ++frame) {
                if (frame == 0 && k.rowstep != 1) continue;  // the 8-bit frame has no row step
                SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " N " << k.N << " rowstep " << k.rowstep
                                                << " replicate " << replicate << " frame " << frame);
                // d is written by the kernel that fills narrow lines and z by the one that returns
                // early on them.
                mem s(1, 8, 1, k.w, k.h), d(1, 8, 1, k.w, k.h), z(1, 8, 1, k.w, k.h);
                for (int y = 0; y < k.h; ++y)
                    for (int x = 0; x < k.w; ++x) s.set(x, y, y);
                // The expected values are 0 or 100 to 119, so a leftover 250 cannot be mistaken
                // for a result.
                std::fill(d.px.begin(), d.px.end(), 250);
                std::fill(z.px.begin(), z.px.end(), 250);
                const uint32_t rflag = replicate ? QVIP8_REPLICATE : 0;
                recorder rec;
                if (frame == 0) {
                    ASSERT_EQ(qvip8_nbynold(nullptr, &s.img, &d.img, old_whole_line, k.N, rflag, nullptr, 100, 0, 0), 0);
                    ASSERT_EQ(qvip8_nbynold(nullptr, &s.img, &z.img, old_centre, k.N, rflag, nullptr, 100, 0, 0), 0);
                } else {
                    ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, k.rowstep, record_u8, k.N, &rec, nullptr,
                                             QVIP8_UINT8 | rflag, 0),
                              0);
                    ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &z.img, k.rowstep, centre_plus1_u8, k.N, nullptr, nullptr,
                                             QVIP8_UINT8 | rflag, 0),
                              0);
                    // For the 17-row case this is 19 / 3 = 6 rows entering, less 5, plus 1: two
                    // steps.
                    EXPECT_EQ(rec.rows.size(), static_cast<size_t>((k.h + k.rowstep - 1) / k.rowstep - k.N + 1));
                }
                for (int y = 0; y < k.h; ++y)
                    for (int x = 0; x < k.w; ++x) {
                        // The expectation does not depend on x: in a window narrower than N the
                        // side columns keep what the kernel wrote, even in zero mode, unlike the
                        // wider case above.
                        ASSERT_EQ(d.get(x, y), expected_row(y, k.h, k.N, k.rowstep, replicate)) << x << "," << y;
                        // The kernel writes nothing here, so the zeros, in replicate mode too, can
                        // come only from the frame clearing the line before it is used.
                        ASSERT_EQ(z.get(x, y), 0) << x << "," << y;
                    }
            }
}

TEST(NbyNew2, FirstAndLastWindowsUseTheirOwnCentreLines)
{
    // Five lines, N = 5: five calls on the same window with centres 1..5 of
    // the ring (0..4 of the kernel's rows).
    mem s(1, 8, 1, 3, 5), d(1, 8, 1, 3, 5);
    fill_rows(s);
    recorder rec;
    ASSERT_EQ(qvip81_nbynew2(nullptr, &s.img, &d.img, record2_u8, 5, &rec, nullptr, QVIP8_UINT8, 0), 0);
    // The single window serves five output lines: the first two use centres 0 and 1, the middle
    // one 2 and the last two 3 and 4.
    EXPECT_EQ(rec.centres, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto &r : rec.rows) EXPECT_EQ(r, (std::vector<int>{0, 16, 32, 48, 64}));
    // This frame has no borders: each column is expected to be computed, although the image is 3
    // wide and N is 5.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) ASSERT_EQ(d.get(x, y), s.get(x, y) + 1);

    // Eight lines, three interleaved pixies: every line computed once.
    mem s3(1, 8, 3, 4, 8), d3(1, 8, 3, 4, 8);
    fill_rows(s3);
    recorder rec3;
    ASSERT_EQ(qvip81_nbynew2(nullptr, &s3.img, &d3.img, record2_u8, 3, &rec3, nullptr, QVIP8_UINT8 | QVIP8_PIXIES, 0), 0);
    EXPECT_EQ(rec3.centres, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(rec3.rows[3], (std::vector<int>{32, 48, 64}));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(d3.get(x, y, c), s3.get(x, y, c) + 1);
}

TEST(NeighbourhoodFrames, RefusedArguments)
{
    mem s(1, 8, 1, 6, 4), d(1, 8, 1, 6, 4), s5(1, 8, 5, 6, 6), d5(1, 8, 5, 6, 6);
    // The image has four rows, so a window of 5 rows does not fit.
    EXPECT_EQ(qvip8_nbynold(nullptr, &s.img, &d.img, old_centre, 5, 0, nullptr, 0, 0, 0), QV_EARG);
    // This frame insists on a destination, where qvip81_nbynew1 accepts a null one.
    EXPECT_EQ(qvip8_nbynold(nullptr, &s.img, nullptr, old_centre, 3, 0, nullptr, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_nbynold(nullptr, nullptr, &d.img, old_centre, 3, 0, nullptr, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_nbynold(nullptr, &s.img, &d.img, old_centre, 0, 0, nullptr, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, 1, centre_plus1_u8, 5, nullptr, nullptr, 1, 0), QV_EARG);
    EXPECT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, 0, centre_plus1_u8, 3, nullptr, nullptr, 1, 0), QV_EARG);
    // N = 3 would fit the four rows, but with a step of 2 only two of them enter.
    EXPECT_EQ(qvip81_nbynew1(nullptr, &s.img, &d.img, 2, centre_plus1_u8, 3, nullptr, nullptr, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_nbynold(nullptr, &s5.img, &d5.img, old_centre, 3, QVIP8_PIXIES, nullptr, 0, 0, 0), QV_EPIXIES);
    EXPECT_EQ(qvip81_nbynew1(nullptr, &s5.img, &d5.img, 1, centre_plus1_u8, 3, nullptr, nullptr,
                             QVIP8_PIXIES | 1, 0), QV_EPIXIES);
    recorder rec;
    // Four rows would be enough for N = 4, so it is the even size that this frame refuses.
    EXPECT_EQ(qvip81_nbynew2(nullptr, &s.img, &d.img, record2_u8, 4, &rec, nullptr, 1, 0), QV_EARG);
    EXPECT_EQ(qvip81_nbynew2(nullptr, &s.img, &d.img, record2_u8, 5, &rec, nullptr, 1, 0), QV_EARG);
    // Both refusals come before the kernel has run at all.
    EXPECT_TRUE(rec.rows.empty());
}

TEST(NeighbourhoodFrames, AbortAtLineEightKeepsEarlierLines)
{
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        mem s(1, 8, 1, 5, 20), d(1, 8, 1, 5, 20);
        fill_rows(s);
        d.pattern(1);
        mem before(1, 8, 1, 5, 20);
        // Keeps the old contents, the only way to tell a line that was not written from one that
        // was.
        before.px = d.px;
        abort_at ab(8, 7);
        recorder rec;
        int r = frame == 0   ? qvip8_nbynold(ab.get(), &s.img, &d.img, old_centre, 3, 0, nullptr, 0, 0, 0)
                : frame == 1 ? qvip81_nbynew1(ab.get(), &s.img, &d.img, 1, centre_plus1_u8, 3, nullptr, nullptr, 1, 0)
                             : qvip81_nbynew2(ab.get(), &s.img, &d.img, record2_u8, 3, &rec, nullptr, 1, 0);
        EXPECT_EQ(r, 7);
        ASSERT_FALSE(ab.calls.empty());
        // The callback is given the line number and the height, and it is not asked again once it
        // has stopped the walk.
        EXPECT_EQ(ab.calls.back(), (std::pair<int, int>{8, 20}));
        // Lines up to the one before the stop are written, the rest untouched.
        int written = 0;
        // Finds the last changed row plus one. Columns 1 and 2 are compared because all three
        // kernels compute them on a line of 5.
        for (int y = 0; y < 20; ++y)
            if (d.get(1, y) != before.get(1, y) || d.get(2, y) != before.get(2, y)) written = y + 1;
        // A range and not one number, since the three frames may have passed on a different number
        // of lines when the stop comes.
        EXPECT_GE(written, 6);
        EXPECT_LE(written, 8);
        for (int y = 8; y < 20; ++y) ASSERT_EQ(d.get(2, y), before.get(2, y)) << y;
    }
}

TEST(NbyNew1, DirectAndBufferedDestinationsAgree)
{
    // A destination that maps its lines is written in place; one that refuses
    // direct access goes through line writes. Both give the same image, in
    // both border modes and with a row step.
    for (int replicate = 0; replicate < 2; ++replicate)
        for (int rowstep = 1; rowstep <= 2; ++rowstep)
            for (int N : {3, 5}) {
                SCOPED_TRACE(testing::Message() << replicate << " " << rowstep << " " << N);
                mem s(1, 8, 1, 12, 15), a(1, 8, 1, 12, 15), b(1, 8, 1, 12, 15);
                fill_rows(s);
                a.pattern(2);
                // Equal starting contents, so the comparison of the whole buffers below tests the
                // frame and not the fill.
                b.px = a.px;
                counting cb(&b.img, true);
                const uint32_t flags = QVIP8_UINT8 | (replicate ? QVIP8_REPLICATE : 0);
                ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &a.img, rowstep, centre_plus1_u8, N, nullptr, nullptr, flags, 0), 0);
                ASSERT_EQ(qvip81_nbynew1(nullptr, &s.img, &cb.rec, rowstep, centre_plus1_u8, N, nullptr, nullptr, flags, 0), 0);
                // Shows that the buffered road was really taken; otherwise the comparison would
                // run the direct one twice.
                EXPECT_GT(cb.writes, 0);
                EXPECT_EQ(a.px, b.px);
                // In place through direct access gives the same again.
                mem c(1, 8, 1, 12, 15);
                c.px = s.px;
                // With N = 3 and a step of 1, the result for row 1 is stored while the next window
                // still needs the old row 1. The outcome matches only if the frame keeps source
                // rows intact until their last use.
                ASSERT_EQ(qvip81_nbynew1(nullptr, &c.img, &c.img, rowstep, centre_plus1_u8, N, nullptr, nullptr, flags, 0), 0);
                for (int y = 0; y < 15; ++y)
                    for (int x = 0; x < 12; ++x) ASSERT_EQ(c.get(x, y), a.get(x, y)) << x << "," << y;
            }
}

namespace {

// Casts the untyped rows back to 8-bit, so it may be used only in calls whose flags ask for
// QVIP8_UINT8.
void centre_plus1_void(const void *const *r, void *o, uint32_t N, uint64_t w, void *, void *)
{ centre_plus1<uint8_t>(reinterpret_cast<const uint8_t *const *>(r), static_cast<uint8_t *>(o), N, w, nullptr, nullptr); }
void centre_plus1_d(const double *const *r, double *o, uint32_t N, uint64_t w, const void *, const void *)
{ centre_plus1<double>(r, o, N, w, nullptr, nullptr); }

// Needs no neighbours and no width check, so it can fill all columns of a line.
template <typename T>
void centre2_plus1(const T *centre, T *o, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) o[i] = static_cast<T>(centre[i] + 1);
}
void c2_void(const void *const *, const void *c, void *o, uint32_t, uint64_t n, void *, void *)
{ centre2_plus1(static_cast<const uint8_t *>(c), static_cast<uint8_t *>(o), n); }
void c2_u16(const uint16_t *const *, const uint16_t *c, uint16_t *o, uint32_t, uint64_t n, const void *, const void *)
{ centre2_plus1(c, o, n); }
void c2_f(const float *const *, const float *c, float *o, uint32_t, uint64_t n, const void *, const void *)
{ centre2_plus1(c, o, n); }

}  // namespace

// The untyped and the double, uint16 and float entry points run the same
// frames: inner pixels of a 3x3 walk and every pixel of a centre-line walk
// become the source plus one (doubles and floats converted from 8-bit values).
TEST(NeighbourhoodFrames, EntryPointsOfEveryKernelType)
{
    for (int which = 0; which < 5; ++which) {
        SCOPED_TRACE(which);
        // Only the uint16 entry point gets a 16-bit image, with 12 bits in use; the float and
        // double kernels rely on conversion from 8-bit pixels.
        const int type = which == 3 ? 2 : 1, bits = which == 3 ? 12 : 8;
        mem s(type, bits, 1, 7, 6), d(type, bits, 1, 7, 6);
        fill_rows(s);
        // Stands for no valid result, so a value of which without its own case fails the check
        // after the switch.
        int r = -99;
        switch (which) {
        case 0: r = qvip8_nbynew1(nullptr, &s.img, &d.img, 1, centre_plus1_void, 3, nullptr, nullptr, QVIP8_UINT8, 0); break;
        case 1: r = qvip8d_nbynew1(nullptr, &s.img, &d.img, 1, centre_plus1_d, 3, nullptr, nullptr, QVIP8_UINT8, 0x20); break;
        case 2: r = qvip8_nbynew2(nullptr, &s.img, &d.img, c2_void, 3, nullptr, nullptr, QVIP8_UINT8, 0); break;
        case 3: r = qvip82_nbynew2(nullptr, &s.img, &d.img, c2_u16, 3, nullptr, nullptr, QVIP8_UINT16, 0); break;
        case 4: r = qvip8f_nbynew2(nullptr, &s.img, &d.img, c2_f, 3, nullptr, nullptr, QVIP8_UINT8, 0x10); break;
        }
        ASSERT_EQ(r, 0);
        // Cases 2 to 4 are the centre-line frames, which compute the whole image; the first two
        // leave a border of zeros one pixel wide.
        const bool all = which >= 2;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool inner = x >= 1 && x <= 5 && y >= 1 && y <= 4;
                ASSERT_EQ(d.get(x, y), all || inner ? s.get(x, y) + 1 : 0) << x << "," << y;
            }
    }
}
