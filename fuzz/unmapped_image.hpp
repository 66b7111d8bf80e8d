// A record over a memory image that lends no rows: reads and writes go through ioread
// and iorite, so the resizing copies take their line path rather than the mapped one,
// on a source or a destination. Shared by the fuzz targets that compare the copies'
// quicker paths with their plain ones.
#pragma once

#include <cstdint>

#include "qv_image.h"
#include "qv_status.h"

// A record over a memory image that lends no rows (lines pass through ioread and iorite).
struct unmapped {
    qvimage rec;  // first member: the slots cast back
    qvimage *inner;
    static unmapped *self(qvimage *i) { return reinterpret_cast<unmapped *>(i); }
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
        const int r = self(i)->inner->ioset(self(i)->inner, m, d, p);
        i->ioread = rd;
        i->iorite = wr;
        i->iolen = len;
        return r;
    }
    static int imapset(qvimage *, uint32_t, uint32_t, uint32_t) { return QV_ENOTOFFERED; }
    static uint32_t aeiou(qvimage *i, uint32_t c, int a, int b, void *p)
    {
        return self(i)->inner->aeiou(self(i)->inner, c, a, b, p);
    }
    static qvxywind *xwind(qvimage *i, qvxywind *w, int l)
    {
        qvxywind *r = self(i)->inner->xwind(self(i)->inner, w, l);
        i->window = self(i)->inner->window;
        return r ? &i->window : nullptr;
    }
    explicit unmapped(qvimage *in) : inner(in)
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
