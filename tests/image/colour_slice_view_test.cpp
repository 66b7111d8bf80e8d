// The colour slice view: one pixie read and written through qvip8_copy over a
// parent that serves single pixies (pass-through and split forms) and over
// one that serves only whole pixels (converting forms), block transfers of
// both forms, direct access, queries, refusals and three dimensions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_status.h"
#include "image/view_test_support.hpp"

namespace {

using viewtest::elem_size;
using viewtest::memimg;

// A parent that serves only all its pixies (line I/O and block transfer), as a
// file image does; everything else is its memory image's.
struct wholeonly {
    qvimage rec;
    qvimage *inner;
    // The cast works because rec is the first member, so a pointer to it is also a pointer to the
    // wrapper. It must be used only on records that live inside a wholeonly.
    static wholeonly *me(qvimage *i) { return reinterpret_cast<wholeonly *>(i); }
    static uint32_t all(qvimage *i) { return (1u << i->data.pixies) - 1; }
    static uint32_t rd(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        return me(i)->inner->ioread(me(i)->inner, o, b, n, x, y);
    }
    static uint32_t wr(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        return me(i)->inner->iorite(me(i)->inner, o, b, n, x, y);
    }
    static int ioset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        // For three pixies the full mask is 7. Refusing anything less forces the view to fetch
        // whole pixels and convert them.
        if (p != all(i)) return QV_EPIXIES;
        int r = me(i)->inner->ioset(me(i)->inner, m, d, p);
        // The row functions are installed after the inner set-up and look up the inner image's
        // slots at call time. The slots copied by the constructor may date from before that
        // set-up.
        i->ioread = rd;
        i->iorite = wr;
        return r;
    }
    static int bxts(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        if (p != all(i)) return QV_EPIXIES;
        return me(i)->inner->bxts(me(i)->inner, m, d, p);
    }
    static int bxta(qvimage *i, uint32_t f, void *v, void *p, uint32_t c, int op)
    {
        return me(i)->inner->bxta(me(i)->inner, f, v, p, c, op);
    }
    static int bxtp(qvimage *i, uint32_t f, void *v, void *p, uint32_t c, int op)
    {
        return me(i)->inner->bxtp(me(i)->inner, f, v, p, c, op);
    }
    // Refusing direct access keeps a view from bypassing the whole-pixel transfers through the
    // parent's memory.
    static int imapset(qvimage *, uint32_t, uint32_t, uint32_t) { return QV_ENOTOFFERED; }
    explicit wholeonly(qvimage *in) : inner(in)
    {
        // The record starts as a copy of the inner image, with any window already set on it, and
        // then has its set-up and transfer slots replaced. The inner image must outlive the
        // wrapper.
        rec = *in;
        rec.ioset = ioset;
        rec.bxts = bxts;
        rec.bxta = bxta;
        rec.bxtp = bxtp;
        rec.imapset = imapset;
    }
};

struct typecase {
    int type, bits;
};
// The 12-bit entry leaves part of its 16-bit sample unused. Types 16 and 32 are handled as float
// and double below and give 0 bits.
const typecase types[] = {{1, 8}, {2, 12}, {4, 32}, {16, 0}, {32, 0}};

// Pixie k of every pixel of the parent's window, as a single-pixie array.
std::vector<unsigned char> component(memimg &m, int k, int x0, int y0, int w, int h)
{
    // The result is tightly packed, one sample of es bytes per window pixel, so it can be compared
    // directly with the pixels of a one-pixie image.
    const int es = elem_size(m.type);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * es);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(&out[(static_cast<size_t>(y) * w + x) * es], m.at(x0 + x, y0 + y) + k * es, es);
    return out;
}

// Copies each component out of a three-pixie parent and then copies new values in, for both kinds
// of parent and both window sizes. Later components work on a parent already changed by earlier
// ones, so the expected data is taken afresh each time.
TEST(ColourSlice, ReadAndWriteEachPixieThroughCopyInEveryType)
{
    for (const typecase &t : types) {
        for (int whole = 0; whole < 2; ++whole) {
            for (int narrow = 0; narrow < 2; ++narrow) {
                SCOPED_TRACE("type " + std::to_string(t.type) + (whole ? " whole pixels" : " single pixies") +
                             (narrow ? " narrow window" : " full window"));
                const int W = 300, H = 5, es = elem_size(t.type);
                memimg par(t.type, 3, 3, W, H, t.bits);
                par.fill(static_cast<uint32_t>(t.type + 10 * whole));
                wholeonly wo(&par.img);
                qvimage *p = whole ? &wo.rec : &par.img;
                const int x0 = narrow ? 7 : 0, y0 = narrow ? 1 : 0, w = narrow ? 250 : W, h = narrow ? 3 : H;
                if (narrow) {
                    ASSERT_EQ(qvimage_setwind(p, x0, y0, x0 + w, y0 + h), 0);
                }
                for (int k = 0; k < 3; ++k) {
                    qvimage v;
                    // The mask has a single bit, so k = 2 selects the third pixie with mask 4.
                    ASSERT_EQ(qvimage_colorslice(&v, p, 0, 1u << k), 0);
                    EXPECT_EQ(std::string(v.tag, 8), "ClrSlice");
                    EXPECT_EQ(v.data.pixies, 1);
                    EXPECT_EQ(v.data.colorhint, 3);
                    // Read: the component into a one-pixie image.
                    memimg out(t.type, 1, 1, w, h, t.bits);
                    ASSERT_EQ(qvip8_copy(nullptr, &v, &out.img), 0);
                    ASSERT_EQ(out.px, component(par, k, x0, y0, w, h)) << "pixie " << k;
                    // Write: new values into the component, the others kept.
                    memimg in(t.type, 1, 1, w, h, t.bits);
                    in.fill(static_cast<uint32_t>(99 + k));
                    // The snapshot is taken after the read and before the write, and supplies the
                    // expected bytes wherever the write must have no effect.
                    std::vector<unsigned char> before(par.px);
                    ASSERT_EQ(qvip8_copy(nullptr, &in.img, &v), 0);
                    // The check covers the whole parent and not just its window, so a write that
                    // strays outside the narrow window is caught along with one that touches a
                    // neighbouring pixie.
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x)
                            for (int j = 0; j < 3; ++j) {
                                const unsigned char *now = par.at(x, y) + j * es;
                                const unsigned char *old = before.data() + ((static_cast<size_t>(y) * W + x) * 3 + j) * es;
                                bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                                const unsigned char *want =
                                    (inside && j == k) ? in.px.data() + (static_cast<size_t>(y - y0) * w + (x - x0)) * es : old;
                                // Bytes are compared, not values, so real samples must be carried
                                // over bit for bit.
                                ASSERT_EQ(std::memcmp(now, want, es), 0) << x << "," << y << " pixie " << j;
                            }
                }
            }
        }
    }
}

// With the third argument set to 1 the view keeps the parent's window position, seen in
// window.nw.x staying 10 and the extent still ending at 40.
TEST(ColourSlice, SharingViewReadsTheParentWindow)
{
    memimg par(1, 3, 3, 40, 30, 8);
    par.fill(4);
    ASSERT_EQ(qvimage_setwind(&par.img, 10, 20, 40, 30), 0);
    qvimage v;
    ASSERT_EQ(qvimage_colorslice(&v, &par.img, 1, 4), 0);
    EXPECT_EQ(v.window.nw.x, 10);
    EXPECT_EQ(v.extent.se.x, 40);
    ASSERT_EQ(v.ioset(&v, 0, 1, 1), 1);
    uint8_t c;
    // Coordinates count from the window corner, so (0, 0) reads parent pixel (10, 20), and mask 4
    // picks its third sample.
    ASSERT_EQ(v.ioread(&v, 0, &c, 1, 0, 0), 1u);
    EXPECT_EQ(c, par.at(10, 20)[2]);
    // The wrapper is built after the window was set, so its copied record carries the same window
    // and the converting form must return the same sample.
    wholeonly wo(&par.img);
    ASSERT_EQ(qvimage_colorslice(&v, &wo.rec, 1, 4), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 1), 1);
    ASSERT_EQ(v.ioread(&v, 0, &c, 1, 0, 0), 1u);
    EXPECT_EQ(c, par.at(10, 20)[2]);
}

TEST(ColourSlice, WrappingReadOfANarrowWindowStaysInsideIt)
{
    memimg par(1, 3, 3, 10, 4, 8);
    par.fill(6);
    qvimage v;
    ASSERT_EQ(qvimage_colorslice(&v, &par.img, 0, 1), 0);
    ASSERT_EQ(qvimage_setwind(&v, 2, 0, 6, 4), 0);
    // Flag 0x40 lets a row continue on the next line of the window when it reaches the right edge.
    ASSERT_EQ(v.ioset(&v, 0x40, 1, 1), 1);
    uint8_t got[8];
    ASSERT_EQ(v.ioread(&v, 0, got, 8, 2, 0), 8u);
    for (int i = 0; i < 8; ++i) {
        // The window is four columns wide. Starting at x = 2, eight samples take two from row 0,
        // four from row 1 and two from row 2; i = 2 gives x = 4, which becomes column 0 of row 1.
        int x = 2 + i, y = 0;
        y += x / 4;
        x %= 4;
        EXPECT_EQ(got[i], par.at(2 + x, y)[0]) << i;
    }
}

// Runs read, exchange and arithmetic on the middle component in turn and checks after each kind of
// change that the outer components kept their bytes. The whole-pixel parent is the harder case,
// because its transfers always carry all three samples.
TEST(ColourSlice, BlockTransfersChangeOnlyTheSelectedComponent)
{
    for (const typecase &t : types) {
        for (int whole = 0; whole < 2; ++whole) {
            SCOPED_TRACE("type " + std::to_string(t.type) + (whole ? " whole pixels" : " single pixies"));
            const int es = elem_size(t.type);
            memimg par(t.type, 3, 3, 6, 4, t.bits);
            par.fill(3);
            wholeonly wo(&par.img);
            qvimage *p = whole ? &wo.rec : &par.img;
            qvimage v;
            ASSERT_EQ(qvimage_colorslice(&v, p, 0, 2), 0);
            ASSERT_GE(v.bxts(&v, 0, static_cast<uint32_t>(t.type), 1), 0);
            int32_t pts[2][3] = {{1, 2, 0}, {4, 3, 0}};
            // Sixteen bytes hold two samples of the widest type, double.
            unsigned char vals[16];
            ASSERT_GE(v.bxta(&v, QVIM_BXT_COORDS, vals, pts, 2, QVIM_BXT_READ), 0);  // points prepared in place
            EXPECT_EQ(std::memcmp(vals, par.at(1, 2) + es, es), 0);
            EXPECT_EQ(std::memcmp(vals + es, par.at(4, 3) + es, es), 0);
            // Exchange returns the old components and stores the new ones.
            std::vector<unsigned char> before(par.px);
            memimg nv(t.type, 1, 1, 2, 1, t.bits);
            nv.fill(55);
            std::memcpy(vals, nv.px.data(), 2 * es);
            // The flag is 0 because the first call already converted the points in place. Passing
            // QVIM_BXT_COORDS again would treat converted points as coordinates.
            ASSERT_GE(v.bxta(&v, 0, vals, pts, 2, QVIM_BXT_EXCHANGE), 0);
            // Pixel (1, 2) of the six-column parent is number 2 * 6 + 1 = 13. Its byte offset is
            // 13 * 3 * es, and one more es reaches the middle component.
            EXPECT_EQ(std::memcmp(vals, before.data() + (2 * 6 + 1) * 3 * es + es, es), 0);
            EXPECT_EQ(std::memcmp(par.at(1, 2) + es, nv.px.data(), es), 0);
            EXPECT_EQ(std::memcmp(par.at(1, 2), before.data() + (2 * 6 + 1) * 3 * es, es), 0);
            EXPECT_EQ(std::memcmp(par.at(1, 2) + 2 * es, before.data() + (2 * 6 + 1) * 3 * es + 2 * es, es), 0);
            // Add (integers) or multiply (op 4 on reals) leaves the other components as they were.
            before = par.px;
            if (t.type == 16 || t.type == 32) {
                if (t.type == 16) { float two[2] = {2.0f, 2.0f}; std::memcpy(vals, two, 8); }
                else { double two[2] = {2.0, 2.0}; std::memcpy(vals, two, 16); }
                // The operation named XOR multiplies when the samples are real, so an operand of 2
                // must double the component.
                ASSERT_GE(v.bxta(&v, 0, vals, pts, 2, QVIM_BXT_XOR), 0);
                if (t.type == 16) {
                    float a, b;
                    std::memcpy(&a, par.at(1, 2) + 4, 4);
                    std::memcpy(&b, before.data() + (2 * 6 + 1) * 12 + 4, 4);
                    EXPECT_EQ(a, 2.0f * b);
                }
            } else {
                unsigned char one[8] = {};
                // Setting the first byte makes an integer 1 of any width when the low byte is
                // stored first. The check below likewise looks at the low byte, and its cast turns
                // 255 + 1 into 0.
                one[0] = 1;
                std::memcpy(vals, one, es);
                std::memcpy(vals + es, one, es);
                ASSERT_GE(v.bxta(&v, 0, vals, pts, 2, QVIM_BXT_ADD), 0);
                EXPECT_EQ(par.at(1, 2)[es], static_cast<unsigned char>(before[(2 * 6 + 1) * 3 * es + es] + 1));
            }
            // The step of 2 visits components 0 and 2, the ones on either side of the selected
            // one, at both points.
            for (int j = 0; j < 3; j += 2) {
                EXPECT_EQ(std::memcmp(par.at(1, 2) + j * es, before.data() + (2 * 6 + 1) * 3 * es + j * es, es), 0);
                EXPECT_EQ(std::memcmp(par.at(4, 3) + j * es, before.data() + (3 * 6 + 4) * 3 * es + j * es, es), 0);
            }
        }
    }
}

TEST(ColourSlice, RefusalsAndQueries)
{
    memimg par(1, 3, 3, 8, 4, 8);
    qvimage v;
    // Filling the record with a non-zero pattern shows that a refused creation really writes the
    // NULL2 tag.
    std::memset(&v, 0x11, sizeof v);
    // Mask 6 names two pixies, and a slice takes exactly one.
    EXPECT_EQ(qvimage_colorslice(&v, &par.img, 0, 0x6), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    EXPECT_EQ(qvimage_colorslice(&v, &par.img, 0, 0x8), QV_EARG);  // beyond the parent's pixies
    EXPECT_EQ(qvimage_colorslice(&v, &par.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_colorslice(&v, nullptr, 0, 1), QV_EARG);
    EXPECT_EQ(qvimage_colorslice(nullptr, &par.img, 0, 1), QV_EARG);
    ASSERT_EQ(qvimage_colorslice(&v, &par.img, 0, 1), 0);
    // The view has one pixie whatever the parent has, so its own set-up accepts mask 1 and refuses
    // 2.
    EXPECT_EQ(v.ioset(&v, 0, 1, 2), QV_EPIXIES);
    EXPECT_EQ(v.ioset(&v, 6, 1, 1), QV_EARG);
    uint32_t i = par.img.aeiou(&par.img, 'i', 0, 0, nullptr);
    // The view's answer to 'i' is the parent's with its low byte raised by one and the upper bits
    // unchanged. The 'I' answer below is passed on as it is.
    EXPECT_EQ(v.aeiou(&v, 'i', 0, 0, nullptr), (i & ~0xFFu) | ((i & 0xFF) + 1));
    EXPECT_EQ(v.aeiou(&v, 'I', 0, 0, nullptr), par.img.aeiou(&par.img, 'I', 0, 0, nullptr));
    // A view of itself: refused by its set-up slots.
    qvimage self[1];
    par.img.ioset(&par.img, 0, 1, 7);
    std::memcpy(&self[0], &par.img, sizeof(qvimage));
    // Creation succeeds with this special pointer value, and the refusal comes later as QV_ESTATE
    // from all three set-up slots. Without that check a self-referring view would call itself
    // without end.
    ASSERT_EQ(qvimage_colorslice(&self[0], reinterpret_cast<qvimage *>(intptr_t{-65}), 0, 1), 0);
    EXPECT_EQ(self[0].ioset(&self[0], 0, 1, 1), QV_ESTATE);
    EXPECT_EQ(self[0].bxts(&self[0], 0, 1, 1), QV_ESTATE);
    EXPECT_EQ(self[0].imapset(&self[0], 0, 1, 1), QV_ESTATE);
}

TEST(ColourSlice, DirectAccessPassesToTheParent)
{
    // The parent has a single pixie, so the selected component is the whole pixel and its address
    // can be handed out unchanged.
    memimg par(1, 1, 1, 8, 4, 8);
    par.fill(2);
    qvimage v;
    ASSERT_EQ(qvimage_colorslice(&v, &par.img, 0, 1), 0);
    ASSERT_GT(v.imapset(&v, 0, 1, 1), 0);
    qvimap m{};
    ASSERT_EQ(v.imap(&v, &m, 2, 1), 1);
    void *addr = m.address;  // the map record is packed: compare a copy
    EXPECT_EQ(addr, static_cast<void *>(par.at(2, 1)));
    v.imapr(&v, &m);
}

TEST(ColourSlice, ThreeDimensions)
{
    std::vector<uint16_t> mem(4 * 2 * 3 * 2);
    // Multiplying the index by 3 gives each sample a distinct value, so a wrong address is
    // visible.
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint16_t>(i * 3);
    qvimage3 par, v;
    qvxyz d{4, 3, 2};
    ASSERT_EQ(qvimage3_memory(&par, mem.data(), &d, 0, 2, 16, 2, 0, 0), 0);
    ASSERT_EQ(qvimage3_colorslice(&v, &par, 0, 2), 0);
    EXPECT_EQ(std::string(v.tag, 8), "ClrSlic3");
    // Flag 4 makes the row run along z, so two samples are read at x = 3, y = 2 from successive
    // slices.
    ASSERT_EQ(v.ioset(&v, 4, 2, 1), 1);
    uint16_t got[2];
    ASSERT_EQ(v.ioread(&v, 0, got, 2, 3, 2, 0), 2u);
    // The second pixie of those pixels sits at index 23 for z = 0 and 47 for z = 1, giving 69 and
    // 141.
    for (int z = 0; z < 2; ++z) EXPECT_EQ(got[z], mem[((z * 3 + 2) * 4 + 3) * 2 + 1]);
}

}  // namespace
