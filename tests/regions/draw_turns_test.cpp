// Drawing that skips the point queue, taken in turn: outlines drawn straight into memory
// images leave the image's record as a draw through the queue leaves it (byte for byte,
// whatever set-ups the record held before), and the bytes they store follow the image and
// the value however many images, values and threads take turns, as the reference path
// (QV_DRAW_REFERENCE set) draws them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv_draw.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

namespace {

constexpr int W = 40, H = 30;

// An image of a layout over pixels of its own, which start at a pattern.
struct layout {
    const char *name;
    int type, bits, pixies, pad;  // pad: bytes after each row
    bool bottom_up, swapped;      // rows stored last first; elements in the other byte order
    int window[4];
};

struct canvas {
    canvas(const canvas &) = delete;
    canvas &operator=(const canvas &) = delete;
    std::vector<unsigned char> own;
    std::vector<unsigned char> &px;  // own, or a buffer the caller keeps (the same address each time)
    qvimage img{};
    explicit canvas(const layout &l, std::vector<unsigned char> *at = nullptr) : px(at ? *at : own)
    {
        // (Not copied or moved: the record holds the pixels' address.)
        const int es = l.type == QVIM_UINT8 ? 1 : l.type == QVIM_UINT16 ? 2 : 4;
        const int row = W * es * l.pixies + l.pad;
        px.assign(static_cast<size_t>(row) * H, 0);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 13 + 5);
        const qvxy dims{W, H};
        unsigned char *data = l.bottom_up ? px.data() + static_cast<size_t>(row) * (H - 1) : px.data();
        const int pitch = l.bottom_up ? -row : row;
        qvimage plain{};
        EXPECT_EQ(qvimage_memory(&plain, data, &dims, pitch, l.type, l.bits, l.pixies, QVIM_HINT_UNKNOWN, 0), 0);
        qvimdata d = plain.data;
        if (l.swapped) d.byteorder = 0x800;
        EXPECT_EQ(qvimage_memdata(&img, data, 0, &dims, pitch, &d, nullptr, 0), 0) << l.name;
        EXPECT_EQ(qvimage_setwind(&img, l.window[0], l.window[1], l.window[2], l.window[3]), 0);
    }
};

const layout layouts[] = {
    {"8-bit", QVIM_UINT8, 8, 1, 0, false, false, {0, 0, W, H}},
    {"8-bit windowed, odd pitch", QVIM_UINT8, 8, 1, 3, false, false, {5, 4, 31, 22}},
    {"8-bit bottom-up", QVIM_UINT8, 8, 1, 1, true, false, {2, 3, 37, 29}},
    {"5 bits of 8", QVIM_UINT8, 5, 1, 0, false, false, {0, 0, W, H}},
    {"1 bit of 8", QVIM_UINT8, 1, 1, 0, false, false, {0, 0, W, H}},
    {"8-bit, 3 pixies", QVIM_UINT8, 8, 3, 1, false, false, {1, 1, 39, 29}},
    {"16-bit", QVIM_UINT16, 16, 1, 0, false, false, {0, 0, W, H}},
    {"12 bits of 16, odd pitch", QVIM_UINT16, 12, 1, 1, false, false, {3, 2, 35, 27}},
    {"16-bit swapped", QVIM_UINT16, 16, 1, 0, false, true, {0, 0, W, H}},
    {"32-bit", QVIM_UINT32, 32, 1, 0, false, false, {0, 0, W, H}},
};

using draw_fn = std::function<int(qvimage *img, int mode, const uint32_t *value, int *count)>;
struct shape {
    const char *name;
    draw_fn draw;
};

draw_fn line(int x0, int y0, int x1, int y1, int thick)
{
    return [=](qvimage *img, int mode, const uint32_t *value, int *count) {
        const qvxy a{x0, y0}, b{x1, y1};
        return qvip8_drawline(nullptr, img, &a, &b, 1, thick, mode, value, nullptr, count);
    };
}

const shape shapes[] = {
    {"10-pixel line", line(6, 7, 15, 10, 1)},
    {"line across the window's edge", line(-4, 12, 45, 20, 1)},
    {"point", line(9, 9, 9, 9, 1)},
    {"thick line", line(4, 25, 33, 6, 5)},
    {"box", [](qvimage *img, int mode, const uint32_t *value, int *count) {
         const int32_t b[4] = {3, 4, 30, 21};
         return qvip8_drawbox(nullptr, img, b, 1, 1, mode, value, nullptr, count);
     }},
    {"ellipse", [](qvimage *img, int mode, const uint32_t *value, int *count) {
         const qvxy c{20, 15};
         return qvip8_drawellipse(nullptr, img, &c, 24, 14, 0.3, 1, 1, mode, value, nullptr, count);
     }},
};

// What a draw leaves: status, count, pixels and the image's record.
struct result {
    int status = 0, count = -1;
    std::vector<unsigned char> px;
    std::vector<unsigned char> record;
    bool operator==(const result &o) const
    {
        return status == o.status && count == o.count && px == o.px && record == o.record;
    }
};

// The record's state before the draw: as made, with maps or line transfers set up, or
// after another draw.
enum before { fresh, mapped, lines, drawn };

result draw_on(const layout &l, before b, const shape &s, int mode, uint32_t value, bool reference)
{
    // The pixels at one address for every draw, so that the records compare whole.
    static std::vector<unsigned char> pixels(size_t{W} * H * 4 * 3 + 64);
    canvas c(l, &pixels);
    const int p = c.img.data.pixies;
    const uint32_t all = p >= 32 ? ~0u : (1u << p) - 1;
    if (b == mapped) c.img.imapset(&c.img, 0, static_cast<uint32_t>(c.img.data.pixtype), all);
    if (b == lines) c.img.ioset(&c.img, 0, static_cast<uint32_t>(c.img.data.pixtype), all);
    const uint32_t values[4] = {value, value / 3, value / 5, 7};
    if (b == drawn) {
        EXPECT_EQ(line(1, 1, 8, 2, 1)(&c.img, 's', values, nullptr), 0);
    }
    result r;
    {
        std::unique_ptr<qvtest::reference_on> on;
        if (reference) on = std::make_unique<qvtest::reference_on>("QV_DRAW_REFERENCE");
        r.status = s.draw(&c.img, mode, values, &r.count);
    }
    r.px = c.px;
    r.record.assign(reinterpret_cast<const unsigned char *>(&c.img),
                    reinterpret_cast<const unsigned char *>(&c.img) + sizeof c.img);
    return r;
}

}  // namespace

// Every layout, prior state, shape and mode: the same status, count, pixels and record
// bytes as the reference.
TEST(DrawTurns, RecordAndPixelsAsTheReference)
{
    for (const layout &l : layouts)
        for (before b : {fresh, mapped, lines, drawn})
            for (const shape &s : shapes)
                for (int mode : {'s', 'x', '+'}) {
                    if (mode == '+' && b != fresh) continue;
                    const uint32_t value = l.type == QVIM_UINT8 ? 201 : 40000;
                    SCOPED_TRACE(std::string(l.name) + ", before " + std::to_string(b) + ", " + s.name + " in '" +
                                 static_cast<char>(mode) + "'");
                    const result fast = draw_on(l, b, s, mode, value, false);
                    const result ref = draw_on(l, b, s, mode, value, true);
                    ASSERT_EQ(fast.status, ref.status);
                    ASSERT_EQ(fast.count, ref.count);
                    ASSERT_TRUE(fast.px == ref.px);
                    ASSERT_TRUE(fast.record == ref.record);
                }
}

// Images of several descriptions and many values in turn (more of each than a few recent
// answers would hold, values above the bits in use among them), thin and thick lines in
// 's' and 'x': each call draws what the reference draws on its own image.
TEST(DrawTurns, ImagesAndValuesInTurn)
{
    const layout *kinds[] = {&layouts[0], &layouts[1], &layouts[3], &layouts[4], &layouts[5]};
    std::vector<std::unique_ptr<canvas>> fast, ref;
    for (const layout *l : kinds) {
        fast.push_back(std::make_unique<canvas>(*l));
        ref.push_back(std::make_unique<canvas>(*l));
    }
    for (int i = 0; i < 600; ++i) {
        const size_t k = static_cast<size_t>(i) % std::size(kinds);
        const uint32_t values[4] = {static_cast<uint32_t>(i * 37 % 300 + (i % 50 == 0 ? 0x10000 : 0)),
                                    static_cast<uint32_t>(i), 9, 0};
        const int mode = i % 3 == 0 ? 'x' : 's', thick = i % 4 == 0 ? 3 : 1;
        const draw_fn d = line(i % 37, i % 23, i % 37 + 9, i % 23 + i % 5, thick);
        int cf = -1, cr = -1;
        ASSERT_EQ(d(&fast[k]->img, mode, values, &cf), 0);
        {
            qvtest::reference_on on("QV_DRAW_REFERENCE");
            ASSERT_EQ(d(&ref[k]->img, mode, values, &cr), 0);
        }
        ASSERT_EQ(cf, cr) << "call " << i;
        ASSERT_TRUE(fast[k]->px == ref[k]->px) << "call " << i << ", " << kinds[k]->name << ", value " << values[0];
    }
}

// Threads drawing in values of their own at once each draw what the reference draws.
TEST(DrawTurns, ThreadsInTurn)
{
    constexpr int kThreads = 4, kCalls = 200;
    std::vector<std::vector<unsigned char>> want(kThreads);
    auto run = [](int t, bool reference, std::vector<unsigned char> &out) {
        canvas c(layouts[t % 2 ? 3 : 0]);
        for (int i = 0; i < kCalls; ++i) {
            const uint32_t v[4] = {static_cast<uint32_t>(t * 61 + i % 9), 0, 0, 0};
            line(i % 30, i % 20, i % 30 + 9, i % 20 + 3, i % 5 == 0 ? 3 : 1)(&c.img, i % 2 ? 'x' : 's', v, nullptr);
        }
        out = c.px;
        (void)reference;
    };
    {
        qvtest::reference_on on("QV_DRAW_REFERENCE");
        for (int t = 0; t < kThreads; ++t) run(t, true, want[static_cast<size_t>(t)]);
    }
    std::vector<std::vector<unsigned char>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t, false, std::ref(got[static_cast<size_t>(t)]));
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[static_cast<size_t>(t)] == want[static_cast<size_t>(t)]) << t;
}

// Threads sharing values and threads with values of their own, at once, in more values
// than the kept answers hold in 'x' (so answers are replaced while other threads read
// them) and in 's': each thread draws what the reference draws.
TEST(DrawTurns, ThreadsSharingAnswersWhileTheyAreReplaced)
{
    constexpr int kThreads = 6, kCalls = 240;
    auto run = [](int t, std::vector<unsigned char> &out) {
        canvas c(layouts[t % 3 == 2 ? 3 : 0]);
        for (int i = 0; i < kCalls; ++i) {
            // Threads 0-2: values 0..47 shared, in one order; 3-5: values of their own.
            const uint32_t value = t < 3 ? static_cast<uint32_t>(i % 48) : static_cast<uint32_t>(100 + t * 50 + i % 48);
            const uint32_t v[4] = {value, 0, 0, 0};
            line(i % 30, i % 20, i % 30 + 9, i % 20 + 3, 1)(&c.img, i % 3 ? 'x' : 's', v, nullptr);
        }
        out = c.px;
    };
    std::vector<std::vector<unsigned char>> want(kThreads), got(kThreads);
    {
        qvtest::reference_on on("QV_DRAW_REFERENCE");
        for (int t = 0; t < kThreads; ++t) run(t, want[static_cast<size_t>(t)]);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t, std::ref(got[static_cast<size_t>(t)]));
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[static_cast<size_t>(t)] == want[static_cast<size_t>(t)]) << t;
}
