// Direct element conversions: two element conversion kernels that a
// conversion runs one after the other through an intermediate line (32-bit
// integers, or doubles with an optional scaling between the two), fused into
// one kernel that makes one pass from the source elements to the destination
// elements and stores the same values.
//
// A kernel chosen by the selectors is first described as the element
// function it applies (`describe`); `fuse` then picks the direct kernel for
// the pair of descriptions. Kernels that are not described here (scaled
// integer/real kernels, byte reversal, opaque copies) have no direct form and
// the caller keeps its own road.
#pragma once

#include <cstdint>

#include "qv_convert.h"
#include "primitives/convert_kernels.hpp"

namespace qv::conv {

// The element function of one conversion kernel with its shift and mask.
// Element types are pixel type codes: 1, 2, 4 (unsigned integers of that many
// bytes), 16 float, 32 double.
struct step {
    enum kind_t : std::uint8_t { none, int_int, int_real, real_int, real_real };
    kind_t kind = none;
    std::uint8_t from = 0, to = 0;
    // int_int, int_real: AND mask (all ones when the kernel does not mask);
    // real_int: the clamp limit A.
    u32 mask = ~u32{0};
    int right = 0, left = 0;  // shift counts (0..31); a kernel shifts one way at most
};

// The step of an element conversion kernel called with `shift` and `mask`;
// false (and kind none) for a kernel without a direct form.
bool describe(pfbixfunc kernel, int shift, u32 mask, step &out);

// The step that leaves elements of a type as they are.
step unchanged(u32 type);

// A direct kernel over n contiguous source and destination elements: one
// of the exported conversion kernels with its shift and mask, or a fused
// kernel with its constants.
// For 8-bit sources whose fused kernel computes in double with a scaling,
// the kernel is run once over the 256 possible values into a table, and the
// lines are converted by look-up (the same values, at less cost per element),
// or, into float, by the cheapest float form of the scaling that stores the
// table's 256 values (float_scale_policy).
struct direct {
    using fn_t = void (*)(const void *src, void *dst, u64 n, const chain_params &p);
    using lookup_t = void (*)(const void *src, void *dst, u64 n, const void *table);
    pfbixfunc kernel = nullptr;
    int shift = 0;
    u32 mask = 0;
    i64 srcsize = 0, dstsize = 0;
    fn_t fn = nullptr;
    chain_params p;
    lookup_t lookup = nullptr;
    alignas(64) unsigned char table[256 * 8];
    // Every field as a new one has it but the table (written only with the
    // look-up, and read only then): clearing 2 KiB costs a small call more
    // than its conversion.
    void reset()
    {
        kernel = nullptr;
        shift = 0;
        mask = 0;
        srcsize = dstsize = 0;
        fn = nullptr;
        p = chain_params{};
        lookup = nullptr;
    }
    void operator()(const void *src, void *dst, u64 n) const
    {
        if (lookup) lookup(src, dst, n, table);
        else if (fn) fn(src, dst, n, p);
        else kernel(src, dst, srcsize, dstsize, n, shift, mask);
    }
};

// The one kernel that stores what `first`, then the scaling (when `mid` is
// given), then `second` store through an intermediate line. The two steps
// must meet at 32-bit integers (integer steps, no scaling) or at doubles.
// False when no direct kernel serves the pair.
// Unless `plain`, a quicker kernel storing the same values serves where one
// exists (float_to_narrow_policy and its kin in convert_kernels.hpp).
bool fuse(const step &first, const scaling *mid, const step &second, direct &out, bool plain = false);

// The switch that sends the converting copy to the plain fused kernels.
inline constexpr const char *kConvertReference = "QV_CONVERT_REFERENCE";

}  // namespace qv::conv
