// The converting and component copies on memory images (rows addressed directly,
// whole rows converted) against their plain path through the colour views
// (QV_COLOUR_REFERENCE): statuses and every byte of the memory the images share,
// over widths around the vector steps and the block of the row kernels, 1 x N and
// N x 1, windows, padded rows, in-place and overlapping records, descriptions that
// must keep the plain path, the abort protocol and memory failures; all 2^24
// colours through each row conversion; the division forms over their domains; and
// the component swap and component copies against OpenCV.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qv_colour_kernels.h"
#include "qv_colour_views.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "primitives/colour_rows.hpp"
#include "primitives/colour_tables.hpp"
#include "reference_switch.hpp"
#include "tests/failing_allocations.hpp"

namespace {

using qv::colour::rows::kColourReference;

int elem_size(int type) { return type == 16 ? 4 : type == 32 ? 8 : type; }

// A description of an image over shared memory: where it starts, its size and pitch,
// its element form and its window.
struct desc {
    size_t offset;
    int w, h, pitch;  // pitch in bytes
    int type, bits, pixies, hint;
    int wx0, wy0, wx1, wy1;
    int just = 0;     // 0 keeps the default justification
    int masks = 0;    // read and write mask codes
};

desc whole(size_t offset, int w, int h, int pad, int type, int bits, int pixies, int hint)
{
    return desc{offset, w, h, w * pixies * elem_size(type) + pad, type, bits, pixies, hint, 0, 0, w, h};
}

size_t end_of(const desc &d) { return d.offset + static_cast<size_t>(d.pitch) * d.h; }

void make(qvimage &img, unsigned char *mem, const desc &d)
{
    const qvxy dims{d.w, d.h};
    ASSERT_EQ(qvimage_memory(&img, mem + d.offset, &dims, d.pitch, d.type, d.bits, d.pixies, d.hint, 0), 0);
    if (d.just) img.data.place.justify = d.just;
    img.data.readmask = img.data.writemask = static_cast<uint16_t>(d.masks);
    if (qvimage_setwind(&img, d.wx0, d.wy0, d.wx1, d.wy1) != 0) {
        // A window reaching outside the image, as a caller may write it.
        img.window.nw.x = d.wx0;
        img.window.nw.y = d.wy0;
        img.window.se.x = d.wx1;
        img.window.se.y = d.wy1;
    }
}

// QV_TEST_EXHAUSTIVE (set, not "0") makes the sampled checks below take every case.
bool exhaustive()
{
    const char *v = std::getenv("QV_TEST_EXHAUSTIVE");
    return v && *v && !(v[0] == '0' && v[1] == 0);
}

void fill(std::vector<unsigned char> &m, uint32_t seed)
{
    uint32_t s = seed * 2654435761u + 12345u;
    for (auto &b : m) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(s >> 23);
    }
}

// The call made on records over memory of `bytes` bytes: run quick and plain on equal
// memory, the statuses and all bytes the same.
using scene = std::function<int(unsigned char *)>;
void both_ways(size_t bytes, uint32_t seed, const scene &call, const std::string &what, int *status = nullptr)
{
    std::vector<unsigned char> a(bytes), b;
    fill(a, seed);
    b = a;
    const int sa = call(a.data());
    int sb;
    {
        qvtest::reference_on ref(kColourReference);
        sb = call(b.data());
    }
    ASSERT_EQ(sa, sb) << what;
    ASSERT_TRUE(a == b) << what;
    if (status) *status = sa;
}

scene convert(const desc &s, const desc &d, int hint, bool same_record = false)
{
    return [=](unsigned char *m) {
        qvimage a, b;
        make(a, m, s);
        if (same_record) return qvip8_copycolorconvert(nullptr, &a, &a, 0, hint, 0, 0);
        make(b, m, d);
        return qvip8_copycolorconvert(nullptr, &a, &b, 0, hint, 0, 0);
    };
}

scene slice(const desc &s, const desc &d, int k, int j, bool same_record = false)
{
    return [=](unsigned char *m) {
        qvimage a, b;
        make(a, m, s);
        if (same_record) return qvip8_copyslice(nullptr, &a, &a, k, j);
        make(b, m, d);
        return qvip8_copyslice(nullptr, &a, &b, k, j);
    };
}

struct pair_case {
    int from, to;
};
// Every conversion the rows serve, both orders of the colour side.
const pair_case kRowPairs[] = {{67, 1},  {3, 1},  {67, 3},  {3, 67},  {67, 19}, {3, 19}, {67, 35},
                               {3, 35},  {35, 67}, {35, 3}, {19, 67}, {19, 3}, {1, 67},  {1, 3}};

int pixies_of(int hint) { return hint & 0xF; }

std::string name(const pair_case &p, int w, int h) { return std::to_string(p.from) + "->" + std::to_string(p.to) + " " + std::to_string(w) + "x" + std::to_string(h); }

TEST(CopyColourRows, SizesAroundTheVectorStepsAndBlocks)
{
    const int widths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 255, 256, 257, 300};
    for (const pair_case &p : kRowPairs)
        for (int w : widths)
            for (int h : {1, 3}) {
                const desc s = whole(0, w, h, 0, 1, 8, pixies_of(p.from), p.from);
                const desc d = whole(end_of(s), w, h, 0, 1, 8, pixies_of(p.to), p.to);
                both_ways(end_of(d), static_cast<uint32_t>(w * 7 + h), convert(s, d, p.to), name(p, w, h));
            }
    // N x 1 columns, past an abort-check interval of rows.
    for (const pair_case &p : kRowPairs) {
        const desc s = whole(0, 1, 70, 0, 1, 8, pixies_of(p.from), p.from);
        const desc d = whole(end_of(s), 1, 70, 0, 1, 8, pixies_of(p.to), p.to);
        both_ways(end_of(d), 5, convert(s, d, p.to), name(p, 1, 70));
    }
}

TEST(CopyColourRows, WindowsAndPaddedRows)
{
    for (const pair_case &p : kRowPairs) {
        desc s = whole(0, 70, 9, 5, 1, 8, pixies_of(p.from), p.from);
        s.wx0 = 3;
        s.wy0 = 2;
        s.wx1 = 69;
        s.wy1 = 9;
        desc d = whole(end_of(s), 80, 12, 3, 1, 8, pixies_of(p.to), p.to);
        d.wx0 = 11;
        d.wy0 = 1;
        d.wx1 = 77;
        d.wy1 = 8;
        both_ways(end_of(d), 9, convert(s, d, p.to), name(p, 66, 7) + " windows");
        // Windows of different sizes, and a window reaching outside the image.
        d.wx1 = 76;
        int st = 0;
        both_ways(end_of(d), 9, convert(s, d, p.to), name(p, 66, 7) + " sizes differ", &st);
        EXPECT_EQ(st, QV_EARG);
        d.wx1 = 77;
        s.wx1 = 71;
        s.wx0 = 5;
        both_ways(end_of(d), 9, convert(s, d, p.to), name(p, 66, 7) + " outside");
        // Bottom-up rows (a negative pitch, row 0 last in memory) on either side.
        desc up = whole(0, 45, 5, 2, 1, 8, pixies_of(p.from), p.from);
        const size_t upbytes = static_cast<size_t>(up.pitch) * up.h;
        up.offset = static_cast<size_t>(up.pitch) * (up.h - 1);
        up.pitch = -up.pitch;
        desc down = whole(upbytes, 45, 5, 0, 1, 8, pixies_of(p.to), p.to);
        both_ways(end_of(down), 10, convert(up, down, p.to), name(p, 45, 5) + " bottom-up source");
        desc src = whole(0, 45, 5, 1, 1, 8, pixies_of(p.from), p.from);
        desc upd = whole(end_of(src), 45, 5, 3, 1, 8, pixies_of(p.to), p.to);
        const size_t dbytes = static_cast<size_t>(upd.pitch) * upd.h;
        upd.offset += static_cast<size_t>(upd.pitch) * (upd.h - 1);
        upd.pitch = -upd.pitch;
        both_ways(end_of(src) + dbytes, 10, convert(src, upd, p.to), name(p, 45, 5) + " bottom-up destination");
    }
}

TEST(CopyColourRows, InPlaceAndOverlappingRecords)
{
    for (const pair_case &p : kRowPairs) {
        const int w = 40, h = 6;
        const int sp = pixies_of(p.from), dp = pixies_of(p.to);
        if (sp == dp) {
            const desc s = whole(0, w, h, 0, 1, 8, sp, p.from);
            both_ways(end_of(s), 11, convert(s, s, p.to, true), name(p, w, h) + " in place");
        }
        // A second record over the same memory, its window a pixel or a row on, or
        // the same rows read as pixels of another size.
        for (int shift : {0, 1, 3, w * 3}) {
            const desc s = whole(0, w, h, 0, 1, 8, sp, p.from);
            desc d = whole(static_cast<size_t>(shift), w, h - 1, 0, 1, 8, dp, p.to);
            d.pitch = s.pitch > d.pitch ? s.pitch : d.pitch;
            desc s2 = s;
            s2.wy1 = h - 1;
            const size_t bytes = (end_of(s) > end_of(d) ? end_of(s) : end_of(d)) + 8;
            both_ways(bytes, 13, convert(s2, d, p.to), name(p, w, h) + " overlap " + std::to_string(shift));
        }
    }
}

TEST(CopyColourRows, OtherDescriptionsKeepThePlainPath)
{
    struct form {
        int type, bits, just, masks;
    };
    const form forms[] = {{1, 8, 0, 0},  {1, 7, QVIM_JUST_LOW, 0}, {1, 6, QVIM_JUST_HIGH, 0}, {1, 8, 0, QVIM_DT_MASK},
                          {2, 16, 0, 0}, {2, 12, 0, 0},            {4, 32, 0, 0},              {16, 0, 0, 0},
                          {32, 0, 0, 0}};
    const pair_case pairs[] = {{67, 1},  {3, 19}, {67, 35}, {35, 3}, {67, 3}, {67, 99}, {19, 67},
                               {1, 67},  {67, 68}, {99, 3}, {3, 4},  {36, 1}, {1, 3},  {1, 36}, {19, 4}};
    for (const form &f : forms)
        for (const pair_case &p : pairs) {
            desc s = whole(0, 35, 3, 0, f.type, f.bits, pixies_of(p.from), p.from);
            desc d = whole(end_of(s), 35, 3, 0, f.type, f.bits, pixies_of(p.to), p.to);
            s.just = d.just = f.just;
            s.masks = d.masks = f.masks;
            both_ways(end_of(d), 17, convert(s, d, p.to),
                      name(p, 35, 3) + " type " + std::to_string(f.type) + " bits " + std::to_string(f.bits) +
                          " just " + std::to_string(f.just) + " masks " + std::to_string(f.masks));
        }
    // A destination of another element type or bits: the frame's refusal.
    const desc s = whole(0, 20, 2, 0, 1, 8, 3, 67);
    desc d = whole(end_of(s), 20, 2, 0, 2, 16, 1, 1);
    int st = 0;
    both_ways(end_of(d), 3, convert(s, d, 1), "uint16 destination", &st);
    EXPECT_EQ(st, QV_EARG);
    d = whole(end_of(s), 20, 2, 0, 1, 7, 1, 1);
    both_ways(end_of(d), 3, convert(s, d, 1), "7-bit destination", &st);
    EXPECT_EQ(st, QV_EARG);
}

// An abort function that stops the walk at a given line check, counting its calls.
struct stopper {
    qvabort ab;
    int calls = 0, stop_at;
    static int f(qvabort *self, int a, int b)
    {
        stopper *s = reinterpret_cast<stopper *>(self);
        ++s->calls;
        if (a == 0 && b == 0) return 0;
        return a >= s->stop_at ? 77 : 0;
    }
    explicit stopper(int at) : ab{f}, stop_at(at) {}
};

TEST(CopyColourRows, AbortProtocolAndMemoryFailures)
{
    const desc s = whole(0, 33, 20, 0, 1, 8, 3, 67);
    for (int hint : {1, 19, 35}) {
        const desc d = whole(end_of(s), 33, 20, 0, 1, 8, pixies_of(hint), hint);
        for (int at : {0, 8, 16, 99}) {
            int calls[2] = {0, 0};
            int n = 0;
            scene call = [&](unsigned char *m) {
                qvimage a, b;
                make(a, m, s);
                make(b, m, d);
                stopper st(at);
                const int r = qvip8_copycolorconvert(&st.ab, &a, &b, 0, hint, 0, 0);
                calls[n++] = st.calls;
                return r;
            };
            int status = 0;
            both_ways(end_of(d), 21, call, "abort at " + std::to_string(at), &status);
            EXPECT_EQ(status, at < 20 ? 77 : 0);
            EXPECT_EQ(calls[0], calls[1]);
        }
        for (long fail = 0; fail < 4; ++fail) {
            scene call = [&](unsigned char *m) {
                qvimage a, b;
                make(a, m, s);
                make(b, m, d);
                fail_allocations f(fail);
                return qvip8_copycolorconvert(nullptr, &a, &b, 0, hint, 0, 0);
            };
            both_ways(end_of(d), 23, call, "failing from allocation " + std::to_string(fail));
        }
    }
    const desc g = whole(end_of(s), 33, 20, 0, 1, 8, 1, 1);
    for (long fail = 0; fail < 4; ++fail) {
        scene call = [&](unsigned char *m) {
            qvimage a, b;
            make(a, m, s);
            make(b, m, g);
            fail_allocations f(fail);
            return qvip8_copyslice(nullptr, &a, &b, 1, 0);
        };
        int st = 0;
        both_ways(end_of(g), 25, call, "slice failing from allocation " + std::to_string(fail), &st);
        if (fail == 0) {
            EXPECT_EQ(st, QV_ENOMEM);
        }
    }
}

TEST(CopySliceRows, EveryTypeWindowsAndOverlap)
{
    struct form {
        int type, bits;
    };
    const form forms[] = {{1, 8}, {1, 6}, {2, 16}, {2, 12}, {4, 32}, {16, 0}, {32, 0}};
    struct shape {
        int from, to, k, j;
    };
    const shape shapes[] = {{3, 1, 1, 0}, {3, 1, 2, 0}, {1, 3, 0, 2}, {1, 3, 0, 0}, {4, 3, 3, 1}, {3, 4, 0, 3}, {1, 1, 0, 0}};
    for (const form &f : forms)
        for (const shape &sh : shapes)
            for (int w : {1, 15, 16, 17, 33, 64, 70}) {
                const std::string what = "type " + std::to_string(f.type) + "/" + std::to_string(f.bits) + " " +
                                         std::to_string(sh.from) + "[" + std::to_string(sh.k) + "] -> " +
                                         std::to_string(sh.to) + "[" + std::to_string(sh.j) + "] width " +
                                         std::to_string(w);
                const desc s = whole(0, w, 3, 2, f.type, f.bits, sh.from, sh.from == 3 ? 67 : sh.from == 4 ? 68 : 1);
                const desc d = whole(end_of(s), w, 3, 0, f.type, f.bits, sh.to, sh.to == 3 ? 67 : sh.to == 4 ? 68 : 1);
                both_ways(end_of(d), static_cast<uint32_t>(w), slice(s, d, sh.k, sh.j), what);
                if (sh.from == sh.to) both_ways(end_of(s), 4, slice(s, s, sh.k, sh.j, true), what + " same record");
            }
    // The same record, two components, and a second record over the same rows.
    const desc rgb = whole(0, 50, 4, 0, 1, 8, 3, 67);
    both_ways(end_of(rgb), 6, slice(rgb, rgb, 0, 2, true), "same record 0 -> 2");
    desc over = whole(1, 150, 3, 0, 1, 8, 1, 1);
    both_ways(end_of(rgb), 6, slice(rgb, over, 1, 0), "overlapping grey record");
    both_ways(end_of(rgb), 6, slice(over, rgb, 0, 2), "overlapping grey record into colour");
    desc win = rgb;
    win.wx0 = 5;
    win.wy0 = 1;
    desc gw = whole(end_of(rgb), 60, 5, 3, 1, 8, 1, 1);
    gw.wx0 = 10;
    gw.wy0 = 2;
    gw.wx1 = 55;
    gw.wy1 = 5;
    both_ways(end_of(gw), 8, slice(win, gw, 2, 0), "windows");
}

// Rows of all 2^24 colours with QV_TEST_EXHAUSTIVE (every 15th blue value and 255
// otherwise, every 85th under the sanitizers): the quick copy of each served pair
// against the one-pixel kernel the view uses.
TEST(CopyColourRows, AllColours)
{
#if defined(__SANITIZE_ADDRESS__)
    const int step = exhaustive() ? 1 : 85;
#else
    const int step = exhaustive() ? 1 : 15;
#endif
    const int W = 4096;
    std::vector<unsigned char> src;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; b += step) {
                src.push_back(static_cast<unsigned char>(r));
                src.push_back(static_cast<unsigned char>(g));
                src.push_back(static_cast<unsigned char>(b));
            }
    const int n = static_cast<int>(src.size() / 3), H = n / W;
    ASSERT_EQ(n % W, 0);
    std::vector<unsigned char> out(src.size()), want(src.size());
    const int bits = 8;
    struct row_case {
        int from, to;
        pfclxfunc k;
        const void *arg;
        int outp;
    };
    const row_case cases[] = {{67, 1, npfclx1_matrix3sl8r0, qv::colour::RGBtoGREYmatrix8, 1},
                              {3, 1, npfclx1_matrix3sl8r0, qv::colour::BGRtoGREYmatrix8, 1},
                              {67, 3, npfclx1_RGBxtoBGRx_2n, nullptr, 3},
                              {67, 19, npfclx1_RGBtoYCrCb8, qv::colour::RGBtoYCRCBmatrix8, 3},
                              {3, 19, npfclx1_BGRtoYCrCb8, qv::colour::RGBtoYCRCBmatrix8, 3},
                              {67, 35, npfclx1_RGBtoBSH, &bits, 3},
                              {3, 35, npfclx1_BGRtoBSH, &bits, 3},
                              {35, 67, npfclx1_BSHtoRGB, &bits, 3},
                              {35, 3, npfclx1_BSHtoBGR, &bits, 3},
                              {19, 67, npfclx1_YCrCb8toRGB, qv::colour::YCRCBtoRGBmatrix8, 3},
                              {19, 3, npfclx1_YCrCb8toBGR, qv::colour::YCRCBtoRGBmatrix8, 3}};
    for (const row_case &c : cases) {
        qvimage a, b;
        const qvxy dims{W, H};
        ASSERT_EQ(qvimage_memory(&a, src.data(), &dims, 0, QVIM_UINT8, 8, 3, c.from, 0), 0);
        ASSERT_EQ(qvimage_memory(&b, out.data(), &dims, 0, QVIM_UINT8, 8, c.outp, c.to, 0), 0);
        ASSERT_EQ(qvip8_copycolorconvert(nullptr, &a, &b, 0, c.to, 0, 0), 0);
        c.k(src.data(), want.data(), 3, c.outp, static_cast<size_t>(n), 255, c.arg);
        ASSERT_EQ(0, std::memcmp(out.data(), want.data(), static_cast<size_t>(n) * c.outp)) << c.from << "->" << c.to;
    }
}

// The float division stands for the integer quotient at every divisor the row
// kernels use and every numerator the kernels can form; with QV_TEST_EXHAUSTIVE,
// every numerator up to the largest that divisor meets.
TEST(CopyColourRows, DivisionFormsExact)
{
    using qv::colour::rows::exact_quotient;
    const bool all = exhaustive();
    long checked = 0;
    // Saturation: (255 d + V / 2) / V, d = 0..V.
    for (int v = 1; v < 256; ++v)
        for (int d = 0; d <= v; ++d) {
            const int num = 255 * d + v / 2;
            ASSERT_EQ(exact_quotient(num, v), num / v) << num << " / " << v;
            if (all && d < v) {
                for (int k = 1; k < 255; ++k) ASSERT_EQ(exact_quotient(num + k, v), (num + k) / v);
            }
            ++checked;
        }
    // Hue: (256 a + 3 d) / 6 d, a = 0..5 d.
    for (int d = 1; d < 256; ++d)
        for (int a = 0; a <= 5 * d; ++a) {
            const int num = 256 * a + 3 * d;
            ASSERT_EQ(exact_quotient(num, 6 * d), num / (6 * d)) << num << " / " << 6 * d;
            if (all) {
                for (int k = 1; k < 256; ++k) ASSERT_EQ(exact_quotient(num + k, 6 * d), (num + k) / (6 * d));
            }
            ++checked;
        }
    // From brightness, saturation, hue: divisors 255 and 65280.
    for (int num = 0; num <= 255 * 255 + 127; ++num) {
        ASSERT_EQ(exact_quotient(num, 255), num / 255) << num;
    }
    for (int v = 0; v < 256; ++v)
        for (int sf = 0; sf <= 65280; sf += all ? 1 : 1 + (sf % 255)) {
            const int num = v * (65280 - sf) + 32640;
            ASSERT_EQ(exact_quotient(num, 65280), num / 65280) << num;
            ++checked;
        }
    if (all) {
        for (int num = 0; num <= 255 * 65280 + 32640; ++num) ASSERT_EQ(exact_quotient(num, 65280), num / 65280) << num;
    }
    EXPECT_GT(checked, 100000);
}

// The component order swap and the component copies store what OpenCV's do.
TEST(CopyColourRows, AgreeWithOpenCV)
{
    cv::Mat rgb(37, 131, CV_8UC3), grey(37, 131, CV_8UC1);
    cv::randu(rgb, 0, 256);
    cv::randu(grey, 0, 256);
    cv::Mat bgr(37, 131, CV_8UC3), one(37, 131, CV_8UC1), ins = rgb.clone();
    const qvxy dims{131, 37};
    qvimage a, b, c, d, e;
    ASSERT_EQ(qvimage_memory(&a, rgb.data, &dims, static_cast<int>(rgb.step[0]), QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    ASSERT_EQ(qvimage_memory(&b, bgr.data, &dims, static_cast<int>(bgr.step[0]), QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0), 0);
    ASSERT_EQ(qvimage_memory(&c, one.data, &dims, static_cast<int>(one.step[0]), QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&d, grey.data, &dims, static_cast<int>(grey.step[0]), QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&e, ins.data, &dims, static_cast<int>(ins.step[0]), QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &a, &b, 0, QVIM_HINT_BGR, 0, 0), 0);
    ASSERT_EQ(qvip8_copyslice(nullptr, &a, &c, 1, 0), 0);
    ASSERT_EQ(qvip8_copyslice(nullptr, &d, &e, 0, 2), 0);
    cv::Mat pbgr, pone, pins = rgb.clone();
    cv::cvtColor(rgb, pbgr, cv::COLOR_RGB2BGR);
    cv::extractChannel(rgb, pone, 1);
    cv::insertChannel(grey, pins, 2);
    EXPECT_EQ(cv::norm(bgr, pbgr, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(one, pone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ins, pins, cv::NORM_INF), 0.0);
}

// ---- grey rows straight from the pixels ----------------------------------------------------

// Every colour through the grey rows of RGB and BGR, in rows of every width from 1
// to 100 (below, at and past the 32-pixel vector step, each tail length), each
// starting where the last ended: the bytes the one-pixel kernel stores, and the
// byte after each destination row kept. Every 2^24 colour, the pair sums at their
// largest (255 in every component) among them.
TEST(GreyRowLanes, EveryColourEveryRowWidth)
{
    const size_t n = size_t{1} << 24;
    std::vector<unsigned char> src(3 * n);
    for (size_t c = 0; c < n; ++c) {
        src[3 * c] = static_cast<unsigned char>(c >> 16);
        src[3 * c + 1] = static_cast<unsigned char>(c >> 8);
        src[3 * c + 2] = static_cast<unsigned char>(c);
    }
    std::vector<unsigned char> want(n), out(2 * n);
    for (const int from : {QVIM_HINT_RGB, QVIM_HINT_BGR}) {
        const std::int32_t *w = from == QVIM_HINT_RGB ? qv::colour::RGBtoGREYmatrix8 : qv::colour::BGRtoGREYmatrix8;
        npfclx1_matrix3sl8r0(src.data(), want.data(), 3, 1, n, 255, w);
        size_t at = 0;
        for (int width = 1; at < n; width = width % 100 + 1) {
            const int rows = static_cast<int>(std::min<size_t>(1000, (n - at) / static_cast<size_t>(width)));
            if (rows == 0) {
                width = static_cast<int>(n - at) - 1;  // the rest in one row (the loop adds 1 back)
                continue;
            }
            const int pitch = width + 1;
            std::fill(out.begin(), out.begin() + static_cast<long>(rows) * pitch, 0x5A);
            qvimage a, b;
            const qvxy dims{width, rows};
            ASSERT_EQ(qvimage_memory(&a, src.data() + 3 * at, &dims, 3 * width, QVIM_UINT8, 8, 3, from, 0), 0);
            ASSERT_EQ(qvimage_memory(&b, out.data(), &dims, pitch, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
            ASSERT_EQ(qvip8_copycolorconvert(nullptr, &a, &b, 0, QVIM_HINT_GREY, 0, 0), 0);
            for (int y = 0; y < rows; ++y) {
                const unsigned char *row = out.data() + static_cast<size_t>(y) * pitch;
                ASSERT_EQ(0, std::memcmp(row, want.data() + at + static_cast<size_t>(y) * width, static_cast<size_t>(width)))
                    << from << " width " << width << " row " << y << " at " << at;
                ASSERT_EQ(row[width], 0x5A) << from << " width " << width << " row " << y;
            }
            at += static_cast<size_t>(rows) * width;
        }
    }
}

}  // namespace
