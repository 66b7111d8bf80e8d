// Packing of 8-, 16- and 32-bit elements into bit fields and back, and bit counts.
#include "qv_bits.h"

#include <cstring>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Writes fields into a byte stream, least significant bit first (LsbFirst) or
// most significant bit first. A byte is stored only once it is complete, so
// packing may run in place when fields are no wider than their elements.
template <bool LsbFirst>
struct bit_writer {
    u8 *out;
    u64 acc = 0;
    int n = 0;
    void put(u32 value, int width)
    {
        if constexpr (LsbFirst) {
            acc |= static_cast<u64>(value) << n;
            n += width;
            while (n >= 8) { *out++ = static_cast<u8>(acc); acc >>= 8; n -= 8; }
        } else {
            acc = (acc << width) | value;
            n += width;
            while (n >= 8) { n -= 8; *out++ = static_cast<u8>(acc >> n); }
            acc &= (u64{1} << n) - 1;
        }
    }
    void flush()
    {
        if (n == 0) return;
        if constexpr (LsbFirst) *out++ = static_cast<u8>(acc);
        else *out++ = static_cast<u8>(acc << (8 - n));
        n = 0;
    }
};

template <bool LsbFirst>
struct bit_reader {
    const u8 *in;
    u64 acc = 0;
    int n = 0;
    u32 get(int width)
    {
        while (n < width) {
            if constexpr (LsbFirst) acc |= static_cast<u64>(*in++) << n;
            else acc = (acc << 8) | *in++;
            n += 8;
        }
        u32 v;
        if constexpr (LsbFirst) {
            v = static_cast<u32>(acc & ((u64{1} << width) - 1));
            acc >>= width;
        } else {
            v = static_cast<u32>((acc >> (n - width)) & ((u64{1} << width) - 1));
        }
        n -= width;
        if constexpr (!LsbFirst) acc &= (u64{1} << n) - 1;
        return v;
    }
};

// How one element becomes stream chunks. For 8- and 16-bit elements the field
// is one run of bits. For 32-bit elements the field is taken in 8-bit chunks:
// the high-bit kinds take the element's bytes from the top down, the low-bit
// kinds from the bottom up, and the last chunk holds the bits mod 8 that remain.
template <typename T, int Kind>
struct field_layout {
    static constexpr bool lsb_first = (Kind & 1) == 0;
    static constexpr bool low_bits = (Kind & 2) != 0;
    static constexpr int W = bit_width_of<T>;
    // Chunked only where it differs from one run (32-bit elements, kinds 0 and 3).
    static constexpr bool chunked = W == 32 && (Kind == 0 || Kind == 3);

    template <typename Writer>
    static void put(Writer &w, T e, int bits)
    {
        if constexpr (!chunked) {
            u32 field = low_bits ? static_cast<u32>(e) & static_cast<u32>((u64{1} << bits) - 1)
                                 : static_cast<u32>(e) >> (W - bits);
            w.put(field, bits);
        } else {
            const int whole = bits / 8, rest = bits % 8;
            const u32 v = e;
            if constexpr (!low_bits) {
                for (int j = 0; j < whole; ++j) w.put((v >> (24 - 8 * j)) & 0xFF, 8);
                if (rest) w.put(((v >> (24 - 8 * whole)) & 0xFF) >> (8 - rest), rest);
            } else {
                for (int j = 0; j < whole; ++j) w.put((v >> (8 * j)) & 0xFF, 8);
                if (rest) w.put((v >> (8 * whole)) & ((1u << rest) - 1), rest);
            }
        }
    }

    template <typename Reader>
    static T get(Reader &r, int bits)
    {
        if constexpr (!chunked) {
            u32 field = r.get(bits);
            return static_cast<T>(low_bits ? field : static_cast<u32>(static_cast<u64>(field) << (W - bits)));
        } else {
            const int whole = bits / 8, rest = bits % 8;
            u32 v = 0;
            if constexpr (!low_bits) {
                for (int j = 0; j < whole; ++j) v |= r.get(8) << (24 - 8 * j);
                if (rest) v |= (r.get(rest) << (8 - rest)) << (24 - 8 * whole);
            } else {
                for (int j = 0; j < whole; ++j) v |= r.get(8) << (8 * j);
                if (rest) v |= r.get(rest) << (8 * whole);
            }
            return static_cast<T>(v);
        }
    }
};

template <typename T, int Kind>
void stuff_kind(const T *src, u8 *packed, size_t count, int bits)
{
    using L = field_layout<T, Kind>;
    bit_writer<L::lsb_first> w{packed};
    if (bits == 1 && sizeof(T) == 1) {
        // Eight one-bit fields make a byte.
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            u32 b = 0;
            for (int k = 0; k < 8; ++k) {
                u32 f = L::low_bits ? (src[i + k] & 1u) : (static_cast<u32>(src[i + k]) >> 7);
                b |= f << (L::lsb_first ? k : 7 - k);
            }
            *w.out++ = static_cast<u8>(b);
        }
        for (; i < count; ++i) L::put(w, src[i], 1);
    } else {
        for (size_t i = 0; i < count; ++i) L::put(w, src[i], bits);
    }
    w.flush();
}

template <typename T, int Kind>
void unstuff_kind(T *dst, const u8 *packed, size_t count, int bits)
{
    using L = field_layout<T, Kind>;
    bit_reader<L::lsb_first> r{packed};
    for (size_t i = 0; i < count; ++i) dst[i] = L::get(r, bits);
}

template <typename T>
void stuff(const T *src, u8 *packed, size_t count, int bits, int kind)
{
    if (count == 0 || bits <= 0 || bits > bit_width_of<T>) return;
    if (bits == bit_width_of<T>) { std::memmove(packed, src, count * sizeof(T)); return; }
    switch (kind) {
    case 0: stuff_kind<T, 0>(src, packed, count, bits); break;
    case 1: stuff_kind<T, 1>(src, packed, count, bits); break;
    case 2: stuff_kind<T, 2>(src, packed, count, bits); break;
    case 3: stuff_kind<T, 3>(src, packed, count, bits); break;
    default: break;
    }
}

template <typename T>
void unstuff(T *dst, const u8 *packed, size_t count, int bits, int kind)
{
    if (count == 0 || bits <= 0 || bits > bit_width_of<T>) return;
    if (bits == bit_width_of<T>) { std::memmove(dst, packed, count * sizeof(T)); return; }
    switch (kind) {
    case 0: unstuff_kind<T, 0>(dst, packed, count, bits); break;
    case 1: unstuff_kind<T, 1>(dst, packed, count, bits); break;
    case 2: unstuff_kind<T, 2>(dst, packed, count, bits); break;
    case 3: unstuff_kind<T, 3>(dst, packed, count, bits); break;
    default: break;  // an unknown kind unpacks nothing
    }
}

}  // namespace
}  // namespace qv

using namespace qv;

// The 8-bit packer ignores an unknown kind; the 16- and 32-bit packers use its two low bits.
QV_EXPORT void npfbit8_stuff(const u8 *src, u8 *packed, size_t count, int bits, int kind)
{
    if (bits < 8 && (kind < 0 || kind > 3)) return;
    stuff(src, packed, count, bits, kind);
}
QV_EXPORT void npfbit16_stuff(const u16 *src, u8 *packed, size_t count, int bits, int kind)
{
    stuff(src, packed, count, bits, kind & 3);
}
QV_EXPORT void npfbit32_stuff(const u32 *src, u8 *packed, size_t count, int bits, int kind)
{
    stuff(src, packed, count, bits, kind & 3);
}
QV_EXPORT void npfbit8_unstuff(u8 *dst, const u8 *packed, size_t count, int bits, int kind)
{
    unstuff(dst, packed, count, bits, kind);
}
QV_EXPORT void npfbit16_unstuff(u16 *dst, const u8 *packed, size_t count, int bits, int kind)
{
    unstuff(dst, packed, count, bits, kind);
}
QV_EXPORT void npfbit32_unstuff(u32 *dst, const u8 *packed, size_t count, int bits, int kind)
{
    unstuff(dst, packed, count, bits, kind);
}

QV_EXPORT int pfbit_count(u32 v) { return __builtin_popcount(v); }

QV_EXPORT int npfbit8_count(const u8 *buf, size_t len)
{
    size_t total = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) total += __builtin_popcountll(load_at<u64>(buf + i));
    for (; i < len; ++i) total += __builtin_popcount(buf[i]);
    return static_cast<int>(total);
}

QV_EXPORT int pfbit_scan(u32 v, int none)
{
    v &= 0xFFFF;
    return v ? __builtin_ctz(v) : none;
}
