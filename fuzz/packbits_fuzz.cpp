// PackBits: arbitrary coded data through the decoder, and arbitrary rows through an
// encode-decode round trip, in pieces chosen by the first two bytes.
#include <cstdlib>

#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

// Runs two independent checks on the bytes after the selectors: one decode that may end in a data
// error, then an encode whose output must decode to the same bytes. Each pass sets up its own
// state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const size_t in_piece = 1 + data[0] % 97, out_room = 1 + data[1] * 5;
    data += 2;
    size -= 2;
    const size_t limit = size_t{1} << 20;

    ptifpabi_parms p{1, 0};
    void *st = nullptr;
    if (ptifpabi_stateinit(&st, &p) != 0) std::abort();
    auto r = qv_fuzz::drive(st, ptifpabi_decode, data, size, in_piece, out_room, limit, false);
    if (r.last != 1 && r.last != QV_EDATA && r.count < limit) std::abort();
    ptifpabi_statedone(&st);

    // Trailing bytes short of a row are dropped: in_piece 50 gives row 1 + 50 % 41 = 10, so 57
    // bytes leave n = 50.
    const size_t row = 1 + in_piece % 41, n = size - size % row;
    p.rowbytes = static_cast<int32_t>(row);
    if (ptifpabi_stateinit(&st, &p) != 0) std::abort();
    // data has moved past the selectors, so data[-1] is the second one.
    auto coded = qv_fuzz::drive(st, ptifpabi_encode, data, n, row * (1 + data[-1] % 3), out_room, 4 * n + 16);
    ptifpabi_statedone(&st);
    if (coded.last != 1) std::abort();
    if (ptifpabi_stateinit(&st, &p) != 0) std::abort();
    auto back = qv_fuzz::drive(st, ptifpabi_decode, coded.out.data(), coded.out.size(), in_piece, out_room, n + 1);
    ptifpabi_statedone(&st);
    if (back.last != 1 || back.out.size() != n || (n && std::memcmp(back.out.data(), data, n) != 0)) std::abort();
    return 0;
}
