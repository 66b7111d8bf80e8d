// Image records are 452 bytes packed to 4, so every second record of an array lies 4
// bytes off an 8-byte boundary, and so do the pointers a kind keeps in its record
// (tables, kernels, buffers, parents). Every view kind and the memory image work the
// same at either place; under the undefined-behaviour sanitizer no load is misaligned.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_views.h"

namespace {

enum kind {
    memory,
    table3,      // three pixies through their tables
    table1,      // one pixie
    pseudo,      // one pixie shown as three (read only)
    palette,     // a 16-entry palette shown 32 long
    grey,        // colour converter: BGR read as grey
    slice,       // one component of BGR
    converter,   // data-type converter, same type
    odd_lines,   // odd/even line view
    from3,       // two-dimensional view of a three-dimensional image
    kinds
};

constexpr int W = 12, H = 4;

// Line I/O and block transfers through the image: what was read, then (after the
// writes) the parent's pixels are appended to out.
void exercise(qvimage *v, uint32_t mask, std::vector<uint8_t> &out)
{
    ASSERT_GE(v->ioset(v, 0, 1, mask), 0);
    uint8_t line[8 * 4] = {};
    out.push_back(static_cast<uint8_t>(v->ioread(v, 0, line, 8, 0, 0)));
    out.insert(out.end(), line, line + sizeof line);
    uint8_t in[8 * 4];
    for (int i = 0; i < 32; ++i) in[i] = static_cast<uint8_t>(7 * i + 1);
    out.push_back(static_cast<uint8_t>(v->iorite(v, 0, in, 8, 0, 0)));
    ASSERT_GE(v->bxts(v, 0, 1, mask), 0);
    int32_t pts[2][3] = {{1, 0, 0}, {3, 0, 0}};
    uint8_t vals[8] = {};
    out.push_back(static_cast<uint8_t>(v->bxta(v, QVIM_BXT_COORDS, vals, pts, 2, QVIM_BXT_READ)));
    out.insert(out.end(), vals, vals + sizeof vals);
    int32_t pts2[2][3] = {{2, 0, 0}, {5, 0, 0}};
    for (int i = 0; i < 8; ++i) vals[i] = static_cast<uint8_t>(200 + i);
    out.push_back(static_cast<uint8_t>(v->bxta(v, QVIM_BXT_COORDS, vals, pts2, 2, QVIM_BXT_WRITE)));
}

}  // namespace

TEST(PackedRecords, ViewsWorkAtEitherAlignmentOfTheirRecord)
{
    std::vector<uint8_t> rt(256), wt(256);
    for (int i = 0; i < 256; ++i) {
        rt[i] = static_cast<uint8_t>(255 - i);
        wt[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    for (int k = 0; k < kinds; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> outcome[2];
        for (int off = 0; off < 2; ++off) {
            // recs[off] the parent, recs[2 + off] the view: both 8-byte aligned, or both 4 off.
            alignas(8) qvimage recs[4];
            alignas(8) qvimage3 recs3[2];
            std::memset(recs, 0, sizeof recs);
            std::memset(recs3, 0, sizeof recs3);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(&recs[off]) % 8, off ? 4u : 0u);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(&recs[2 + off]) % 8, off ? 4u : 0u);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(&recs3[off]) % 8, off ? 4u : 0u);
            const int pixies = k == table1 || k == pseudo ? 1 : 3;
            const int h = k == palette ? 1 : H, w = k == palette ? 16 : W;
            std::vector<uint8_t> px(static_cast<size_t>(w) * h * 2 * pixies);
            for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
            qvimage *par = &recs[off], *v = &recs[2 + off];
            if (k == from3) {
                qvxyz d{W, H, 2};
                ASSERT_EQ(qvimage3_memory(&recs3[off], px.data(), &d, 0, 1, 8, 3, 3, 0), 0);
            } else {
                qvxy d{w, h};
                ASSERT_EQ(qvimage_memory(par, px.data(), &d, 0, 1, 8, pixies, pixies == 3 ? 3 : 1, 0), 0);
            }
            void *rl[4] = {rt.data(), rt.data(), rt.data(), nullptr};
            void *wl[4] = {wt.data(), wt.data(), wt.data(), nullptr};
            uint32_t mask = 7;
            switch (k) {
            case memory: v = par; break;
            case table3: ASSERT_EQ(qvimage_lut2(v, par, 0, rl, wl, 0, 0, 0, 0), 0); break;
            case table1:
                ASSERT_EQ(qvimage_lut2(v, par, 0, rl, wl, 0, 0, 0, 0), 0);
                mask = 1;
                break;
            case pseudo: ASSERT_EQ(qvimage_lut2(v, par, 0, rl, wl, 3, 3, 0, 0), 0); break;
            case palette: ASSERT_EQ(qvimage_lutconvert(v, par, 32, 0), 0); break;
            case grey:
                ASSERT_EQ(qvimage_colorconverter(v, par, 1, 0), 0);
                mask = 1;
                break;
            case slice:
                ASSERT_EQ(qvimage_colorslice(v, par, 0, 2), 0);
                mask = 1;
                break;
            case converter: ASSERT_EQ(qvimage_converter(v, par, nullptr, 0, 0, 0, 0), 0); break;
            case odd_lines: ASSERT_EQ(qvimage_yodd(v, par, 0, 1), 0); break;
            default: ASSERT_EQ(qvimage_def2from3(v, &recs3[off], 0, 2, 1, 0), 0); break;
            }
            exercise(v, mask, outcome[off]);
            outcome[off].insert(outcome[off].end(), px.begin(), px.end());
        }
        EXPECT_EQ(outcome[0], outcome[1]);
    }
}
