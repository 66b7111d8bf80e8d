// Allocation, rounding, saturating conversions, run-time-size integers,
// ASCII classes and atan20.
#include "qv_memory.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {

// Backs a C interface with two allocation families, clamping number conversions, integer access by
// byte width, ASCII tests and an arctangent. Both families sit on the C heap, and a size of 0
// gives null in each, so null can mean an empty request as well as a failed one. The conversions
// build on each other: the rounding forms go through pfmath_round and then a clamping cast.
// Out-of-range input yields the nearest limit there, whereas the integer stores keep the low bytes
// and report the loss.
QV_API void *qvmalloc(size_t size) { return size ? std::malloc(size) : nullptr; }

QV_API void *qvmallocz(size_t size) { return size ? std::calloc(1, size) : nullptr; }

QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        // Shrinking to nothing releases the block; the answer is null either way,
        // so a caller never frees a block the heap has already taken back.
        std::free(block);
        return nullptr;
    }
    // A null block makes this a plain allocation. On failure the result is null and the old block
    // is still allocated, so keep the old pointer until the result is checked.
    return std::realloc(block, size);
}

QV_API void qvfree(void *block) { std::free(block); }

// Takes the address of the caller's pointer, not the block itself. The pointer is nulled after the
// release, so a repeated call frees null, which does nothing.
QV_API void qvfreep(void *pblock)
{
    if (!pblock) return;
    void **p = static_cast<void **>(pblock);
    std::free(*p);
    *p = nullptr;
}

// Pixel buffers are aligned to 64 bytes so that vector loads of whole lines
// never straddle a cache line at the start of a buffer.
QV_API void *qvmallocf16(size_t size)
{
    if (!size) return nullptr;
    // Rounds up to a multiple of the alignment: 100 becomes 163, and clearing the low six bits
    // leaves 128.
    size_t rounded = (size + 63) & ~static_cast<size_t>(63);
    // Near the top of size_t the addition wraps and gives a small result, which this catches.
    if (rounded < size) return nullptr;
    return std::aligned_alloc(64, rounded);
}

QV_API void qvfreef16(void *block) { std::free(block); }

QV_API void qvfreef16p(void *pblock) { qvfreep(pblock); }

QV_API char *qvmalstrdup(const char *text)
{
    if (!text) return nullptr;
    // Counts the terminator, so even an empty string asks for 1 byte and never meets the null
    // answer for size 0.
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(qvmalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Half away from zero. std::round is exact for every double, including
// 0.49999999999999994 (which a floor(x + 0.5) formula would send to 1).
QV_API double pfmath_round(double x) { return std::round(x); }

QV_API float dtofloat(double x)
{
    // Infinities are clamped too. NaN fails both comparisons and passes through the cast as NaN.
    if (x > FLT_MAX) return FLT_MAX;
    if (x < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(x);
}

QV_API double ldtodouble(double x) { return x; }

QV_API int64_t dtolong(double x)
{
    // The bound is 2^63, one above INT64_MAX, because a double cannot hold INT64_MAX exactly.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    // The negated test is true for NaN, which keeps it away from the cast, where the result would
    // be undefined.
    if (!(x >= -9223372036854775808.0)) return INT64_MIN;  // also NaN
    return static_cast<int64_t>(x);
}

QV_API int32_t dtoint(double x)
{
    if (x > 2147483647.0) return INT32_MAX;
    if (!(x >= -2147483648.0)) return INT32_MIN;  // also NaN
    return static_cast<int32_t>(x);
}

QV_API int32_t dtoint32(double x) { return dtoint(x); }

QV_API int32_t ltoint(int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

QV_API uint32_t ltouint(int64_t v)
{
    if (v >= 4294967296LL) return UINT32_MAX;
    if (v < 0) return 0;
    return static_cast<uint32_t>(v);
}

QV_API int64_t roundtolong(double x) { return dtolong(pfmath_round(x)); }
QV_API int32_t roundtoint(double x) { return dtoint(pfmath_round(x)); }
QV_API int32_t roundtoint32(double x) { return dtoint32(pfmath_round(x)); }

// Negative zero compares equal to 0 and also becomes 1; NaN is returned unchanged.
QV_API double d0to1(double x) { return x == 0 ? 1.0 : x; }
QV_API float f0to1(float x) { return x == 0 ? 1.0f : x; }
QV_API int32_t i0to1(int32_t x) { return x ? x : 1; }
QV_API uint32_t ui0to1(uint32_t x) { return x ? x : 1; }
QV_API int64_t l0to1(int64_t x) { return x ? x : 1; }
QV_API uint64_t ul0to1(uint64_t x) { return x ? x : 1; }

QV_API int64_t intsget(const void *address, int size)
{
    switch (size) {
    // Copying through a typed local allows an unaligned address, and widening the signed value
    // extends its sign: byte 0xFF reads as -1, where intuget gives 255.
    case 1: { int8_t v; std::memcpy(&v, address, 1); return v; }
    case 2: { int16_t v; std::memcpy(&v, address, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, address, 4); return v; }
    case 8: { int64_t v; std::memcpy(&v, address, 8); return v; }
    default: return 0;
    }
}

QV_API uint64_t intuget(const void *address, int size)
{
    switch (size) {
    case 1: { uint8_t v; std::memcpy(&v, address, 1); return v; }
    case 2: { uint16_t v; std::memcpy(&v, address, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, address, 4); return v; }
    case 8: { uint64_t v; std::memcpy(&v, address, 8); return v; }
    default: return 0;
    }
}

namespace {
// Stores the low `size` bytes of v (native order); false for an unknown size.
bool store_low_bytes(void *address, int size, uint64_t v)
{
    switch (size) {
    case 1: { uint8_t t = static_cast<uint8_t>(v); std::memcpy(address, &t, 1); return true; }
    case 2: { uint16_t t = static_cast<uint16_t>(v); std::memcpy(address, &t, 2); return true; }
    case 4: { uint32_t t = static_cast<uint32_t>(v); std::memcpy(address, &t, 4); return true; }
    case 8: std::memcpy(address, &v, 8); return true;
    default: return false;
    }
}
}  // namespace

// Returns 1 only if v fits. With size 1 and v 200, the byte 0xC8 is stored, the result is 0 and
// intsget reads back -56. An unknown size also returns 0 but writes nothing.
QV_API int intsput(void *address, int size, int64_t v)
{
    if (!store_low_bytes(address, size, static_cast<uint64_t>(v))) return 0;
    // Every value fits in 8 bytes, and negating the limit computed below would overflow at this
    // width.
    if (size == 8) return 1;
    int64_t lim = int64_t{1} << (8 * size - 1);
    return v >= -lim && v < lim;
}

QV_API int intuput(void *address, int size, uint64_t v)
{
    if (!store_low_bytes(address, size, v)) return 0;
    // Must come before the shift, since shifting a 64-bit value by 64 is undefined.
    if (size == 8) return 1;
    return v < (uint64_t{1} << (8 * size));
}

QV_API int ciswhite(int c) { return c == 9 || c == 10 || c == 13 || c == 32; }
QV_API int cisspacetab(int c) { return c == 9 || c == 32; }
// Gives the digit's value, not a truth value: '0' yields 0 and a non-digit -1, so callers test for
// >= 0 as cisalnum does.
QV_API int cisdigit(int c) { return c >= '0' && c <= '9' ? c - '0' : -1; }
QV_API int cishexdigit(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
QV_API int cislower(int c) { return c >= 'a' && c <= 'z'; }
QV_API int cisupper(int c) { return c >= 'A' && c <= 'Z'; }
QV_API int cistoupper(int c) { return cislower(c) ? c - 32 : c; }
QV_API int cistolower(int c) { return cisupper(c) ? c + 32 : c; }
QV_API int cisalnum(int c) { return cisdigit(c) >= 0 || cislower(c) || cisupper(c); }
QV_API int cisalnum_(int c) { return cisalnum(c) || c == '_'; }

QV_API double atan20(double y, double x)
{
    // Covers signed zeros as well: std::atan2(0.0, -0.0) would return pi.
    if (x == 0 && y == 0) return 0.0;
    return std::atan2(y, x);
}

}  // extern "C"
