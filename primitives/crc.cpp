// CRC-16 with the reflected polynomial 0xA001, private and library-wide tables.
#include "qv_crc.h"

#include "qv_memory.h"
#include "primitives/element_types.hpp"

static_assert(sizeof(pfcrcstate) == 512, "the table pair is 512 bytes");

namespace {

void fill_table(pfcrcstate *st)
{
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        st->low[i] = static_cast<uint8_t>(r);
        st->high[i] = static_cast<uint8_t>(r >> 8);
    }
}

// The value keeps the register byte-swapped: H (bits 8-15) is the register's low
// byte, L (bits 0-7) its high byte. Per byte: idx = H ^ c, H' = L ^ low[idx], L' = high[idx].
uint32_t run(const pfcrcstate *st, uint32_t crc, const void *buf, size_t len)
{
    if (len == 0) return crc;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    unsigned h = (crc >> 8) & 0xFF, l = crc & 0xFF;
    for (size_t i = 0; i < len; ++i) {
        unsigned idx = h ^ p[i];
        h = l ^ st->low[idx];
        l = st->high[idx];
    }
    return (h << 8) | l;
}

// The shared table and its user count. Plain globals: callers serialise.
pfcrcstate *crcth = nullptr;
uint16_t crcinit = 0;

}  // namespace

QV_EXPORT pfcrcstate *pfcrc_initstate(void)
{
    pfcrcstate *st = static_cast<pfcrcstate *>(qvmalloc(sizeof(pfcrcstate)));
    if (st) fill_table(st);
    return st;
}

QV_EXPORT void pfcrc_freestate(pfcrcstate *st) { qvfree(st); }

QV_EXPORT int pfcrc_strstate(const pfcrcstate *st, uint32_t crc, const void *buf, size_t len)
{
    if (!st) return -1;
    return static_cast<int>(run(st, crc, buf, len));
}

// The count saturates at its top rather than wrapping back to 0, and an unset with no
// users left is ignored, so an unbalanced call never strands the table or its users.
QV_EXPORT int pfcrc_set(void)
{
    if (crcinit == 0) {
        pfcrcstate *st = pfcrc_initstate();
        if (!st) return 0;
        crcth = st;
    }
    if (crcinit != UINT16_MAX) ++crcinit;
    return 1;
}

QV_EXPORT void pfcrc_unset(void)
{
    if (crcinit == 0) return;
    if (--crcinit == 0) {
        qvfree(crcth);
        crcth = nullptr;
    }
}

QV_EXPORT uint32_t pfcrc_str(uint32_t crc, const void *buf, size_t len)
{
    if (!crcth) return 0xFFFFFFFFu;
    return run(crcth, crc, buf, len);
}

QV_EXPORT uint32_t pfcrc_squash(uint32_t v) { return (v & 0xFFFF0000u) | ((v ^ (v >> 8)) & 0xFFu); }
