// Data descriptors, facts and hints; pixel type codes; colour-hint and unit names.
#include <cstring>

#include "image/image_record.hpp"
#include "qv_memory.h"

namespace qv {
namespace {

struct named_code {
    int code;
    const char *name;
};

// Colour hints in the order in which a name is looked up (the first match
// wins, so "Bayer RGB color" answers 33 and never 52).
constexpr named_code hint_names[] = {
    {0, "Unknown"},
    {1, "Grey scale monochrome"},
    {33, "Bayer RGB color"},
    {17, "Index into palette"},
    {2, "Complex numbers"},
    {18, "Cb Y Cr Y color"},
    {34, "Y Cb Y Cr color"},
    {50, "Cr Y Cb Y color"},
    {66, "Y Cr Y Cb color"},
    {82, "B G R G color"},
    {98, "R G G B color"},
    {3, "Blue Green Red color"},
    {19, "Y Cr Cb Y Cr Cb color"},
    {35, "Brightness Saturation Hue color"},
    {67, "Red Green Blue color"},
    {4, "Blue Green Red Pad color"},
    {20, "Y Cr Cb Y Cr Cb Pad color"},
    {36, "Red Green Blue Pad color"},
    {83, "Y I Q color"},
    {99, "Cyan Magenta Yellow color"},
    {68, "Cyan Magenta Yellow Black color"},
    {52, "Bayer RGB color"},
};

constexpr named_code unit_names[] = {
    {0, "Unknown"}, {114, "Ratio"}, {188, "Inch"}, {184, "Foot"},
    {109, "Meter"}, {183, "Millimeter"}, {171, "Centimeter"}, {131, "Second"},
};

// Both bytes are folded before they are compared. A shorter string mismatches at its terminator,
// so neither is read past its end, and equal text ends when both reach 0 together.
bool same_text_ignoring_case(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        int ca = cistolower(static_cast<unsigned char>(*a));
        int cb = cistolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// Linear search for the code. The answer points into the static table, so the caller must not free
// it; an unlisted code gives null.
template <size_t K>
const char *name_of(const named_code (&table)[K], int code)
{
    for (const auto &e : table)
        if (e.code == code) return e.name;
    return nullptr;
}

// Only the first `searched` entries take part, which lets a caller hide the table's tail. Null or
// unmatched text gives -1, because 0 is itself the code of "Unknown".
template <size_t K>
int code_of(const named_code (&table)[K], size_t searched, const char *s)
{
    if (!s) return -1;
    for (size_t i = 0; i < searched && i < K; ++i)
        if (same_text_ignoring_case(s, table[i].name)) return table[i].code;
    return -1;
}

template <typename Img>
int supported_without_conversion(const Img *img, u32 t)
{
    const qvimdata &d = img->data;
    if ((t & 0xFF) != static_cast<u32>(d.pixtype)) return 0;
    // Real types match on the type code alone; the justification, mask and byte-order bits of t
    // are not looked at.
    if (!(img->facts.flags & QVIM_FACT_INTEGER)) return 1;
    u32 j = static_cast<u32>(d.place.justify);
    // With every bit of the element in use, justification and masking make no difference, so only
    // the byte order is left to check.
    if (j != QVIM_JUST_ALL) {
        // A request with neither justification bit set accepts either placement.
        if ((t & 0x300) != 0 && (t & 0x300 & j) == 0) return 0;
        // Bit 0x400 of t asks for masking. If readmask holds 0x400, a request without the bit is
        // refused here; if writemask lacks it, a request with the bit is refused on the next test.
        // With both masks 0, only a request without 0x400 passes.
        if (((t ^ 0x400u) & d.readmask) != 0) return 0;
        if ((t & (d.writemask ^ 0x400u)) != 0) return 0;
    }
    if ((t & 0x800) != d.byteorder) return 0;
    return 1;
}

}  // namespace
}  // namespace qv

QV_EXPORT uint32_t qvimtypemap(uint32_t code) { return code; }

QV_EXPORT uint32_t qvimdatasize(uint32_t code) { return qv::data_size(code); }

QV_EXPORT int qvimuintsizedata(int size)
{
    return (size == 1 || size == 2 || size == 4 || size == 8) ? size : 0;
}

QV_EXPORT int qvimfloatsizedata(int size) { return size == 4 ? 16 : size == 8 ? 32 : 0; }

// Smallest unsigned type code that holds the bits: 12 bits give 2, 0 bits give 1, and more than 64
// give 0.
QV_EXPORT uint32_t qvimdatabittype(uint32_t bits)
{
    return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : bits <= 64 ? 8 : 0;
}

QV_EXPORT int qviminitdata(qvimdata *d, uint32_t pixtype, int bitsused, int pixies, int hint)
{
    uint32_t size = qvimdatasize(pixtype);
    if (size != 0) {
        d->pixtype = static_cast<int32_t>(pixtype);
        d->colorhint = hint;
        d->pixies = pixies;
        if (pixies >= 1 && pixies <= 32) {
            // Codes with a clear low nibble are real types: they get the value range 0 to 1 in
            // place of a bit count and justification, and bitsused is ignored.
            if ((pixtype & 0xF) == 0) {
                d->use.minimum = 0.0f;
                d->place.maximum = 1.0f;
                return 1;
            }
            uint32_t full = 8 * size;
            // Zero means the full width. For a two-byte type, 0 or 16 gives 16 bits and
            // QVIM_JUST_ALL, while 12 gives QVIM_JUST_LOW.
            uint32_t b = bitsused == 0 ? full : static_cast<uint32_t>(bitsused);
            if (bitsused >= 0 && b <= full) {
                d->use.bitsused = b;
                d->readmask = d->writemask = d->byteorder = 0;
                d->place.justify = b == full ? QVIM_JUST_ALL : QVIM_JUST_LOW;
                return 1;
            }
        }
    }
    // Each refusal ends here, clearing the fields already written so that no half-filled
    // descriptor is left.
    std::memset(d, 0, sizeof *d);
    return 0;
}

QV_EXPORT void qviminitfacts(qvimfacts *f, const qvimdata *d)
{
    f->elemsize = static_cast<int32_t>(qvimdatasize(static_cast<uint32_t>(d->pixtype)));
    f->pixsize = f->elemsize * d->pixies;
    // The old flags are read, so the record must be initialised beforehand; all but the low two
    // bits survive.
    uint8_t flags = f->flags & 0xFC;
    if (d->pixtype & 0xF) flags |= QVIM_FACT_INTEGER;
    if (d->pixtype & 0x30) flags |= QVIM_FACT_REAL;
    f->flags = flags;
}

QV_EXPORT void qviminithints(qvimhints *h, int xunit, int yunit, int zunit, float xsize, float ysize, float zsize)
{
    h->xsize = xsize;
    h->ysize = ysize;
    h->zsize = zsize;
    h->xunit = static_cast<uint8_t>(xunit);
    h->yunit = static_cast<uint8_t>(yunit);
    h->zunit = static_cast<uint8_t>(zunit);
    h->reserved = 0;
}

QV_EXPORT int qvimdatasupportedwoutconversion(const qvimage *img, uint32_t dtype)
{
    return qv::supported_without_conversion(img, dtype);
}

QV_EXPORT int qvim3datasupportedwoutconversion(const qvimage3 *img, uint32_t dtype)
{
    return qv::supported_without_conversion(img, dtype);
}

// Answers the length of the single unbroken run of set bits in m and stores its start. With 4
// pixies, 0x0E gives first 1 and length 3; 0x0B has a gap and gives 0. On 0, `first` is left
// untouched.
QV_EXPORT int qvimcolormap(int pixies, uint32_t m, int *first)
{
    if (pixies <= 0 || m == 0) return 0;
    unsigned f = static_cast<unsigned>(__builtin_ctz(m));
    uint32_t run = m >> f;  // the run starts at bit 0 now
    // A full mask is handled apart because __builtin_ctz is undefined for 0; the n < 32 test below
    // likewise avoids a shift by the full width.
    unsigned n = run == 0xFFFFFFFFu ? 32u : static_cast<unsigned>(__builtin_ctz(~run));
    if (f + n > static_cast<unsigned>(pixies)) return 0;
    if (n < 32 && (run >> n) != 0) return 0;  // bits set above the run
    if (first) *first = static_cast<int>(f);
    return static_cast<int>(n);
}

// Unlike qvimcolormap, this stores 0 in `first` when the mask is refused.
QV_EXPORT int qvimcolormaps(int pixies, uint32_t pixiemask, int16_t *first)
{
    int f = 0;
    int n = qvimcolormap(pixies, pixiemask, &f);
    if (first) *first = static_cast<int16_t>(f);
    return n;
}

QV_EXPORT int qvimhintrgbtobgr(int hint)
{
    switch (hint) {
    case 3: return 67;
    case 67: return 3;
    case 4: return 36;
    case 36: return 4;
    default: return hint;
    }
}

QV_EXPORT const char *qvimhinttostring(uint32_t hint)
{
    return hint > 0xFF ? nullptr : qv::name_of(qv::hint_names, static_cast<int>(hint));
}

// The search stops one entry short of the table's end, so 52 has to stay last: a hint added after
// it would not be found by name.
QV_EXPORT int qvimstringtohint(const char *s)
{
    // Code 52 shares its name with 33 and is left out of the search.
    return qv::code_of(qv::hint_names, sizeof qv::hint_names / sizeof qv::hint_names[0] - 1, s);
}

QV_EXPORT const char *qvimunittostring(int unit) { return qv::name_of(qv::unit_names, unit); }

QV_EXPORT int qvimstringtounit(const char *s)
{
    return qv::code_of(qv::unit_names, sizeof qv::unit_names / sizeof qv::unit_names[0], s);
}
