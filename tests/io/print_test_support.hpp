// Shared pieces of the print tests: the four calls of a stage, a run of a stage over a
// whole input through the stage harness, and generated pixels.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "primitives/stage_harness.hpp"
#include "qv_print.h"

namespace print_test {

using stage_test::bytes;

template <typename P>
struct stage_calls {
    const char *name;
    int (*parmchk)(const P *);
    int (*stateinit)(void **, const P *);
    int (*encode)(void *, stage_cursor *, stage_cursor *);
    void (*statedone)(void **);
};

inline const stage_calls<interp_parms> replic{"interpreplic", interpreplic_parmchk, interpreplic_stateinit,
                                              interpreplic_encode, interpreplic_statedone};
inline const stage_calls<interp_parms> bilinear{"interpbilinear", interpbilinear_parmchk, interpbilinear_stateinit,
                                                interpbilinear_encode, interpbilinear_statedone};
inline const stage_calls<interp_parms> area{"interparea", interparea_parmchk, interparea_stateinit,
                                            interparea_encode, interparea_statedone};
inline const stage_calls<sharpen_parms> conv{"impcon3", impcon3_parmchk, impcon3_stateinit, impcon3_encode,
                                             impcon3_statedone};
inline const stage_calls<printer_parms> hp{"iprthp", iprthp_parmchk, iprthp_stateinit, iprthp_encode,
                                           iprthp_statedone};
inline const stage_calls<printer_parms> ibml{"iprtibml", iprtibml_parmchk, iprtibml_stateinit, iprtibml_encode,
                                             iprtibml_statedone};
inline const stage_calls<printer_parms> ibm{"iprtibm", iprtibm_parmchk, iprtibm_stateinit, iprtibm_encode,
                                            iprtibm_statedone};
inline const stage_calls<printer_parms> ps{"iprtps", iprtps_parmchk, iprtps_stateinit, iprtps_encode,
                                           iprtps_statedone};
inline const stage_calls<printer_parms> ccpm{"iprtccpm", iprtccpm_parmchk, iprtccpm_stateinit, iprtccpm_encode,
                                             iprtccpm_statedone};
inline const stage_calls<printer_parms> alden{"iprtalden", iprtalden_parmchk, iprtalden_stateinit,
                                              iprtalden_encode, iprtalden_statedone};

// Runs a stage over the whole input; in_piece 0 gives it all at once, out_room 0 room
// for everything.
template <typename P>
stage_test::run_result run_stage(const stage_calls<P> &s, const P &p, const bytes &input, size_t in_piece,
                                 size_t out_room, size_t max_out, bool in_place = false)
{
    void *st = nullptr;
    EXPECT_EQ(s.stateinit(&st, &p), 0) << s.name;
    auto r = stage_test::run(st, s.encode, input, in_piece, out_room, max_out, in_place);
    s.statedone(&st);
    EXPECT_EQ(st, nullptr);
    return r;
}

// Output of a stage given the input in pieces of whole lines and drained through rooms
// of 1, 7 and 4096 bytes: the same bytes every way, returned once.
template <typename P>
bytes run_all_ways(const stage_calls<P> &s, const P &p, const bytes &input, size_t line, size_t max_out,
                   bool in_place = false)
{
    auto ref = run_stage(s, p, input, 0, 0, max_out, in_place);
    EXPECT_EQ(ref.last, 1) << s.name;
    const size_t pieces[] = {line, 2 * line, 3 * line};
    for (size_t piece : pieces)
        for (size_t room : {size_t{1}, size_t{7}, size_t{4096}}) {
            auto r = run_stage(s, p, input, piece, room, max_out, in_place);
            EXPECT_EQ(r.last, 1) << s.name << " piece " << piece << " room " << room;
            EXPECT_EQ(r.out, ref.out) << s.name << " piece " << piece << " room " << room;
        }
    return ref.out;
}

inline bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace print_test
