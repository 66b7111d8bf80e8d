// Direct element conversions: the description of the selectable conversion
// kernels as element functions, and the fused kernels that run two of them
// (with a scaling between) in one pass.
#include "primitives/target_clones.hpp"
#include "primitives/convert_direct.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "primitives/convert_lanes.hpp"
#include "primitives/convert_tables.hpp"
#include "primitives/once.hpp"

namespace qv::conv {
namespace {

namespace ct = qv::convert_tables;

constexpr std::uint8_t int_type(int size_index) { return size_index == 0 ? 1 : size_index == 1 ? 2 : 4; }
constexpr int int_size(std::uint8_t type) { return type == 1 ? 1 : type == 2 ? 2 : 4; }
constexpr u32 type_max(std::uint8_t type) { return type == 1 ? 0xFFu : type == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

// Mask and shift of a kernel slot: bit 0 mask, 1 right, 2 left.
void set_ops(step &s, unsigned ops, int shift, u32 mask)
{
    s.mask = (ops & 1) ? mask : ~u32{0};
    s.right = (ops & 2) ? shift : 0;
    s.left = (ops & 4) ? shift : 0;
}

// ---- Kernels ------------------------------------------------------------------

template <typename S, typename D, typename P>
QV_AVX2_CLONES void run_chain(const void *src, void *dst, u64 n,
                                                                  const chain_params &p)
{
    walk_contiguous<S, D>(src, dst, n, P(p));
}

// dst[i] = table[src[i]] over 8-bit sources, eight source bytes per load.
template <typename D>
void look_up(const void *src, void *dst, u64 n, const void *table)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    const auto *t = static_cast<const unsigned char *>(table);
    constexpr bool little = std::endian::native == std::endian::little;
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        const u64 w = load_at<u64>(s + i);
        for (int k = 0; k < 8; ++k) {
            const u64 b = (w >> (little ? 8 * k : 56 - 8 * k)) & 0xFF;
            std::memcpy(d + (i + k) * sizeof(D), t + b * sizeof(D), sizeof(D));
        }
    }
    for (; i < n; ++i) std::memcpy(d + i * sizeof(D), t + s[i] * sizeof(D), sizeof(D));
}

template <typename S, typename D, bool IntOps>
direct::fn_t real_chain(int mid)
{
    if constexpr (std::is_same_v<D, float>) {
        if (mid == 2) return run_chain<S, D, real_chain_policy<S, D, IntOps, 2>>;
    }
    if (mid != 0) return run_chain<S, D, real_chain_policy<S, D, IntOps, 1>>;
    return run_chain<S, D, real_chain_policy<S, D, IntOps, 0>>;
}

// Dispatch on pixel type codes to the template arguments.
template <typename F>
bool with_int_type(std::uint8_t t, F f)
{
    switch (t) {
    case 1: f(u8{}); return true;
    case 2: f(u16{}); return true;
    case 4: f(u32{}); return true;
    default: return false;
    }
}
template <typename F>
bool with_type(std::uint8_t t, F f)
{
    switch (t) {
    case 16: f(float{}); return true;
    case 32: f(double{}); return true;
    default: return with_int_type(t, f);
    }
}

}  // namespace

step unchanged(u32 type)
{
    step s;
    const auto t = static_cast<std::uint8_t>(type & 0xFF);
    s.from = s.to = t;
    s.kind = (t == 16 || t == 32) ? step::real_real : (t == 1 || t == 2 || t == 4) ? step::int_int : step::none;
    return s;
}

namespace {

// Where a kernel stands in the conversion tables: which table, and its slot.
struct kernel_place {
    const void *key;
    std::uint8_t group;  // 0 integer, 1 fixed shift, 2 integer to real, 3 real to integer, 4 real to real
    std::uint8_t to_or_from;  // group 2: 16 or 32 (the real made); 3: the real read; 4: source and destination
    std::uint16_t index;
};

// Every kernel of the tables once, sorted by address: built at the first
// description (once per process, the same for every thread). Where a kernel
// stands in several places the first of the tables' order below is kept, the
// one a search of the tables in that order would find.
struct kernel_index {
    static constexpr std::size_t most = std::size(ct::uintfuncs) + 2 * std::size(ct::fixed_shift_rows) +
                                        2 * std::size(ct::uffuncs) + 2 * std::size(ct::fufuncs) + 4;
    kernel_place at[most] = {};
    std::size_t n = 0;
    void add(pfbixfunc k, int group, int tf, int index)
    {
        if (!k) return;
        const void *key = reinterpret_cast<const void *>(k);
        for (std::size_t i = 0; i < n; ++i)
            if (at[i].key == key) return;
        at[n++] = kernel_place{key, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(tf),
                               static_cast<std::uint16_t>(index)};
    }
    constexpr kernel_index() = default;
    void build()
    {
        for (int i = 0; i < 108; ++i) add(ct::uintfuncs[i], 0, 0, i);
        int r = 0;
        for (const ct::fixed_shift_row &row : ct::fixed_shift_rows) {
            add(row.i, 1, 0, r);
            add(row.n, 1, 0, r);
            ++r;
        }
        for (int i = 0; i < 18; ++i) {
            add(ct::uffuncs[i], 2, 16, i);
            add(ct::udfuncs[i], 2, 32, i);
        }
        for (int i = 0; i < 9; ++i) {
            add(ct::fufuncs[i], 3, 16, i);
            add(ct::dufuncs[i], 3, 32, i);
        }
        for (int s : {16, 32})
            for (int d : {16, 32}) add(ct::real_to_real(s, d), 4, (s == 32 ? 2 : 0) | (d == 32 ? 1 : 0), 0);
        std::sort(at, at + n, [](const kernel_place &a, const kernel_place &b) {
            return std::less<const void *>()(a.key, b.key);
        });
    }
    const kernel_place *find(const void *key) const
    {
        const kernel_place *e = at + n;
        const kernel_place *p = std::lower_bound(at, e, key, [](const kernel_place &a, const void *k) {
            return std::less<const void *>()(a.key, k);
        });
        return p != e && p->key == key ? p : nullptr;
    }
};

constinit kernel_index the_index;
once index_built;

const kernel_index &kernels()
{
    index_built.run([] { the_index.build(); });
    return the_index;
}

}  // namespace

bool describe(pfbixfunc k, int shift, u32 mask, step &out)
{
    out = step{};
    const int sh = shift & 31;
    if (!k) return false;
    const kernel_place *at = kernels().find(reinterpret_cast<const void *>(k));
    if (!at) return false;
    const int i = at->index;
    switch (at->group) {
    case 0: {
        // Integer to integer: slots i, n, ri, rn, li, ln, mi, mn, mrn, mrn, mln, mln.
        static constexpr unsigned uint_ops[12] = {0, 0, 2, 2, 4, 4, 1, 1, 3, 3, 5, 5};
        out.kind = step::int_int;
        out.from = int_type(i / 36);
        out.to = int_type((i / 12) % 3);
        set_ops(out, uint_ops[i % 12], sh, mask);
        return true;
    }
    case 1: {
        const ct::fixed_shift_row &r = ct::fixed_shift_rows[i];
        out.kind = step::int_int;
        out.from = int_type(r.s);
        out.to = int_type(r.d);
        out.right = r.right;
        out.left = r.left;
        return true;
    }
    case 2: {
        // Integer to real, unscaled: n, rn, ln, mn, mrn, mln.
        static constexpr unsigned real_ops[6] = {0, 2, 4, 1, 3, 5};
        out.kind = step::int_real;
        out.from = int_type(i / 6);
        out.to = at->to_or_from;
        set_ops(out, real_ops[i % 6], sh, mask);
        return true;
    }
    case 3:
        // Real to integer, clamped and unscaled: an, arn, aln.
        out.kind = step::real_int;
        out.from = at->to_or_from;
        out.to = int_type(i / 3);
        out.mask = mask;
        out.right = i % 3 == 1 ? sh : 0;
        out.left = i % 3 == 2 ? sh : 0;
        return true;
    default:
        out.kind = step::real_real;
        out.from = (at->to_or_from & 2) ? 32 : 16;
        out.to = (at->to_or_from & 1) ? 32 : 16;
        return true;
    }
}

namespace {

// The quicker kernels of `fuse` (see its header): false where none serves.
template <typename S, typename D>
bool quicker(const step &first, const scaling *mid, const step &second, bool int_ops, int m, direct &out)
{
    const chain_params &p = out.p;
    if (int_ops) return false;
    // The vector kernels of convert_lanes.hpp serve where the second step
    // shifts nothing.
    const bool unshifted = p.r2 == 0 && p.l2 == 0;
    if constexpr (std::is_same_v<S, float> && std::is_integral_v<D> && sizeof(D) < 4) {
        if (!mid && second.kind == step::real_int) {
            out.fn = run_chain<S, D, float_to_narrow_policy<D>>;
            if (const direct::fn_t f = unshifted ? lanes::float_to_narrow(sizeof(D)) : nullptr) out.fn = f;
            return true;
        }
    }
    if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
        if (mid && second.kind == step::real_int && std::bit_cast<u64>(mid->lo) == 0 && mid->hi >= 0.0 &&
            mid->hi <= p.limit) {
            out.fn = run_chain<S, D, scaled_to_int_policy<S, D>>;
            if constexpr (sizeof(D) < 4) {
                if (const direct::fn_t f = unshifted ? lanes::scaled_to_narrow(sizeof(S), sizeof(D), p) : nullptr)
                    out.fn = f;
            }
            return true;
        }
    }
    if constexpr (std::is_same_v<S, double> && std::is_same_v<D, float>) {
        if (!mid && second.kind == step::real_real) {
            if (const direct::fn_t f = lanes::double_to_float()) {
                out.fn = f;
                return true;
            }
        }
    }
    if constexpr (std::is_integral_v<S> && sizeof(S) == 2 && std::is_floating_point_v<D>) {
        if (mid && first.kind == step::int_real && (std::is_same_v<D, double> || m == 2)) {
            const double f = mid->factor, o = mid->offset;
            const double y0 = 0.0 * f + o, y1 = static_cast<double>(max_of<S>) * f + o;
            const double ylo = y0 < y1 ? y0 : y1, yhi = y0 < y1 ? y1 : y0;
            if (!(ylo >= mid->lo && yhi <= mid->hi)) return false;
            const bool no_offset = std::bit_cast<u64>(o) == 0 && !std::signbit(f);
            out.fn = no_offset ? run_chain<S, D, scaled_from_int_policy<S, D, false>>
                               : run_chain<S, D, scaled_from_int_policy<S, D, true>>;
            if constexpr (std::is_same_v<S, u16>)
                if (const direct::fn_t f = lanes::scaled_from_u16(sizeof(D), !no_offset)) out.fn = f;
            return true;
        }
    }
    (void)first;
    (void)second;
    (void)m;
    return false;
}

}  // namespace

bool fuse(const step &first, const scaling *mid, const step &second, direct &out, bool plain)
{
    out.reset();
    chain_params &p = out.p;
    if (first.kind == step::none || second.kind == step::none || first.to != second.from) return false;

    // Integer to integer through 32-bit values: masks and shifts in 32 bits
    // compose into one mask and one shift (each bit either moves by the sum
    // of the shifts or is lost), which an integer kernel applies directly.
    if (first.kind == step::int_int && second.kind == step::int_int) {
        if (first.to != 4 || mid) return false;
        const int sw = 8 * int_size(first.from), dw = 8 * int_size(second.to);
        const int net = first.left - first.right + second.left - second.right;
        u32 keep = 0;   // source bits that reach the destination
        u32 plain = 0;  // the bits the shift by `net` alone lets through
        for (int i = 0; i < sw; ++i) {
            const int end = i + net;
            if (end < 0 || end >= dw) continue;
            plain |= u32{1} << i;
            int at = i;
            bool alive = true;
            for (const step *st : {&first, &second}) {
                alive = alive && ((st->mask >> at) & 1) != 0;
                at -= st->right;
                alive = alive && at >= 0;
                at += st->left;
                alive = alive && at < 32;
            }
            if (alive) keep |= u32{1} << i;
        }
        // Slots of the integer table: i, ri, li; mi, mrn, mln with the mask
        // (nothing left: the mask 0).
        const bool masked = keep != plain;
        const int slot = keep == 0 ? 6 : (masked ? 6 : 0) + (net < 0 ? 2 : net > 0 ? 4 : 0);
        out.kernel = ct::uintfuncs[36 * ct::size_index(int_size(first.from)) + 12 * ct::size_index(int_size(second.to)) +
                                   slot];
        out.shift = keep == 0 ? 0 : net < 0 ? -net : net;
        out.mask = keep;
        out.srcsize = int_size(first.from);
        out.dstsize = int_size(second.to);
        return true;
    }

    // Through doubles: the first step ends in doubles, the second starts there.
    if (first.to != 32) return false;
    const bool int_source = first.kind == step::int_real;
    if (!int_source && !(first.kind == step::real_real)) return false;
    if (!(second.kind == step::real_real || second.kind == step::real_int)) return false;
    bool int_ops = false;
    if (int_source) {
        p.m1 = first.mask;
        p.r1 = first.right;
        p.l1 = first.left;
        p.p1 = static_cast<double>(static_cast<i64>(1) << first.left);
        int_ops = p.m1 != ~u32{0} || p.r1 || p.l1;
    }
    int m = 0;
    if (mid) {
        p.mid = *mid;
        constexpr double big = std::numeric_limits<float>::max();
        m = (mid->lo >= -big && mid->hi <= big) ? 2 : 1;
    }
    if (second.kind == step::real_int) {
        const u32 top = type_max(second.to);
        p.limit = static_cast<double>(second.mask < top ? second.mask : top);
        p.r2 = second.right;
        p.l2 = second.left;
    }
    with_type(first.from, [&](auto s) {
        with_type(second.to, [&](auto d) {
            using S = decltype(s);
            using D = decltype(d);
            if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
                // Integer to integer through doubles: not a road of the library.
            } else if constexpr (std::is_integral_v<S>) {
                out.fn = int_ops ? real_chain<S, D, true>(m) : real_chain<S, D, false>(m);
                if (std::is_same_v<S, u8> && m != 0) out.lookup = look_up<D>;
                else if (!plain) quicker<S, D>(first, mid, second, int_ops, m, out);
            } else {
                out.fn = real_chain<S, D, false>(m);
                if (!plain) quicker<S, D>(first, mid, second, int_ops, m, out);
            }
        });
    });
    if (!out.fn) return false;
    if (out.lookup) {
        unsigned char ramp[256];
        for (int v = 0; v < 256; ++v) ramp[v] = static_cast<unsigned char>(v);
        out.fn(ramp, out.table, 256, out.p);
        // A scaling into float may give the same 256 values computed in
        // float: by a product, by the factor split in two products (such as
        // v / 255 for the range 0..1) or by a quotient, each with or without
        // the offset and the bounds. The cheapest form that does serves
        // instead of the look-up.
        if (second.to == 16 && !int_ops && p.mid.factor != 0.0) {
            p.fo = static_cast<float>(p.mid.offset);
            p.flo = static_cast<float>(p.mid.lo);
            p.fhi = static_cast<float>(p.mid.hi);
            using form = float_scale_form;
            const float k = static_cast<float>(p.mid.factor);
            const float khigh = std::bit_cast<float>(std::bit_cast<u32>(k) & ~u32{0xFF});
            const float klow = static_cast<float>(p.mid.factor - static_cast<double>(khigh));
            const float kinv = static_cast<float>(1.0 / p.mid.factor);
            const struct {
                direct::fn_t fn;
                float k, k2;
            } forms[6] = {
                {run_chain<u8, float, float_scale_policy<form::product, false>>, k, 0.0f},
                {run_chain<u8, float, float_scale_policy<form::product, true>>, k, 0.0f},
                {run_chain<u8, float, float_scale_policy<form::split, false>>, khigh, klow},
                {run_chain<u8, float, float_scale_policy<form::split, true>>, khigh, klow},
                {run_chain<u8, float, float_scale_policy<form::quotient, false>>, kinv, 0.0f},
                {run_chain<u8, float, float_scale_policy<form::quotient, true>>, kinv, 0.0f},
            };
            for (const auto &f : forms) {
                p.fk = f.k;
                p.fk2 = f.k2;
                float trial[256];
                f.fn(ramp, trial, 256, p);
                if (std::memcmp(trial, out.table, sizeof trial) == 0) {
                    out.fn = f.fn;
                    out.lookup = nullptr;
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace qv::conv
