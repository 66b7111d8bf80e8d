// Pieces of the one-dimensional transforms (primitives/fft.cpp) for the
// library's own callers that fold the inverse's scaling into the work around
// it (the two-dimensional inverse in spatial/fft_ops.cpp).
#pragma once

namespace qv {

// The general inverse of n complex values from src into dst (separate
// buffers), as pfmath_ffftNi computes it. Where it runs through the prepared
// passes or the chirp convolution the answer is true and dst holds the sums
// still undivided: dividing each float by static_cast<float>(n) gives
// pfmath_ffftNi's result bit for bit. Otherwise (other lengths, or memory for
// the prepared tables ran out) dst holds pfmath_ffftNi's whole result and the
// answer is false.
bool fft_inverse_unscaled(const float *src, float *dst, int n, const double *tw);

}  // namespace qv
