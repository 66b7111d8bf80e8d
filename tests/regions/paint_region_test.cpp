// Region painting (styles, fill flag, modes, conversion, abort) and region outlines.
#include "qv_draw.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

// Serves as the tests' own model of the patterns: true where a pixel should get the pattern
// values, false where it should get the fill or stay as it was. Both sx and sy must be nonzero,
// since they are divisors.
bool is_pattern(int style, int x, int y, int sx, int sy, int pc)
{
    switch (style) {
    // A pixel is marked when the running sum x * pc crosses a multiple of 100 on the way to x + 1,
    // which marks about pc pixels in 100 along a row. The term in y shifts the phase from row to
    // row. With pc 50, row 0 goes 0, 50, 100, so x = 1 is the first one marked; row 1 starts at
    // 16374 and passes 16400 at once, so x = 0 is marked there.
    case 'f': return pc > 99 || (pc > 0 && (x * pc + ((y * 32749) % 65536 >> 1)) / 100 !=
                                                 ((x + 1) * pc + ((y * 32749) % 65536 >> 1)) / 100);
    case 'h': return y % sy == 0;
    case 'v': return x % sx == 0;
    case 'b': return y % sy == 0 || x % sx == 0;
    // x - y is negative below the main diagonal, but the remainder of a multiple is still 0, so
    // the lines run on unbroken. This direction takes its period from sy and the other one from
    // sx.
    case 'l': return (x - y) % sy == 0;
    case 'r': return (x + y) % sx == 0;
    case 'c': return (x - y) % sy == 0 || (x + y) % sx == 0;
    default: return true;
    }
}

}  // namespace

TEST(PaintRegion, StylesAndFillFlagOverAnEllipse)
{
    const uint32_t fill = 1, pat = 2;
    for (int style : {'f', 'h', 'v', 'b', 'l', 'r', 'c', 's'})
        for (int pc : {0, 37, 50, 100})
            for (int fillflag : {-1, 0}) {
                // Only the dither reads pc, so the other styles run for one value of it: 8 rounds
                // for 'f' and 2 for each of the other seven.
                if (style != 'f' && pc != 37) continue;
                image8 im(40, 30);
                im.window(2, 1, 37, 28);
                auto e = ellipse(im.img, 19, 14, 30, 22, 0.4f);
                const auto region = pixels_of(convert(e.r()));
                // The periods differ so that swapping sx and sy shows up. They must stay equal to
                // the 3 and 4 given to is_pattern below.
                qvpaintparms pp{3, 4, pc};
                ASSERT_EQ(qvirp8_paintregion(nullptr, e.r(), style, &pp, fillflag, &fill, &pat, 0), 0);
                int painted = 0;
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < 40; ++x) {
                        int want = 0;
                        // Solid style expects the fill value even with fillflag -1. For the
                        // others, -1 leaves the pixels off the pattern at 0.
                        if (region.count({x, y}))
                            want = (style == 's') ? 1 : is_pattern(style, x, y, 3, 4, pc) ? 2 : fillflag != -1 ? 1 : 0;
                        painted += im.at(x, y) == 2;
                        ASSERT_EQ(im.at(x, y), want) << char(style) << " " << pc << " " << fillflag << " at " << x << ","
                                                     << y;
                    }
                // The two ends of the dither are also verified by count, which does not depend on
                // the formula in is_pattern.
                if (style == 'f' && pc == 0) {
                    EXPECT_EQ(painted, 0);
                }
                if (style == 'f' && pc == 100) {
                    EXPECT_EQ(painted, static_cast<int>(region.size()));
                }
            }
    // Dither 50: every other pixel along each row.
    image8 im(40, 6);
    // Neighbours are compared directly here, without is_pattern. The fill pointer may be null
    // because fillflag -1 asks for no fill.
    auto w = window(im.img, 0, 0, 40, 6);
    qvpaintparms pp{1, 1, 50};
    ASSERT_EQ(qvirp8_paintregion(nullptr, w.r(), 'f', &pp, -1, nullptr, &pat, 0), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 1; x < 40; ++x) EXPECT_NE(im.at(x, y), im.at(x - 1, y)) << x << "," << y;
}

TEST(PaintRegion, ModesParamsErrorsAndConversion)
{
    const uint32_t fill = 7, pat = 3;
    image8 im(20, 20);
    // Runs are x, y, length: the second covers x = 1 to 8 on row 3, so (8, 3) is its last pixel
    // and (9, 3) the first one beyond it.
    auto s = scanlist(im.img, {{2, 2, 5}, {1, 3, 8}});
    // 's' mode: the pattern values go to every pixel sent; '+' adds them.
    ASSERT_EQ(qvirp8_paintregion(nullptr, s.r(), 's', nullptr, 0, &fill, &pat, 's'), 0);
    EXPECT_EQ(im.at(2, 2), 3);
    ASSERT_EQ(qvirp8_paintregion(nullptr, s.r(), 's', nullptr, 0, &fill, &pat, '+'), 0);
    // The 3 written by the 's' call plus the 3 added by '+'. The calls share one image, so their
    // order matters.
    EXPECT_EQ(im.at(8, 3), 6);
    EXPECT_EQ(im.at(9, 3), 0);
    // Periods below 1 come back raised to 1.
    qvpaintparms pp{0, -4, 0};
    ASSERT_EQ(qvirp8_paintregion(nullptr, s.r(), 'h', &pp, -1, nullptr, &pat, 0), 0);
    EXPECT_EQ(pp.sx, 1);
    EXPECT_EQ(pp.sy, 1);
    // Refusals leave the image alone.
    const auto before = im.px;
    // pp holds usable periods by now, so each refusal comes from the one argument that is wrong:
    // an unknown style, no parameters, no pattern, no fill with fillflag 0, and no fill for solid
    // style, which needs it even with fillflag -1.
    EXPECT_EQ(qvirp8_paintregion(nullptr, s.r(), 'x', &pp, 0, &fill, &pat, 0), QV_EARG);
    EXPECT_EQ(qvirp8_paintregion(nullptr, s.r(), 'h', nullptr, 0, &fill, &pat, 0), QV_EARG);
    EXPECT_EQ(qvirp8_paintregion(nullptr, s.r(), 'h', &pp, 0, &fill, nullptr, 0), QV_EARG);
    EXPECT_EQ(qvirp8_paintregion(nullptr, s.r(), 'h', &pp, 0, nullptr, &pat, 0), QV_EARG);
    EXPECT_EQ(qvirp8_paintregion(nullptr, s.r(), 's', nullptr, -1, nullptr, &pat, 0), QV_EARG);
    EXPECT_EQ(im.px, before);
    // A negative scan list paints what its conversion gives (or fails as it does).
    image8 a(20, 20);
    auto neg = scanlist(a.img, {{2, 2, 5}}, QVIMREGSCANLIST | QVIMREGNEGATIVE);
    int status = 0;
    const auto runs = convert(neg.r(), &status);
    // Comparing with the conversion's own status lets the test hold whether negative lists are
    // converted or refused.
    EXPECT_EQ(qvirp8_paintregion(nullptr, neg.r(), 's', nullptr, 0, &fill, &pat, 0), status);
    const auto px = pixels_of(runs);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(a.at(x, y), px.count({x, y}) ? 7 : 0);
}

// Solid style sends every pixel of the region with the fill values, whatever fillflag:
// modes 0 and 'v' write them, 's', 'x', '+' and '-' apply the pattern values instead. On
// 8-bit pixels (runs as spans or point by point) and on float pixels (values over the range).
TEST(PaintRegion, SolidStyleByMode)
{
    // For 8 bits, 21 ^ 3 is 22. The float results 1.25 and -0.75 show that sums are not clamped to
    // 0..1, and 'x' leaves float pixels unchanged.
    struct {
        int mode;
        uint8_t want;   // from 21, fill 5, pattern 3
        float fwant;    // from 0.25, fill 0 (0.0), pattern 4294967295 (1.0)
    } cases[] = {{0, 5, 0.0f}, {'v', 5, 0.0f}, {'s', 3, 1.0f}, {'x', 21 ^ 3, 0.25f}, {'+', 24, 1.25f}, {'-', 18, -0.75f}};
    for (auto &c : cases)
        for (int fillflag : {-1, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fillflag " << fillflag);
            image8 im(20, 12);
            std::fill(im.px.begin(), im.px.end(), 21);
            im.window(1, 1, 18, 11);
            // The run on row 3 covers x = 0 to 18 and the window x = 1 to 17, so it is cut at both
            // ends. Row 10 is the last row inside the window.
            const std::vector<run> runs{{2, 2, 5}, {0, 3, 19}, {4, 10, 3}};
            auto s = scanlist(im.img, runs);
            const uint32_t fill = 5, pat = 3;
            ASSERT_EQ(qvirp8_paintregion(nullptr, s.r(), 's', nullptr, fillflag, &fill, &pat, c.mode), 0);
            const auto in = pixels_of(runs);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 20; ++x) {
                    const bool painted = in.count({x, y}) && x >= 1 && x < 18 && y >= 1 && y < 11;
                    ASSERT_EQ(im.at(x, y), painted ? c.want : 21) << x << "," << y;
                }
            std::vector<float> px(8 * 4, 0.25f);
            qvimage f{};
            const qvxy dims{8, 4};
            ASSERT_EQ(qvimage_memory(&f, px.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
            auto w = window(f, 2, 1, 3, 2);
            const uint32_t zero = 0, top = 4294967295u;
            ASSERT_EQ(qvirp8_paintregion(nullptr, w.r(), 's', nullptr, fillflag, &zero, &top, c.mode), 0);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool painted = x >= 2 && x < 5 && y >= 1 && y < 3;
                    EXPECT_FLOAT_EQ(px[static_cast<size_t>(y) * 8 + x], painted ? c.fwant : 0.25f) << x << "," << y;
                }
        }
}

TEST(PaintRegion, AbortEveryEightRuns)
{
    image8 im(30, 30);
    std::vector<run> rs;
    for (int y = 0; y < 20; ++y) rs.emplace_back(1, y, 3);
    auto s = scanlist(im.img, rs);
    // The record derives from qvabort so that the callback can cast self back and reach its own
    // list of calls.
    struct rec : qvabort {
        std::vector<pt> calls;
    } ab;
    ab.f = [](qvabort *self, int a, int b) {
        auto *r = static_cast<rec *>(self);
        r->calls.emplace_back(a, b);
        // A nonzero answer stops the painting and becomes the return value of qvirp8_paintregion.
        return a == 16 ? 9 : 0;
    };
    const uint32_t v = 1;
    EXPECT_EQ(qvirp8_paintregion(&ab, s.r(), 's', nullptr, 0, &v, &v, 0), 9);
    EXPECT_EQ(ab.calls, (std::vector<pt>{{0, 0}, {0, 20}, {8, 20}, {16, 20}}));
    // The abort at 16 comes before run 16 is painted, and the 16 runs already sent stay in the
    // image.
    for (int y = 0; y < 20; ++y) EXPECT_EQ(im.at(1, y), y < 16 ? 1 : 0) << y;
}

TEST(DrawBoundary, OuterAndInnerOutlines)
{
    image8 im(60, 60);
    im.window(0, 0, 60, 45);
    auto an = annulus(im.img, QVIMREGANNULUS, 30, 30, 40, 34, 16, 12);
    const auto outer = outline(an.r()), inner = outline(an.r(), 1);
    ASSERT_FALSE(inner.empty());
    int want = 0;
    // Only the row is tested, so the expected count relies on both outlines staying within the 60
    // columns.
    for (auto &p : outer) want += p.second < 45;
    for (auto &p : inner) want += p.second < 45;
    int count = 0;
    const uint32_t one = 1;
    ASSERT_EQ(qvirp8_drawboundary(nullptr, an.r(), 0, 1, 1, '+', &one, nullptr, &count), 0);
    EXPECT_EQ(count, want);
    // At least 1 rather than exactly 1, because '+' adds again wherever a pixel is sent twice.
    for (auto &p : inner) EXPECT_GE(im.at(p.first, p.second), 1);
    // A plain ellipse: its single outline.
    auto e = ellipse(im.img, 20, 20, 10, 8);
    // With no values given the points are still counted, and count is overwritten, not added to.
    ASSERT_EQ(qvirp8_drawboundary(nullptr, e.r(), 0, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, static_cast<int>(outline(e.r()).size()));
    EXPECT_EQ(qvirp8_drawboundary(nullptr, nullptr, 0, 1, 1, 0, nullptr, nullptr, &count), QV_EARG);
}

TEST(DrawBoundary, SetModeDrawsTheOutlineScanInItsOrder)
{
    // Straight lines are walked apart from their ends and cut to the window: the points set
    // and counted are still the outline's in the window, every dot-th of them in order.
    image8 base(90, 70);
    struct shape_case {
        const char *name;
        region g;
    };
    std::vector<shape_case> shapes;
    shapes.push_back({"crossing polygon", polygon(base.img, QVIMREGPOLYGON, 0, 0, {{5, 8}, {100, 60}, {80, 8}, {-9, 66}})});
    shapes.push_back({"spike far past the window",
                      polygon(base.img, QVIMREGPOLYGON, 3, 0, {{-100000, 30}, {100000, 31}, {-100000, 34}})});
    // The repeated vertex (60, 50) gives a side of zero length.
    shapes.push_back({"polyline", polygon(base.img, QVIMREGPOLYLINE, 2, 1, {{5, 5}, {60, 50}, {60, 50}, {10, 60}})});
    shapes.push_back({"frame", annulus(base.img, QVIMREGFRAME, 45, 35, 70, 50, 40, 20)});
    shapes.push_back({"turned rectangle", rectangle(base.img, 45, 35, 80, 30, 0.5f)});
    shapes.push_back({"window", region(base.img, QVIMREGWIND)});
    for (auto &c : shapes) {
        for (int dot : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << ", dot " << dot);
            image8 im(90, 70);
            im.window(4, 3, 85, 64);
            // The region takes over this round's image and its narrowed window before the outline
            // is taken, so the expectation and the drawing work from the same header.
            std::memcpy(&c.g->image, &im.img, sizeof im.img);
            std::vector<pt> pts = outline(c.g.r());
            // The inner outline follows the outer one in a single sequence, so the dot count runs
            // on from one to the other.
            if (c.g->regiontype == QVIMREGFRAME) {
                const auto inner = outline(c.g.r(), 1);
                pts.insert(pts.end(), inner.begin(), inner.end());
            }
            std::vector<uint8_t> want(im.px.size(), 0);
            int n = 0;
            for (size_t i = 0; i < pts.size(); ++i) {
                const int x = pts[i].first, y = pts[i].second;
                // With dot 3 the indexes 2, 5, 8 and so on are kept. Points outside the window
                // still advance i, so clipping does not shift the dots.
                if (i % dot != static_cast<size_t>(dot - 1) || x < 4 || x >= 85 || y < 3 || y >= 64) continue;
                want[static_cast<size_t>(y) * 90 + static_cast<size_t>(x)] = 1;
                // Counts points, not distinct pixels: where the outline crosses itself, a pixel
                // can count twice.
                ++n;
            }
            // Without this, an outline wholly outside the window would pass by comparing two blank
            // images.
            ASSERT_GT(n, 0);
            const uint32_t one = 1;
            int count = 0;
            ASSERT_EQ(qvirp8_drawboundary(nullptr, c.g.r(), 0, dot, 1, 's', &one, nullptr, &count), 0);
            EXPECT_EQ(count, n);
            EXPECT_EQ(im.px, want);
        }
    }
}

TEST(PaintRegion, SolidSpansEqualPointByPoint)
{
    // Solid painting in set modes equals a pattern that marks every pixel (sent point by
    // point), on three 16-bit pixies with a narrowed window.
    for (int mode : {0, int('s')}) {
        std::vector<uint16_t> a(40 * 30 * 3, 9), b(40 * 30 * 3, 9);
        qvimage ia{}, ib{};
        const qvxy dims{40, 30};
        ASSERT_EQ(qvimage_memory(&ia, a.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
        ASSERT_EQ(qvimage_memory(&ib, b.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
        ASSERT_EQ(qvimage_setwind(&ia, 3, 2, 35, 27), 0);
        ASSERT_EQ(qvimage_setwind(&ib, 3, 2, 35, 27), 0);
        auto ea = ellipse(ia, 20, 15, 44, 30, 0.3f), eb = ellipse(ib, 20, 15, 44, 30, 0.3f);
        // The first fill value needs 17 bits and the samples have 16, so both ways of painting
        // must reduce it alike.
        const uint32_t fill[4] = {0x10001, 2, 3, 4}, pat[3] = {7, 8, 9};
        // With both periods 1, style 'b' marks every pixel, since any coordinate modulo 1 is 0.
        qvpaintparms pp{1, 1, 0};
        ASSERT_EQ(qvirp8_paintregion(nullptr, ea.r(), 's', nullptr, 0, fill, pat, mode), 0);
        // Solid style writes the fill in mode 0 and the pattern in 's', so the 'b' call gets
        // whichever applies as its pattern.
        const uint32_t *want = mode == 0 ? fill : pat;
        ASSERT_EQ(qvirp8_paintregion(nullptr, eb.r(), 'b', &pp, -1, nullptr, want, mode), 0);
        EXPECT_EQ(a, b) << mode;
        // Rules out both calls agreeing because neither painted anything.
        EXPECT_NE(a, std::vector<uint16_t>(40 * 30 * 3, 9));
    }
}
