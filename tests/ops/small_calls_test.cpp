// Small images through the calls' quicker set-ups: the pair walk's lines taken
// in one run where the images hold them at their pitch, the converting copy's
// views set up once, and the flips' line buffers in the frame's room. Each
// result is compared with the same call on records that lend no rows (every
// line through the line transfers: the plain road), on packed, padded, odd and
// bottom-up rows, windows, in place, with progress checks and stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/unmapped_image.hpp"
#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_pair_ops.h"
#include "qv_status.h"
#include "tests/abort_recorder.hpp"
#include "tests/reference_switch.hpp"

namespace {

// Rows of w pixels of `elem` bytes and `pad` bytes more, at `skew` bytes into
// the buffer, bottom-up when asked; every byte from a seed.
struct rows {
    std::vector<unsigned char> px;
    qvimage img{};
    unsigned char *data = nullptr;  // row 0
    rows(int type, int bits, int elem, int w, int h, uint32_t seed, int pad, int skew, bool bottom_up)
    {
        const int pitch = w * elem + pad;
        px.resize(static_cast<size_t>(pitch) * h + skew);
        uint32_t s = seed * 2654435761u + 7u;
        for (auto &b : px) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(s >> 24);
        }
        if (type == QVIM_FLOAT || type == QVIM_DOUBLE)  // finite values of a modest range
            for (size_t i = skew + static_cast<size_t>(elem) - 1; i < px.size(); i += static_cast<size_t>(elem))
                px[i] = static_cast<unsigned char>(0x3F + (px[i] & 1) * 0x80);
        data = px.data() + skew + (bottom_up ? static_cast<size_t>(pitch) * (h - 1) : 0);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, data, &dims, bottom_up ? -pitch : pitch, type, bits, 1, QVIM_HINT_GREY, 0), 0);
        if (type == QVIM_FLOAT || type == QVIM_DOUBLE) {
            img.data.use.minimum = -3.0f;
            img.data.place.maximum = 3.0f;
        }
    }
};

// `alike`: the pair walk's three images all of this layout (otherwise they
// differ in pitch, start and direction).
struct layout {
    const char *name;
    int pad, skew;
    bool bottom_up, alike = false;
};
const layout layouts[] = {
    {"packed", 0, 0, false},        {"padded", 6, 0, false},         {"odd pitch", 3, 0, false},
    {"odd start", 2, 1, false},     {"bottom-up", 4, 0, true},       {"packed, all three", 0, 0, false, true},
    {"bottom-up, all three", 0, 0, true, true},
};

struct size2 {
    int w, h;
};
const size2 sizes[] = {{1, 1}, {1, 64}, {64, 1}, {17, 9}, {3, 21}, {64, 64}};

// The pair operations the walk serves, out = b op a (wrapping and bounded
// subtraction, bounded addition, minimum).
int pair_call(int op, qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    switch (op) {
    case 0: return qvip8_pairsub(ab, a, b, out, 1);
    case 1: return qvip8_pairsub(ab, a, b, out, 2);
    case 2: return qvip8_pairadd(ab, a, b, out, 2);
    case 3: return qvip8_pairadd(ab, a, b, out, 2 | QVIP8_PAIR_SINGLE);
    default: return qvip8_pairmin(ab, a, b, out);
    }
}

// Where the result goes: a third image, into b, into a.
enum class into { third, b, a };

struct pair_result {
    int status;
    std::vector<unsigned char> a, b, out;
    std::vector<std::pair<int, int>> calls;
};

pair_result run_pair(int op, const layout &l, size2 s, into where, bool plain, int stop_at, bool window)
{
    const int w = s.w + (window ? 5 : 0), h = s.h + (window ? 4 : 0);
    rows a(QVIM_UINT16, 16, 2, w, h, 1, l.pad, l.skew, l.bottom_up);
    rows b(QVIM_UINT16, 16, 2, w, h, 2, l.alike ? l.pad : l.pad + 2, l.skew, l.alike ? l.bottom_up : !l.bottom_up);
    rows o(QVIM_UINT16, 16, 2, w, h, 3, l.pad, l.alike ? l.skew : 1 - l.skew, l.bottom_up);
    for (rows *r : {&a, &b, &o})
        if (window) {
            EXPECT_EQ(qvimage_setwind(&r->img, 3, 2, 3 + s.w, 2 + s.h), 0);
        }
    qvimage *pa = &a.img, *pb = &b.img, *po = where == into::third ? &o.img : where == into::b ? &b.img : &a.img;
    unmapped ua(&a.img), ub(&b.img), uo(&o.img);
    if (plain) {
        pa = &ua.rec;
        pb = &ub.rec;
        po = where == into::third ? &uo.rec : where == into::b ? &ub.rec : &ua.rec;
    }
    qvtest::abort_recorder rec(77, stop_at < 0 ? 1 << 30 : stop_at);
    const int r = pair_call(op, stop_at == -2 ? nullptr : rec.rec(), pa, pb, po);
    return {r, a.px, b.px, o.px, rec.calls};
}

// The pair walk on lines at their pitch (taken in one run) gives what the line
// transfers give, with the same progress checks, on every layout, size and
// destination.
TEST(SmallCalls, PairWalkAtPitchIsTheLineWalk)
{
    for (int op = 0; op < 5; ++op)
        for (const layout &l : layouts)
            for (size2 s : sizes)
                for (into where : {into::third, into::b, into::a})
                    for (int stop : {-2, -1, 8, 17})
                        for (bool window : {false, true}) {
                            if (stop >= 0 && (window || where != into::third)) continue;
                            const pair_result fast = run_pair(op, l, s, where, false, stop, window);
                            const pair_result plain = run_pair(op, l, s, where, true, stop, window);
                            const std::string what = std::string("op ") + std::to_string(op) + " " + l.name + " " +
                                                     std::to_string(s.w) + "x" + std::to_string(s.h) + " into " +
                                                     std::to_string(static_cast<int>(where)) + " stop " +
                                                     std::to_string(stop) + (window ? " window" : "");
                            ASSERT_EQ(fast.status, plain.status) << what;
                            ASSERT_EQ(fast.calls, plain.calls) << what;
                            ASSERT_TRUE(fast.a == plain.a && fast.b == plain.b && fast.out == plain.out) << what;
                        }
}

// A result line that overlaps the output's by part of a line goes through the
// buffer, in the pitched run too: the output is the result image one element
// on, one row down, or rows of another pitch that start apart from the
// result's and drift into them.
TEST(SmallCalls, PairWalkOverlappingRowsGoOneByOne)
{
    enum class shift { element, row, drift };
    for (size2 s : {size2{1, 40}, size2{5, 33}, size2{64, 9}})
        for (shift sh : {shift::element, shift::row, shift::drift}) {
            std::vector<pair_result> got;
            for (bool plain : {false, true}) {
                const int pitch = s.w * 2 + 2;
                std::vector<unsigned char> mem(static_cast<size_t>(pitch) * (s.h + 2)), amem(mem.size());
                for (size_t i = 0; i < mem.size(); ++i) {
                    mem[i] = static_cast<unsigned char>(i * 37 + 11);
                    amem[i] = static_cast<unsigned char>(i * 101 + 5);
                }
                const int at = sh == shift::element ? 2 : sh == shift::row ? pitch : s.w * 2;
                const int opitch = sh == shift::drift ? s.w * 2 : pitch;
                qvimage a, b, o;
                const qvxy dims{s.w, s.h};
                ASSERT_EQ(qvimage_memory(&a, amem.data(), &dims, pitch, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
                ASSERT_EQ(qvimage_memory(&b, mem.data(), &dims, pitch, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
                ASSERT_EQ(qvimage_memory(&o, mem.data() + at, &dims, opitch, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0),
                          0);
                unmapped ua(&a), ub(&b), uo(&o);
                const int r =
                    plain ? qvip8_pairmin(nullptr, &ua.rec, &ub.rec, &uo.rec) : qvip8_pairmin(nullptr, &a, &b, &o);
                got.push_back({r, amem, mem, {}, {}});
            }
            const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " shift " +
                                     std::to_string(static_cast<int>(sh));
            EXPECT_EQ(got[0].status, got[1].status) << what;
            EXPECT_TRUE(got[0].b == got[1].b) << what;
        }
}

// The converting copy: float to 8-bit, 16-bit to float scaled, 8-bit to
// double, double to float scaled, and integer copies at the top and at their
// own bits; quick and plain kernels, and lines through the views, alike.
TEST(SmallCalls, ConvertingCopiesOfSmallImages)
{
    struct pair_of_types {
        int st, sbits, selem, dt, dbits, delem, bitmode, scale;
    };
    const pair_of_types pairs[] = {
        {QVIM_FLOAT, 0, 4, QVIM_UINT8, 8, 1, 0, 0},        {QVIM_UINT16, 16, 2, QVIM_FLOAT, 0, 4, 0, 's'},
        {QVIM_UINT8, 8, 1, QVIM_DOUBLE, 0, 8, 0, 0},       {QVIM_DOUBLE, 0, 8, QVIM_FLOAT, 0, 4, 0, 's'},
        {QVIM_UINT16, 12, 2, QVIM_UINT8, 8, 1, 'm', 0},    {QVIM_UINT8, 8, 1, QVIM_UINT16, 10, 2, 'l', 0},
        {QVIM_UINT16, 16, 2, QVIM_UINT8, 8, 1, 0, 0},      {QVIM_FLOAT, 0, 4, QVIM_UINT16, 16, 2, 0, 's'},
    };
    for (const pair_of_types &p : pairs)
        for (const layout &l : layouts)
            for (size2 s : sizes) {
                std::vector<std::vector<unsigned char>> outs;
                std::vector<int> status;
                for (int road = 0; road < 3; ++road) {
                    rows src(p.st, p.sbits, p.selem, s.w, s.h, 5, l.pad, l.skew, l.bottom_up);
                    rows dst(p.dt, p.dbits, p.delem, s.w, s.h, 6, l.pad + 1, 1 - l.skew, !l.bottom_up);
                    unmapped us(&src.img), ud(&dst.img);
                    int r;
                    if (road == 2) {
                        r = qvip8_copyconvert(nullptr, &us.rec, &ud.rec, p.bitmode, p.scale, 0, 0);
                    } else {
                        qvtest::reference_on plain("QV_CONVERT_REFERENCE", road == 1 ? "1" : "0");
                        r = qvip8_copyconvert(nullptr, &src.img, &dst.img, p.bitmode, p.scale, 0, 0);
                    }
                    status.push_back(r);
                    outs.push_back(dst.px);
                }
                const std::string what = std::to_string(p.st) + " -> " + std::to_string(p.dt) + " " + l.name + " " +
                                         std::to_string(s.w) + "x" + std::to_string(s.h);
                EXPECT_EQ(status[0], 0) << what;
                EXPECT_EQ(status[0], status[1]) << what;
                EXPECT_EQ(status[0], status[2]) << what;
                EXPECT_TRUE(outs[0] == outs[1]) << what << ": quick and plain kernels differ";
                EXPECT_TRUE(outs[0] == outs[2]) << what << ": direct road and views differ";
            }
}

// A converting copy between memory images takes, from its second call with
// the same record values on, the steps its first call found (rows at one
// pitch, converted without the frame). Each case runs one call on other rows
// of the same values first, then the call checked: on every layout (the
// pitch, the start and the direction of the rows are no part of those values),
// in windows, with progress checks and a stop, and with rows that overlap;
// the line transfers' road is the oracle, progress marks included.
TEST(SmallCalls, RepeatedConvertingCopiesMatchTheLineTransfers)
{
    struct pair_of_types {
        int st, sbits, selem, dt, dbits, delem, bitmode, scale;
    };
    const pair_of_types pairs[] = {
        {QVIM_FLOAT, 0, 4, QVIM_UINT8, 8, 1, 0, 0},     {QVIM_UINT16, 16, 2, QVIM_FLOAT, 0, 4, 0, 's'},
        {QVIM_UINT8, 8, 1, QVIM_DOUBLE, 0, 8, 0, 0},    {QVIM_DOUBLE, 0, 8, QVIM_FLOAT, 0, 4, 0, 's'},
        {QVIM_UINT16, 12, 2, QVIM_UINT8, 8, 1, 'm', 0}, {QVIM_UINT8, 8, 1, QVIM_UINT16, 10, 2, 'l', 0},
    };
    enum class kind { whole, window, stopped, overlapping };
    const size2 small[] = {{1, 1}, {17, 9}, {3, 21}};
    for (const pair_of_types &p : pairs)
        for (const layout &l : layouts)
            for (size2 s : small)
                for (kind k : {kind::whole, kind::window, kind::stopped, kind::overlapping}) {
                    if (k == kind::overlapping && p.delem > p.selem) continue;  // rows wider than the pitch
                    const bool window = k == kind::window;
                    const int w = s.w + (window ? 5 : 0), h = s.h + (window ? 4 : 0);
                    std::vector<unsigned char> outs[2];
                    std::vector<std::pair<int, int>> marks[2];
                    int status[2];
                    for (int road = 0; road < 2; ++road) {
                        // road 0: the call after one on rows of the same values; 1: the line transfers.
                        if (road == 0) {
                            rows a(p.st, p.sbits, p.selem, w, h, 9, l.pad + 5, 1 - l.skew, !l.bottom_up);
                            rows b(p.dt, p.dbits, p.delem, w, h, 10, 0, 0, false);
                            for (rows *r : {&a, &b})
                                if (window) {
                                    EXPECT_EQ(qvimage_setwind(&r->img, 3, 2, 3 + s.w, 2 + s.h), 0);
                                }
                            EXPECT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, p.bitmode, p.scale, 0, 0), 0);
                        }
                        const bool over = k == kind::overlapping;
                        rows src(p.st, p.sbits, p.selem, w, h, 5, l.pad, l.skew, l.bottom_up);
                        rows dst(p.dt, p.dbits, p.delem, w, h, 6, l.pad + 1, 1 - l.skew, !l.bottom_up);
                        qvimage *ps = &src.img, *pd = &dst.img;
                        if (over) {
                            // Each destination row at the tail of its source row: a kernel
                            // that wrote as it read would store over elements still to read.
                            const int pitch = (w * p.selem + l.pad) * (l.bottom_up ? -1 : 1);
                            const qvxy dims{w, h};
                            EXPECT_EQ(qvimage_memory(&dst.img, src.data + (p.selem - p.delem) * w, &dims, pitch, p.dt,
                                                     p.dbits, 1, QVIM_HINT_GREY, 0),
                                      0);
                            if (p.dt == QVIM_FLOAT || p.dt == QVIM_DOUBLE) {
                                dst.img.data.use.minimum = -3.0f;
                                dst.img.data.place.maximum = 3.0f;
                            }
                        }
                        for (rows *r : {&src, &dst})
                            if (window) {
                                EXPECT_EQ(qvimage_setwind(&r->img, 3, 2, 3 + s.w, 2 + s.h), 0);
                            }
                        unmapped us(&src.img), ud(&dst.img);
                        if (road == 1) {
                            ps = &us.rec;
                            pd = &ud.rec;
                        }
                        qvtest::abort_recorder rec(77, k == kind::stopped ? 2 : 1 << 30);  // the check of line 8
                        status[road] = qvip8_copyconvert(k == kind::whole ? nullptr : rec.rec(), ps, pd, p.bitmode,
                                                         p.scale, 0, 0);
                        outs[road] = src.px;
                        outs[road].insert(outs[road].end(), dst.px.begin(), dst.px.end());
                        marks[road] = rec.calls;
                    }
                    const std::string what = std::to_string(p.st) + " -> " + std::to_string(p.dt) + " " + l.name +
                                             " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " case " +
                                             std::to_string(static_cast<int>(k));
                    EXPECT_EQ(status[0], status[1]) << what;
                    EXPECT_EQ(status[0], k == kind::stopped && h > 8 ? 77 : 0) << what;
                    EXPECT_TRUE(outs[0] == outs[1]) << what << ": the repeated call and the line transfers differ";
                    EXPECT_EQ(marks[0], marks[1]) << what;
                }
}

// Flips and mirrors of small images whose line buffers sit in the frame's
// room: the rows' road, the line transfers' road and the plain switch agree,
// in place too.
TEST(SmallCalls, FlipsOfSmallImages)
{
    for (int mode : {1, 2, 3, 2 | 0x8000})
        for (const layout &l : layouts)
            for (size2 s : sizes)
                for (bool in_place : {false, true}) {
                    std::vector<std::vector<unsigned char>> outs;
                    for (int road = 0; road < 3; ++road) {
                        rows src(QVIM_UINT16, 16, 2, s.w, s.h, 7, l.pad, l.skew, l.bottom_up);
                        rows dst(QVIM_UINT16, 16, 2, s.w, s.h, 8, l.pad, 1 - l.skew, !l.bottom_up);
                        unmapped us(&src.img), ud(&dst.img);
                        qvimage *ps = road == 2 ? &us.rec : &src.img;
                        qvimage *pd = in_place ? ps : road == 2 ? &ud.rec : &dst.img;
                        int r;
                        {
                            qvtest::reference_on plain("QV_TURN_REFERENCE", road == 1 ? "1" : "0");
                            r = qvip8_copyreverse(nullptr, ps, pd, mode);
                        }
                        EXPECT_EQ(r, 0);
                        outs.push_back(in_place ? src.px : dst.px);
                    }
                    const std::string what = "mode " + std::to_string(mode) + " " + l.name + " " +
                                             std::to_string(s.w) + "x" + std::to_string(s.h) +
                                             (in_place ? " in place" : "");
                    EXPECT_TRUE(outs[0] == outs[1]) << what << ": rows and switch differ";
                    EXPECT_TRUE(outs[0] == outs[2]) << what << ": rows and line transfers differ";
                }
}

}  // namespace
