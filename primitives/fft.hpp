// Pieces of the one-dimensional transforms (primitives/fft.cpp) for the
// library's own callers that fold the inverse's scaling into the work around
// it (the two-dimensional inverse in spatial/fft_ops.cpp).
#pragma once

#include <cstddef>

#include "primitives/memory.hpp"

namespace qv {

// What the prepared transforms of one length and sign take from memory at
// each call (the passes of the length and, for long ones, their scratch; or
// the chirp's tables, the passes of its length and its scratch), taken once
// and held while the object lives. The entry points below that are handed a
// hold ask for no memory, so they give the same floats as the public ones
// with memory to spare, whatever is left: a caller that takes the holds it
// needs before it changes anything answers QV_ENOMEM or the full result.
// (The public ones, which answer nothing, fall back to the caller's tables
// when memory runs out, with other roundings.) One thread at a time uses a
// hold: its scratch is written by every call. Lengths that take no memory
// (up to 128 outside the prepared lengths; radix-2 lengths past 2^20) hold
// nothing.
class fft_hold {
public:
    fft_hold() = default;
    ~fft_hold() { release(); }
    fft_hold(const fft_hold &) = delete;
    fft_hold &operator=(const fft_hold &) = delete;
    // For n values and the transform's exponent sign (the one each entry point
    // below names), for the general transforms or (radix2) the radix-2 ones;
    // false, holding nothing, when memory ran out.
    bool take(int n, int sign, bool radix2 = false);
    void release();
    // Whether the transforms of the length taken run on what the hold keeps
    // (prepared passes or the chirp), reading no caller's table.
    bool serves() const { return plan_ != nullptr || chirp_ != nullptr; }

    // Read by primitives/fft.cpp only.
    int n_ = 0, sign_ = 0;
    const void *plan_ = nullptr;   // passes of length n
    const void *chirp_ = nullptr;  // the chirp's tables and passes, for chirp lengths
    block<float> scratch_;
};

// The caller's tables as pfmath_ffft2twiddle (2^m points, 0 <= m <= 30) and
// pfmath_ffftNtwiddle (1 <= n <= 128 values) fill them, the same doubles, made at
// first use and kept for the process (static storage, about 130 KB in all, shared by
// all threads); null outside those sizes. The two-dimensional transforms read them
// instead of computing sines and cosines at each call.
const double *kept_radix2_table(int m);
const double *kept_general_table(int n);

// pfmath_ffft2 with a hold for (2^m, 1).
void fft2_forward(float *data, int m, const double *tw, const fft_hold &h);
// pfmath_ffftN with a hold for (n, -1), and pfmath_ffftNi with one for (n, 1).
void fftN_forward(const float *src, float *dst, int n, const double *tw, const fft_hold &h);
void fftN_inverse(const float *src, float *dst, int n, const double *tw, const fft_hold &h);

// The general inverse of n complex values from src into dst (separate
// buffers), as pfmath_ffftNi computes it, with a hold for (n, 1). Where it
// runs through the prepared passes or the chirp convolution the answer is
// true and dst holds the sums still undivided: dividing each float by
// static_cast<float>(n) gives pfmath_ffftNi's result bit for bit. Otherwise
// (other lengths) dst holds pfmath_ffftNi's whole result and the answer is
// false.
bool fft_inverse_unscaled(const float *src, float *dst, int n, const double *tw, const fft_hold &h);

// Lengths (2 .. 128 outside the prepared passes) where pfmath_ffftN and pfmath_ffftNi
// run the mixed radix over the caller's table, and those transforms of eight sequences
// at once: value i of sequence l at x[16 i + l] (real part) and x[16 i + 8 + l]
// (imaginary part), n values each, the result into y (apart from x) laid out alike.
// Each sequence's floats are those pfmath_ffftN (or, inverse, pfmath_ffftNi, scaled)
// gives it with the table tw; no memory is asked for.
// With `wide` (what fft_lanes_wide answers: the processor has AVX2 and the switch
// below, for the tests, does not keep the baseline) the eight sequences go one AVX
// vector a value, else the baseline's two SSE vectors. A caller running many asks
// fft_lanes_wide once.
inline constexpr const char *kFftLanesBaseline = "QV_FFT_LANES_BASELINE";
// `way`: forward (pfmath_ffftN), inverse (pfmath_ffftNi), or inverse where only the
// real parts are wanted (those floats as pfmath_ffftNi gives them; the imaginary
// parts are left undivided, not its floats).
enum class lanes_way { forward, inverse, inverse_real_parts };
bool fft_small_lanes_fit(int n);
bool fft_lanes_wide();
void fftN_lanes(const float *x, float *y, int n, const double *tw, lanes_way way, bool wide);

// pfmath_ffft2i (with a hold for (2^m, -1)) and pfmath_ffft2real (with a hold
// for the half length 2^(m-1) and sign 1, or -1 for the inverse). With a
// buffer tmp of 2^m complex values (2^(m-1) for the real one) the inverse's
// prepared passes need no copy to land in place, and the division by the
// length is done as a multiplication by its exact reciprocal: the same floats,
// the same tables asked for in the same order. tmp may be null.
void fft2_inverse_via(float *data, int m, const double *tw, float *tmp, const fft_hold &h);
void fft2_real_via(float *data, int m, const double *tw, int inverse, float *tmp, const fft_hold &h);

// dst[i] = src[i] * f for i < count (dst may be src). Where f is the exact
// reciprocal of a power of two d, each float is src[i] / d.
void scale_by_exact(float *dst, const float *src, size_t count, float f);

// The inverse's prepared passes for length n, held while the object lives,
// run over eight sequences at once. ready() is false where fft_inverse_unscaled
// would not run them (other lengths, or memory for them ran out) and for
// lengths above 2048, where each of its calls takes scratch memory.
class fft_inverse_lanes {
public:
    explicit fft_inverse_lanes(int n);
    ~fft_inverse_lanes();
    fft_inverse_lanes(const fft_inverse_lanes &) = delete;
    fft_inverse_lanes &operator=(const fft_inverse_lanes &) = delete;
    bool ready() const { return plan_ != nullptr; }
    // Value i of sequence l at x[16 i + l] (real part) and x[16 i + 8 + l]
    // (imaginary part), n values each; scr has room for as many. Returns
    // the buffer (x or scr) holding the undivided sums, laid out alike: each
    // float divided by static_cast<float>(n) is the float pfmath_ffftNi
    // gives for that sequence.
    float *run(float *x, float *scr) const;
    // As run, where only the real parts of the sums are wanted and values
    // stored .. n - 1 of each sequence (n/2 < stored <= n) are the conjugates
    // of values n - i: x holds values 0 .. stored - 1 (room for n as before;
    // the others are not read), and the returned buffer holds the same real
    // parts (x[16 i + l]); its imaginary parts' floats are left as they were.
    float *run_real_parts(float *x, float *scr, int stored) const;

private:
    const void *plan_ = nullptr;
};

// pfmath_ffft2real's inverse of length n (a power of two; the packed half
// spectrum) run over eight sequences at once, through the half length's
// prepared passes. ready() is false where pfmath_ffft2real would not run them
// (half lengths below 32 or above 2048, or memory for them ran out).
class fft_real_inverse_lanes {
public:
    explicit fft_real_inverse_lanes(int n);
    ~fft_real_inverse_lanes();
    fft_real_inverse_lanes(const fft_real_inverse_lanes &) = delete;
    fft_real_inverse_lanes &operator=(const fft_real_inverse_lanes &) = delete;
    bool ready() const { return plan_ != nullptr; }
    // Value i (i <= n/2) of the stored half spectrum of sequence l at
    // x[16 i + 2 l] (real part) and x[16 i + 2 l + 1] (imaginary part); scr
    // has room for n/2 values of eight sequences. Overwrites x and returns the
    // buffer (x or scr) holding the undivided sums: complex value p of sequence
    // l times 1/(n/2) is reals 2 p and 2 p + 1 of the float pfmath_ffft2real gives.
    float *run(float *x, float *scr) const;

private:
    const void *plan_ = nullptr;
};

}  // namespace qv
