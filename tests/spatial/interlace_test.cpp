// Interlace repair and column interleave: line and column permutations
// checked against their definitions over every pixel type, pixies, odd
// sizes, in place and without direct access; the worked examples of the pair
// operations, the half-line shift and the softening; errors and aborts;
// ffmpeg's il filter as a second opinion on the field conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "qv_interlace.h"
#include "tests/spatial/spatial_helpers.hpp"
#include "tool_support.hpp"

using namespace qvtest;

namespace {

// Pixel type codes the tests loop over. Codes 1, 2 and 4 are the integer types; 16 and 32 are
// treated as floating point, so their means keep fractions.
const int kTypes[] = {1, 2, 4, 16, 32};
// Bit depth that goes with a type code: the full width for the integer types, and 0 for 16 and 32,
// where no depth applies.
int bits_of(int type) { return type == 1 ? 8 : type == 2 ? 16 : type == 4 ? 32 : 0; }

// Every element names its pixel: 100·line + 10·column + pixie (floats the same).
void label(mem &m)
{
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) m.set(x, y, (m.type == 1 ? 0 : 100 * y) + 10 * x + c + (m.type == 1 ? y : 0), c);
}

// Line order of dst compared with the expected source lines (row copies).
void expect_lines(const mem &src_copy, const mem &dst, const std::vector<int> &order)
{
    // The size check guards the order[y] lookups below. A failing ASSERT leaves only this helper;
    // the calling test records the failure and goes on.
    ASSERT_EQ(static_cast<int>(order.size()), dst.h);
    for (int y = 0; y < dst.h; ++y)
        for (int x = 0; x < dst.w; ++x)
            for (int c = 0; c < dst.pixies; ++c)
                ASSERT_EQ(dst.get(x, y, c), src_copy.get(x, order[y], c)) << "line " << y << " column " << x;
}

// Column counterpart of expect_lines: order[x] is the source column expected at output column x,
// and the same order must hold on every line and pixie.
void expect_columns(const mem &src_copy, const mem &dst, const std::vector<int> &order)
{
    ASSERT_EQ(static_cast<int>(order.size()), dst.w);
    for (int y = 0; y < dst.h; ++y)
        for (int x = 0; x < dst.w; ++x)
            for (int c = 0; c < dst.pixies; ++c)
                ASSERT_EQ(dst.get(x, y, c), src_copy.get(order[x], y, c)) << "line " << y << " column " << x;
}

// Only the pixel buffer is taken over, not the dimensions, so both images need the same type,
// pixies and size.
void copy_pixels(const mem &from, mem &to) { to.px = from.px; }

std::vector<int> to_fields(int h, int n)
{
    const int hp = h - h % n;
    std::vector<int> order(h);
    // Starting from the identity leaves the lines from hp on in place; when n exceeds h, hp is 0
    // and the whole order stays the identity.
    for (int a = 0; a < h; ++a) order[a] = a;
    for (int a = 0; a < hp; ++a) order[a / n + (hp * (a % n)) / n] = a;  // destination <- source
    return order;
}
}  // namespace

TEST(Interlace, FieldRegroupingWorkedExamples)
{
    struct row { int h, n; std::vector<int> order; };
    // Each order lists the source line for every output line. The rows cover an exact split,
    // leftover lines that stay at the bottom, one field, and more fields than lines; the last two
    // must be plain copies.
    const row rows[] = {
        {6, 2, {0, 2, 4, 1, 3, 5}},
        {7, 2, {0, 2, 4, 1, 3, 5, 6}},
        {7, 3, {0, 3, 1, 4, 2, 5, 6}},
        {5, 1, {0, 1, 2, 3, 4}},
        {3, 5, {0, 1, 2}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "h " << r.h << " n " << r.n);
        mem s(1, 8, 1, 3, r.h), d(1, 8, 1, 3, r.h);
        label(s);
        // Rows with n = 2 go through the two-field functions and the others through the N-field
        // ones; the N-field functions with n = 2 are covered by the next test.
        ASSERT_EQ(r.n == 2 ? qvip8_ilacelinetofield(nullptr, &s.img, &d.img)
                           : qvip8_ilacelinetoNfield(nullptr, &s.img, &d.img, r.n), 0);
        expect_lines(s, d, r.order);
        mem back(1, 8, 1, 3, r.h);
        ASSERT_EQ(r.n == 2 ? qvip8_ilacefieldtoline(nullptr, &d.img, &back.img)
                           : qvip8_ilaceNfieldtoline(nullptr, &d.img, &back.img, r.n), 0);
        EXPECT_EQ(back.px, s.px);
    }
}

TEST(Interlace, FieldRegroupingAllTypesInPlaceAndRoundTrip)
{
    // Height 2 has no complete group once n is 3 or more, 9 leaves a remainder for most n, and 16
    // gives several lines per field for every n in the loop.
    for (int type : kTypes)
        for (int pixies : {1, 3})
            for (int n = 1; n <= 7; ++n)
                for (int h : {2, 9, 16}) {
                    SCOPED_TRACE(::testing::Message() << "type " << type << " pixies " << pixies << " n " << n << " h " << h);
                    mem orig(type, bits_of(type), pixies, 4, h), img(type, bits_of(type), pixies, 4, h);
                    label(orig);
                    copy_pixels(orig, img);
                    // Source and destination are the same image, so orig is the only remaining
                    // record of the initial lines.
                    ASSERT_EQ(qvip8_ilacelinetoNfield(nullptr, &img.img, &img.img, n), 0);
                    expect_lines(orig, img, to_fields(h, n));
                    ASSERT_EQ(qvip8_ilaceNfieldtoline(nullptr, &img.img, &img.img, n), 0);
                    // Besides checking the inverse, this guarantees that img is back in its
                    // labelled state before the two-field functions start from it below.
                    ASSERT_EQ(img.px, orig.px);
                    if (n == 2) {
                        ASSERT_EQ(qvip8_ilacelinetofield(nullptr, &img.img, &img.img), 0);
                        expect_lines(orig, img, to_fields(h, 2));
                        ASSERT_EQ(qvip8_ilacefieldtoline(nullptr, &img.img, &img.img), 0);
                        ASSERT_EQ(img.px, orig.px);
                    }
                }
}

TEST(Interlace, FieldRegroupingErrors)
{
    mem one(1, 8, 1, 4, 1), a(1, 8, 1, 4, 6), b(1, 8, 1, 4, 5), f(16, 0, 1, 4, 6);
    // A single line is refused here even though both images match, whereas ilacepairave accepts
    // one line and copies it.
    EXPECT_EQ(qvip8_ilacelinetofield(nullptr, &one.img, &one.img), QV_EARG);
    EXPECT_EQ(qvip8_ilacefieldtoline(nullptr, nullptr, &a.img), QV_EARG);
    // N has to be at least 1: zero and negative counts are argument errors, while n = 1 is a valid
    // copy.
    EXPECT_EQ(qvip8_ilacelinetoNfield(nullptr, &a.img, &a.img, 0), QV_EARG);
    EXPECT_EQ(qvip8_ilaceNfieldtoline(nullptr, &a.img, &a.img, -3), QV_EARG);
    // Source and destination must agree in height (6 against 5 lines) and, in the next call, in
    // pixel type.
    EXPECT_EQ(qvip8_ilacelinetofield(nullptr, &a.img, &b.img), QV_EARG);
    EXPECT_EQ(qvip8_ilacelinetofield(nullptr, &a.img, &f.img), QV_EARG);
}

// An abort answered inside a long cycle of an in-place regrouping takes
// effect when the cycle closes: every line is still present exactly once.
TEST(Interlace, AbortInsideCycleLosesNoLine)
{
    const int h = 40;
    for (int at : {1, 9, 17, 25}) {
        SCOPED_TRACE(at);
        mem img(2, 16, 1, 2, h);
        label(img);
        abort_at ab(at, 5);
        // The nonzero abort answer comes back unchanged as the return value.
        EXPECT_EQ(qvip8_ilacelinetoNfield(ab.get(), &img.img, &img.img, 3), 5);
        std::vector<int> seen;
        for (int y = 0; y < h; ++y) seen.push_back(static_cast<int>(img.get(0, y)) / 100);
        // Where an aborted regrouping leaves each line is not prescribed, so the numbers are
        // sorted first: a lost or doubled line then shows up as seen[y] != y.
        std::sort(seen.begin(), seen.end());
        for (int y = 0; y < h; ++y) ASSERT_EQ(seen[y], y);
        // The questions within cycles carry 1, 9, 17, ... (before the 1st, 8th, 15th ... move).
        std::vector<int> asked;
        for (auto [a, b] : ab.calls)
            if (b > 0 && (a % 8) == 1) asked.push_back(a);
        EXPECT_FALSE(asked.empty());
    }
    // The first question stops before anything moves.
    mem img(1, 8, 1, 2, 6);
    label(img);
    // Here the exact order matters as well, so the whole buffer is kept and compared instead of
    // the set of lines.
    const auto before = img.px;
    abort_seq first({1, 7});
    EXPECT_EQ(qvip8_ilacelinetofield(first.get(), &img.img, &img.img), 7);
    EXPECT_EQ(img.px, before);
}

TEST(Interlace, PairMeanSwapDuplicate)
{
    // Five lines and three columns leave one line and one column over, so each call also has to
    // deal with an unpaired remainder.
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        mem s(type, bits_of(type), 2, 3, 5), d(type, bits_of(type), 2, 3, 5);
        label(s);
        ASSERT_EQ(qvip8_ilacepairave(nullptr, &s.img, &d.img), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 2; ++c) {
                    const int p = y & ~1;
                    const double want = y == 4 ? s.get(x, 4, c)
                                        : type >= 16 ? (s.get(x, p, c) + s.get(x, p + 1, c)) / 2
                                                     : std::floor((s.get(x, p, c) + s.get(x, p + 1, c)) / 2);
                    ASSERT_EQ(d.get(x, y, c), want) << x << "," << y;
                }
        // Swaps: lines, lines from line 1, columns.
        mem w(type, bits_of(type), 2, 3, 5);
        ASSERT_EQ(qvip8_ilacepairswap(nullptr, &s.img, &w.img, 0), 0);
        expect_lines(s, w, {1, 0, 3, 2, 4});
        ASSERT_EQ(qvip8_ilacepairswap(nullptr, &s.img, &w.img, QV_ILACE_FROM1), 0);
        expect_lines(s, w, {0, 2, 1, 4, 3});
        ASSERT_EQ(qvip8_ilacepairswap(nullptr, &s.img, &w.img, QV_ILACE_COLUMNS), 0);
        expect_columns(s, w, {1, 0, 2});
        ASSERT_EQ(qvip8_ilacepairswap(nullptr, &s.img, &w.img, QV_ILACE_COLUMNS | QV_ILACE_FROM1), 0);
        expect_columns(s, w, {0, 2, 1});
        // Duplicates; the odd last line comes from the source.
        ASSERT_EQ(qvip8_ilacepairdup(nullptr, &s.img, &w.img, 0), 0);
        expect_lines(s, w, {0, 0, 2, 2, 4});
        ASSERT_EQ(qvip8_ilacepairdup(nullptr, &s.img, &w.img, QV_ILACE_SECOND), 0);
        expect_lines(s, w, {1, 1, 3, 3, 4});
        // In place.
        mem ip(type, bits_of(type), 2, 3, 5);
        copy_pixels(s, ip);
        ASSERT_EQ(qvip8_ilacepairswap(nullptr, &ip.img, &ip.img, 0), 0);
        expect_lines(s, ip, {1, 0, 3, 2, 4});
    }
    mem one(1, 8, 1, 4, 1), d1(1, 8, 1, 4, 1);
    label(one);
    // With no pair at all the call still succeeds and copies the line into the separate
    // destination.
    EXPECT_EQ(qvip8_ilacepairave(nullptr, &one.img, &d1.img), 0);
    EXPECT_EQ(d1.px, one.px);
}

TEST(Interlace, HalfLineShift)
{
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        mem s(type, bits_of(type), 1, 2, 3), d(type, bits_of(type), 1, 2, 3);
        // Neighbouring lines differ by 10, so every mean is a whole number and the same expected
        // values serve integer and floating types.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) s.set(x, y, 10 * y + x);
        ASSERT_EQ(qvip8_ilacelineshift(nullptr, &s.img, &d.img, QV_ILACE_UP), 0);
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(d.get(x, 0), 5 + x);
            EXPECT_EQ(d.get(x, 1), 15 + x);
            EXPECT_EQ(d.get(x, 2), 20 + x);
        }
        ASSERT_EQ(qvip8_ilacelineshift(nullptr, &s.img, &s.img, 'd'), 0);  // in place
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(s.get(x, 0), x);
            EXPECT_EQ(s.get(x, 1), 5 + x);
            EXPECT_EQ(s.get(x, 2), 15 + x);
        }
    }
    // Integer means do not overflow.
    mem s(1, 8, 1, 1, 2), d(1, 8, 1, 1, 2);
    // The sum 508 does not fit 8 bits; wrapped to 252 it would give 126 instead of 254.
    s.set(0, 0, 255);
    s.set(0, 1, 253);
    ASSERT_EQ(qvip8_ilacelineshift(nullptr, &s.img, &d.img, 'd'), 0);
    EXPECT_EQ(d.get(0, 1), 254);
}

TEST(Interlace, SingularLineSoftening)
{
    // One column of line values with threshold t, centre gain cg and side gain sg, both in
    // sixteenths, and the expected result. The deviation d is the smaller distance from the line
    // to its two neighbours: for 100, 20, 60 it is min(80, 40) = 40. The centre moves towards the
    // neighbours by d * cg / 16, giving 40, and they move the opposite way by d * sg / 16, giving
    // 60 and 20.
    struct row { int type; std::vector<int> column; int t, cg, sg; std::vector<int> want; };
    const row rows[] = {
        {1, {10, 50, 10}, 0, 16, 0, {10, 10, 10}},
        {1, {10, 50, 10}, 50, 16, 0, {10, 50, 10}},        // within the threshold
        {2, {100, 20, 60}, 0, 8, 16, {60, 40, 20}},         // dark line: d = 40
        {1, {250, 10, 250}, 0, 32, 16, {10, 255, 10}},     // clamped, not wrapped
        {1, {5, 200, 5}, 0, 0, 16, {200, 200, 200}},
        {1, {10, 50, 10, 50, 10}, 0, 16, 0, {10, 10, 10, 10, 10}},
    };
    for (const row &r : rows) {
        const int h = static_cast<int>(r.column.size());
        mem s(r.type, bits_of(r.type), 1, 2, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2; ++x) s.set(x, y, r.column[y]);
        // The call runs in place, so later lines see the neighbours already changed.
        ASSERT_EQ(qvip8_ilacemodsingular(nullptr, &s.img, &s.img, 0, r.t, r.cg, r.sg), 0);
        for (int y = 0; y < h; ++y) EXPECT_EQ(s.get(1, y), r.want[y]) << "line " << y << " of case " << r.column[1];
    }
    mem rgb(1, 8, 3, 2, 4), f(16, 0, 1, 2, 4), two(1, 8, 1, 2, 2);
    // The softening takes single-pixie integer images; three pixies and a floating type each have
    // their own error code.
    EXPECT_EQ(qvip8_ilacemodsingular(nullptr, &rgb.img, &rgb.img, 0, 0, 16, 0), QV_EPIXIES);
    EXPECT_EQ(qvip8_ilacemodsingular(nullptr, &f.img, &f.img, 0, 0, 16, 0), QV_ETYPE);
    two.set(0, 0, 9);
    // In a two-line image no line has a neighbour on both sides, so the call succeeds and leaves
    // the pixels as they were.
    EXPECT_EQ(qvip8_ilacemodsingular(nullptr, &two.img, &two.img, 0, 0, 16, 0), 0);
    EXPECT_EQ(two.get(0, 0), 9);
}

// Columns dealt into sections, by definition: output s·L + t from input N·t + s.
std::vector<int> to_sections(int w, int n)
{
    std::vector<int> order(w);
    // Each section has l columns. For w = 8 and n = 3, l is 2, so s = 1, t = 1 sets order[3] = 4,
    // and columns 6 and 7 keep the identity set below.
    const int l = w / n;
    for (int x = 0; x < w; ++x) order[x] = x;
    for (int s = 0; s < n; ++s)
        for (int t = 0; t < l; ++t) order[s * l + t] = n * t + s;
    return order;
}

TEST(ColumnInterleave, WorkedExamples)
{
    // The reference order is checked against written-out lists first, because the round-trip test
    // relies on it for its expected columns.
    EXPECT_EQ(to_sections(6, 2), (std::vector<int>{0, 2, 4, 1, 3, 5}));
    EXPECT_EQ(to_sections(7, 2), (std::vector<int>{0, 2, 4, 1, 3, 5, 6}));
    EXPECT_EQ(to_sections(8, 3), (std::vector<int>{0, 3, 1, 4, 2, 5, 6, 7}));
    mem s(1, 8, 3, 5, 2), d(1, 8, 3, 5, 2);
    label(s);
    // Five columns give halves of two: columns 0 and 2, then 1 and 3, with column 4 staying last.
    ASSERT_EQ(qvip8_xlacecolumntohalves(nullptr, &s.img, &d.img), 0);
    expect_columns(s, d, {0, 2, 1, 3, 4});
    mem s8(1, 8, 1, 8, 1), d8(1, 8, 1, 8, 1);
    label(s8);
    ASSERT_EQ(qvip8_xlacecolumntoNsection(nullptr, &s8.img, &d8.img, 0, 3), 0);
    expect_columns(s8, d8, {0, 3, 1, 4, 2, 5, 6, 7});
}

// Round trips over types, pixies, N and widths not divisible by N: mapped
// images, images without direct access, and in place.
TEST(ColumnInterleave, DealingRoundTrips)
{
    for (int type : kTypes)
        for (int pixies = 1; pixies <= 4; ++pixies)
            for (int n = 1; n <= 7; ++n)
                for (int route = 0; route < 3; ++route) {
                    SCOPED_TRACE(::testing::Message() << "type " << type << " pixies " << pixies << " n " << n
                                                      << " route " << route);
                    // Eleven columns leave a remainder for every n from 2 to 7. For n = 6 and 7
                    // each section is one column wide, so the expected order is the identity.
                    const int w = 11, h = 3;
                    mem s(type, bits_of(type), pixies, w, h), d(type, bits_of(type), pixies, w, h),
                        back(type, bits_of(type), pixies, w, h);
                    label(s);
                    counting cs(&s.img, true), cd(&d.img, true);
                    // Route 0 passes the images directly, route 1 passes the wrapper records on
                    // both sides, and route 2 gives the source as its own destination.
                    qvimage *si = route == 1 ? &cs.rec : &s.img;
                    qvimage *di = route == 1 ? &cd.rec : route == 2 ? &s.img : &d.img;
                    // Route 2 overwrites s, so the comparisons need a copy taken before the call.
                    mem orig(type, bits_of(type), pixies, w, h);
                    copy_pixels(s, orig);
                    ASSERT_EQ(n == 2 ? qvip8_xlacecolumntohalves(nullptr, si, di)
                                     : qvip8_xlacecolumntoNsection(nullptr, si, di, 0, n), 0);
                    mem &out = route == 2 ? s : d;
                    expect_columns(orig, out, to_sections(w, n));
                    // The way back runs on the images themselves into a separate buffer on all
                    // three routes; the wrappers and the in-place case apply to the dealing step.
                    ASSERT_EQ(n == 2 ? qvip8_xlacehalvestocolumn(nullptr, &out.img, &back.img)
                                     : qvip8_xlaceNsectiontocolumn(nullptr, &out.img, &back.img, 0, n), 0);
                    ASSERT_EQ(back.px, orig.px);
                }
}

TEST(ColumnInterleave, ShuffleLinePairs)
{
    mem s(1, 8, 1, 4, 2), d(1, 8, 1, 4, 2);
    for (int x = 0; x < 4; ++x) {
        s.set(x, 0, x);
        s.set(x, 1, 10 + x);
    }
    ASSERT_EQ(qvip8_xlaceshuffle(nullptr, &s.img, &d.img, 0), 0);
    // The first output line interleaves the left halves of both input lines and the second the
    // right halves: 0, 1 with 10, 11, then 2, 3 with 12, 13.
    const int want[2][4] = {{0, 10, 1, 11}, {2, 12, 3, 13}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(d.get(x, y), want[y][x]);
    for (int type : kTypes)
        for (int pixies : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << type << " " << pixies);
            // Odd element count per line and an odd line count.
            mem a(type, bits_of(type), pixies, 3, 5), b(type, bits_of(type), pixies, 3, 5);
            label(a);
            mem orig(type, bits_of(type), pixies, 3, 5);
            copy_pixels(a, orig);
            ASSERT_EQ(qvip8_xlaceshuffle(nullptr, &a.img, &b.img, 0), 0);
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < pixies; ++c) ASSERT_EQ(b.get(x, 4, c), a.get(x, 4, c));
            // Without this, a shuffle and unshuffle that both merely copied would satisfy the
            // round trip below.
            EXPECT_NE(b.px, a.px);
            ASSERT_EQ(qvip8_xlaceunshuffle(nullptr, &b.img, &b.img, 0), 0);
            EXPECT_EQ(b.px, orig.px);
        }
}

TEST(ColumnInterleave, ErrorsAndAbort)
{
    mem a(1, 8, 1, 6, 20), b(1, 8, 1, 5, 20);
    // Zero sections, a null source and differing widths are all argument errors.
    EXPECT_EQ(qvip8_xlacecolumntoNsection(nullptr, &a.img, &a.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_xlacecolumntohalves(nullptr, nullptr, &a.img), QV_EARG);
    EXPECT_EQ(qvip8_xlacecolumntohalves(nullptr, &a.img, &b.img), QV_EARG);
    EXPECT_EQ(qvip8_xlaceshuffle(nullptr, &a.img, &b.img, 0), QV_EARG);
    label(a);
    mem d(1, 8, 1, 6, 20);
    abort_at ab(8, 3);
    EXPECT_EQ(qvip8_xlacecolumntohalves(ab.get(), &a.img, &d.img), 3);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(d.get(1, y), y < 8 ? a.get(2, y) : 0) << y;
}

// ffmpeg's il filter on raw gray and gray16le frames: deinterleave equals the
// frame-to-fields regrouping, interleave its inverse, luma swap the pair swap.
TEST(Interlace, FfmpegIlFilterAgrees)
{
    // The exit status of a version query tells whether the tool can run; otherwise the test ends
    // here before writing any frame.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) return tooltest::missing_tool("ffmpeg");
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    const int w = 6, h = 10;
    // Pairs a filter setting with the function expected to match it. The pair swap takes an extra
    // flags argument, so a captureless lambda fixes it at 0 and converts to the common function
    // pointer type.
    struct op { const char *filter; int (*ours)(qvabort *, qvimage *, qvimage *); };
    const op ops[] = {
        {"il=l=d", qvip8_ilacelinetofield},
        {"il=l=i", qvip8_ilacefieldtoline},
        {"il=ls=1", [](qvabort *a, qvimage *s, qvimage *d) { return qvip8_ilacepairswap(a, s, d, 0); }},
    };
    for (int type : {1, 2}) {
        mem s(type, type == 1 ? 8 : 16, 1, w, h);
        noise(s, 17);
        // Names of this process's own: two runs sharing the folder must not read each other's half-written
        // frames (ffmpeg then fails on a short input).
        const std::string stem = dir + "/ilace_" + std::to_string(::getpid());
        const std::string in = stem + "_in.raw", out = stem + "_out";
        {
            // The inner block closes the stream, which flushes the frame to disk before ffmpeg
            // opens it.
            std::ofstream f(in, std::ios::binary);
            // The buffer is written as it lies in memory, so it must have no padding between
            // lines, and for gray16le the host must store 16-bit values with the low byte first.
            f.write(reinterpret_cast<const char *>(s.px.data()), static_cast<std::streamsize>(s.px.size()));
        }
        // One run: the frame split into the three filters, one output each.
        const std::string fmt = type == 1 ? "gray" : "gray16le";
        // The file names do not contain the type, so the second round reuses them and needs -y to
        // overwrite; -nostdin keeps ffmpeg from reading the test's input.
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt " + fmt + " -s " +
                          std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                          " -filter_complex \"[0]split=3[a][b][c];[a]" + ops[0].filter + "[o0];[b]" + ops[1].filter +
                          "[o1];[c]" + ops[2].filter + "[o2]\"";
        for (int k = 0; k < 3; ++k)
            cmd += " -map [o" + std::to_string(k) + "] -f rawvideo -pix_fmt " + fmt + " " + out + std::to_string(k) + ".raw";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(::testing::Message() << ops[k].filter << " type " << type);
            std::ifstream f(out + std::to_string(k) + ".raw", std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::vector<unsigned char> theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            mem d(type, type == 1 ? 8 : 16, 1, w, h);
            ASSERT_EQ(ops[k].ours(nullptr, &s.img, &d.img), 0);
            // Comparing the vectors also compares their lengths, so a truncated or missing output
            // file fails here.
            EXPECT_EQ(theirs, d.px);
        }
    }
}

namespace {

// Collects the kernels of one element type so that the same checks can run on all of them. The
// dealing kernels share one signature, including arguments that some variants do not need.
template <typename T>
struct xlace_set {
    using deal = void (*)(const T *, T *, size_t, int, int);
    using pair = void (*)(const T *, const T *, T *, T *, size_t);
    // XLACE_SET fills these members by position, and many share a type, so a changed order would
    // compile and put kernels in the wrong slots.
    deal to2, back2, to2k, back2k, toN, backN, toNk, backNk;
    pair xlac, xlacun;
    void (*shift)(const T *, const T *, T *, size_t);
};

// L is pasted into the kernel names, so XLACE_SET(1) yields npfpix1_xlace2 and so on, as a braced
// list in member order.
#define XLACE_SET(L)                                                                                       \
    {npfpix##L##_xlace2, npfpix##L##_xlaceun2, npfpix##L##_xlace2k, npfpix##L##_xlaceun2k,                 \
     npfpix##L##_xlaceN, npfpix##L##_xlaceunN, npfpix##L##_xlaceNk, npfpix##L##_xlaceunNk, pfpix##L##_xlac, \
     pfpix##L##_xlacun, pfpix##L##_shift}

// Dealing: output pixel s*L + t takes input pixel N*t + s (L = len / N), the
// last len - N*L pixels stay; back, the inverse. Pixels of k elements.
template <typename T>
void check_deal(typename xlace_set<T>::deal to, typename xlace_set<T>::deal back, int N, int k, int callN, int callk)
{
    // Covers an empty line, one shorter than N, where L is 0 and the pixel stays, a length
    // divisible by 2, 3 and 4, and two that leave a remainder.
    for (size_t len : {size_t(0), size_t(1), size_t(7), size_t(12), size_t(13)}) {
        std::vector<T> src(len * k), out(len * k, T(0)), again(len * k, T(0));
        // Values start at 1, so an output element left at its initial 0 is noticed; the largest,
        // 39, fits the 8-bit type.
        for (size_t i = 0; i < src.size(); ++i) src[i] = T(i + 1);
        // N and k describe the expected layout, while callN and callk are what the kernel
        // receives; they differ for variants that have the value built in.
        to(src.data(), out.data(), len, callk, callN);
        const size_t L = len / size_t(N);
        for (size_t p = 0; p < len; ++p) {
            // With N = 3 and len = 7, L is 2 and p = 3 reads from 3 * 1 + 1 = 4, while p = 6
            // stays. When L is 0 the condition is false, so the division by L is never reached.
            const size_t from = p < N * L ? size_t(N) * (p % L) + p / L : p;
            for (int c = 0; c < k; ++c)
                ASSERT_EQ(out[p * k + c], src[from * k + c]) << "N " << N << " k " << k << " len " << len << " p " << p;
        }
        back(out.data(), again.data(), len, callk, callN);
        EXPECT_EQ(again, src) << "N " << N << " k " << k << " len " << len;
    }
}

template <typename T>
void check_xlace_set(const xlace_set<T> &s)
{
    // Zeros are passed for a factor or pixel size that the variant fixes itself, so a kernel that
    // used such an argument would stand out.
    check_deal<T>(s.to2, s.back2, 2, 1, 0, 0);
    check_deal<T>(s.to2k, s.back2k, 2, 3, 0, 3);
    check_deal<T>(s.toN, s.backN, 3, 1, 3, 0);
    check_deal<T>(s.toNk, s.backNk, 4, 2, 4, 2);
    for (size_t n : {size_t(6), size_t(7)}) {
        std::vector<T> a(n), b(n), o1(n), o2(n), u1(n), u2(n);
        for (size_t i = 0; i < n; ++i) a[i] = T(i + 1), b[i] = T(50 + i);
        s.xlac(a.data(), b.data(), o1.data(), o2.data(), n);
        // For n = 7, m is 3: o1 becomes a0 b0 a1 b1 a2 b2 a6 and o2 becomes a3 b3 a4 b4 a5 b5 b6,
        // the odd last element staying in its own line.
        const size_t m = n / 2;
        for (size_t i = 0; i < m; ++i) {
            EXPECT_EQ(o1[2 * i], a[i]);
            EXPECT_EQ(o1[2 * i + 1], b[i]);
            EXPECT_EQ(o2[2 * i], a[m + i]);
            EXPECT_EQ(o2[2 * i + 1], b[m + i]);
        }
        if (n % 2) {
            EXPECT_EQ(o1[n - 1], a[n - 1]);
            EXPECT_EQ(o2[n - 1], b[n - 1]);
        }
        s.xlacun(o1.data(), o2.data(), u1.data(), u2.data(), n);
        EXPECT_EQ(u1, a) << n;
        EXPECT_EQ(u2, b) << n;
    }
    // The pairs test a half that must be dropped or kept, equal inputs, and a sum of 401 that
    // exceeds 8 bits.
    const T a[3] = {T(1), T(4), T(200)}, b[3] = {T(2), T(4), T(201)};
    T out[3];
    s.shift(a, b, out, 3);
    // Floating types keep the half; integer types round down, so 1 and 2 give 1.
    if constexpr (std::is_floating_point_v<T>) {
        EXPECT_EQ(out[0], T(1.5));
        EXPECT_EQ(out[2], T(200.5));
    } else {
        EXPECT_EQ(out[0], T(1));
        EXPECT_EQ(out[2], T(200));
    }
    EXPECT_EQ(out[1], T(4));
}

}  // namespace

// The dealing, two-line shuffle and half-line kernels of every element type.
TEST(Interlace, LineKernelsOfEveryType)
{
    check_xlace_set<uint8_t>(XLACE_SET(1));
    check_xlace_set<uint16_t>(XLACE_SET(2));
    check_xlace_set<uint32_t>(XLACE_SET(4));
    check_xlace_set<float>(XLACE_SET(f));
    check_xlace_set<double>(XLACE_SET(d));
    // Half-line averages of integers are taken without overflow.
    const uint32_t big[1] = {0xFFFFFFFFu}, big2[1] = {0xFFFFFFFDu};
    uint32_t o = 0;
    pfpix4_shift(big, big2, &o, 1);
    EXPECT_EQ(o, 0xFFFFFFFEu);
    // At the top of the 8-bit range the mean 254.5 must still round down to 254.
    const uint8_t c[1] = {255}, d[1] = {254};
    uint8_t o8 = 0;
    pfpix1_shift(c, d, &o8, 1);
    EXPECT_EQ(o8, 254);
}
