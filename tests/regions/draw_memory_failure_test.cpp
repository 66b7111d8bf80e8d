// Drawing under memory failure: each call below is made again with its allocations failing
// from every request on in turn (the program's failing allocator), on the quicker paths and
// on the per-point reference (QV_DRAW_REFERENCE). Each answers 0 with the whole draw's
// pixels and count, or QV_ENOMEM with nothing drawn and the count untouched: the integer
// ellipse tracer's record (kept on the stack when the larger one cannot be had), thin and
// thick outlines in every mode, mode 'v' (which draws with the caller's values), a ring
// painted through its scan list, and thin outlines on a view whose rows share pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/failing_allocations.hpp"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_region.h"
#include "qv_status.h"
#include "qv_views.h"
#include "tests/reference_switch.hpp"

namespace {

using qv_test::fail_allocations;

// An 8-bit image over a pattern: plain, of 5 bits used, or seen through the odd-line view
// (view rows 2i and 2i + 1 both show parent row 2i + 1); 64 x 48, or plain and 160 x 120
// (wide8: a bitmap of its whole window is larger than the tail keeps without asking) or
// 610 x 610 (big8: a thin circle across it is sparse enough for its tiles to change the
// image as its pixels come, and more of them than a block holds: they are changed back
// when memory runs out).
enum kind { plain8, bits5, odd_rows, wide8, big8 };

struct drawn {
    int status = 0;
    int count = 0;
    std::vector<unsigned char> px;
};

using draw_fn = std::function<int(qvimage *img, int *count)>;

drawn draw_on(kind k, const int (&win)[4], const draw_fn &fn)
{
    const int w = k == wide8 ? 160 : k == big8 ? 610 : 64, h = k == wide8 ? 120 : k == big8 ? 610 : 48;
    drawn d;
    d.px.resize(w * h);
    // The pattern repeats every 256 bytes: one period made, then copied.
    unsigned char period[256];
    for (size_t i = 0; i < 256; ++i) period[i] = static_cast<unsigned char>((i * 7 + 3) & (k == bits5 ? 31 : 255));
    for (size_t i = 0; i < d.px.size(); i += 256) std::memcpy(d.px.data() + i, period, std::min<size_t>(256, d.px.size() - i));
    qvimage base{}, view{};
    const qvxy dims{w, h};
    EXPECT_EQ(qvimage_memory(&base, d.px.data(), &dims, 0, QVIM_UINT8, k == bits5 ? 5 : 8, 1, QVIM_HINT_GREY, 0), 0);
    qvimage *img = &base;
    if (k == odd_rows) {
        EXPECT_EQ(qvimage_yodd(&view, &base, 0, 1), 0);
        img = &view;
    }
    EXPECT_EQ(qvimage_setwind(img, win[0], win[1], win[2], win[3]), 0);
    d.count = -12345;
    d.status = fn(img, &d.count);
    return d;
}

struct reference_path {
    explicit reference_path(bool on)
    {
        if (on) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    }
    ~reference_path() { qvtest::set_switch("QV_DRAW_REFERENCE", nullptr); }
};

struct failure_case {
    std::string name;
    kind k;
    int win[4];
    draw_fn fn;
};

const uint32_t kValue[4] = {0x93, 0, 0, 0};

draw_fn ellipse(int cx, int cy, int w, int h, double angle, int dot, int thick, int mode)
{
    return [=](qvimage *img, int *count) {
        const qvxy c{cx, cy};
        return qvip8_drawellipse(nullptr, img, &c, w, h, angle, dot, thick, mode, kValue, nullptr, count);
    };
}

draw_fn arrow(int thick, int mode)
{
    return [=](qvimage *img, int *count) {
        const qvxy tip{40, 20};
        return qvip8_drawarrow(nullptr, img, &tip, 'v', 'v', 30, 2.8, 1.0, 10, 0.5, 10, 0.5, 0, thick, mode, kValue,
                               nullptr, count);
    };
}

// A ring between two ellipses painted solid: its scan list is traced with the integer
// tracer (the count argument is not used).
draw_fn ring(int cx, int cy, int ow, int oh, int mode)
{
    return [=](qvimage *img, int *) {
        qvimregion r{};
        r.image = *img;
        r.regiontype = QVIMREGANNULUS;
        r.origin = qvxy{cx, cy};
        r.shape.annulus.outerwidth = ow;
        r.shape.annulus.outerheight = oh;
        r.shape.annulus.innerwidth = ow - 40;
        r.shape.annulus.innerheight = oh - 40;
        return qvirp8_paintregion(nullptr, &r, 's', nullptr, 0, kValue, kValue, mode);
    };
}

// The boundary of a star polygon: its lines' steps away from the other lines are handed as
// walks, the rest looked up.
draw_fn star(int thick, int mode)
{
    return [=](qvimage *img, int *count) {
        const qvxy v[9] = {{5, 5}, {60, 40}, {10, 44}, {58, 3}, {30, 46}, {2, 20}, {62, 22}, {4, 40}, {33, 1}};
        std::vector<unsigned char> mem(QVIMREG_POLYSIZE(9) + 64, 0);
        auto *r = reinterpret_cast<qvimregion *>(mem.data());
        r->image = *img;
        r->regiontype = QVIMREGPOLYGON;
        r->allocsize = mem.size();
        r->shape.polygon.N = 9;
        std::memcpy(mem.data() + 476, v, sizeof v);
        return qvirp8_drawboundary(nullptr, r, 0, 0, thick, mode, kValue, nullptr, count);
    };
}

// An icon drawn once through the drawing tail: the cross-hair (1 x 1 gap at its centre),
// or a bitmap of every other pixel of every other row.
draw_fn icon(int x, int y, int w, int h, bool bitmap, int mode)
{
    return [=](qvimage *img, int *count) {
        const qvxy pos{x, y}, size{w, h}, off{bitmap ? w / 2 : 1, bitmap ? h / 2 : 1};
        std::vector<uint8_t> bits(static_cast<size_t>((w + 7) / 8) * h, 0);
        for (int r = 0; r < h; r += 2)
            std::memset(bits.data() + static_cast<size_t>(r) * ((w + 7) / 8), 0xAA, (w + 7) / 8);
        return qvip8_drawicon(img, &pos, bitmap ? bits.data() : nullptr, &size, &off, 0, mode, kValue, nullptr, count);
    };
}

std::vector<failure_case> cases()
{
    const int full[4] = {0, 0, 64, 48}, cut[4] = {13, 10, 27, 39};
    std::vector<failure_case> v;
    auto add = [&](std::string name, kind k, const int (&win)[4], draw_fn fn) {
        v.push_back({std::move(name), k, {win[0], win[1], win[2], win[3]}, std::move(fn)});
    };
    // A thin ellipse through the tracer whose record outgrows the stack's: the plain trace
    // takes over when the larger record cannot be had.
    for (int mode : {'s', 'x', 'v', '-'})
        for (int thick : {0, 1, 3, 299})
            add("ellipse 734 x 521 mode " + std::string(1, static_cast<char>(mode)) + " thickness " + std::to_string(thick),
                plain8, cut, ellipse(2, 27, 734, 521, 0.0, 0, thick, mode));
    // Far from the window: nothing drawn, count 0, whatever fails.
    for (int mode : {0, int{'s'}, int{'v'}})
        add("ellipse 1599 x 498 away, mode " + std::to_string(mode), plain8, full, ellipse(61, 17, 1599, 498, 0.0, 0, 3, mode));
    add("ring 400 x 521 painted", plain8, full, ring(2, 27, 400, 521, 's'));
    add("ring 400 x 521 painted in 'x'", plain8, full, ring(2, 27, 400, 521, 'x'));
    // Mode 'v' draws with the caller's values, under failure too.
    for (int thick : {0, 4})
        for (int dot : {0, 3})
            add("5-bit ellipse 'v' dot " + std::to_string(dot) + " thickness " + std::to_string(thick), bits5, full,
                ellipse(30, 20, 40, 30, 0.3, dot, thick, 'v'));
    add("arrow on the odd-line view 'v' thickness 4", odd_rows, full, arrow(4, 'v'));
    // A thin arrow on the odd-line view: two view pixels are one pixel of the image, changed
    // twice by the whole draw.
    for (int mode : {'x', '+', '-'})
        for (int thick : {0, 1})
            add("thin arrow on the odd-line view mode " + std::string(1, static_cast<char>(mode)) + " thickness " +
                    std::to_string(thick),
                odd_rows, full, arrow(thick, mode));
    for (kind k : {plain8, odd_rows})
        for (int thick : {0, 3})
            add(std::string(k == plain8 ? "plain" : "odd-line view") + " star boundary 'x' thickness " +
                    std::to_string(thick),
                k, full, star(thick, 'x'));
    // A thin boundary whose pixels change the image as they come, their bitmap (the whole
    // window's) asked for: without it, they are kept in tiles and handed at the end.
    for (int mode : {'x', '-'}) {
        const int wide[4] = {0, 0, 160, 120};
        add("160 x 120 star boundary mode " + std::string(1, static_cast<char>(mode)), wide8, wide, star(1, mode));
    }
    // In '-', whose changes are undone by adding.
    const int whole[4] = {0, 0, 610, 610};
    add("610 x 610 thin circle mode -", big8, whole, ellipse(305, 305, 600, 600, 0.0, 0, 1, '-'));
    // Icons: the whole icon or nothing, like every other draw.
    for (int mode : {'x', '+'})
        for (bool bitmap : {false, true}) {
            const std::string m(1, static_cast<char>(mode)), what = bitmap ? " bitmap icon mode " : " cross-hair icon mode ";
            add("63 x 47" + what + m, plain8, full, icon(30, 20, 63, 47, bitmap, mode));
            add("609 x 609" + what + m, big8, whole, icon(305, 305, 609, 609, bitmap, mode));
        }
    return v;
}

TEST(DrawMemoryFailure, AllOrNothingAtEveryRequest)
{
    int refused = 0, whole = 0;
    for (const failure_case &c : cases())
        for (bool reference : {false, true}) {
            // The large image only on the quicker path, whose tiles are at stake.
            if (reference && c.k == big8) continue;
            reference_path ref(reference);
            const drawn all = draw_on(c.k, c.win, c.fn);
            ASSERT_EQ(all.status, 0) << c.name;
            const drawn none = draw_on(c.k, c.win, [](qvimage *, int *) { return 0; });
            for (long n = 0;; ++n) {
                drawn got;
                long requests;
                {
                    fail_allocations f(n);
                    got = draw_on(c.k, c.win, c.fn);
                    requests = alloc_calls;
                }
                const std::string what =
                    c.name + (reference ? " (reference)" : "") + ", allocations failing from " + std::to_string(n);
                if (got.status == 0) {
                    ++whole;
                    ASSERT_EQ(got.count, all.count) << what;
                    ASSERT_TRUE(got.px == all.px) << what << ": not the whole draw's pixels";
                } else {
                    ++refused;
                    ASSERT_EQ(got.status, QV_ENOMEM) << what;
                    ASSERT_EQ(got.count, -12345) << what;
                    ASSERT_TRUE(got.px == none.px) << what << ": something drawn";
                }
                if (requests <= n) break;  // no request failed: every failure point was met
            }
        }
    EXPECT_GT(refused, 50);
    EXPECT_GT(whole, 50);
}

}  // namespace
