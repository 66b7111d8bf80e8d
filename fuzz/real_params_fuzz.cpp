// Operations that take real or large integer parameters, each parameter drawn from a
// table of edge values (0, +-1, boundaries such as grey 1, the float and double limits,
// subnormals, NaN, infinities, the int32 limits) or from the input's bytes, on images of
// up to 16 x 16. Oracles: no sanitizer report and no time-out; a status below 0 leaves
// every output as it was (unless the header says otherwise, as for the threshold count);
// any other status leaves real results finite when every real input was finite, unless
// the header lets the result overflow. The first byte picks the operation; each entry of
// the table is an adapter that decodes its parameters and makes the call.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fuzz/real_params_input.hpp"
#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_calibration.h"
#include "qv_draw.h"
#include "qv_fft_ops.h"
#include "qv_fitting.h"
#include "qv_geometry.h"
#include "qv_histogram_ops.h"
#include "qv_lens.h"
#include "qv_measure.h"
#include "qv_noise_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_print.h"
#include "qv_quantise_ops.h"
#include "qv_resize.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_status.h"
#include "qv_threshold_counts.h"
#include "qv_tweak_ops.h"

using qv_fuzz::fuzz_case;
using qv_fuzz::image_buf;

namespace {

// ---- Point, pair and threshold operations ---------------------------------------------

int pixgamma(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), c.pixies(3), c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const double g = c.real();
    return qvip8_pixgamma(nullptr, &s.img, &d.img, g);
}

int pixcontrastpivot(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const uint32_t p = c.u32();
    const double gain = c.real();
    return qvip8_pixcontrastpivot(nullptr, &s.img, &d.img, p, gain);
}

// The largest magnitude of an image's values, and the largest finite value of its type.
double largest(const image_buf &b)
{
    double m = 0;
    for (size_t i = 0; i < b.count(); ++i) m = std::fmax(m, std::fabs(b.get(i)));
    return m;
}
double top_of(int type) { return type == QVIM_FLOAT ? FLT_MAX : DBL_MAX; }
// Every value of a real image within its descriptor's range.
bool within_range(const image_buf &b)
{
    for (size_t i = 0; i < b.count(); ++i)
        if (!(b.get(i) >= b.img.data.use.minimum && b.get(i) <= b.img.data.place.maximum)) return false;
    return true;
}

int pixcontrast_int(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const uint32_t lo = c.u32(), hi = c.u32();
    return qvip8_pixcontrast(nullptr, &s.img, &d.img, lo, hi);
}

// The stretch of one element by the kernels' rule, with low, high and max in the
// element type as the call passes them: 0 at or below low; high not above low, max;
// else (v - low) max / (high - low) formed in double, max where that is not below max
// (a NaN too), rounded once to the element type. A double element whose product
// (v - low) max is not a normal double, or a gap high - low past the largest double,
// takes the quotient in long double instead (an infinity past the double range).
// Every road of the kernels owes this result to the bit.
template <typename T>
T contrast_rule(T v, T low, T high, T max)
{
    if (v <= low) return T(0);
    const double l = low, m = max, gap = double(high) - l, prod = (double(v) - l) * m;
    double q = prod / gap;
    if (sizeof(T) == sizeof(double) && (!(std::fabs(prod) >= DBL_MIN && std::fabs(prod) <= DBL_MAX) ||
                                        !(std::fabs(gap) <= DBL_MAX))) {
        const long double wide = ((static_cast<long double>(v) - l) * m) / (static_cast<long double>(high) - l);
        q = wide > DBL_MAX ? INFINITY : wide < -DBL_MAX ? -INFINITY : static_cast<double>(wide);
    }
    if (!(high > low && q < m)) q = m;
    if (q < -static_cast<double>(std::numeric_limits<T>::max())) return -std::numeric_limits<T>::infinity();
    return static_cast<T>(q);
}

// Every element of d the rule's result for the same element of src (max the source's),
// bit for bit (0 and -0 apart, NaN as NaN). Low equal to high in the element type (a
// float image's two rounding to one float too) is max everywhere.
template <typename T>
void check_contrast_rule(fuzz_case &c, const std::vector<double> &src, double top, const image_buf &d, double lo,
                         double hi, bool in_place)
{
    const T low = static_cast<T>(lo), high = static_cast<T>(hi), max = static_cast<T>(top);
    for (size_t i = 0; i < src.size(); ++i) {
        const T v = static_cast<T>(src[i]);
        const T want = low == high ? max : contrast_rule(v, low, high, max);
        const T got = static_cast<T>(d.get(i));
        if (std::memcmp(&want, &got, sizeof(T)) == 0 || (std::isnan(want) && std::isnan(got))) continue;
        std::fprintf(stderr,
                     "real_params_fuzz: %s low %a high %a max %a, element %zu of %zu%s: %a gives %a, the rule %a\n",
                     sizeof(T) == 4 ? "float" : "double", double(low), double(high), double(max), i, src.size(),
                     in_place ? " (in place)" : "", double(v), double(got), double(want));
        c.fail("image", "off the element rule", 0);
    }
}

int pixcontrast_real(fuzz_case &c)
{
    image_buf *s = &c.image({c.real_type(), c.pixies(3), c.side(), c.side()});
    image_buf *d = &c.like(*s);
    const bool in_place = d == s;
    double lo = c.real(), hi = c.real();
    // A byte (0 once the input ends: all as read): bit 7 scales the values, the
    // range, low and high by 2^(byte & 0x7F), exactly until the float range ends, so that
    // ranges whose products (v - low) max pass the float range are common.
    const uint32_t wide = c.r.u8();
    // Then a byte more (0 once the input ends): for a double image, the scale's exponent
    // times 1 + (bits 0-2), so that it reaches the whole double range, and negative with
    // bit 3 (products below the normal doubles); the range is scaled only within the float
    // range (its fields are floats); for a float image, bit 0 moves high to the double next
    // above low, which rounds to the same float (low equal to high as the image takes
    // them). Bit 4, for both types, lines of 257 to 684 pixels (the
    // values repeated along them), so that the kernels work in blocks and redo one whose
    // product left the normal doubles, aside when in place.
    const uint32_t more = c.r.u8();
    if (wide & 0x80) {
        int e = static_cast<int>(wide & 0x7F);
        if (s->type == QVIM_DOUBLE) {
            e *= 1 + static_cast<int>(more & 7);
            if (more & 8) e = -e;
        }
        const double f = std::ldexp(1.0, e), fr = std::ldexp(1.0, std::clamp(e, -127, 127));
        for (size_t i = 0; i < s->count(); ++i) s->set(i, s->get(i) * f);
        s->img.data.use.minimum = qv_fuzz::narrow(s->img.data.use.minimum * fr);
        s->img.data.place.maximum = qv_fuzz::narrow(s->img.data.place.maximum * fr);
        lo *= f;
        hi *= f;
        if (!std::isfinite(s->img.data.place.maximum) || !std::isfinite(lo) || !std::isfinite(hi)) c.inputs_finite = false;
        for (size_t i = 0; i < s->count(); ++i)
            if (!std::isfinite(s->get(i))) c.inputs_finite = false;
    }
    if (s->type == QVIM_FLOAT && (more & 1)) hi = std::nextafter(lo, HUGE_VAL);
    if (more & 0x10) {
        const int w = 257 + 61 * static_cast<int>((more >> 5) & 7), h = std::min(s->h, 4);
        // Made from no input bytes; its values and range are the image's.
        const qv_fuzz::bytes_reader rest = c.r;
        c.r = {nullptr, 0};
        image_buf &l = c.image({s->type, s->pixies, w, h});
        c.r = rest;
        for (size_t i = 0; i < l.count(); ++i) l.set(i, s->get(i % s->count()));
        l.img.data.use.minimum = s->img.data.use.minimum;
        l.img.data.place.maximum = s->img.data.place.maximum;
        s = &l;
        if (in_place) {
            d = s;
        } else {
            c.r = {nullptr, 0};
            d = &c.image({s->type, s->pixies, w, h});
            c.r = rest;
        }
    }
    c.watch(*d);
    std::vector<double> src(s->count());
    for (size_t i = 0; i < src.size(); ++i) src[i] = s->get(i);
    const int r = qvipf_pixcontrast(nullptr, &s->img, &d->img, lo, hi);
    if (r != 0) return r;
    if (s->type == QVIM_FLOAT) check_contrast_rule<float>(c, src, s->img.data.place.maximum, *d, lo, hi, in_place);
    else check_contrast_rule<double>(c, src, s->img.data.place.maximum, *d, lo, hi, in_place);
    // The header's formula for every finite element: 0 at or below low, else
    // min(max, (v - low) max / (high - low)) (high not above low: a step to max; high equal
    // to low: max everywhere), in long double, whose range holds every product of doubles.
    // A float image takes low and high as floats, in the comparisons too; its result is the
    // quotient rounded to float, within the rounding of the element type.
    const bool f = s->type == QVIM_FLOAT;
    const long double l = f ? static_cast<float>(lo) : lo, h = f ? static_cast<float>(hi) : hi;
    const long double top = s->img.data.place.maximum;
    for (size_t i = 0; i < src.size(); ++i) {
        const double v = src[i];
        if (!std::isfinite(v)) continue;
        long double want = top;
        if (l != h && v <= l) want = 0;
        else if (l != h && h > l) {
            const long double q = (v - l) * top / (h - l);
            want = q < top ? q : top;
        }
        const double w = f ? static_cast<double>(qv_fuzz::narrow(static_cast<double>(want))) : static_cast<double>(want);
        const double tol = f ? 2.0 * FLT_EPSILON * std::fabs(w) + 1.5e-45 : 4.0 * DBL_EPSILON * std::fabs(w) + 1e-323;
        if (!(d->get(i) == w || std::fabs(d->get(i) - w) <= tol)) {
            std::fprintf(stderr, "real_params_fuzz: low %.17g high %.17g max %.17Lg: %.17g gives %.17g, not %.17g\n", lo,
                         hi, top, v, d->get(i), w);
            c.fail("image", "off the contrast formula", r);
        }
    }
    return r;
}

int pixscale_real(fuzz_case &c)
{
    image_buf &s = c.image({c.real_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const int bound = static_cast<int>(c.below(3));
    const double f = c.real();
    // Unbounded (bound 0), v f is the element's product: it may leave the range; bounded,
    // the kernel bounds values of the image's range (qv_point_kernels.h) and no others.
    if (!bound && largest(s) * std::fabs(f) > top_of(s.type)) c.results_bounded = false;
    if (bound && !within_range(s)) c.results_bounded = false;
    return qvipf_pixscale(nullptr, &s.img, &d.img, bound, f);
}

int pixadd_real(fuzz_case &c)
{
    image_buf &s = c.image({c.real_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const int bound = static_cast<int>(c.below(3));
    const double k = c.real();
    // Unbounded (bound 0), v + k is the element's sum: it may leave the range; bounded,
    // the kernel bounds values of the image's range and no others.
    if (!bound && largest(s) + std::fabs(k) > top_of(s.type)) c.results_bounded = false;
    if (bound && !within_range(s)) c.results_bounded = false;
    return qvipf_pixadd(nullptr, &s.img, &d.img, bound, k);
}

int pixset3_real(fuzz_case &c)
{
    image_buf &d = c.image({c.real_type(), 3, c.side(), c.side()});
    c.watch(d);
    double v[3];
    for (double &x : v) x = c.real();
    return qvipf_pixset3(nullptr, &d.img, v);
}

int pixint(fuzz_case &c)
{
    image_buf &s = c.image({c.r.u8() & 1 ? QVIM_UINT32 : c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const uint32_t which = c.below(9), a = c.u32(), b = c.u32(), v = c.u32();
    switch (which) {
    case 0: return qvip8_pixshr(nullptr, &s.img, &d.img, a);
    case 1: return qvip8_pixshl(nullptr, &s.img, &d.img, a);
    case 2: return qvip8_pixrotl(nullptr, &s.img, &d.img, a);
    case 3: return qvip8_pixrotr(nullptr, &s.img, &d.img, a);
    case 4: return qvip8_pixscale(nullptr, &s.img, &d.img, a, b);
    case 5: return qvip8_pixadd(nullptr, &s.img, &d.img, static_cast<int32_t>(a), static_cast<int>(b & 7));
    case 6: return qvip8_pixthreshold(nullptr, &s.img, &d.img, a, b, v);
    case 7: return qvip8_pixthreshold2(nullptr, &s.img, &d.img, a, b, v, ~v);
    default: return qvip8_pixset(nullptr, &d.img, a);
    }
}

int pairs_real(fuzz_case &c)
{
    const int t = c.real_type();
    const int pixies = 1 + static_cast<int>(c.below(3)), w = c.side(), h = c.side();
    image_buf &a = c.image({t, pixies, w, h});
    image_buf &b = c.image({t, pixies, w, h});
    image_buf &o = c.like(b);
    c.watch(o);
    double coef[5];
    for (double &x : coef) x = c.real();
    // The product and the quotient are clamped to the destination's range, but computed
    // in the element's precision (qv_pair_ops.h): a factor c0 v + c1 or c2 v + c3 that
    // leaves that range is an infinity, and 0 times it (or one over another) is NaN,
    // which the clamp passes. No finite result is owed then.
    const double top = t == QVIM_FLOAT ? FLT_MAX : DBL_MAX;
    double m = 0;
    for (image_buf *im : {&a, &b})
        for (size_t i = 0; i < im->count(); ++i) m = std::fmax(m, std::fabs(im->get(i)));
    const bool factors_fit = std::fabs(coef[0]) * m + std::fabs(coef[1]) <= top &&
                             std::fabs(coef[2]) * m + std::fabs(coef[3]) <= top;
    const uint32_t which = c.below(3);
    if (which < 2 && !factors_fit) c.results_bounded = false;
    switch (which) {
    case 0: return qvipf_pairprod(nullptr, &a.img, &b.img, &o.img, 0, coef);
    case 1: return qvipf_pairratio(nullptr, &a.img, &b.img, &o.img, 0, coef);
    default: return qvipf_pairoverlay(nullptr, &a.img, &b.img, &o.img, 0, coef);
    }
}

int pairs_int(fuzz_case &c)
{
    const int t = c.r.u8() & 1 ? QVIM_UINT32 : c.int_type();
    const int w = c.side(), h = c.side();
    image_buf &a = c.image({t, 1, w, h});
    image_buf &b = c.image({t, 1, w, h});
    image_buf &o = c.like(b);
    c.watch(o);
    int32_t coef[5];
    for (int32_t &x : coef) x = c.i32();
    switch (c.below(5)) {
    case 0: return qvip8_pairprod(nullptr, &a.img, &b.img, &o.img, 0, coef);
    case 1: return qvip8_pairratio(nullptr, &a.img, &b.img, &o.img, 0, coef);
    case 2: return qvip8_pairinsdiff(nullptr, &a.img, &b.img, &o.img, static_cast<uint32_t>(coef[0]));
    case 3: return qvip8_pairoverlay(nullptr, &a.img, &b.img, &o.img, 0, coef);
    default: {
        image_buf &s = c.image({t, 1, w, h});
        return qvip8_tripletnormalize(nullptr, &a.img, &b.img, &s.img, &o.img, static_cast<uint32_t>(coef[1]));
    }
    }
}

// The count is not left as it was on a refusal: the header gives it as 0.
int thresholdcnt_real(fuzz_case &c)
{
    image_buf &s = c.image({c.real_type(), c.pixies(2), c.side(), c.side()});
    int count = 12345;
    const double t = c.real();
    const int r = qvipf_pixthresholdcnt(nullptr, &s.img, 0, &count, t);
    if (r < 0 && count != 0) c.fail("count", "not 0 after a refusal", r);
    if (r == 0 && (count < 0 || static_cast<size_t>(count) > s.count())) c.fail("count", "beyond the values", r);
    return r;
}

int thresholdcnt_int(fuzz_case &c)
{
    image_buf &s = c.image({c.r.u8() & 1 ? QVIM_UINT32 : c.int_type(), c.pixies(2), c.side(), c.side()});
    int count = 12345;
    const uint32_t t = c.u32();
    const int r = qvip8_pixthresholdcnt(nullptr, &s.img, t, 0, &count);
    if (r < 0 && count != 0) c.fail("count", "not 0 after a refusal", r);
    if (r == 0 && (count < 0 || static_cast<size_t>(count) > s.count())) c.fail("count", "beyond the values", r);
    return r;
}

// ---- Tweaks, noise and dither ----------------------------------------------------------

int hsbtweak(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), 3, c.side(4), c.side(4)});
    image_buf &d = c.like(s);
    c.watch(d);
    int nh = c.side(4);
    const int ns = c.side(4), nb = c.side(4);
    const float grey = c.realf();
    const int flags = static_cast<int>(c.below(8));
    std::vector<float> tab[5];
    const size_t cells = static_cast<size_t>(nh) * ns * nb;
    // Each table one value everywhere, or a value per cell.
    for (auto &t : tab) {
        const bool each = c.r.u8() & 1;
        t.assign(cells, 0.0f);
        for (size_t i = 0; i < cells; ++i) t[i] = (each || i == 0) ? c.realf() : t[0];
    }
    // A last byte (0 once the input ends: all as above): 0x10, fewer bits in use than the
    // elements hold, as readers and conversions leave them, so pixels pass maxval and hues
    // pass 1; 0x20, a long hue axis (its tables at most 2^18 entries), the tables read
    // repeating along it. Both together put a hue cell far past the int range unless it is
    // held to its table (the sanitizers see the read).
    const uint32_t extra = c.r.u8();
    if (extra & 0x10) {
        const uint32_t bits = 1 + (extra & 0xF) % static_cast<uint32_t>(s.bits);
        s.img.data.use.bitsused = bits;
        d.img.data.use.bitsused = bits;
    }
    if (extra & 0x20) {
        const int long_nh = 1 + static_cast<int>(c.r.u32raw() % ((1u << 18) / static_cast<uint32_t>(ns * nb)));
        const size_t long_cells = static_cast<size_t>(long_nh) * ns * nb;
        for (auto &t : tab) {
            std::vector<float> l(long_cells);
            for (size_t i = 0; i < long_cells; ++i) {
                const size_t h = i % static_cast<size_t>(long_nh), sb = i / static_cast<size_t>(long_nh);
                l[i] = t[h % static_cast<size_t>(nh) + static_cast<size_t>(nh) * sb];
            }
            t.swap(l);
        }
        nh = long_nh;
    }
    return qvip8_hsbtweak(nullptr, &s.img, &d.img, nh, ns, nb, grey, tab[0].data(), tab[1].data(), tab[2].data(),
                          tab[3].data(), tab[4].data(), flags);
}

// ---- The bits in use -----------------------------------------------------------------

// 0 bits in use is the element's whole width (qv_image.h): a call that reads the bits in
// use answers and writes the same for images with 0 bits in use as for copies of them
// with the width. A last byte's bit 7 then runs the call once more with fewer bits in
// use (values past them, as readers leave them), for the sanitizers.
int zero_bits(fuzz_case &c)
{
    const int t = c.int_type();
    const uint32_t which = c.below(9);
    const int pixies = which == 0 ? 3 : 1;
    const int w = c.side(), h = c.side();
    image_buf &s = c.image({t, pixies, w, h}), &d = c.image({t, pixies, w, h}), &ref = c.image({t, pixies, w, h});
    image_buf &s0 = c.image({t, pixies, w, h}), &d0 = c.image({t, pixies, w, h}), &ref0 = c.image({t, pixies, w, h});
    std::memcpy(s0.px.data(), s.px.data(), s.px.size());
    std::memcpy(d0.px.data(), d.px.data(), d.px.size());
    std::memcpy(ref0.px.data(), ref.px.data(), ref.px.size());
    for (image_buf *b : {&s0, &d0, &ref0}) b->img.data.use.bitsused = 0;
    float tab[5];
    for (float &x : tab) x = c.realf();
    const float grey = c.realf();
    const int32_t a = c.i32(), b = c.i32();
    const double g = c.real();
    const int flags = static_cast<int>(c.below(8));
    const size_t nbins = size_t{1} << c.below(17);
    std::vector<uint32_t> bins(nbins), bins0(nbins);
    auto run = [&](image_buf &src, image_buf &dst, image_buf &other, std::vector<uint32_t> &hist) {
        switch (which) {
        case 0: return qvip8_hsbtweak(nullptr, &src.img, &dst.img, 1, 1, 1, grey, &tab[0], &tab[1], &tab[2], &tab[3],
                                      &tab[4], flags);
        case 1: return qvip8_normalizemeanline(nullptr, &src.img, &dst.img, a, b);
        case 2: return qvip8_normalizemeancolumn(nullptr, &src.img, &dst.img, a, b);
        case 3: return qvip8_pixgamma(nullptr, &src.img, &dst.img, g);
        case 4: return qvip8_pixcontrast(nullptr, &src.img, &dst.img, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        case 5: return qvip8_contrastmatch(nullptr, &other.img, &src.img, &dst.img);
        case 6: return qvip8_histab3(nullptr, &src.img, hist.data(), hist.size(), 0);
        case 7: return qvip8_pixcontrastpivot(nullptr, &src.img, &dst.img, static_cast<uint32_t>(a), g);
        default: return qvip8_pixneg(nullptr, &src.img, &dst.img);
        }
    };
    const int r = run(s, d, ref, bins);
    const int r0 = run(s0, d0, ref0, bins0);
    if (r != r0) c.fail("status", "with 0 bits in use differs from the element's width", r0);
    if (d.px != d0.px) c.fail("image", "with 0 bits in use differs from the element's width", r0);
    if (bins != bins0) c.fail("bins", "with 0 bits in use differ from the element's width", r0);
    const uint32_t fewer = c.r.u8();
    if (fewer & 0x80) {
        const uint32_t bits = 1 + (fewer & 0x1F) % static_cast<uint32_t>(s.bits);
        for (image_buf *im : {&s, &d, &ref}) im->img.data.use.bitsused = bits;
        run(s, d, ref, bins);
    }
    return r;
}

int noiseadd(fuzz_case &c)
{
    static const int modes[] = {QVIP8_NOISE_SALTPEPPER, QVIP8_NOISE_NEGEXPONENTIAL, QVIP8_NOISE_GAUSSIAN,
                                QVIP8_NOISE_RAYLEIGH, QVIP8_NOISE_UNIFORM, 0};
    image_buf &s = c.image({c.any_type(), c.pixies(3), c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    const int mode = modes[c.below(6)];
    const uint32_t seed = c.u32();
    const double ig1 = c.r.real(), variance = c.real(), density = c.real(), ig2 = c.r.real();
    return qvip8_noiseadd(nullptr, &s.img, &d.img, mode, seed, ig1, variance, density, ig2);
}

int dither(fuzz_case &c)
{
    const uint32_t which = c.below(3);
    image_buf &s = c.image({which == 0 ? c.any_type() : c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.like(s);
    c.watch(d);
    if (which == 0) {
        const double sd = c.real();
        return qvip8_dithernormal(nullptr, &s.img, &d.img, sd);
    }
    const int32_t k = c.i32();
    if (which == 1) return qvip8_dither(nullptr, &s.img, &d.img, k);
    return qvip8_halftonedot(nullptr, &s.img, &d.img, k);
}

// ---- Measurements, fits and calibration --------------------------------------------------

void calibrated(void *data, const double xy[2], double hv[2])
{
    qvip_calibxyhvmap(static_cast<const qvcalibxyhv *>(data), xy, hv);
}

int radialmass(fuzz_case &c)
{
    image_buf &s = c.image({c.any_type(), 1, c.side(), c.side()});
    const size_t nbins = 1 + c.below(24);
    double *bins = c.array(nbins, 0.5);
    c.watch_doubles(bins, nbins, "bins");
    // Values are added (qv_measure.h): sums of values near the double range overflow.
    if (largest(s) * static_cast<double>(s.count()) > DBL_MAX / 2) c.results_bounded = false;
    if (c.r.u8() & 1) {
        const qvxy centre{c.i32(), c.i32()};
        const double xs = c.real(), ys = c.real();
        return qvip8_radialmass(nullptr, &s.img, &centre, bins, nbins, xs, ys);
    }
    double centre[2];
    centre[0] = c.real();
    centre[1] = c.real();
    const double scale = c.real();
    // A calibration record as the coordinate map, now and then.
    double xy[6], hv[6];
    for (double &v : xy) v = c.real();
    for (double &v : hv) v = c.real();
    qvcalibxyhv *cal = nullptr;
    const bool mapped = (c.r.u8() & 1) && qvip_calibxyhv(nullptr, 2 + static_cast<int>(c.below(2)), xy, hv, &cal) == 1;
    // Mapped distances may leave the double range for a finite record: no bound then.
    if (mapped) c.results_bounded = false;
    const int r = qvip8_radialmassf(nullptr, &s.img, centre, bins, nbins, scale, nullptr,
                                    mapped ? calibrated : nullptr, nullptr, mapped ? cal : nullptr);
    qvip_calibxyhvdone(&cal);
    return r;
}

int masscenterpow(fuzz_case &c)
{
    image_buf &s = c.image({c.any_type(), 1, c.side(), c.side()});
    double *out = c.array(3, 7.0);
    // Values raised to the power 8 and summed (qv_measure.h) overflow beyond about 1e38.
    if (std::pow(largest(s), 8) * static_cast<double>(s.count()) > DBL_MAX / 4) c.results_bounded = false;
    c.watch_doubles(out, 3, "mass and centre");
    const double power = c.real();
    return qvip8_masscenterpow(nullptr, &s.img, &out[0], &out[1], &out[2], power);
}

int fits(fuzz_case &c)
{
    const int n = static_cast<int>(c.below(12));
    std::vector<double> xy(2 * static_cast<size_t>(n) + 1);
    // Points of an ellipse moved and scaled by values read, or values read.
    const bool ring = c.r.u8() & 1;
    const double cx = c.real(), cy = c.real(), ax = c.real(), ay = c.real();
    for (int i = 0; i < n; ++i) {
        const double t = 6.283185307179586 * i / n;
        xy[2 * i] = ring ? cx + ax * std::cos(t) : c.real();
        xy[2 * i + 1] = ring ? cy + ay * std::sin(t) : c.real();
    }
    for (int i = 0; i < 2 * n; ++i)
        if (!std::isfinite(xy[i])) c.inputs_finite = false;
    double *shape = c.array(6, 1.5), *conic = c.array(6, 2.5);
    c.watch_doubles(shape, 6, "shape");
    c.watch_doubles(conic, 6, "conic");
    switch (c.below(3)) {
    case 0: return qvip_fitconic(xy.data(), n, 0, conic);
    case 1: return qvip_fitellipse(xy.data(), n, 0, shape, conic);
    default: return qvip_fithyperbola(xy.data(), n, 0, shape, conic);
    }
}

int fract(fuzz_case &c)
{
    const int n = static_cast<int>(c.below(40));
    std::vector<double> prof(static_cast<size_t>(n) + 1);
    const double step = c.real();
    for (int i = 0; i < n; ++i) prof[i] = (c.r.u8() & 3) == 0 ? c.real() : (i > n / 2 ? step : 0.0);
    const int window = c.i32(), clip = c.i32(), mode = c.i32();
    // Strengths are step heights (qv_fitting.h): samples whose differences or window sums
    // leave the double range give infinite ones. No finite result is owed then. A window
    // of 3 (also tried by the automatic window) accepts an edge up to 1e-4 from its end,
    // where the height is up to about 1.2e4 times the moment (1 / (1 - l^2)); wider
    // windows accept them no nearer than l = 3/5, a factor of at most 1.3.
    const double gain = window == 0 || window == 3 ? 2e4 : 1.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(prof[i])) c.inputs_finite = false;
        else if (std::fabs(prof[i]) * 4 * (n + 1) * gain > DBL_MAX) c.results_bounded = false;
    }
    const int count = 1 + static_cast<int>(c.below(8));
    double *pos = c.array(size_t(count), 1.0), *str = c.array(size_t(count), 2.0), *wid = c.array(size_t(count), 3.0);
    c.watch_doubles(pos, size_t(count), "positions");
    c.watch_doubles(str, size_t(count), "strengths");
    c.watch_doubles(wid, size_t(count), "widths");
    const bool edges = c.r.u8() & 1;
    double pct = 0, minw = 0, maxw = 0;
    if (!edges) pct = c.real(), minw = c.real(), maxw = c.real();
    auto run = [&](int clip_at, double *p, double *s, double *w) {
        return edges ? qvip_fractedges(prof.data(), n, window, clip_at, mode, count, p, s)
                     : qvip_fractlines(prof.data(), n, window, clip_at, mode, count, pct, minw, maxw, p, s, w);
    };
    const int r = run(clip, pos, str, wid);
    if (r < 0 || clip == 0) return r;
    // The clip limits magnitudes (qv_fitting.h): a negative clip gives what its magnitude
    // gives, bit for bit.
    const size_t nc = static_cast<size_t>(count);
    if (clip != INT32_MIN) {
        std::vector<double> p2(nc, 1.0), s2(nc, 2.0), w2(nc, 3.0);
        const int r2 = run(clip < 0 ? -clip : clip, p2.data(), s2.data(), w2.data());
        if (r2 != r || std::memcmp(p2.data(), pos, nc * 8) != 0 || std::memcmp(s2.data(), str, nc * 8) != 0 ||
            (!edges && std::memcmp(w2.data(), wid, nc * 8) != 0))
            c.fail("results", "differ from those of the clip's magnitude", r);
    }
    // Picked, with a window given and finite strengths: every strength found is +-|clip|,
    // and something is found exactly when the strongest record unclipped (the first pick
    // without a clip) reaches |clip|.
    if ((mode & 0xFF) == QV_FRACT_UNSORTED || window == 0 || !c.inputs_finite || !c.results_bounded) return r;
    const double limit = std::fabs(static_cast<double>(clip));
    for (size_t e = 0; e < nc; ++e)
        if (str[e] != 0 && std::fabs(str[e]) != limit) c.fail("strengths", "not +-|clip|", r);
    std::vector<double> p0(nc), s0(nc), w0(nc);
    if (run(0, p0.data(), s0.data(), w0.data()) < 0) c.fail("results", "refused without the clip", r);
    double strongest = 0;
    for (double v : s0) strongest = std::fmax(strongest, std::fabs(v));
    if ((strongest >= limit) != (r > 0)) c.fail("count", "disagrees with the strongest record and |clip|", r);
    return r;
}

int calibration(fuzz_case &c)
{
    if (c.r.u8() & 1) {
        double xy[6], hv[6];
        for (double &v : xy) v = c.real();
        for (double &v : hv) v = c.real();
        const int kind = (c.r.u8() & 7) == 0 ? c.i32() : 2 + static_cast<int>(c.below(2));
        qvcalibxyhv *cal = nullptr;
        const int r = qvip_calibxyhv(nullptr, kind, xy, hv, &cal);
        if (r != 1 && cal) c.fail("record", "made without status 1", r);
        if (r == 1) {
            if (!cal) c.fail("record", "missing with status 1", r);
            const int used = cal->kind == 3 ? 12 : 6;
            for (int i = 0; i < used; ++i)
                if (!std::isfinite(i < 6 ? cal->forward[i] : cal->inverse[i - 6]))
                    c.fail("record", "holds a value that is not finite", r);
            double hvout[2];
            const double p[2] = {1.5, -2.5};
            qvip_calibxyhvmap(cal, p, hvout);
            qvip_calibhvxymap(cal, hvout, hvout);
        }
        qvip_calibxyhvdone(&cal);
        return r < 0 ? r : 0;
    }
    static const int kinds[] = {QV_CALIB_LINEAR, QV_CALIB_SPLINE, QV_CALIB_CONSTANT, QV_CALIB_THRESHOLD};
    const int kind = kinds[c.below(4)];
    const int n = static_cast<int>(c.below(8));
    double z[8], i[8];
    for (int k = 0; k < 8; ++k) z[k] = c.real(), i[k] = c.real();
    qvcalibzi *cal = nullptr;
    const int r = qvip_calibzi(kind, n, z, i, &cal);
    if (r != 1 && cal) c.fail("record", "made without status 1", r);
    if (r == 1) {
        if (!cal) c.fail("record", "missing with status 1", r);
        for (int k = 0; k < cal->n && k < 6; ++k)
            if (!std::isfinite(cal->z[k]) || !std::isfinite(cal->i[k]) || !std::isfinite(cal->d2[k]))
                c.fail("record", "holds a value that is not finite", r);
        for (int k = 0; k < 4; ++k) (void)qvip_calibzimap(cal, nullptr, c.r.real());
    }
    qvip_calibzidone(&cal);
    return r < 0 ? r : 0;
}

// ---- Convolution and Fourier filters ------------------------------------------------------

int convolvef(fuzz_case &c)
{
    static const int sizes[] = {3, 5, 7, 3, 5, 1, 2, 0, -3, 9};
    const int N = sizes[c.below(10)];
    const int st = c.r.u8() & 3 ? c.int_type() : c.any_type();
    image_buf &s = c.image({st, c.pixies(2), c.side(), c.side()});
    image_buf &d = c.image({c.any_type(), s.pixies, s.w, s.h});
    c.watch(d);
    float coef[81];
    const bool each = c.r.u8() & 1;
    for (int i = 0; i < 81; ++i) coef[i] = (each || i == 0) ? c.realf() : ((i * 7) % 5) - 2.0f;
    const double offset = c.real(), divisor = c.real();
    const int mode = static_cast<int>(c.below(4));
    // The refusals of results beyond the float range are stated for integer sources; a
    // real source's values are not bounded by the header.
    if (qv_fuzz::is_real(st)) c.results_bounded = false;
    return qvip8_NxNconvolvef(nullptr, &s.img, &d.img, N, coef, offset, divisor, mode);
}

int convolve_int(fuzz_case &c)
{
    const uint32_t which = c.below(5);
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = which == 0 ? c.image({c.any_type(), 1, s.w, s.h}) : c.like(s, false);
    c.watch(d);
    const int32_t a = c.i32(), b = c.i32(), e = c.i32();
    switch (which) {
    case 0: {
        static const int sizes[] = {3, 5, 7, 1, 0};
        const int N = sizes[c.below(5)];
        int32_t coef[49];
        for (int32_t &k : coef) k = (c.r.u8() & 3) == 0 ? c.i32() : 1;
        return qvip8_NxNconvolve(nullptr, &s.img, &d.img, N, coef, a, b, e & 3);
    }
    case 1: return qvip8_3x3lowpass(nullptr, &s.img, &d.img, static_cast<uint32_t>(a));
    case 2: return qvip8_3x3lowpassmear(nullptr, &s.img, &d.img, static_cast<uint32_t>(a));
    case 3: return qvip8_NxNdynthreshold(nullptr, &s.img, &d.img, a, static_cast<uint32_t>(b),
                                         static_cast<uint32_t>(e), a ^ e);
    default: return qvip8_NxNcontrastinvert(nullptr, &s.img, &d.img, a);
    }
}

int fftfilter(fuzz_case &c)
{
    static const int modes[] = {QV_FFT_GAUSS_LOW, QV_FFT_GAUSS_HIGH, QV_FFT_POWER, 'x'};
    image_buf &real = c.image({QVIM_FLOAT, 1, c.side(), c.side()});
    qvxy dims{};
    int type = 0;
    if (qvip8_fftsizes(&real.img, &dims, &type) != 0) c.fail("fftsizes", "refused a memory image", -1);
    image_buf &z = c.image({QVIM_FLOAT, 2, dims.x, dims.y});
    // Magnitudes spread by a factor read, so that powers can leave the float range.
    const float spread = c.realf();
    if (c.r.u8() & 1)
        for (size_t i = 0; i < z.count(); ++i) z.set(i, z.get(i) * spread);
    for (size_t i = 0; i < z.count(); ++i)
        if (!std::isfinite(z.get(i))) c.inputs_finite = false;
    c.watch(z, "spectrum");
    const int mode = modes[c.below(4)];
    const double v = c.real();
    return qvip8_fftfilterz(nullptr, &real.img, &z.img, mode, v);
}

// ---- Geometry and lens models -------------------------------------------------------------

int rotate(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.image({s.type, 1, c.side(), c.side()});
    c.watch(d);
    static const int modes[] = {'n', 'b', 'n' | QVIP8_GEOT_CORNERSHIFT, 'b' | QVIP8_GEOT_BLOCKS, 0};
    const int mode = modes[c.below(5)];
    const double angle = c.real(), p = c.real(), q = c.real();
    if (c.r.u8() & 1) {
        const int centre[2] = {c.i32(), c.i32()};
        return qvip8_geotranrotate(nullptr, &s.img, &d.img, centre, mode, angle, p, q);
    }
    double centre[2];
    centre[0] = c.real();
    centre[1] = c.real();
    const double xs = c.real(), ys = c.real();
    return qvip8_geotranrotate2(nullptr, &s.img, &d.img, centre, nullptr, nullptr, angle, p, q, xs, ys, mode);
}

int pincushion(fuzz_case &c)
{
    static const int models[] = {QVIP8_LENS_POLY3, QVIP8_LENS_POLY5, QVIP8_LENS_POLY7, QVIP8_LENS_SPHERE};
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.image({s.type, 1, c.side(), c.side()});
    c.watch(d);
    const int mode = c.r.u8() & 1 ? 'b' : 'n';
    double centre[2];
    centre[0] = c.real();
    centre[1] = c.real();
    const double g = c.real();
    if (c.r.u8() & 1) {
        const double k[1] = {c.real()};
        return qvip8_geotranpincushion(nullptr, &s.img, &d.img, 0, k, centre, g, mode);
    }
    int model = models[c.below(4)];
    const uint32_t bits = c.r.u8();
    if (bits & 1) model = -model;
    if (bits & 2) model |= QVIP8_LENS_TABLES;
    if (bits & 4) model |= QVIP8_LENS_STITCH_BEFORE;
    if (bits & 8) model |= QVIP8_LENS_STITCH_AFTER;
    if ((bits & 0x70) == 0x70) model = c.i32();
    double coef[26];
    // Stitch triplets of rising radii and small coefficients, some replaced by values read.
    for (int t = 0; t < 6; ++t) coef[3 * t] = 0, coef[3 * t + 1] = 0.5 + t, coef[3 * t + 2] = 1 + 2 * t;
    for (int i = 18; i < 26; ++i) coef[i] = 0.001 * (i - 17);
    const int changes = static_cast<int>(c.below(5));
    for (int i = 0; i < changes; ++i) coef[c.below(26)] = c.real();
    for (double v : coef)
        if (!std::isfinite(v)) c.inputs_finite = false;
    const double h = c.real(), l = c.real();
    return qvip8_geotranpincushion2(nullptr, &s.img, &d.img, model, coef, centre, g, h, l, mode);
}

int warp(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    image_buf &d = c.image({s.type, 1, c.side(), c.side()});
    c.watch(d);
    const int n = static_cast<int>(c.below(10));
    const int mode = c.r.u8() & 1 ? 'b' : 'n';
    if (c.r.u8() & 1) {
        std::vector<int> sp(2 * static_cast<size_t>(n) + 1), dp(2 * static_cast<size_t>(n) + 1);
        for (int i = 0; i < 2 * n; ++i) sp[i] = (c.r.u8() & 3) ? i * 3 % 17 : c.i32();
        for (int i = 0; i < 2 * n; ++i) dp[i] = (c.r.u8() & 3) ? i * 5 % 13 : c.i32();
        return qvip8_geotranwarp(nullptr, &s.img, &d.img, n, sp.data(), dp.data(), mode);
    }
    std::vector<double> sp(2 * static_cast<size_t>(n) + 1), dp(2 * static_cast<size_t>(n) + 1);
    for (int i = 0; i < 2 * n; ++i) sp[i] = (c.r.u8() & 3) ? (i * 3 % 17) * 0.75 : c.real();
    for (int i = 0; i < 2 * n; ++i) dp[i] = (c.r.u8() & 3) ? (i * 5 % 13) * 1.25 : c.real();
    const int order = (c.r.u8() & 3) ? static_cast<int>(c.below(10)) : c.i32();
    return qvip8_geotranwarp2(nullptr, &s.img, &d.img, n, sp.data(), dp.data(), mode, order);
}

struct point_count {
    long n = 0;
};
void count_point(void *ctx, int, int) { ++static_cast<point_count *>(ctx)->n; }

// The lens models and their inverses (results unbounded: no finiteness owed), the
// spherical projections and the bent line (coordinates within +-4096: a line's cost is
// its length).
int lens_models(fuzz_case &c)
{
    double k[8];
    float kf[8];
    for (int i = 0; i < 8; ++i) k[i] = c.r.real(), kf[i] = qv_fuzz::narrow(k[i]);
    const double r = c.r.real(), tol = c.r.real();
    const float rf = qv_fuzz::narrow(r), tolf = qv_fuzz::narrow(tol);
    switch (c.below(6)) {
    case 0:
        (void)pfmath_pincushion3rho(k, r), (void)pfmath_pincushion3rho1(k, r, tol);
        (void)pfmath_pincushion3rho_f(kf, rf), (void)pfmath_pincushion3rho1_f(kf, rf, tolf);
        break;
    case 1:
        (void)pfmath_pincushion35rho(k, r), (void)pfmath_pincushion35rho1(k, r, tol);
        (void)pfmath_pincushion35rho_f(kf, rf), (void)pfmath_pincushion35rho1_f(kf, rf, tolf);
        break;
    case 2:
        (void)pfmath_pincushion2345rho(k, r), (void)pfmath_pincushion2345rho1(k, r, tol);
        (void)pfmath_pincushion2345rho_f(kf, rf), (void)pfmath_pincushion2345rho1_f(kf, rf, tolf);
        break;
    case 3:
        (void)pfmath_pincushion234567rho(k, r), (void)pfmath_pincushion234567rho1(k, r, tol);
        (void)pfmath_pincushion234567rho_f(kf, rf), (void)pfmath_pincushion234567rho1_f(kf, rf, tolf);
        break;
    case 4: {
        double xy[2] = {r, tol};
        float xyf[2] = {rf, tolf};
        pfmath_spherical(xy, k), pfmath_spherical1(xy, k);
        pfmath_spherical_f(xyf, kf), pfmath_spherical1_f(xyf, kf);
        const float abc[18] = {kf[0], kf[1], kf[2], 0, 1, 2, 0, 1, 2, 0, 1, 2, kf[3], kf[4], kf[5], 0, 1, 2};
        (void)pfmath_drsstitch_f(abc, rf), (void)pfmath_drsstitcharc_f(abc, kf[6], kf[7], rf);
        break;
    }
    default: {
        point_count pc;
        int v[10];
        for (int &x : v) x = static_cast<int>(c.r.i32() % 4097);
        const int ret = pfdraw_linepincushion(v[0], v[1], v[2], v[3], v[4] & 1, v[5] & 1, k[0], v[6], v[7], v[8], v[9],
                                              count_point, &pc);
        if (ret != 0 && pc.n != 0) c.fail("line", "points drawn by a refused call", ret);
        return ret < 0 ? ret : 0;
    }
    }
    return 0;
}

// ---- Resizing, tiling and morphology -------------------------------------------------------

int resize(fuzz_case &c)
{
    image_buf &s = c.image({c.int_type(), c.pixies(2), c.side(), c.side()});
    image_buf &d = c.image({s.type, s.pixies, c.side(), c.side()});
    c.watch(d);
    const uint32_t which = c.below(4);
    if (which == 0) {
        const int mode = c.r.u8() & 1 ? 'g' : 0;
        const double xo = c.real(), yo = c.real();
        return qvip8_copyinterpolate(nullptr, &s.img, &d.img, mode, xo, yo);
    }
    const int32_t a = c.i32(), b = c.i32();
    if (which == 1) return qvip8_copyskewlr(nullptr, &s.img, &d.img, 0, a, b);
    if (which == 2) return qvip8_copyskewud(nullptr, &s.img, &d.img, 0, a, b);
    return qvip8_copyreplic(nullptr, &s.img, &d.img, a, b);
}

struct sequence {
    std::vector<unsigned char> px;
    qvimage3 img{};
};

int tiling(fuzz_case &c)
{
    const qvxyz dims{c.side(8), c.side(8), c.side(4)};
    sequence seq;
    seq.px.assign(static_cast<size_t>(dims.x) * dims.y * dims.z, 0);
    for (size_t i = 0; i < seq.px.size(); ++i) seq.px[i] = static_cast<unsigned char>(i * 37);
    if (qvimage3_memory(&seq.img, seq.px.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0) != 0)
        c.fail("sequence", "refused by qvimage3_memory", -1);
    image_buf &d = c.image({QVIM_UINT8, 1, c.side(32), c.side(32)});
    const uint32_t border[2] = {c.u32(), c.u32()}, gap[2] = {c.u32(), c.u32()};
    const int32_t count = c.i32(), k = c.i32();
    const double aspect = c.real();
    if (c.r.u8() & 1) {
        qvxywind &tile = *c.array(1, qvxywind{{-7, -7}, {-7, -7}});
        c.watch_bytes(&tile, sizeof tile, "tile");
        const int r = qvip8_seqtilecoord(nullptr, &seq.img, &d.img, border, gap, count, aspect, k, &tile);
        // A tile of the layout lies in the destination (se one past its last pixel); a
        // layout of count tiles holds frames 0 .. count - 1 only (qv_resize.h does not
        // place the others).
        if (r == 0 && (count < 1 || k < count) &&
            (tile.nw.x < 0 || tile.nw.y < 0 || tile.se.x > d.w || tile.se.y > d.h))
            c.fail("tile", "outside the destination", r);
        return r;
    }
    c.watch(d);
    const uint32_t colour[1] = {c.u32()}, bg[1] = {c.u32()};
    const int mode = c.r.u8() & 1 ? 'n' : 'b';
    return qvip8_seqtile(nullptr, &seq.img, &d.img, k, border, gap, aspect, colour, bg, mode, count);
}

int morphology(fuzz_case &c)
{
    image_buf &s = c.image({c.r.u8() & 3 ? QVIM_UINT8 : c.any_type(), 1, c.side(), c.side()});
    image_buf &d = c.image({c.r.u8() & 3 ? QVIM_UINT8 : c.any_type(), 1, s.w, s.h});
    c.watch(d);
    const int n = static_cast<int>(c.below(6));
    std::vector<uint8_t> se(static_cast<size_t>(n) * n + 1);
    for (uint8_t &cell : se) cell = static_cast<uint8_t>(c.r.u8() & 0xE0);
    const int rot = c.i32(), T = (c.r.u8() & 3) ? static_cast<int>(c.below(16)) : c.i32();
    int count = -12345;
    int r;
    switch (c.below(6)) {
    case 0: r = qvip8_morperode(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    case 1: r = qvip8_morpdilate(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    case 2: r = qvip8_morpopen(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    case 3: r = qvip8_morpclose(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    case 4: r = qvip8_morphitmiss(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    default: r = qvip8_binmaxisthin(nullptr, &s.img, &d.img, se.data(), n, rot, T, &count); break;
    }
    if (r >= 0 && (count < 0 || count > s.w * s.h)) c.fail("count", "beyond the pixels", r);
    return r;
}

// ---- Print stages --------------------------------------------------------------------------

struct sink {
    size_t bytes = 0;
};
int write_bytes(void *user, const uint8_t *, size_t count)
{
    sink *s = static_cast<sink *>(user);
    s->bytes += count;
    return s->bytes > (size_t{1} << 16) ? -100 : 0;  // a page beyond 64 KiB is stopped
}

int print(fuzz_case &c)
{
    static const char *const printers[] = {"HPLJ2", "HPLJ3", "hplj4", "HPLJ4000", "epsongp", "ibmgp",
                                           "ibm4019", "ccpm", "alden", "PostScript", "none"};
    static const char *const methods[] = {"screen", "dither", "threshold", "Screen", ""};
    image_buf &s = c.image({c.int_type(), 1, c.side(), c.side()});
    print_parms p{};
    p.xrep = (c.r.u8() & 3) ? static_cast<int32_t>(c.below(4)) : c.i32();
    p.yrep = (c.r.u8() & 3) ? static_cast<int32_t>(c.below(4)) : c.i32();
    p.width = c.realf();
    p.height = c.realf();
    p.left = c.realf();
    p.top = c.realf();
    p.orientation = c.r.u8() & 1 ? 'l' : 'p';
    p.sharpen = static_cast<int32_t>(c.below(13)) - 1;
    p.gamma = c.realf();
    p.method = methods[c.below(5)];
    p.parameter = c.realf();
    p.printer = printers[c.below(11)];
    p.resolution = (c.r.u8() & 3) ? 75 * static_cast<int32_t>(1 + c.below(8)) : c.i32();
    p.copies = (c.r.u8() & 3) ? 1 : c.i32();
    p.formfeed = static_cast<int32_t>(c.below(2));
    // The page asked for is the caller's to afford: its lines are held and stepped, the
    // cost following the page (dots across times lines, margins included), which sizes
    // and replications allow up to 2^31 - 1 dots a side. Pages of more than 2^20 dots
    // are not printed unless they are refused anyway (a side or margin certainly beyond
    // the int32 range or below 0: dots between 72 and 1200 per inch).
    if (std::strcmp(p.printer, "PostScript") != 0) {
        const bool reps = p.xrep || p.yrep;
        auto across = [&](int32_t rep, float cm, int src, double per_cm) {
            if (reps) return double(src) * (rep ? double(rep) : 1.0);
            return cm == 0 ? double(src) : double(cm) * per_cm;
        };
        const double most = 1200 / 2.54 + 1, least = 72 / 2.54 - 1;
        const double w_hi = std::fabs(across(p.xrep, p.width, s.w, most)) + std::fabs(p.left) * most;
        const double h_hi = std::fabs(across(p.yrep, p.height, s.h, most)) + std::fabs(p.top) * most;
        const double w_lo = across(p.xrep, p.width, s.w, least), h_lo = across(p.yrep, p.height, s.h, least);
        const bool refused = w_lo > INT32_MAX || h_lo > INT32_MAX || w_lo < -1 || h_lo < -1 ||
                             p.left * least > INT32_MAX || p.top * least > INT32_MAX || p.left < -1 || p.top < -1;
        if (!refused && !(w_hi * h_hi <= double(1 << 20))) return 0;
    }
    sink out;
    const int r = qvio8_print(nullptr, &s.img, &p, write_bytes, &out);
    if (r < 0 && r != -100 && out.bytes != 0 && r == QV_EARG) c.fail("printer bytes", "written before a refusal", r);
    return r == -100 ? 0 : r;
}

// The resampling stages with overlaps and sizes read: parameter check and set-up agree,
// and a run of a few lines stays within its cursors.
int resample_stage(fuzz_case &c)
{
    interp_parms ip{};
    ip.srcwidth = (c.r.u8() & 3) ? 1 + c.below(40) : c.u32();
    ip.srcheight = (c.r.u8() & 3) ? 1 + c.below(40) : c.u32();
    ip.dstwidth = (c.r.u8() & 3) ? 1 + c.below(40) : c.u32();
    ip.dstheight = (c.r.u8() & 3) ? 1 + c.below(40) : c.u32();
    ip.xoverlap = c.realf();
    ip.yoverlap = c.realf();
    ip.mode = c.r.u8() & 1 ? 'g' : 0;
    const uint32_t which = c.below(3);
    int (*chk)(const interp_parms *) = which == 0 ? interparea_parmchk : which == 1 ? interpbilinear_parmchk
                                                                                   : interpreplic_parmchk;
    int (*init)(void **, const interp_parms *) = which == 0   ? interparea_stateinit
                                                 : which == 1 ? interpbilinear_stateinit
                                                              : interpreplic_stateinit;
    void (*done)(void **) = which == 0 ? interparea_statedone : which == 1 ? interpbilinear_statedone
                                                                           : interpreplic_statedone;
    qv_fuzz::coder_fn enc = which == 0 ? interparea_encode : which == 1 ? interpbilinear_encode : interpreplic_encode;
    const int ok = chk(&ip);
    // What a set-up holds is the caller's to afford (QV_ENOMEM beyond it): source and
    // target lines of up to 2^20 pixels, and for the area stage the rows qv_print.h gives
    // (g + min(ceil(2 y overlap), source height) rows of the source's width, and a
    // pointer to each) within 32 MB.
    if (ip.srcwidth > (1u << 20) || ip.dstwidth > (1u << 20)) return 0;
    if (which == 0 && ip.dstheight) {
        const double sh = ip.srcheight, th = ip.dstheight;
        const double g = sh > th ? std::ceil(sh / th) + 1 : 2;
        const double yo = std::isnan(ip.yoverlap) ? 0.0 : std::fmax(ip.yoverlap, 0.25);
        if ((g + std::fmin(std::ceil(2 * yo), sh)) * (ip.srcwidth + 8.0) > 32e6) return 0;
    }
    void *st = nullptr;
    const int r = init(&st, &ip);
    if ((r == 0) != (ok == 1)) c.fail("stage", "set-up disagrees with its parameter check", r);
    if (r != 0) {
        if (st) c.fail("stage", "state made by a refused set-up", r);
        return r;
    }
    // An output pixel costs its source box (the area stage) or a few source pixels: a run
    // of up to 1 KiB of output is made for sources of at most 64 x 64 (four lines fed),
    // whose boxes are at most that; larger sources are only set up.
    if (ip.srcwidth <= 64 && ip.srcheight <= 64) {
        std::vector<uint8_t> px(ip.srcwidth * 4u);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 29);
        qv_fuzz::drive(st, enc, px.data(), px.size(), ip.srcwidth, 97, 1024, false);
    }
    done(&st);
    return 0;
}

// ---- Drawing ---------------------------------------------------------------------------------

// A thick outline's documented cost (qv_draw.h): the points within the disc's reach of the
// window are stepped, and each whose disc reaches the window costs the disc's rows in the
// window (and, in a mode that writes, their pixels). Within a box of S x S pixels (the
// window widened by the reach and a pixel each side) a line has at most S points (one a
// step along its major axis) and an ellipse or an arc of one at most 8 S (four quarters,
// each moving right or left and up or down at every step); with a dot spacing above 1 an
// ellipse's whole outline is stepped. Under the sanitizers a point, a row and a pixel
// element written cost some 50 to 100 ns each: calls above 2^23 of them (about half a
// second) are kept out of the inputs, such as an arrow whose thick shaft runs 2^31 rows
// past a 1 x 1 image (34-44 s). Calls the headers refuse cost nothing and stay in.
constexpr double kDrawBudget = 8388608.0;

double disc_box(int thick, const image_buf &img)
{
    const double reach = thick > 1 ? thick / 2 : 0;
    return 2 * (reach + 1) + std::max(img.w, img.h);
}

double disc_cost(double points, int thick, const image_buf &img)
{
    const double across = thick > 1 ? 2.0 * (thick / 2) + 1 : 1;
    const double rows = std::min(across, static_cast<double>(img.h)), cols = std::min(across, static_cast<double>(img.w));
    return points * (1 + rows + rows * cols * img.pixies);
}

// An ellipse or an arc: the points stepped (the outline near the window, whatever the dot
// spacing) and the discs of those near the window. Centres and
// axes beyond 2^24 and angles that are not finite are refused (cost 0).
double ellipse_cost(const qvxy &at, int w, int h, bool finite, int thick, const image_buf &img)
{
    const auto beyond = [](double v) { return std::fabs(v) > 16777216.0; };
    if (!finite || beyond(at.x) || beyond(at.y) || beyond(w) || beyond(h)) return 0;
    const double outline = 4.0 * (std::fabs(double(w)) + std::fabs(double(h))) + 16;
    const double near = std::min(outline, 8 * disc_box(thick, img));
    return disc_cost(near, thick, img);
}

int draw(fuzz_case &c)
{
    image_buf &img = c.image({c.r.u8() & 1 ? c.any_type() : QVIM_UINT8, c.pixies(3), c.side(), c.side()});
    c.watch(img);
    const qvxy at{c.i32(), c.i32()};
    const int dot = static_cast<int>(c.below(4)), thick = (c.r.u8() & 3) ? static_cast<int>(c.below(6)) : c.i32();
    const int mode = c.r.u8() & 1 ? 's' : '+';
    const uint32_t values[4] = {c.u32(), c.u32(), c.u32(), c.u32()};
    int count = 0;
    switch (c.below(5)) {
    case 0: {
        const int w = c.i32(), h = c.i32();
        const double angle = c.real();
        if (ellipse_cost(at, w, h, std::isfinite(angle), thick, img) > kDrawBudget) return 0;
        return qvip8_drawellipse(nullptr, &img.img, &at, w, h, angle, dot, thick, mode, values, nullptr, &count);
    }
    case 1: {
        const int w = c.i32(), h = c.i32();
        const double angle = c.real(), start = c.real(), end = c.real();
        const bool finite = std::isfinite(angle) && std::isfinite(start) && std::isfinite(end);
        if (ellipse_cost(at, w, h, finite, thick, img) > kDrawBudget) return 0;
        return qvip8_drawellipsesect(nullptr, &img.img, &at, w, h, angle, start, end, dot, thick, mode, values,
                                     nullptr, &count);
    }
    case 2: {
        double v[7];
        for (double &x : v) x = c.real();
        const int h1 = c.r.u8() & 1 ? 'v' : 0, h2 = c.r.u8() & 1 ? 'v' : 0;
        // The shaft and each barb: a line of at most its length, stretched by 1 / aspect
        // vertically, plus the rounding of its ends (and never beyond the int range).
        auto segment = [&](double len) {
            const double span = std::fabs(len) * std::max(1.0, 1.0 / std::fabs(v[2])) + 2;
            return std::min({std::isfinite(span) ? span : 4294967296.0, 4294967296.0, disc_box(thick, img)});
        };
        const double points = segment(v[0]) + (h1 == 'v' ? 2 * segment(v[3]) : 0) + (h2 == 'v' ? 2 * segment(v[5]) : 0);
        // Arguments the call refuses cost nothing.
        bool refused = v[2] == 0;
        for (double x : v) refused = refused || !std::isfinite(x);
        if (!refused && disc_cost(points, thick, img) > kDrawBudget) return 0;
        return qvip8_drawarrow(nullptr, &img.img, &at, h1, h2, v[0], v[1], v[2], v[3], v[4], v[5], v[6], dot, thick,
                               mode, values, nullptr, &count);
    }
    case 3: {
        const uint8_t text[4] = {static_cast<uint8_t>(c.r.u8()), 'A', 'g', static_cast<uint8_t>(c.r.u8())};
        const int w = c.i32(), h = c.i32(), hg = c.i32(), vg = c.i32();
        const double angle = c.real();
        const uint32_t bg[4] = {1, 2, 3, 4};
        const size_t length = 1 + c.below(4);
        const bool backed = c.r.u8() & 1;
        return qvip8_drawchars3(nullptr, &img.img, &at, text, length, w, h, angle, hg, vg, mode, values,
                                backed ? bg : nullptr, nullptr, &count);
    }
    default: {
        const int w = c.side(6), h = c.side(6);
        std::vector<uint8_t> bitmap(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<uint8_t>((i * 5) % 3);
        const double angle = c.real();
        const int base = c.i32(), hg = c.i32(), vg = c.i32();
        return qvip8_drawchars4(nullptr, &img.img, &at, bitmap.data(), w, h, angle, base, hg, vg, mode, values,
                                nullptr, nullptr, &count);
    }
    }
}

struct operation {
    const char *name;
    int (*run)(fuzz_case &);
};

// One entry an operation: adding an operation is adding an adapter and its line here.
const operation operations[] = {
    {"pixgamma", pixgamma},
    {"pixcontrastpivot", pixcontrastpivot},
    {"pixcontrast (integer)", pixcontrast_int},
    {"pixcontrast (real)", pixcontrast_real},
    {"pixscale (real)", pixscale_real},
    {"pixadd (real)", pixadd_real},
    {"pixset3 (real)", pixset3_real},
    {"integer point operation", pixint},
    {"real pair operation", pairs_real},
    {"integer pair operation", pairs_int},
    {"pixthresholdcnt (real)", thresholdcnt_real},
    {"pixthresholdcnt (integer)", thresholdcnt_int},
    {"hsbtweak", hsbtweak},
    {"noiseadd", noiseadd},
    {"dither", dither},
    {"radialmass", radialmass},
    {"masscenterpow", masscenterpow},
    {"conic fits", fits},
    {"fractional edges and lines", fract},
    {"calibration", calibration},
    {"NxNconvolvef", convolvef},
    {"integer convolution", convolve_int},
    {"fftfilterz", fftfilter},
    {"rotation", rotate},
    {"pincushion", pincushion},
    {"warp", warp},
    {"lens models", lens_models},
    {"resize", resize},
    {"tiling", tiling},
    {"morphology", morphology},
    {"print", print},
    {"resampling stage", resample_stage},
    {"drawing", draw},
    {"0 bits in use", zero_bits},
};
constexpr size_t operation_count = sizeof(operations) / sizeof(operations[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    fuzz_case c;
    c.r = {data + 1, size - 1};
    const operation &op = operations[data[0] % operation_count];
    c.op = op.name;
    const auto start = std::chrono::steady_clock::now();
    const int status = op.run(c);
    // QV_FUZZ_VERBOSE=1 names each input's operation, status and time (to check the seeds
    // and find slow inputs).
    static const bool verbose = std::getenv("QV_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "%s: status %d, %lld us\n", op.name, status, static_cast<long long>(us.count()));
    }
    c.check(status);
    return 0;
}
