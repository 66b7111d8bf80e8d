// Find kernels: first element, first run and positioned run of elements of an
// 8- or 16-bit line that meet a comparison with a value or a byte-map test.
#include "qv_find_kernels.h"

#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Test indices; complementary tests differ in bit 0.
enum : int { c_ge, c_lt, c_gt, c_le, c_eq, c_ne, c_map1, c_map0 };

// A comparison with a value already known to lie inside the element range, so
// the element need not be widened (keeps the vector lanes narrow).
template <typename T, int C>
struct value_test {
    T v;
    bool operator()(T x) const
    {
        if constexpr (C == c_ge) return x >= v;
        else if constexpr (C == c_lt) return x < v;
        else if constexpr (C == c_gt) return x > v;
        else if constexpr (C == c_le) return x <= v;
        else if constexpr (C == c_eq) return x == v;
        else return x != v;
    }
    static constexpr bool vectorisable = true;
};

template <typename T, int C>
struct map_test {
    const u8 *map;
    u32 mask;
    bool operator()(T x) const
    {
        const bool hit = (map[x] & mask) != 0;
        return C == c_map1 ? hit : !hit;
    }
    static constexpr bool vectorisable = false;
};

// Element j of a line at byte offset j * step (unsigned arithmetic: any step).
template <typename T>
inline T element(const T *p, u64 j, u64 step)
{
    return load_at<T>(reinterpret_cast<const char *>(p) + static_cast<i64>(j * step));
}

template <typename T>
inline const T *element_ptr(const T *p, u64 j, u64 step)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(p) + static_cast<i64>(j * step));
}

constexpr u64 block = 128;
static_assert(block < 256);

// Index of the first of n elements (element j at p + j * step bytes) meeting
// the test, or n. Contiguous lines, forward or backward, are tested a block
// at a time with a branch-free reduction that the compiler vectorises; the
// block that holds a match is then scanned element by element.
template <typename T, typename Test>
u64 scan(const T *p, u64 step, u64 n, const Test &t)
{
    const bool aligned = reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
    if constexpr (Test::vectorisable) {
        if (aligned && step == sizeof(T)) {
            u64 k = 0;
            for (; k + block <= n; k += block) {
                T hits = 0;   // a count in element-wide lanes (block < 256 cannot wrap)
                for (u64 j = 0; j < block; ++j) hits = static_cast<T>(hits + t(p[k + j]));
                if (hits) break;
            }
            for (; k < n; ++k)
                if (t(p[k])) return k;
            return n;
        }
        if (aligned && step == u64{0} - sizeof(T)) {
            u64 k = 0;
            for (; k + block <= n; k += block) {
                const T *lo = p - (k + block - 1);
                T hits = 0;
                for (u64 j = 0; j < block; ++j) hits = static_cast<T>(hits + t(lo[j]));
                if (hits) break;
            }
            for (; k < n; ++k)
                if (t(*(p - k))) return k;
            return n;
        }
    }
    if (aligned && step == sizeof(T)) {
        for (u64 k = 0; k < n; ++k)
            if (t(p[k])) return k;
        return n;
    }
    const char *b = reinterpret_cast<const char *>(p);
    u64 off = 0;
    for (u64 k = 0; k < n; ++k, off += step)
        if (t(load_at<T>(b + static_cast<i64>(off)))) return k;
    return n;
}

// First of n elements meeting test C (value or map form), or n. A value
// outside the element range decides every element alike.
template <typename T, int C>
u64 first(const T *p, u64 step, u64 n, u32 value, const u8 *map)
{
    if constexpr (C == c_map1 || C == c_map0) {
        return scan(p, step, n, map_test<T, C>{map, value});
    } else {
        constexpr u32 top = max_of<T>;
        // Tests that every element meets or none does for this value.
        bool all = false, none = false;
        if constexpr (C == c_ge || C == c_eq) none = value > top;
        else if constexpr (C == c_lt || C == c_ne) all = value > top;
        else if constexpr (C == c_gt) none = value >= top;
        else all = value >= top;   // le
        if (none) return n;
        if (all) return 0;
        return scan(p, step, n, value_test<T, C>{static_cast<T>(value)});
    }
}

template <typename T, int C, bool Up>
int find(const T *data, std::ptrdiff_t inc, u64 n, u32 value, const u8 *map)
{
    const u64 step = Up ? static_cast<u64>(inc) : u64{0} - static_cast<u64>(inc);
    return static_cast<int>(first<T, C>(data, step, n, value, map));
}

template <typename T, int C>
int find_run(const T *data, std::ptrdiff_t inc, u64 n, u32 value, std::int32_t *out, const u8 *map)
{
    const u64 step = static_cast<u64>(inc);
    const u64 k = first<T, C>(data, step, n, value, map);
    if (k >= n) return 0;
    const u64 len = 1 + first<T, C ^ 1>(element_ptr(data, k + 1, step), step, n - k - 1, value, map);
    out[0] = static_cast<std::int32_t>(k);
    out[1] = static_cast<std::int32_t>(len);
    return 1;
}

template <typename T, int C>
int find_run_at(const T *data, std::ptrdiff_t inc, u64 n64, u32 value, u32 start, u32 count, std::int32_t *out,
                const u8 *map)
{
    const u64 step = static_cast<u64>(inc);
    const u64 n = static_cast<u32>(n64);
    const u64 rel = first<T, C>(element_ptr(data, start, step), step, count, value, map);
    if (rel >= count) return 0;
    const u64 h = u64{start} + rel;
    u64 s = h;
    if (h == start && h > 0)
        s = h - first<T, C ^ 1>(element_ptr(data, h - 1, step), u64{0} - step, h, value, map);
    const u64 after = n > h + 1 ? n - h - 1 : 0;
    const u64 e = h + first<T, C ^ 1>(element_ptr(data, h + 1, step), step, after, value, map);
    out[0] = static_cast<std::int32_t>(s);
    out[1] = static_cast<std::int32_t>(e - s + 1);
    return 1;
}

}  // namespace
}  // namespace qv

// Value forms.
#define QV_FIND_VALUE(L, T, NAME, C)                                                                             \
    QV_EXPORT int npfpix##L##_find##NAME##up(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t value)   \
    { return qv::find<T, C, true>(data, inc, n, value, nullptr); }                                              \
    QV_EXPORT int npfpix##L##_find##NAME##dn(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t value)   \
    { return qv::find<T, C, false>(data, inc, n, value, nullptr); }                                             \
    QV_EXPORT int npfpix##L##_find2##NAME(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t value,      \
                                          std::int32_t out[2])                                                   \
    { return qv::find_run<T, C>(data, inc, n, value, out, nullptr); }                                           \
    QV_EXPORT int npfpix##L##_find3##NAME(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t value,      \
                                          std::uint32_t start, std::uint32_t count, std::int32_t out[2])         \
    { return qv::find_run_at<T, C>(data, inc, n, value, start, count, out, nullptr); }

// Map forms: the map comes last.
#define QV_FIND_MAP(L, T, NAME, C)                                                                               \
    QV_EXPORT int npfpix##L##_find##NAME##up(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t mask,    \
                                             const std::uint8_t *map)                                            \
    { return qv::find<T, C, true>(data, inc, n, mask, map); }                                                   \
    QV_EXPORT int npfpix##L##_find##NAME##dn(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t mask,    \
                                             const std::uint8_t *map)                                            \
    { return qv::find<T, C, false>(data, inc, n, mask, map); }                                                  \
    QV_EXPORT int npfpix##L##_find2##NAME(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t mask,       \
                                          std::int32_t out[2], const std::uint8_t *map)                          \
    { return qv::find_run<T, C>(data, inc, n, mask, out, map); }                                                \
    QV_EXPORT int npfpix##L##_find3##NAME(const T *data, std::ptrdiff_t inc, size_t n, std::uint32_t mask,       \
                                          std::uint32_t start, std::uint32_t count, std::int32_t out[2],         \
                                          const std::uint8_t *map)                                               \
    { return qv::find_run_at<T, C>(data, inc, n, mask, start, count, out, map); }

#define QV_FIND_ALL(L, T)                   \
    QV_FIND_VALUE(L, T, ge, qv::c_ge)       \
    QV_FIND_VALUE(L, T, lt, qv::c_lt)       \
    QV_FIND_VALUE(L, T, gt, qv::c_gt)       \
    QV_FIND_VALUE(L, T, le, qv::c_le)       \
    QV_FIND_VALUE(L, T, eq, qv::c_eq)       \
    QV_FIND_VALUE(L, T, ne, qv::c_ne)       \
    QV_FIND_MAP(L, T, map1, qv::c_map1)     \
    QV_FIND_MAP(L, T, map0, qv::c_map0)

QV_FIND_ALL(1, std::uint8_t)
QV_FIND_ALL(2, std::uint16_t)
