// Window checks, access lengths and coordinate advances.
#include <gtest/gtest.h>

#include <cstdint>

#include "qv_image.h"

namespace {

// Checks the geometry helpers on which transfers depend: how many pixels can be moved from a
// position, which length function a set of scan flags selects, whether windows and points are
// valid, contained or overlapping, and where a position lands after an advance. The images start
// as null images and get only an extent and a window, with no pixel storage, because these helpers
// work from the coordinates alone. Positions are relative to the window's near corner, and far
// corners are exclusive.
qvimage window_image(int nwx, int nwy, int sex, int sey)
{
    qvimage img;
    qvimage_defnull(&img);
    // The extent ends where the window ends, so the window lies inside it and qvimchkimage accepts
    // the image until a test moves a corner.
    img.extent.se = {sex, sey};
    img.window = {{nwx, nwy}, {sex, sey}};
    return img;
}

qvimage3 window_image3(int w, int h, int d)
{
    qvimage3 img;
    qvimage3_defnull(&img);
    img.extent.se = {w, h, d};
    // The near corners stay at zero from qvimage3_defnull, so window and extent are the same box.
    img.window.se = {w, h, d};
    return img;
}

TEST(Windows, AccessLengthExamples)
{
    qvimage img = window_image(0, 0, 10, 4);
    // Without wrapping the length ends with the row: 10 - 3 = 7. Position 10 is already outside,
    // because the far edge is exclusive.
    EXPECT_EQ(qvimacclenxscanchknowrap(&img, 3, 1), 7u);
    EXPECT_EQ(qvimacclenxscanchknowrap(&img, 10, 0), 0u);
    EXPECT_EQ(qvimacclenxscanchknowrap(&img, -1, 0), 0u);
    // Wrapping adds the rows below: 7 left in row 1 plus 2 * 10 makes 27. The column scan reaches
    // the same number by another route, 3 left in column 3 plus 6 columns of 4.
    EXPECT_EQ(qvimacclenxscanchkwrap(&img, 3, 1), 27u);
    EXPECT_EQ(qvimacclenyscanchkwrap(&img, 3, 1), 27u);
    EXPECT_EQ(qvimacclenyscanchknowrap(&img, 3, 1), 3u);
    EXPECT_EQ(qvimacclenxscannowrap(&img, 3, 1), 7u);
    EXPECT_EQ(qvimacclenxscanwrap(&img, 0, 0), 40u);
    EXPECT_EQ(qvimacclenyscanwrap(&img, 9, 3), 1u);
    // The unchecked single-pixel form still tests the coordinate along its scan, so x = 10 gives 0
    // here.
    EXPECT_EQ(qvimacclenxscan1(&img, 10, 0), 0u);
    EXPECT_EQ(qvimacclenxscan1(&img, 9, 0), 1u);
    EXPECT_EQ(qvimacclenyscan1(&img, 0, 4), 0u);
    EXPECT_EQ(qvimacclenxscanchk1(&img, 9, 4), 0u);
    EXPECT_EQ(qvimacclenyscanchk1(&img, 9, 3), 1u);
    // The near corner of the window does not enter the lengths.
    qvimage off = window_image(5, 5, 15, 9);
    EXPECT_EQ(qvimacclenxscanchkwrap(&off, 3, 1), 27u);
}

TEST(Windows, WrapLengthsIn64Bits)
{
    qvimage img = window_image(0, 0, 100000, 100000);
    // The product, 10 to the 10th power, does not fit in 32 bits, so the multiplication itself
    // must be done in 64 bits, not just the return.
    EXPECT_EQ(qvimacclenxscanchkwrap(&img, 0, 0), 10000000000ull);
    qvimage3 im3 = window_image3(4096, 4096, 1024);
    EXPECT_EQ(qvim3acclenzscanwrap(&im3, 0, 0, 0), 4096ull * 4096 * 1024);
}

TEST(Windows, AccessLengthsMatchReference3)
{
    qvimage3 img = window_image3(4, 3, 5);
    const int W = 4, H = 3, D = 5;
    // Each loop runs from one before the window to one past it, so positions outside on both sides
    // of each axis are covered too.
    for (int z = -1; z <= D; ++z)
        for (int y = -1; y <= H; ++y)
            for (int x = -1; x <= W; ++x) {
                bool in = x >= 0 && x < W && y >= 0 && y < H && z >= 0 && z < D;
                // Pixels left when x runs fastest, then y, then z. At (1, 2, 3): one full plane of
                // 3 rows, no further rows, so (1 * 3 + 0) * 4 + 3 = 15.
                uint64_t wx = in ? uint64_t(((D - z - 1) * H + (H - y - 1)) * W + (W - x)) : 0;
                // With y fastest the order is y, x, z. At (1, 2, 3) this gives (1 * 4 + 2) * 3 + 1
                // = 19.
                uint64_t wy = in ? uint64_t(((D - z - 1) * W + (W - x - 1)) * H + (H - y)) : 0;
                // With z fastest the order is z, x, y, so y is outermost. At (1, 2, 3) this gives
                // (0 * 4 + 2) * 5 + 2 = 12.
                uint64_t wz = in ? uint64_t(((H - y - 1) * W + (W - x - 1)) * D + (D - z)) : 0;
                EXPECT_EQ(qvim3acclenxscanchkwrap(&img, x, y, z), wx);
                EXPECT_EQ(qvim3acclenyscanchkwrap(&img, x, y, z), wy);
                EXPECT_EQ(qvim3acclenzscanchkwrap(&img, x, y, z), wz);
                EXPECT_EQ(qvim3acclenxscanchknowrap(&img, x, y, z), in ? uint64_t(W - x) : 0u);
                EXPECT_EQ(qvim3acclenyscanchknowrap(&img, x, y, z), in ? uint64_t(H - y) : 0u);
                EXPECT_EQ(qvim3acclenzscanchknowrap(&img, x, y, z), in ? uint64_t(D - z) : 0u);
                EXPECT_EQ(qvim3acclenxscanchk1(&img, x, y, z), in ? 1u : 0u);
                EXPECT_EQ(qvim3acclenyscanchk1(&img, x, y, z), in ? 1u : 0u);
                EXPECT_EQ(qvim3acclenzscanchk1(&img, x, y, z), in ? 1u : 0u);
                EXPECT_EQ(qvim3acclenchk(&img, x, y, z, 0x44), wz);
                // The unchecked forms are compared only inside, since agreement with the checked
                // ones is expected only for valid positions.
                if (in) {
                    // The unchecked forms give the same lengths inside the window.
                    EXPECT_EQ(qvim3acclen(&img, x, y, z, 0x42), wy);
                    EXPECT_EQ(qvim3acclenxscanwrap(&img, x, y, z), wx);
                    EXPECT_EQ(qvim3acclenyscanwrap(&img, x, y, z), wy);
                    EXPECT_EQ(qvim3acclenzscanwrap(&img, x, y, z), wz);
                    EXPECT_EQ(qvim3acclenxscannowrap(&img, x, y, z), uint64_t(W - x));
                    EXPECT_EQ(qvim3acclenyscannowrap(&img, x, y, z), uint64_t(H - y));
                    EXPECT_EQ(qvim3acclenzscannowrap(&img, x, y, z), uint64_t(D - z));
                    EXPECT_EQ(qvim3acclenxscan1(&img, x, y, z), 1u);
                }
            }
    EXPECT_EQ(qvim3acclenzscan1(&img, 0, 0, 5), 0u);
    EXPECT_EQ(qvim3acclenyscan1(&img, 0, 2, 0), 1u);
}

TEST(Windows, Selectors)
{
    qvimage img = window_image(0, 0, 10, 4);
    // The selectors return function pointers, which are compared directly. In the flags below, 0x2
    // selects columns, 0x40 wrapping and 0x2000 the unchecked forms.
    EXPECT_EQ(qvimacclenfunc(&img, 0), qvimacclenxscanchknowrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x2), qvimacclenyscanchknowrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x40), qvimacclenxscanchkwrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x42), qvimacclenyscanchkwrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x2002), qvimacclenyscannowrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x2040), qvimacclenxscanwrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x2042), qvimacclenyscanwrap);
    // A z scan has no meaning in two dimensions, and the selector falls back to the unchecked row
    // form instead of returning null.
    EXPECT_EQ(qvimacclenfunc(&img, 0x04), qvimacclenxscannowrap);
    EXPECT_EQ(qvimacclenfunc(&img, 0x2000), qvimacclenxscannowrap);
    // Flag bits that do not concern the scan leave the choice unchanged.
    EXPECT_EQ(qvimacclenfunc(&img, 0x401), qvimacclenxscanchknowrap);
    EXPECT_EQ(qvimacclen1func(&img, 0), qvimacclenxscanchk1);
    EXPECT_EQ(qvimacclen1func(&img, 2), qvimacclenyscanchk1);
    EXPECT_EQ(qvimacclen1func(&img, 0x2002), qvimacclenyscan1);
    EXPECT_EQ(qvimacclen1func(&img, 0x2000), qvimacclenxscan1);
    qvimage3 im3 = window_image3(2, 2, 2);
    EXPECT_EQ(qvim3acclenfunc(&im3, 0x4), qvim3acclenzscanchknowrap);
    EXPECT_EQ(qvim3acclenfunc(&im3, 0x44), qvim3acclenzscanchkwrap);
    EXPECT_EQ(qvim3acclenfunc(&im3, 0x2004), qvim3acclenzscannowrap);
    EXPECT_EQ(qvim3acclenfunc(&im3, 0x2044), qvim3acclenzscanwrap);
    // 0x2 and 0x4 together name no single direction, so this too falls back to the unchecked row
    // form.
    EXPECT_EQ(qvim3acclenfunc(&im3, 0x6), qvim3acclenxscannowrap);
    EXPECT_EQ(qvim3acclen1func(&im3, 0x4), qvim3acclenzscanchk1);
    EXPECT_EQ(qvim3acclen1func(&im3, 0x2004), qvim3acclenzscan1);
    EXPECT_EQ(qvim3acclen1func(&im3, 0x6), qvim3acclenxscan1);
    EXPECT_EQ(qvimacclenchk(&img, 3, 1, 0x40), 27u);
    EXPECT_EQ(qvimacclenchk(&img, 3, 4, 0), 0u);
    // The checked call answers 0 for the z flag in two dimensions, although (3, 1) is inside the
    // window and a row scan would give 7. This differs from the fallback of qvimacclenfunc.
    EXPECT_EQ(qvimacclenchk(&img, 3, 1, 0x4), 0u);
    EXPECT_EQ(qvimacclen(&img, 3, 1, 0x2), 3u);
}

TEST(Windows, Checks)
{
    qvxywind a{{0, 0}, {0, 5}}, b{{2, 0}, {1, 5}}, c{{-1, 0}, {3, 3}};
    // The checks have three results: 1 for a window with pixels, 0 for a valid but empty one, and
    // -1 for an invalid one, here with crossed corners or a negative near corner.
    EXPECT_EQ(qvimchkwind(&a), 0);
    EXPECT_EQ(qvimchkwind(&b), -1);
    EXPECT_EQ(qvimchkwind(&c), -1);
    qvxywind outer{{0, 0}, {10, 10}}, inner{{0, 0}, {10, 11}}, ok{{2, 3}, {10, 10}};
    EXPECT_EQ(qvimchkwindsub(&outer, &inner), -1);
    EXPECT_EQ(qvimchkwindsub(&outer, &ok), 1);
    EXPECT_EQ(qvimchkwindsub(&outer, &a), 0);
    // The outer window is checked as well: b has its corners crossed, so the answer is -1 even
    // though a is valid.
    EXPECT_EQ(qvimchkwindsub(&b, &a), -1);
    qvxy p{9, 9}, q{10, 9};
    EXPECT_EQ(qvimchkxyi(&outer, &p), 1);
    // The two point checks differ only at the far edge: x = 10 is no pixel of the window but is
    // allowed as an exclusive corner.
    EXPECT_EQ(qvimchkxyi(&outer, &q), 0);
    EXPECT_EQ(qvimchkxye(&outer, &q), 1);
    qvxy zero{0, 5}, dims{3, 5};
    EXPECT_EQ(qvimchkxy(&zero), 0);
    EXPECT_EQ(qvimchkxy(&dims), 1);
    qvxyz d3{1, 1, 0};
    EXPECT_EQ(qvim3chkxyz(&d3), 0);
    qvxyzwind w3{{0, 0, 0}, {4, 4, 4}};
    qvxyz in3{3, 3, 3}, e3{4, 4, 4};
    EXPECT_EQ(qvim3chkxyzi(&w3, &in3), 1);
    EXPECT_EQ(qvim3chkxyzi(&w3, &e3), 0);
    EXPECT_EQ(qvim3chkxyze(&w3, &e3), 1);
    qvxyzwind w3bad{{0, 0, 0}, {4, 4, 5}};
    EXPECT_EQ(qvim3chkwindsub(&w3, &w3bad), -1);
    EXPECT_EQ(qvim3chkwind(&w3), 1);
    EXPECT_EQ(qvimchkimage(nullptr), -1);
    qvimage img = window_image(0, 0, 10, 4);
    EXPECT_EQ(qvimchkimage(&img), 1);
    // One column beyond the extent makes the image invalid, while a far corner of 0 leaves it
    // valid but empty.
    img.window.se.x = 11;
    EXPECT_EQ(qvimchkimage(&img), -1);
    img.window.se.x = 0;
    EXPECT_EQ(qvimchkimage(&img), 0);
    EXPECT_EQ(qvim3chkimage(nullptr), -1);
}

TEST(Windows, Overlap)
{
    qvxywind a{{0, 0}, {10, 10}}, far{{20, 20}, {30, 30}};
    EXPECT_EQ(qvimchkwindoverlap(&a, &a), 1);
    EXPECT_EQ(qvimchkwindoverlap(&a, &far), 0);
    // Crossing windows share pixels though no corner of one lies in the other.
    qvxywind v{{4, 0}, {6, 10}}, h{{0, 4}, {10, 6}};
    EXPECT_EQ(qvimchkwindoverlap(&v, &h), 1);
    // A window inside another.
    qvxywind small{{2, 2}, {3, 3}};
    EXPECT_EQ(qvimchkwindoverlap(&small, &a), 1);
    // Windows that only touch at the exclusive far corner share no pixel.
    qvxywind touch{{5, 5}, {10, 10}}, before{{0, 0}, {5, 5}};
    EXPECT_EQ(qvimchkwindoverlap(&touch, &before), 0);
    qvxyzwind p{{0, 0, 0}, {4, 4, 4}}, q{{3, 3, 3}, {8, 8, 8}}, r{{0, 0, 4}, {4, 4, 8}};
    // The boxes share the single pixel (3, 3, 3), whereas r begins at z = 4, exactly where p ends.
    EXPECT_EQ(qvim3chkwindoverlap(&p, &q), 1);
    EXPECT_EQ(qvim3chkwindoverlap(&p, &r), 0);
}

TEST(Windows, CoordinateAdvance)
{
    qvimage img = window_image(0, 0, 10, 8);
    int x = 7, y = 2;
    // 7 + 25 = 32, which is three rows of 10 and a remainder of 2, so the position moves from (7,
    // 2) to (2, 5).
    qvimnewcoordxscan(&img, &x, &y, 25);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 5);
    x = 0;
    y = 3;
    // The signed form can also step back across a row start, from (0, 3) to the last pixel of row
    // 2.
    qvimnewcoordxscan1(&img, &x, &y, -1);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 2);
    qvimnewcoordxscan1(&img, &x, &y, 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 3);
    x = 1;
    y = 6;
    // Columns are 8 high: 6 + 3 = 9 carries one column and leaves y = 1.
    qvimnewcoordyscan(&img, &x, &y, 3);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    qvimnewcoordyscan1(&img, &x, &y, -2);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 7);
    qvimage empty = window_image(0, 0, 0, 8);
    x = 0;
    y = 0;
    // With a width of 0 there is no row length to divide by, so the position must stay as it is.
    qvimnewcoordxscan(&empty, &x, &y, 5);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    qvimage3 im3 = window_image3(4, 3, 5);
    int z = 4;
    x = 0;
    y = 0;
    // Depth is 5, so z goes from 4 back to 0 and carries into x, the next direction of a z scan.
    qvim3newcoordzscan(&im3, &x, &y, &z, 1);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
    // Advancing one pixel at a time equals one advance by the total.
    for (uint32_t n = 0; n < 60; ++n) {
        int ax = 1, ay = 2, az = 0, bx = 1, by = 2, bz = 0;
        qvim3newcoordxscan(&im3, &ax, &ay, &az, n);
        for (uint32_t i = 0; i < n; ++i) qvim3newcoordxscan(&im3, &bx, &by, &bz, 1);
        EXPECT_EQ(ax, bx);
        EXPECT_EQ(ay, by);
        EXPECT_EQ(az, bz);
        int cx = 1, cy = 2, cz = 0;
        qvim3newcoordyscan(&im3, &cx, &cy, &cz, n);
        int lin = (cz * 4 + cx) * 3 + cy;
        // The position is flattened in scan order, so the advance must add exactly n. From 5 it
        // reaches 64, past the window's 60 pixels, so the outermost coordinate has to keep growing
        // rather than wrap to 0.
        EXPECT_EQ(lin, (0 * 4 + 1) * 3 + 2 + int(n));
        int dx = 1, dy = 2, dz = 0;
        qvim3newcoordzscan(&im3, &dx, &dy, &dz, n);
        EXPECT_EQ((dy * 4 + dx) * 5 + dz, (2 * 4 + 1) * 5 + 0 + int(n));
    }
}

}  // namespace
