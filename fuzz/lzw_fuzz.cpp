// LZW: arbitrary code streams through the decoder, or arbitrary bytes through an
// encode-decode round trip, in pieces chosen by the first two bytes (the top bit of the
// first chooses the round trip). One of the two per input: an encoding state allocates the
// encoder's 32768-slot table, which costs page mappings per input under AddressSanitizer.
#include <cstdlib>

#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const bool round_trip = data[0] & 0x80;
    const size_t in_piece = 1 + (data[0] & 0x7F) % 97, out_room = 1 + data[1] * 5;
    data += 2;
    size -= 2;
    const size_t limit = size_t{1} << 22;

    void *st = nullptr;
    if (!round_trip) {
        if (ptiflzw_stateinit(&st, nullptr) != 0) std::abort();
        auto r = qv_fuzz::drive(st, ptiflzw_decode, data, size, in_piece, out_room, limit, false);
        if (r.last != 1 && r.last != QV_EDATA && r.last != QV_EARG && r.count < limit) std::abort();
        ptiflzw_statedone(&st);
        return 0;
    }

    if (ptiflzw_stateinit(&st, nullptr) != 0) std::abort();
    auto coded = qv_fuzz::drive(st, ptiflzw_encode, data, size, in_piece, out_room, 2 * size + 64);
    ptiflzw_statedone(&st);
    if (coded.last != 1) std::abort();
    if (ptiflzw_stateinit(&st, nullptr) != 0) std::abort();
    auto back = qv_fuzz::drive(st, ptiflzw_decode, coded.out.data(), coded.out.size(), in_piece, out_room, size + 1);
    ptiflzw_statedone(&st);
    // The pieces of room need not end with the data: End of Information ends the stream
    // with 1 whatever room is left.
    if (back.last != 1 || back.out.size() != size ||
        (size && std::memcmp(back.out.data(), data, size) != 0))
        std::abort();
    return 0;
}
