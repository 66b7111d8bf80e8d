// Predictive arithmetic strip codec (TIFF Compression 32885): every sample is predicted
// from the same sample of the pixels to the left (W), above (N) and above-left (NW),
//   P = trunc((9N + 9W - 8NW + 5) / 10) inside the strip, P = W on its first row and in
//   column 0 (where W is 2^(b-1)),
// and the residual (v - P) mod 2^b is coded with the adaptive arithmetic coder, one model
// per sample position of the pixel. Samples are one byte up to 8 bits, a native uint16
// from 9 to 12 bits; a sample may arrive or leave split across cursor boundaries.
// The state holds the previous row of each sample at the sample's size: a bit a
// sample for 1-bit samples, a byte up to 8 bits, 2 bytes above.
#include <cstring>

#include "formats/arith_coder.hpp"
#include "formats/tiff.hpp"
#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "primitives/stage_cursor.hpp"
#include "qv_arith_coder.h"
#include "qv_tiff_codecs.h"

namespace qv {
namespace {

constexpr int32_t model_limit = 0x4000;
// Zero bytes the decoder feeds itself past the end of the final input. The
// encoder's final flush leaves at most 8 bits unwritten and the decoder looks
// 16 bits ahead, so a complete stream needs at most 2 of them; a decoder that
// wants more is reading a stream that was cut short.
constexpr int32_t zero_feed_bytes = 4;

enum prar_step : int32_t {
    take_sample = 0,  // also 2: after a sample's bits went out
    flush_sample = 1,
    flush_end = 3,
    finished = 4,
};

struct prar_state {
    int32_t step = take_sample;
    int32_t bits = 0, width = 0, samples = 0;
    int32_t row = 0, col = 0, index = 0;
    arith::coder coder;
    block<u8> above[4];  // previous row of each sample, packed as above_bytes() says
    int32_t left[4] = {};      // W of each sample in the current row
    void *models[4] = {};
    // A sample split across cursor boundaries: bytes gathered (encoder) or still owed
    // (decoder).
    u8 part[2] = {};
    int32_t partlen = 0;
    int32_t zerofed = 0;  // zero bytes fed past the end of the input
    // Decoder: bytes of input taken, and the last of them (byte i at i mod 16), where
    // the end of the coded stream is checked.
    int64_t taken = 0;
    u8 tail[16] = {};

    void keep_tail(const u8 *from, const u8 *to)
    {
        const int64_t n = to - from;
        for (const u8 *p = n > 16 ? to - 16 : from; p < to; ++p) tail[static_cast<size_t>((taken + (p - from)) % 16)] = *p;
        taken += n;
    }
    int tail_bit(int64_t pos) const { return (tail[static_cast<size_t>((pos / 8) % 16)] >> (pos % 8)) & 1; }

    ~prar_state()
    {
        for (void *&m : models) parth_modeldone(&m);
    }

    int32_t mask() const { return (1 << bits) - 1; }
    int32_t sample_bytes() const { return bits > 8 ? 2 : 1; }

    // Bytes of one sample's previous row of w samples of b bits.
    static size_t above_bytes(int32_t b, int32_t w)
    {
        const size_t n = static_cast<size_t>(w);
        return b == 1 ? (n + 7) / 8 : b <= 8 ? n : 2 * n;
    }

    // The previous row's sample c of sample position k, stored as K says: 1 a
    // bit, 8 a byte, 16 a native uint16 (the form follows the sample's bits).
    template <int K>
    int32_t above_at(int32_t k, size_t c) const
    {
        const u8 *a = above[k].get();
        if constexpr (K == 16) {
            uint16_t u;
            std::memcpy(&u, a + 2 * c, 2);
            return u;
        } else if constexpr (K == 8) {
            return a[c];
        } else {
            return (a[c >> 3] >> (c & 7)) & 1;
        }
    }

    template <int K>
    void set_above(int32_t k, size_t c, int32_t v)
    {
        u8 *a = above[k].get();
        if constexpr (K == 16) {
            const uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(a + 2 * c, &u, 2);
        } else if constexpr (K == 8) {
            a[c] = static_cast<u8>(v);
        } else {
            const u8 bit = static_cast<u8>(1u << (c & 7));
            a[c >> 3] = static_cast<u8>(v ? a[c >> 3] | bit : a[c >> 3] & ~bit);
        }
    }

    template <int K>
    int32_t predict() const
    {
        const int32_t w = left[index];
        if (row == 0 || col == 0) return w;
        const int32_t n = above_at<K>(index, static_cast<size_t>(col));
        const int32_t nw = above_at<K>(index, static_cast<size_t>(col) - 1);
        return (9 * n + 9 * w - 8 * nw + 5) / 10;  // truncates towards zero
    }

    template <int K>
    void bookkeeping(int32_t v)
    {
        if (col > 0) set_above<K>(index, static_cast<size_t>(col) - 1, left[index]);
        left[index] = v;
        if (++index < samples) return;
        index = 0;
        if (++col < width) return;
        for (int32_t k = 0; k < samples; ++k) {
            set_above<K>(k, static_cast<size_t>(width) - 1, left[k]);
            left[k] = 1 << (bits - 1);
        }
        col = 0;
        ++row;
    }
};

// Reads one sample, gathering its bytes across calls; false when the input ran out.
bool take(prar_state *s, stage_cursor *in, int32_t &v)
{
    const int32_t need = s->sample_bytes();
    while (s->partlen < need) {
        if (!stage::get_byte(in, s->part[s->partlen])) return false;
        ++s->partlen;
    }
    s->partlen = 0;
    if (need == 1) {
        v = s->part[0];
    } else {
        uint16_t u;
        std::memcpy(&u, s->part, 2);
        v = u;
    }
    return true;
}

template <int K>
int encode(prar_state *s, stage_cursor *in, stage_cursor *out)
{
    for (;;) {
        switch (s->step) {
        case take_sample:
        case 2: {
            int32_t v;
            if (!take(s, in, v)) {
                if (!stage::final_input(in)) return 0;
                if (s->partlen) return QV_EARG;  // the input ended inside a sample
                s->coder.end = 1;
                s->step = flush_end;
                continue;
            }
            v &= s->mask();  // bits above the sample size cannot be reproduced
            const int32_t p = s->predict<K>();
            arith::encode(&s->coder, static_cast<arith::model *>(s->models[s->index]), (v - p) & s->mask());
            s->bookkeeping<K>(v);
            s->step = flush_sample;
            continue;
        }
        case flush_sample:
            if (!arith::encodeout(&s->coder, out)) return 0;
            s->step = 2;
            continue;
        case flush_end:
            if (!arith::encodeout(&s->coder, out)) return 0;
            s->step = finished;
            continue;
        case finished:
            return 1;
        default:
            return QV_ESTATE;
        }
    }
}

template <int K>
int decode(prar_state *s, stage_cursor *in, stage_cursor *out)
{
    while (stage::available(out)) {
        if (s->partlen) {  // the second byte of a sample written in part
            stage::put_byte(out, s->part[1]);
            s->partlen = 0;
            continue;
        }
        for (;;) {
            const u8 *before = in->cur;
            const int ready = arith::decodein(&s->coder, in);
            s->keep_tail(before, in->cur);
            if (ready) break;
            if (!stage::final_input(in)) return 0;
            // Past the end of the coded data: zero bits, for a few bytes.
            if (++s->zerofed > zero_feed_bytes) return QV_EDATA;
            in->bitbuf = 0;
            in->bitcount = 8;
        }
        const int32_t r = arith::decode(&s->coder, static_cast<arith::model *>(s->models[s->index]));
        const int32_t v = (r + s->predict<K>()) & s->mask();
        if (s->sample_bytes() == 1) {
            stage::put_byte(out, static_cast<u8>(v));
        } else {
            const uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(s->part, &u, 2);
            stage::put_byte(out, s->part[0]);
            s->partlen = 1;
        }
        s->bookkeeping<K>(v);
    }
    return 0;
}

// The coders for the state's form of the previous row.
int encode(prar_state *s, stage_cursor *in, stage_cursor *out)
{
    return s->bits == 1 ? encode<1>(s, in, out) : s->bits <= 8 ? encode<8>(s, in, out) : encode<16>(s, in, out);
}

int decode(prar_state *s, stage_cursor *in, stage_cursor *out)
{
    return s->bits == 1 ? decode<1>(s, in, out) : s->bits <= 8 ? decode<8>(s, in, out) : decode<16>(s, in, out);
}

}  // namespace

namespace tiff {

int prar_check_parms(const int32_t *parms)
{
    const int32_t b = parms[0], w = parms[1], n = parms[2];
    return b < 1 || b > 12 || w <= 0 || n < 1 || n > 4 ? QV_EARG : QV_OK;
}

bool prar_past_input(const void *state) { return static_cast<const prar_state *>(state)->zerofed > 0; }

int prar_check_end(const void *state)
{
    const auto *s = static_cast<const prar_state *>(state);
    // Every bit came from the input: nothing was missing.
    if (s->zerofed == 0) return QV_OK;
    // Zero bits stood in for bits past the input: right only where they are the
    // bits the encoder leaves unwritten. The stream of the samples decoded must end
    // within the input, and its last written bits (the flush bit and the opposite
    // bits after it) must be the input's.
    const arith::stream_end e = arith::decoded_end(&s->coder);
    const int64_t written = (e.bits - 1) / 8;
    if (written > s->taken) return QV_EDATA;
    int64_t from = e.flushbit;
    if (from < 8 * (s->taken - 16)) from = 8 * (s->taken - 16);
    for (int64_t p = from; p < 8 * written; ++p) {
        const int want = p == e.flushbit ? e.bit : !e.bit;
        if (s->tail_bit(p) != want) return QV_EDATA;
    }
    return QV_OK;
}

}  // namespace tiff
}  // namespace qv

QV_EXPORT int ptifprar_stateinit(void **state, const int32_t *parms)
{
    if (int rc = qv::stage::check_stateinit(state, parms); rc != QV_OK) return rc;
    if (int rc = qv::tiff::prar_check_parms(parms); rc != QV_OK) return rc;
    const int32_t b = parms[0], w = parms[1], n = parms[2];
    void *tmp = qv::stage::create_state<qv::prar_state>();
    if (!tmp) return QV_ENOMEM;
    auto *s = static_cast<qv::prar_state *>(tmp);
    s->bits = b;
    s->width = w;
    s->samples = n;
    for (int32_t k = 0; k < n; ++k) {
        s->left[k] = 1 << (b - 1);
        int rc = s->above[k].allocate(qv::prar_state::above_bytes(b, w), b == 1) ? QV_OK : QV_ENOMEM;
        if (rc == QV_OK) rc = parth_modelinit(&s->models[k], 1 << b, qv::model_limit, 0);
        if (rc != QV_OK) {
            qv::stage::destroy_state<qv::prar_state>(&tmp);
            return rc;
        }
    }
    *state = s;
    return QV_OK;
}

QV_EXPORT int ptifprar_encode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    return qv::encode(static_cast<qv::prar_state *>(state), in, out);
}

QV_EXPORT int ptifprar_decode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    return qv::decode(static_cast<qv::prar_state *>(state), in, out);
}

QV_EXPORT void ptifprar_statedone(void **state) { qv::stage::destroy_state<qv::prar_state>(state); }
