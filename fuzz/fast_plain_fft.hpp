// fast_plain_fuzz's case for the two-dimensional inverse transform (QV_FFT_REFERENCE
// sends qvip8_ffti one column at a time through pfmath_ffftNi and writes the real rows
// through the image's access): column lengths of the prepared passes (32 or eight
// columns at a time on the quicker path, up to 2048), above that limit, of the chirp and of the
// mixed radix, powers of two (long ones too: rows and half columns about the prepared
// passes' stack scratch and their old longest length, 2^16); widths about the groups of 8 and 32, 1 x N and N x 1,
// and rows ten or 24 times as long (the rows' passes eight rows at a time, up to 2048);
// float, double, 8-bit and 16-bit real images, windows on padded rows, images that lend
// no rows, a real image laid over the spectrum's memory; the spectrum held directly, seen
// through the spectrum view or in a window; both modes and an abort at a chosen column.
// Both roads must agree in status and in every byte of the real and spectrum buffers; the
// forward transform of a float image (up to 20000 values; with `over`, its rows laid in the
// spectrum's memory from its middle, which the quicker road must not read in place) likewise, both ways and with the
// eight-line transforms of the short general lengths in their baseline form (two SSE vectors
// a value where the processor would take one AVX vector; the quicker inverse too, by the salt).
// Long general lengths (table entries past the first 32 columns and 22 rows): the chirp's
// old end (32767, and primes just past 2^15), the prepared passes' old end (65521: a chirp
// of 2^17; 65537, 65539: of 131220 = 4 3^8 5) and a composite with a large prime factor
// (2 32771), and past 2^17, where the chirp's tables were once made for each call and its
// index j^2 mod 2n passes 32 bits at every j from 65536 (131101: a chirp of 262440; 131073 =
// 3 43691: of 262440 too), as 1 x N columns or N x 2..3 rows (about 1.5 s each under the
// sanitizers, most of it the direct sums below). The chirp's tables are made by
// the same code at every length, kept or not, so its index arithmetic is checked here on
// lengths that stay cheap under the sanitizers (up to 2^20 they cost some 100 times more).
// Both roads share the one-dimensional transforms, so these are checked on their
// own too: pfmath_ffftN and pfmath_ffftNi of the column and row lengths against direct
// sums in double at eight bins (0, 1, n/2, n - 1 and four spread), within 4 float
// epsilons times log2 n (times sqrt n up to 128, where the direct and mixed sums serve)
// of the exact spectrum's RMS.
// Bits 3-7 of the abort byte, when not 0, refuse one allocation request (that number
// less one, counted from the call; the kept tables of the one-dimensional transforms
// dropped first, so that they are among the requests) in two more runs, one each way:
// each must answer as without the refusal, every byte the same, or QV_ENOMEM with the
// real image untouched, never another rounding.
// The spectrum's values are finite and kept far from the float range's ends, so no sum
// overflows (where a NaN appears its bits follow the order of each operation's operands,
// which the two roads need not share).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_fft.h"
#include "qv_fft_ops.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

// The library's allocation entries for this program (its one translation unit includes
// this header): the library calls them through the dynamic linker, so these take the
// place of its own. Unarmed they do what its own do; armed, one request is refused.
namespace fp_fft {
inline long alloc_calls = 0;
inline long refuse_at = -1;  // the request refused (counted from arming), -1 none
inline bool refused() { return refuse_at >= 0 && alloc_calls++ == refuse_at; }
}  // namespace fp_fft

extern "C" {
QV_API void *qvmalloc(size_t size) { return size && !fp_fft::refused() ? std::malloc(size) : nullptr; }
QV_API void *qvmallocz(size_t size) { return size && !fp_fft::refused() ? std::calloc(1, size) : nullptr; }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return fp_fft::refused() ? nullptr : std::realloc(block, size);
}
}

namespace fp_fft {

// Pushes every earlier entry out of the one-dimensional transforms' kept-table caches.
inline void drop_tables()
{
    for (int n : {137, 139, 149, 151, 32, 36, 48, 54, 60, 64, 72, 75}) {
        std::vector<float> src(2 * static_cast<size_t>(n), 1.0f), out(src.size());
        std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double) + 1);
        pfmath_ffftNtwiddle(tw.data(), n);
        pfmath_ffftN(src.data(), out.data(), n, tw.data());
    }
}

using qv_oracle::fail;
using qv_oracle::reader;

// A column length: one of the paths' edges, or any up to 300.
inline int column_length(reader &in)
{
    static const int near[] = {1,     2,     3,     5,     9,     17,    31,     32,    36,    40,   45,   48,
                               50,    64,    75,    96,    100,   125,   128,    131,   135,   150,  160,  200,
                               243,   250,   256,   1000,  2000,  2048,  2160,   257,   32767, 32771, 32779, 65521,
                               65537, 65539, 65542, 131101, 131073};
    const uint8_t c = in.u8();
    if (c & 1) return near[(c >> 1) % (sizeof near / sizeof near[0])];
    return 1 + (c >> 1) + in.u8() % 173;
}

inline int row_length(reader &in)
{
    static const int near[] = {1,  2,  7,  8,  9,  15, 16, 17,  23,    24,    25,    31,    32,    33,
                               40, 41, 47, 48, 63, 64, 65, 100, 32771, 65521, 65537, 65542, 131101};
    const uint8_t c = in.u8();
    if (c & 1) return near[(c >> 1) % (sizeof near / sizeof near[0])];
    return 1 + (c >> 1) % 70;
}

// Long powers of two, chosen by the padding byte's bit 2 (its bits 3-7 pick
// the lengths): columns whose half takes scratch memory for each call of the
// prepared passes (4096, 8192), at and below their shortest (64, 32) and
// short ones; rows, halved down to the size limit below, from their old longest
// (65536; now 2^20, too costly here: tests/primitives/fft_test.cpp runs 2^17
// and 2^18, the benchmark 2^20) and past their stack scratch (8192, 4096).
inline void long_powers(uint8_t pick, int &W, int &H)
{
    static const int columns[] = {4096, 8192, 64, 32, 2048, 1, 2, 16};
    static const int rows[] = {4096, 65536, 8192, 256};
    H = columns[pick & 7];
    W = rows[(pick >> 3) & 3];
}

// pfmath_ffftN and pfmath_ffftNi of n values (made from salt, small integers over 64
// times 2^shift, zeros among them) against direct sums in double at eight bins.
inline void check_lengths(int n, uint32_t salt, int shift)
{
    if (n < 2) return;
    const size_t un = static_cast<size_t>(n);
    std::vector<float> x(2 * un), fwd(2 * un), inv(2 * un);
    for (size_t i = 0; i < x.size(); ++i) {
        uint32_t v = static_cast<uint32_t>(i * 2246822519u) ^ salt;
        v ^= v >> 15;
        v *= 0x85EBCA77u;
        v ^= v >> 13;
        x[i] = (v >> 28) == 0 ? 0.0f : std::ldexp(static_cast<float>(static_cast<int>(v & 0xFFFF) - 32768) / 64.0f, shift);
    }
    std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double));
    pfmath_ffftNtwiddle(tw.data(), n);  // slot k cos(2 pi k/n), slot n + k -sin(2 pi k/n)
    pfmath_ffftN(x.data(), fwd.data(), n, tw.data());
    pfmath_ffftNi(x.data(), inv.data(), n, tw.data());
    double energy = 0;
    for (float v : x) energy += static_cast<double>(v) * v;
    const double eps = 1.0 / (1 << 23), growth = n <= 128 ? std::sqrt(static_cast<double>(n)) : std::log2(static_cast<double>(n));
    const double tol = 4 * eps * growth * std::sqrt(energy);  // forward; the inverse's over n
    const size_t bins[] = {0, 1, un / 2, un - 1, (salt >> 3) % un, (salt >> 11) % un, (salt >> 19) % un, un / 3 + 1};
    for (size_t k : bins) {
        double fr = 0, fi = 0, ir = 0, ii = 0;
        size_t idx = 0;  // j k mod n
        for (size_t j = 0; j < un; ++j) {
            const double a = x[2 * j], b = x[2 * j + 1], c = tw[idx], d = tw[un + idx];
            fr += a * c - b * d;
            fi += a * d + b * c;
            ir += a * c + b * d;
            ii += b * c - a * d;
            idx += k;
            if (idx >= un) idx -= un;
        }
        const double ef = std::hypot(fr - fwd[2 * k], fi - fwd[2 * k + 1]);
        const double ei = std::hypot(ir / n - inv[2 * k], ii / n - inv[2 * k + 1]) * n;
        if (!(ef <= tol) || !(ei <= tol))
            fail("ffftN length %d bin %zu: error %g forward, %g inverse (times n), bound %g", n, k, ef, ei, tol);
    }
}

inline void inverse(reader &in)
{
    int H = column_length(in);
    int W = row_length(in);
    const uint8_t flags = in.u8();
    const int road = flags % 3, kind = (flags >> 2) % 5;
    const bool scale = flags & 32, nomaps = flags & 64, over = (flags & 128) && kind == 0;
    const uint8_t padding = in.u8();
    const uint8_t stop = in.u8();
    const int pad = padding % 4, stop_at = (stop % 8) * 8 - 8;  // -8: no abort
    const long refuse = (stop >> 3) - 1;  // -1: none
    const bool powers = padding & 4;
    // Long rows (the table's entries past 100) go with columns of 2 or 3.
    const bool long_rows = !powers && W > 100;
    if (powers) long_powers(static_cast<uint8_t>(padding >> 3), W, H);
    else if (long_rows) H = 2 + H % 2;
    // Otherwise bits 3-4 widen the rows: ten or 24 times (rows of the prepared
    // passes eight at a time up to 2048, one at a time past it).
    else if (const int widen = (padding >> 3) & 3; widen == 1 || widen == 2)
        W *= widen == 1 ? 10 : 24;
    // Kept quick under the sanitisers (long columns go 1 wide).
    while (!long_rows && W > 1 && static_cast<long>(W) * H > (powers ? 70000 : 60000)) W /= 2;
    const int Hc = H / 2 + 1;
    const int shift = static_cast<int>(in.u8() % 41) - 20;
    // Spectrum values: small integers over 64, zeros of both signs, times 2^shift.
    std::vector<float> spectrum(2 * static_cast<size_t>(W) * Hc);
    const uint32_t salt = in.u32();
    check_lengths(H, salt, shift);
    if (W != H) check_lengths(W, salt ^ 0x5bd1e995u, shift);
    for (size_t i = 0; i < spectrum.size(); ++i) {
        uint32_t v = (in.left() ? in.u8() : 0) ^ static_cast<uint32_t>(i * 2654435761u) ^ salt;
        v ^= v >> 13;
        v *= 0x9E3779B1u;
        const int pick = v >> 28;
        spectrum[i] = pick == 0 ? 0.0f : pick == 1 ? -0.0f : std::ldexp(static_cast<float>(static_cast<int>(v >> 8 & 0xFFFF) - 32768) / 64.0f, shift);
    }
    struct kind_t {
        int type, bits, elem;
    };
    static const kind_t kinds[] = {{QVIM_FLOAT, 0, 4}, {QVIM_DOUBLE, 0, 8}, {QVIM_UINT8, 8, 1}, {QVIM_UINT16, 12, 2}, {QVIM_FLOAT, 0, 4}};
    const kind_t k = kinds[kind];
    const int rw = W + pad, sw = road == 2 ? W + 1 : W, sh = road == 2 ? Hc + 2 : road == 1 ? Hc + 1 : Hc;
    const int ox = road == 2 ? 1 : 0, oy = road == 2 ? 2 : 0;

    // Runs 0 and 1 as they are, 2 and 3 with the refusal (quicker, plain). The salt's top
    // bit sends the quicker runs' eight-line transforms through their baseline form (two
    // SSE vectors a value, not one AVX vector).
    const bool baseline = salt >> 31;
    std::vector<float> sbuf[4];
    std::vector<uint8_t> rbuf[4];
    int status[4];
    const int runs = refuse >= 0 ? 4 : 2;
    for (int run = 0; run < runs; ++run) {
        const int plain = run & 1;
        // The spectrum image's buffer, followed by the real image's when it lies apart.
        const size_t sfloats = 2 * static_cast<size_t>(sw) * sh, rbytes = static_cast<size_t>(rw) * H * k.elem;
        std::vector<float> &sb = sbuf[run];
        std::vector<uint8_t> &rb = rbuf[run];
        sb.assign(sfloats + (over ? rbytes / 4 + 1 : 0), 0.0f);
        rb.assign(over ? 0 : rbytes, 0x5A);
        for (int v = 0; v < Hc; ++v)
            for (int u = 0; u < W; ++u)
                for (int part = 0; part < 2; ++part)
                    sb[2 * ((static_cast<size_t>(v) + oy) * sw + u + ox) + part] = spectrum[2 * (static_cast<size_t>(v) * W + u) + part];
        qvimage cxall, real;
        const qvxy sd{sw, sh}, rd{rw, H};
        if (qvimage_memory(&cxall, sb.data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0) != 0) fail("spectrum");
        // Over the spectrum: the real rows start at its middle.
        void *rp = over ? static_cast<void *>(sb.data() + sfloats / 2) : rb.data();
        if (qvimage_memory(&real, rp, &rd, 0, k.type, k.bits, 1, QVIM_HINT_GREY, 0) != 0) fail("real");
        if (k.type == QVIM_FLOAT || k.type == QVIM_DOUBLE) {
            real.data.use.minimum = 0.0f;
            real.data.place.maximum = 1.0f;
        }
        if (nomaps) {
            real.imapset = qvimnopimapset;
            real.imap = qvimnopimap;
            real.imapr = qvimnopimapr;
        }
        if (pad && qvimage_setwind(&real, pad, 0, pad + W, H) != 0) fail("real window");
        qvimage cx = cxall, view;
        if (road == 1) {
            const qvxy dims{W, 2 * Hc};
            if (qvip8_fftcimage(&view, &cxall, &dims) != 0) fail("view");
            cx = view;
        }
        if (qvimage_setwind(&cx, ox, oy, ox + W, oy + Hc) != 0) fail("spectrum window");
        struct at_column {
            qvabort base;
            int x, w;
            static int f(qvabort *self, int a, int b)
            {
                auto *me = reinterpret_cast<at_column *>(self);
                return a == me->x && b == me->w ? 4 : 0;
            }
        } ab{{at_column::f}, stop_at, W};
        if (plain) qvtest::set_switch("QV_FFT_REFERENCE", "1");
        else if (baseline) qvtest::set_switch("QV_FFT_LANES_BASELINE", "1");
        if (run >= 2) {
            drop_tables();
            alloc_calls = 0;
            refuse_at = refuse;
        }
        status[run] = qvip8_ffti(stop_at >= 0 ? &ab.base : nullptr, &cx, &real, scale ? QV_FFTI_SCALE : 0);
        refuse_at = -1;
        qvtest::set_switch("QV_FFT_REFERENCE", nullptr);
        if (baseline) qvtest::set_switch("QV_FFT_LANES_BASELINE", nullptr);
    }
    if (status[0] != status[1] || sbuf[0].size() != sbuf[1].size() ||
        std::memcmp(sbuf[0].data(), sbuf[1].data(), sbuf[0].size() * sizeof(float)) != 0 || rbuf[0] != rbuf[1])
        fail("ffti %dx%d kind %d pad %d road %d scale %d nomaps %d over %d abort %d baseline %d: status %d/%d, bytes differ", W,
             H, kind, pad, road, scale, nomaps, over, stop_at, baseline, status[0], status[1]);
    // The forward both ways (QV_FFT_REFERENCE sends the short general lengths one line
    // at a time there too), from a float image of the spectrum's first values: the
    // same status and bytes. Left out for the long lengths (the chirp, the same code
    // both ways).
    if (static_cast<long>(W) * H <= 20000) {
        std::vector<float> img(static_cast<size_t>(W) * H), out[3];
        for (size_t i = 0; i < img.size(); ++i) img[i] = spectrum[i % spectrum.size()];
        int st[3];
        const size_t sfl = 2 * static_cast<size_t>(W) * Hc;
        // 0: quicker, 1: plain, 2: quicker with the eight-line transforms' baseline form.
        for (int plain = 0; plain < 3; ++plain) {
            // Over the spectrum: the image's rows from the spectrum's middle on.
            out[plain].assign(sfl + (over ? img.size() : 0), 1.0f);
            float *rp = img.data();
            if (over) {
                rp = out[plain].data() + sfl / 2;
                std::memcpy(rp, img.data(), img.size() * sizeof(float));
            }
            qvimage ri, si;
            const qvxy rd{W, H}, sd{W, Hc};
            if (qvimage_memory(&ri, rp, &rd, 0, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY, 0) != 0 ||
                qvimage_memory(&si, out[plain].data(), &sd, 0, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX, 0) != 0)
                fail("forward images");
            if (plain) qvtest::set_switch(plain == 1 ? "QV_FFT_REFERENCE" : "QV_FFT_LANES_BASELINE", "1");
            st[plain] = qvip8_fft(nullptr, &ri, &si);
            if (plain) qvtest::set_switch(plain == 1 ? "QV_FFT_REFERENCE" : "QV_FFT_LANES_BASELINE", nullptr);
        }
        for (int q : {0, 2})
            if (st[q] != st[1] || std::memcmp(out[q].data(), out[1].data(), out[1].size() * sizeof(float)) != 0)
                fail("fft %dx%d%s%s: status %d/%d, bytes differ", W, H, over ? " over the spectrum" : "",
                     q == 2 ? " (baseline eight-line form)" : "", st[q], st[1]);
    }
    for (int run = 2; run < runs; ++run) {
        const bool same = status[run] == status[0] && sbuf[run].size() == sbuf[0].size() &&
                          std::memcmp(sbuf[run].data(), sbuf[0].data(), sbuf[0].size() * sizeof(float)) == 0 &&
                          rbuf[run] == rbuf[0];
        // Over the spectrum the real rows lie in its buffer, which the row pass may change.
        const bool none = status[run] == QV_ENOMEM && (over || rbuf[run] == std::vector<uint8_t>(rbuf[run].size(), 0x5A));
        if (!same && !none)
            fail("ffti %dx%d kind %d pad %d road %d scale %d nomaps %d over %d abort %d, request %ld refused on the %s "
                 "road: status %d (%d without), bytes differ",
                 W, H, kind, pad, road, scale, nomaps, over, stop_at, refuse, run == 3 ? "plain" : "quicker", status[run],
                 status[0]);
    }
}

}  // namespace fp_fft
