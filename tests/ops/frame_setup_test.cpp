// What the frame asks of each image as it sets up and walks a small call: every
// image set up once for its lines and once for its maps, asked for its line
// pitch only where a second line is found by it, and mapped once where the
// first map or the pitch serves every line. The pixels are those of the same
// call on plain memory images.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "qv_image.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "image/image_record.hpp"
#include "tests/ops/ops_helpers.hpp"

namespace {

using qvtest::mem;

// A memory image seen through a record that counts what the frame asks of it.
// It answers the pitch query for itself, so the frame may find its lines by
// the pitch as it does for the memory image.
struct asking {
    qvimage rec;  // first member: slot functions cast back
    qvimage *inner;
    int iosets = 0, imapsets = 0, maps = 0, pitches = 0;

    static asking *self(qvimage *i) { return reinterpret_cast<asking *>(i); }
    static uint32_t rd(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        return self(i)->inner->ioread(self(i)->inner, o, b, n, x, y);
    }
    static uint32_t wr(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        return self(i)->inner->iorite(self(i)->inner, o, b, n, x, y);
    }
    static uint32_t len(qvimage *i, uint32_t n, int x, int y) { return self(i)->inner->iolen(self(i)->inner, n, x, y); }
    static int ioset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        self(i)->iosets++;
        int r = self(i)->inner->ioset(self(i)->inner, m, d, p);
        i->ioread = rd;
        i->iorite = wr;
        i->iolen = len;
        return r;
    }
    static int imapset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        self(i)->imapsets++;
        int r = self(i)->inner->imapset(self(i)->inner, m, d, p);
        i->imap = map;
        i->imapr = mapr;
        return r;
    }
    static int map(qvimage *i, qvimap *m, int x, int y)
    {
        self(i)->maps++;
        return self(i)->inner->imap(self(i)->inner, m, x, y);
    }
    static void mapr(qvimage *i, qvimap *m) { self(i)->inner->imapr(self(i)->inner, m); }
    static uint32_t aeiou(qvimage *i, uint32_t c, int a, int b, void *p)
    {
        const uint32_t r = self(i)->inner->aeiou(self(i)->inner, c, a, b, p);
        if (c == qv::query_line_pitch) {
            self(i)->pitches++;
            if (r == 1) static_cast<qv::line_pitch *>(p)->image = i;
        }
        return r;
    }
    static qvxywind *xwind(qvimage *i, qvxywind *w, int l)
    {
        qvxywind *r = self(i)->inner->xwind(self(i)->inner, w, l);
        i->window = self(i)->inner->window;
        return r ? &i->window : nullptr;
    }

    explicit asking(qvimage *in) : inner(in)
    {
        rec = *in;
        rec.ioread = qvimnopio;
        rec.iorite = qvimnopio;
        rec.ioset = ioset;
        rec.imapset = imapset;
        rec.imap = qvimnopimap;
        rec.imapr = qvimnopimapr;
        rec.aeiou = aeiou;
        rec.xwind = xwind;
    }
};

struct shape {
    const char *name;
    int w, h;          // the window the call walks
    int W, H;          // the buffer's
    int x0, y0;        // the window's corner in it
    bool bottom_up;
    // What each image is asked: maps (at most), pitch queries (exactly).
    int maps, pitches;
};

// Memory images of W x H 8-bit (or 16-bit) pixels, bottom-up where asked, with
// the shape's window and a pattern.
struct shaped {
    std::vector<unsigned char> px;
    qvimage img{};
    shaped(const shape &s, int type, unsigned seed)
    {
        const int e = type == QVIM_UINT16 ? 2 : 1;
        px.assign(static_cast<size_t>(s.W) * s.H * e, 0);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 131u + seed * 29u) >> 1);
        qvxy dims{s.W, s.H};
        unsigned char *first = s.bottom_up ? px.data() + static_cast<size_t>(s.H - 1) * s.W * e : px.data();
        EXPECT_EQ(qvimage_memory(&img, first, &dims, (s.bottom_up ? -1 : 1) * s.W * e, type, 8 * e, 1, 1, 0), 0);
        EXPECT_EQ(qvimage_setwind(&img, s.x0, s.y0, s.x0 + s.w, s.y0 + s.h), 0);
    }
};

const shape shapes[] = {
    // One line: the first map serves it, no pitch is asked for.
    {"1x1", 1, 1, 1, 1, 0, 0, false, 1, 0},
    {"17x1 in a wider buffer", 17, 1, 40, 3, 5, 1, false, 1, 0},
    // Packed lines: the maps run on to the window's end, one map serves all.
    {"17x9 packed", 17, 9, 17, 9, 0, 0, false, 1, 0},
    {"64x64 packed", 64, 64, 64, 64, 0, 0, false, 1, 0},
    // Lines apart: the first is mapped, the others found by the pitch.
    {"17x9 window", 17, 9, 40, 20, 3, 4, false, 1, 1},
    {"17x9 bottom-up", 17, 9, 17, 9, 0, 0, true, 1, 1},
    {"17x9 bottom-up window", 17, 9, 31, 12, 7, 2, true, 1, 1},
};

}  // namespace

TEST(FrameSetup, EachImageSetUpOnceAndAskedForItsPitchOnlyWhereLinesAreFoundByIt)
{
    for (const shape &s : shapes) {
        SCOPED_TRACE(s.name);
        shaped a(s, QVIM_UINT8, 1), b(s, QVIM_UINT8, 2), pa(s, QVIM_UINT8, 1), pb(s, QVIM_UINT8, 2);
        asking sa(&a.img), sb(&b.img);
        ASSERT_EQ(qvip8_pixcontrast(nullptr, &sa.rec, &sb.rec, 20, 230), 0);
        ASSERT_EQ(qvip8_pixcontrast(nullptr, &pa.img, &pb.img, 20, 230), 0);
        EXPECT_EQ(a.px, pa.px);
        EXPECT_EQ(b.px, pb.px);
        for (const asking *q : {&sa, &sb}) {
            SCOPED_TRACE(q == &sa ? "source" : "destination");
            EXPECT_EQ(q->iosets, 1);
            // Maps that run on asked for first: granted where the lines follow one
            // another, else the plain maps asked for next (this record is not a
            // memory image, which would have set them up at the first request).
            EXPECT_EQ(q->imapsets, s.W == s.w && !s.bottom_up ? 1 : 2);
            EXPECT_LE(q->maps, s.maps);
            EXPECT_EQ(q->pitches, s.pitches);
        }
        // In place: one record, set up as both source and destination.
        asking si(&a.img);
        ASSERT_EQ(qvip8_pixneg(nullptr, &si.rec, &si.rec), 0);
        ASSERT_EQ(qvip8_pixneg(nullptr, &pa.img, &pa.img), 0);
        EXPECT_EQ(a.px, pa.px);
        EXPECT_LE(si.pitches, s.pitches);
    }
}

// The pair walk over the same shapes: the same pixels as on the plain images,
// each line found by its map or the pitch (never read through a buffer).
TEST(FrameSetup, PairWalkOnEveryShapeMatchesThePlainImages)
{
    for (const shape &s : shapes) {
        SCOPED_TRACE(s.name);
        shaped a(s, QVIM_UINT16, 3), b(s, QVIM_UINT16, 4), o(s, QVIM_UINT16, 5);
        shaped pa(s, QVIM_UINT16, 3), pb(s, QVIM_UINT16, 4), po(s, QVIM_UINT16, 5);
        asking sa(&a.img), sb(&b.img), so(&o.img);
        ASSERT_EQ(qvip8_pairadd(nullptr, &sa.rec, &sb.rec, &so.rec, 2), 0);
        ASSERT_EQ(qvip8_pairadd(nullptr, &pa.img, &pb.img, &po.img, 2), 0);
        EXPECT_EQ(o.px, po.px);
        EXPECT_EQ(b.px, pb.px);
        // A walk of one line asks no image for its pitch.
        for (const asking *q : {&sa, &sb, &so}) EXPECT_LE(q->pitches, s.h == 1 ? 0 : 1);
    }
}

// A walk that finds the destination's lines unmappable after mapping the
// source's (16-bit lines at odd addresses) goes on through the buffer: it asks
// each progress question once, as the walk through the buffer from the start
// does, and stops at the same question with the same pixels.
TEST(FrameSetup, ProgressAskedOnceWhereTheWalkTurnsToTheBuffer)
{
    struct log_abort {
        qvabort base;
        int stop_at = 0, n = 0;
        std::vector<std::pair<int, int>> calls;
        static int f(qvabort *self, int a, int b)
        {
            auto *me = reinterpret_cast<log_abort *>(self);
            me->calls.push_back({a, b});
            return ++me->n == me->stop_at ? 7 : 0;
        }
    };
    const int w = 9, h = 20;
    for (const int stop_at : {0, 1, 2, 3}) {
        SCOPED_TRACE(stop_at);
        std::vector<std::pair<int, int>> calls[2];
        std::vector<unsigned char> pixels[2];
        int status[2];
        for (int road = 0; road < 2; ++road) {
            // Source rows packed; destination rows one byte past an even address.
            std::vector<uint16_t> src(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 977u);
            std::vector<unsigned char> dst(static_cast<size_t>(w) * h * 2 + 2, 0x5A);
            qvimage s{}, d{};
            qvxy dims{w, h};
            ASSERT_EQ(qvimage_memory(&s, src.data(), &dims, 0, QVIM_UINT16, 16, 1, 1, 0), 0);
            ASSERT_EQ(qvimage_memory(&d, dst.data() + 1, &dims, 0, QVIM_UINT16, 16, 1, 1, 0), 0);
            // The second road's source refuses maps: every line through the buffer.
            asking plain(&s);
            plain.rec.imapset = [](qvimage *, uint32_t, uint32_t, uint32_t) { return int{QV_ENOTOFFERED}; };
            log_abort ab{{log_abort::f}, stop_at, 0, {}};
            status[road] = qvip8_pixcontrast(&ab.base, road ? &plain.rec : &s, &d, 1000, 60000);
            calls[road] = ab.calls;
            pixels[road] = dst;
        }
        EXPECT_EQ(status[0], status[1]);
        EXPECT_EQ(calls[0], calls[1]);
        EXPECT_EQ(pixels[0], pixels[1]);
    }
}
