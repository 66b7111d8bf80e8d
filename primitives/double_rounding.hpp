#pragma once
// floor and ceil of a double in one instruction each where the target has SSE4.1: the
// library calls cost more than the short computations they sit in (a bilinear sample, the
// steps where two lines of a boundary may meet).
#include <cmath>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace qv {

inline double floor_of(double x)
{
#if defined(__SSE4_1__)
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
    return std::floor(x);
#endif
}

inline double ceil_of(double x)
{
#if defined(__SSE4_1__)
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
#else
    return std::ceil(x);
#endif
}

}  // namespace qv
