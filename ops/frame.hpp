// Helpers shared by the operation frame and the operations built on it.
#pragma once

#include <cstdint>

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"

namespace qv::frame {

using i32 = std::int32_t;

// Stores a kernel of a per-type signature as the frame's common kernel type.
template <typename To, typename From>
inline To fn_cast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

// Start of every image-walking operation: a nonzero first answer makes the
// operation return a second call's answer. Returns true when the operation
// must stop, with the answer in *out.
inline bool abort_start(qvabort *ab, int *out)
{
    if (!ab || !ab->f) return false;
    if (ab->f(ab, 0, 0) == 0) return false;
    *out = ab->f(ab, 0, 0);
    return true;
}
#define QV_ABORT_START(ab)                                                                                      \
    do {                                                                                                        \
        int qv_abort_answer_;                                                                                   \
        if (qv::frame::abort_start((ab), &qv_abort_answer_)) return qv_abort_answer_;                           \
    } while (0)

// Progress check before line i of n (every eighth line, line 0 included).
inline int abort_check(qvabort *ab, std::int64_t i, std::int64_t n)
{
    if (!ab || !ab->f || (i & 7) != 0) return 0;
    return ab->f(ab, static_cast<int>(i), static_cast<int>(n));
}

// Stage mark k of m (answer ignored).
inline void stage(qvabort *ab, int k, int m)
{
    if (ab && ab->f) ab->f(ab, k, -m);
}

inline int popcount(std::uint32_t m) { return __builtin_popcount(m); }
inline std::uint32_t all_pixies_of(const qvimage *img)
{
    int p = img->data.pixies;
    return p <= 0 ? 0u : p >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << p) - 1;
}
inline bool is_integer(const qvimage *img) { return (img->facts.flags & QVIM_FACT_INTEGER) != 0; }
inline std::uint32_t max_of_bits(std::uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1; }

// Direct access to one line, with the walk's try counter: the line counts as
// mapped only when imap answers and the map reaches the whole line with
// elements following one another.
struct mapper {
    qvimage *img = nullptr;
    int credit = 1;
    qvimap map{};
    bool held = false;

    void *line(int y, std::int64_t width, std::int64_t pixbytes)
    {
        if (!img || credit <= 0) return nullptr;
        map = qvimap{};
        int r = img->imap(img, &map, 0, y);
        if (r == 0 || r < 0 || map.count == 0) {
            --credit;
            return nullptr;
        }
        held = true;
        if (map.length < static_cast<std::uint64_t>(width) || map.increment != pixbytes) {
            release();
            return nullptr;
        }
        ++credit;
        return map.address;
    }
    void release()
    {
        if (held) img->imapr(img, &map);
        held = false;
    }
};

}  // namespace qv::frame
