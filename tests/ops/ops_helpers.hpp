// Test images for the operation tests: memory images that own their pixels,
// typed access to them, and a forwarding image kind that counts line
// transfers and can refuse direct access.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_status.h"

namespace qvtest {

inline int elem_size(int type) { return type == 1 ? 1 : type == 2 ? 2 : type == 32 ? 8 : 4; }

struct mem {
    std::vector<unsigned char> px;
    qvimage img{};
    int type = 1, bits = 8, pixies = 1, w = 0, h = 0;

    mem(int type_, int bits_, int pixies_, int w_, int h_) : type(type_), bits(bits_), pixies(pixies_), w(w_), h(h_)
    {
        px.assign(static_cast<size_t>(w) * h * pixies * elem_size(type), 0);
        qvxy dims{w, h};
        int r = qvimage_memory(&img, px.data(), &dims, 0, type, type == 16 || type == 32 ? 0 : bits, pixies, 1, 0);
        EXPECT_EQ(r, 0);
        if (type == 16 || type == 32) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
    mem(const mem &) = delete;
    size_t index(int x, int y, int c = 0) const { return (static_cast<size_t>(y) * w + x) * pixies + c; }
    double get(int x, int y, int c = 0) const
    {
        const unsigned char *p = px.data() + index(x, y, c) * elem_size(type);
        switch (type) {
        case 1: return *p;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case 16: { float v; std::memcpy(&v, p, 4); return v; }
        default: { double v; std::memcpy(&v, p, 8); return v; }
        }
    }
    void set(int x, int y, double v, int c = 0)
    {
        unsigned char *p = px.data() + index(x, y, c) * elem_size(type);
        switch (type) {
        // Integer elements keep the low bits of the value's integer part (a pattern made with
        // every bit set fills the whole element; -1 is all ones).
        case 1: *p = static_cast<uint8_t>(static_cast<int64_t>(v)); break;
        case 2: { uint16_t t = static_cast<uint16_t>(static_cast<int64_t>(v)); std::memcpy(p, &t, 2); break; }
        case 4: { uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(v)); std::memcpy(p, &t, 4); break; }
        case 16: { float t = static_cast<float>(v); std::memcpy(p, &t, 4); break; }
        default: std::memcpy(p, &v, 8); break;
        }
    }
    uint32_t max() const { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }
    // Fills every element with a pattern within the bits in use.
    void pattern(uint32_t seed = 1)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < pixies; ++c) {
                    uint32_t v = (x * 37u + y * 101u + c * 59u + seed * 13u) * 2654435761u;
                    if (type == 16 || type == 32) set(x, y, (v % 1000) / 1000.0, c);
                    else set(x, y, v & max(), c);
                }
    }
    void window(int x0, int y0, int x1, int y1) { ASSERT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
};

// Forwarding image kind over a memory image: counts line transfers (and the
// pixels read); with nomap it refuses direct access.
struct counting {
    qvimage rec;  // first member: slot functions cast back
    qvimage *inner;
    bool nomap;
    int reads = 0, writes = 0;
    uint64_t pixels = 0;

    static counting *self(qvimage *i) { return reinterpret_cast<counting *>(i); }
    static uint32_t rd(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        self(i)->reads++;
        self(i)->pixels += n;
        return self(i)->inner->ioread(self(i)->inner, o, b, n, x, y);
    }
    static uint32_t wr(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        self(i)->writes++;
        return self(i)->inner->iorite(self(i)->inner, o, b, n, x, y);
    }
    static uint32_t len(qvimage *i, uint32_t n, int x, int y) { return self(i)->inner->iolen(self(i)->inner, n, x, y); }
    static int wait(qvimage *) { return 1; }
    static int ioset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        int r = self(i)->inner->ioset(self(i)->inner, m, d, p);
        i->ioread = rd;
        i->iorite = wr;
        i->iolen = len;
        return r;
    }
    static int imapset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        if (self(i)->nomap) return QV_ENOTOFFERED;
        int r = self(i)->inner->imapset(self(i)->inner, m, d, p);
        i->imap = map;
        i->imapr = mapr;
        return r;
    }
    static int map(qvimage *i, qvimap *m, int x, int y) { return self(i)->inner->imap(self(i)->inner, m, x, y); }
    static void mapr(qvimage *i, qvimap *m) { self(i)->inner->imapr(self(i)->inner, m); }
    static uint32_t aeiou(qvimage *i, uint32_t c, int a, int b, void *p) { return self(i)->inner->aeiou(self(i)->inner, c, a, b, p); }
    static qvxywind *xwind(qvimage *i, qvxywind *w, int l)
    {
        qvxywind *r = self(i)->inner->xwind(self(i)->inner, w, l);
        i->window = self(i)->inner->window;
        return r ? &i->window : nullptr;
    }

    counting(qvimage *in, bool nomap_) : inner(in), nomap(nomap_)
    {
        rec = *in;
        rec.ioread = qvimnopio;
        rec.iorite = qvimnopio;
        rec.iowait = wait;
        rec.ioset = ioset;
        rec.imapset = imapset;
        rec.imap = qvimnopimap;
        rec.imapr = qvimnopimapr;
        rec.aeiou = aeiou;
        rec.xwind = xwind;
    }
};

// Abort record that answers `answer` when asked at line `at` and logs calls.
struct abort_at {
    qvabort base;
    int at, answer;
    std::vector<std::pair<int, int>> calls;
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<abort_at *>(self);
        me->calls.push_back({a, b});
        return (b > 0 && a == me->at) ? me->answer : 0;
    }
    abort_at(int at_, int answer_) : base{f}, at(at_), answer(answer_) {}
    qvabort *get() { return &base; }
};

}  // namespace qvtest
