// fast_plain_fuzz cases of the regions and the display (fast_plain_fuzz.cpp dispatches):
// - conversion of filled shapes to runs (the outline's segments laid out by row;
//   QV_RUNS_REFERENCE sorts them whole): polygons of 3 to 64 vertices in a 96 x 72 box,
//   sectors and lens rectangles, positive and negative, in windows anywhere in an
//   80 x 60 image (1 x N and N x 1 among them);
// - the one-to-one display of 8-bit grey lines (rows copied straight between memory
//   images; QV_DISPLAY_REFERENCE walks the lines): sources and displays up to 140 x 24,
//   windows, field modes, abort answers, 7- and 8-bit displays, and displays over the
//   source's own memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_display.h"
#include "qv_image.h"
#include "qv_region.h"
#include "qv_status.h"

namespace fast_plain_regions {

using qv_oracle::fail;
using qv_oracle::reader;
using qv_oracle::set_switch;

// Builds a region record by hand in a byte buffer and has it converted twice, switch off and then
// on. The status and the x, y and length of each run must agree. The vertex count is read for
// every shape though only the polygon uses it, so dropping that read would shift the meaning of
// all later input bytes.
inline void region_runs(reader &in)
{
    std::vector<uint8_t> px(80 * 60);
    qvimage img;
    qvxy dims{80, 60};
    if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0) fail("image");
    // The far edges are exclusive and at least one past the near ones. With x0 = 79 the modulus is
    // 1, so x1 = 80 and the window is a single column.
    const int x0 = in.u8() % 80, y0 = in.u8() % 60;
    const int x1 = x0 + 1 + in.u8() % (80 - x0), y1 = y0 + 1 + in.u8() % (60 - y0);
    if (qvimage_setwind(&img, x0, y0, x1, y1) != 0) fail("window");
    const uint8_t kind = in.u8();
    const int n = 3 + in.u8() % 62;
    // Zero-filled, so fields not set below read as 0. Room for n vertices of 8 bytes is reserved
    // whichever shape is chosen.
    std::vector<unsigned char> mem(QVIMREG_MINSIZE + 8 * static_cast<size_t>(n), 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    // Copied after the window is set, so the record carries that window and not the full extent.
    r->image = img;
    r->allocsize = mem.size();
    // The origin spans -24 to 103 across and -34 to 93 down, so a shape can lie partly or wholly
    // outside the image.
    r->origin = qvxy{static_cast<int8_t>(in.u8()) / 2 + 40, static_cast<int8_t>(in.u8()) / 2 + 30};
    switch (kind % 3) {
    case 0: {
        r->regiontype = QVIMREGPOLYGON;
        r->shape.polygon.N = n;
        auto *v = reinterpret_cast<qvxy *>(mem.data() + 476);
        for (int i = 0; i < n; ++i) v[i] = qvxy{in.u8() % 97 - 48, in.u8() % 73 - 36};
        break;
    }
    case 1: {
        r->regiontype = QVIMREGANNULUSARC;
        const int ow = 1 + in.u8() % 120, oh = 1 + in.u8() % 90;
        // The inner sizes run from 0 up to the outer ones inclusive, so a ring without thickness
        // can occur. Braces evaluate left to right, which fixes the order of the input reads.
        r->shape.annulusarc = {ow, oh, static_cast<int8_t>(in.u8()) / 16.0f, in.u8() % (ow + 1), in.u8() % (oh + 1),
                               static_cast<int8_t>(in.u8()) / 16.0f, static_cast<int8_t>(in.u8()) / 16.0f,
                               static_cast<int8_t>(in.u8()) / 16.0f};
        break;
    }
    default:
        r->regiontype = QVIMREGLENSRECT;
        r->shape.lensrect = {{in.u8() / 256.0f, in.u8() / 256.0f}, 1.0f + in.u8() % 90, 1.0f + in.u8() % 70,
                             static_cast<int8_t>(in.u8()) / 16.0f, 0, static_cast<int8_t>(in.u8()) * 3.0f,
                             static_cast<int8_t>(in.u8()) * 3.0f, 0, static_cast<int8_t>(in.u8()) / 64.0f};
        break;
    }
    // The same byte picks shape and sign: 128 % 3 = 2 gives a negative lens rectangle, 129 a
    // negative polygon.
    if (kind & 0x80) r->regiontype |= QVIMREGNEGATIVE;
    int status[2];
    std::vector<qvimregscan> runs[2];
    for (int road = 0; road < 2; ++road) {
        set_switch("QV_RUNS_REFERENCE", road == 1);
        qvimregion *out = nullptr;
        status[road] = qvirp_xlatetoscanlist(nullptr, r, &out, 0);
        set_switch("QV_RUNS_REFERENCE", false);
        if (out) {
            // The runs lie inside the returned record, at the same offset as the polygon's
            // vertices, so they are copied out before it is freed.
            const auto *p = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const unsigned char *>(out) + 476);
            runs[road].assign(p, p + out->shape.scanlist.N);
        }
        qvirp_regionfree(&out);
    }
    bool same = runs[0].size() == runs[1].size();
    // Starting from equal sizes, the loop stops at the first difference and never indexes past the
    // shorter list.
    for (size_t i = 0; same && i < runs[0].size(); ++i)
        same = runs[0][i].x == runs[1][i].x && runs[0][i].y == runs[1][i].y && runs[0][i].len == runs[1][i].len;
    if (status[0] != status[1] || !same)
        fail("runs of region type %d window %d,%d,%d,%d: status %d/%d, %zu/%zu runs, %s", r->regiontype, x0, y0, x1, y1,
             status[0], status[1], runs[0].size(), runs[1].size(), same ? "same" : "differ");
}

// Abort callback that logs the arguments of every call, the stopping one included. It answers 0 to
// the first stop calls and 7 from then on: with stop = 2 the third call gets 7, with stop = 0 the
// first does.
struct abort_log {
    // Must stay the first member: f casts the qvabort pointer it receives back to the whole
    // abort_log.
    qvabort ab{};
    int calls = 0, stop = 0;
    std::vector<int> asked;
    static int f(qvabort *self, int a, int b)
    {
        auto *c = reinterpret_cast<abort_log *>(self);
        c->asked.push_back(a);
        c->asked.push_back(b);
        return c->calls++ >= c->stop ? 7 : 0;
    }
};

// Displays a source on a second image twice, each time from identically filled memory, and
// compares status, the whole buffer and the abort calls' arguments in order.
inline void display_rows(reader &in)
{
    const int sw = 1 + in.u8() % 140, sh = 1 + in.u8() % 24, dw = 1 + in.u8() % 140, dh = 1 + in.u8() % 24;
    const uint8_t flags = in.u8();
    const int fields[] = {0, 0, 1, 2, 41, 42, 21, 22};
    const int field = fields[in.u8() % 8];
    const int stop = in.u8() % 6;
    const int bits = flags & 4 ? 7 : 8;
    int wins[8];
    // All eight bytes are read even when no window is asked for, so the salt's place in the input
    // does not depend on the flags.
    for (int &v : wins) v = in.u8();
    const uint32_t salt = in.u32();
    // The display lies after the source in one buffer, or over it (from row `over`).
    const int over = (flags & 8) ? in.u8() % sh : -1;
    std::vector<uint8_t> out[2];
    int status[2];
    std::vector<int> asked[2];
    for (int road = 0; road < 2; ++road) {
        const size_t sbytes = static_cast<size_t>(sw) * sh, dbytes = static_cast<size_t>(dw) * dh;
        // An overlapping display starts at most sh - 1 rows into the source, so it ends before
        // sbytes + dbytes.
        std::vector<uint8_t> buf(sbytes + dbytes + static_cast<size_t>(dw) * sh);
        // Restarting from the salt gives both roads the same bytes; the top byte is taken because
        // the low bits of such a generator repeat quickly.
        uint32_t v = salt;
        for (auto &b : buf) {
            v = v * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(v >> 24);
        }
        uint8_t *dmem = over >= 0 ? buf.data() + static_cast<size_t>(over) * sw : buf.data() + sbytes;
        qvimage src, disp;
        qvxy sd{sw, sh}, dd{dw, dh};
        if (qvimage_memory(&src, buf.data(), &sd, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0 ||
            qvimage_memory(&disp, dmem, &dd, 0, QVIM_UINT8, bits, 1, QVIM_HINT_GREY, 0) != 0)
            fail("images");
        if (flags & 1) {
            // For sw = 10 and window bytes 13 and 250, a = 3 and the right edge is 4 + 250 % 7 =
            // 9, within the width.
            const int a = wins[0] % sw, b = wins[1] % sh;
            qvimage_setwind(&src, a, b, a + 1 + wins[2] % (sw - a), b + 1 + wins[3] % (sh - b));
        }
        if (flags & 2) {
            const int a = wins[4] % dw, b = wins[5] % dh;
            qvimage_setwind(&disp, a, b, a + 1 + wins[6] % (dw - a), b + 1 + wins[7] % (dh - b));
        }
        // A new log for each road, so the call count starts at 0 both times.
        abort_log log;
        log.ab.f = abort_log::f;
        log.stop = stop;
        set_switch("QV_DISPLAY_REFERENCE", road == 1);
        status[road] = qvio8_vgadisplay((flags & 16) ? &log.ab : nullptr, &src, nullptr, 8, '1', 0, field, &disp,
                                        nullptr, nullptr);
        set_switch("QV_DISPLAY_REFERENCE", false);
        out[road] = buf;
        asked[road] = log.asked;
    }
    if (status[0] != status[1] || out[0] != out[1] || asked[0] != asked[1])
        fail("display '1' %dx%d onto %dx%d flags %d field %d bits %d over %d: status %d/%d, pixels %s, abort %s", sw, sh,
             dw, dh, flags, field, bits, over, status[0], status[1], out[0] == out[1] ? "same" : "differ",
             asked[0] == asked[1] ? "same" : "differ");
}

}  // namespace fast_plain_regions
