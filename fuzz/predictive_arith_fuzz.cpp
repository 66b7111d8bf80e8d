// Predictive arithmetic coding: arbitrary coded data through the decoder (a few rows
// asked for: it decodes any bytes, or finds them cut short), and arbitrary samples through an
// encode-decode round trip. The first five bytes choose the parameters and pieces.
// The state of a wide row (the first byte's high bits choose a width of up to
// 2^16 samples) holds the previous row at the sample's size: a bit a sample for
// 1-bit samples, a byte up to 8 bits, 2 bytes above, besides one model per
// sample.
#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) return 0;
    const int32_t parms[3] = {1 + data[0] % 12, 1 + data[1] % 64, 1 + data[2] % 4};
    const size_t in_piece = 1 + data[3] % 61, out_room = 1 + data[4] * 3;
    const int32_t wide_width = (1 + (data[0] >> 4)) << 12;
    data += 5;
    size -= 5;
    const size_t sample = parms[0] > 8 ? 2 : 1;
    const size_t row = static_cast<size_t>(parms[1]) * static_cast<size_t>(parms[2]) * sample;
    const size_t mask = (size_t{1} << parms[0]) - 1;

    void *st = nullptr;
    {
        const int32_t wide[3] = {parms[0], wide_width, parms[2]};
        const size_t before = __sanitizer_get_current_allocated_bytes();
        if (ptifprar_stateinit(&st, wide) != 0) std::abort();
        const size_t held = __sanitizer_get_current_allocated_bytes() - before;
        const size_t w = static_cast<size_t>(wide[1]);
        const size_t rowbytes = wide[0] == 1 ? (w + 7) / 8 : wide[0] <= 8 ? w : 2 * w;
        const size_t model = 16 * ((size_t{1} << wide[0]) + 2) + 256;
        if (held > static_cast<size_t>(wide[2]) * (rowbytes + model) + 1024) {
            std::fprintf(stderr, "predictive_arith_fuzz: %d-bit state of %zu x %d samples holds %zu bytes\n",
                         wide[0], w, wide[2], held);
            std::abort();
        }
        ptifprar_statedone(&st);
    }
    if (ptifprar_stateinit(&st, parms) != 0) std::abort();
    const size_t want = row * 4 + size % 7;
    auto r = qv_fuzz::drive(st, ptifprar_decode, data, size, in_piece, out_room, want);
    // Some samples for any bytes, or -10 once the zero bits past the end run out.
    if (r.last == 0 ? r.out.size() < want : r.last != QV_EDATA) std::abort();
    for (size_t i = 0; i + sample <= r.out.size(); i += sample) {
        size_t v = sample == 1 ? r.out[i] : (r.out[i] | static_cast<size_t>(r.out[i + 1]) << 8);
        if (v > mask) std::abort();
    }
    ptifprar_statedone(&st);

    // Round trip over whole samples, the bits above the sample size dropped.
    const size_t n = size - size % sample;
    std::vector<uint8_t> samples(data, data + n);
    for (size_t i = 0; i < n; i += sample) {
        if (sample == 1) {
            samples[i] &= static_cast<uint8_t>(mask);
        } else {
            samples[i + 1] &= static_cast<uint8_t>(mask >> 8);
        }
    }
    if (ptifprar_stateinit(&st, parms) != 0) std::abort();
    auto coded = qv_fuzz::drive(st, ptifprar_encode, samples.data(), n, in_piece, out_room, 4 * n + 64);
    ptifprar_statedone(&st);
    if (coded.last != 1) std::abort();
    if (n == 0) return 0;
    if (ptifprar_stateinit(&st, parms) != 0) std::abort();
    // Output pieces that add up to the samples exactly: more room would ask the
    // decoder for samples the stream does not hold.
    size_t room = out_room < n ? out_room : n;
    while (n % room) --room;
    auto back = qv_fuzz::drive(st, ptifprar_decode, coded.out.data(), coded.out.size(), in_piece, room, n);
    ptifprar_statedone(&st);
    // A complete stream needs no more zero bits than the decoder feeds itself.
    if (back.last != 0 || back.out.size() < n || std::memcmp(back.out.data(), samples.data(), n) != 0) std::abort();
    return 0;
}
