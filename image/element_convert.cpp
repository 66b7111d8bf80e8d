// Element conversion kernels of the converter view, written once as a
// template over the two element types, the direction of the bit shift, the
// masking of unused source bits and the 0..1 scaling of real types.
#include "image/element_convert.hpp"

#include <cmath>
#include <type_traits>

#include "image/image_record.hpp"

namespace qv::cvt {
namespace {

// Picks and runs loops that convert strided arrays of unsigned integers and reals. select turns
// type codes, bit counts, side and scale into a shift, direction and mask; pick_pair, pick_dst and
// pick then fix the template arguments step by step until one convert instantiation remains. A
// kernel must be run with the shift and mask of its own choice, because the mask serves as bit
// mask, clamp limit or divisor depending on the instantiation. swap_kernel offers byte-reversing
// loops behind the same signature.
enum { none = 0, right = 1, left = 2 };

// Clamps to 0..limit before adding one half and truncating. In that order a value at limit 255
// becomes 255.5 and truncates to 255, so rounding cannot pass the limit.
template <typename D>
inline D real_to_int(double x, u32 limit)
{
    double lim = static_cast<double>(limit);
    x = x > 0.0 ? x : 0.0;  // NaN becomes 0 too
    x = x < lim ? x : lim;
    return static_cast<D>(static_cast<u64>(x + 0.5));
}

template <typename S, typename D, int Dir, bool Masked, bool Scaled>
void convert(const void *src, void *dst, std::size_t ss, std::size_t ds, std::size_t n, int shift, u32 mask)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    for (std::size_t i = 0; i < n; ++i) {
        S sv = load_at<S>(s + i * ss);
        D out;
        if constexpr (std::is_floating_point_v<S>) {
            if constexpr (std::is_floating_point_v<D>) {
                out = static_cast<D>(sv);
            } else {
                double x = static_cast<double>(sv);
                // The mask is both factor and clamp limit here: 0.5 with mask 255 gives 127.5,
                // which rounds to 128.
                if constexpr (Scaled) x *= static_cast<double>(mask);
                u64 v = real_to_int<u64>(x, mask);
                if constexpr (Dir == right) v >>= shift;
                if constexpr (Dir == left) v <<= shift;
                out = static_cast<D>(v);
            }
        } else {
            // Working in 64 bits keeps a shift by 32 defined; the final cast drops what the
            // destination cannot hold.
            u64 v = sv;
            // A scaled kernel needs the mask as its divisor, so it skips the AND.
            if constexpr (Masked && !Scaled) v &= mask;
            if constexpr (Dir == right) v >>= shift;
            if constexpr (Dir == left) v <<= shift;
            if constexpr (std::is_floating_point_v<D>) {
                double x = static_cast<double>(v);
                if constexpr (Scaled) x /= static_cast<double>(mask ? mask : 1u);
                out = static_cast<D>(x);
            } else {
                out = static_cast<D>(v);
            }
        }
        store_at<D>(d + i * ds, out);
    }
}

template <typename S, typename D>
pfbix pick(int dir, bool masked, bool scaled)
{
#define QV_PICK(DIR)                                                                                            \
    if (dir == DIR) {                                                                                           \
        if (scaled) return masked ? convert<S, D, DIR, true, true> : convert<S, D, DIR, false, true>;          \
        return masked ? convert<S, D, DIR, true, false> : convert<S, D, DIR, false, false>;                    \
    }
    QV_PICK(none)
    QV_PICK(right)
    QV_PICK(left)
#undef QV_PICK
    return nullptr;
}

template <typename S>
pfbix pick_dst(u32 dcode, int dir, bool masked, bool scaled)
{
    switch (dcode & 0xFF) {
    case 1: return pick<S, u8>(dir, masked, scaled);
    case 2: return pick<S, u16>(dir, masked, scaled);
    case 4: return pick<S, u32>(dir, masked, scaled);
    case 16: return pick<S, float>(dir, masked, scaled);
    case 32: return pick<S, double>(dir, masked, scaled);
    default: return nullptr;
    }
}

pfbix pick_pair(u32 scode, u32 dcode, int dir, bool masked, bool scaled)
{
    switch (scode & 0xFF) {
    case 1: return pick_dst<u8>(dcode, dir, masked, scaled);
    case 2: return pick_dst<u16>(dcode, dir, masked, scaled);
    case 4: return pick_dst<u32>(dcode, dir, masked, scaled);
    case 16: return pick_dst<float>(dcode, dir, masked, scaled);
    case 32: return pick_dst<double>(dcode, dir, masked, scaled);
    default: return nullptr;
    }
}

inline u32 size_of_code(u32 c)
{
    switch (c & 0xFF) {
    case 1: return 1;
    case 2: return 2;
    case 4: case 16: return 4;
    case 32: return 8;
    default: return 0;
    }
}
// The real codes 16 and 32 have a clear low nibble.
inline bool integer_code(u32 c) { return (c & 0xF) != 0; }

template <typename T>
void swap_copy(const void *src, void *dst, std::size_t ss, std::size_t ds, std::size_t n, int, u32)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    for (std::size_t i = 0; i < n; ++i) {
        T v = load_at<T>(s + i * ss);
        if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
        store_at<T>(d + i * ds, v);
    }
}

}  // namespace

pfbix swap_kernel(u32 size)
{
    switch (size) {
    case 1: return swap_copy<u8>;
    case 2: return swap_copy<u16>;
    case 4: return swap_copy<u32>;
    default: return nullptr;
    }
}

choice select(int, int, u32 s, u32 d, int side, u32 srcbits, u32 dstbits, int scale)
{
    choice c{nullptr, 0, 0};
    const bool sint = integer_code(s), dint = integer_code(d);
    const u32 ssize = size_of_code(s), dsize = size_of_code(d);
    if (ssize == 0 || dsize == 0 || (s & 0xFF) == 8 || (d & 0xFF) == 8) return c;
    // Real to real is a plain cast, so shift, mask and scale play no part.
    if (!sint && !dint) {
        c.kernel = pick_pair(s, d, none, false, false);
        return c;
    }
    const bool scaled = scale == 1;
    const u32 u = 8 * ssize;
    // B is the width the source value is taken to fill and w the width wanted in the destination;
    // their difference becomes the shift.
    u32 B = sint ? (((s & 0x200) && srcbits < u) ? srcbits : u) : (scaled ? dstbits : srcbits);
    u32 v, w;
    if (dint) {
        v = 8 * dsize;
        w = (d & 0x200) ? (dstbits < v ? dstbits : v) : v;
    } else {
        v = 32;
        w = scaled ? srcbits : dstbits;
    }
    bool noshift = false;
    // A u8 value 255 read into an unflagged u16 stays 255; with side 2 it would shift left by 8 to
    // 0xFF00.
    if (side == 0 && dint && !(d & 0x300)) w = B;
    if (side == 1 && sint && !(s & 0x300)) {
        // B still matters without a shift, since it places the used field when h is built below.
        B = w;
        noshift = true;
    }
    u32 F = 0, G = 0;
    if (!noshift && sint && dint) {
        F = w > B ? w - B : 0;
        G = w < B ? B - w : 0;
    } else if (!noshift && sint != dint && sint) {
        // Integer to real: placement only when scaling the real range.
        F = 0;
        G = 0;
    } else if (!noshift && !sint && dint) {
        // A real's bit count may be 0, and then no shift is derived from it.
        F = w > B && B != 0 ? w - B : 0;
        G = 0;
    }
    c.shift = static_cast<int>(F + G);
    const int dir = G ? right : F ? left : none;
    u32 H = 0;
    // A mask is used only if unused source bits would still land in the destination after the
    // shift. Twelve used bits in a u16 with B = 16 give h = 0xFFF0 and X = 0x000F: at equal width
    // the mask is kept, while a right shift by 8 into a u8 drops those bits and H stays 0.
    if (sint && (s & 0x400) && !(dint && (d & 0x400))) {
        u32 sb = srcbits >= u || srcbits == 0 ? u : srcbits;
        u32 h = low_bits(sb) << (B > sb ? B - sb : 0);
        u32 X = ~h & low_bits(u);
        X = (X >> G);
        // F reaches 32 when B is 0 and w is 32, a shift that is undefined on a u32.
        X = F >= 32 ? 0 : X << F;
        if (X & low_bits(v)) H = h;
    }
    if (!sint) {
        c.mask = (scaled || side == 0) ? low_bits(v) : low_bits(dstbits);
        c.kernel = pick_pair(s, d, dir, false, scaled);
        return c;
    }
    if (!dint) {
        // For a scaled u8 source the divisor is 255, so 255 maps to 1.0.
        c.mask = scaled ? low_bits(u) : H;
        c.kernel = pick_pair(s, d, dir, H != 0, scaled);
        return c;
    }
    c.mask = H;
    c.kernel = pick_pair(s, d, dir, H != 0, false);
    return c;
}

}  // namespace qv::cvt
