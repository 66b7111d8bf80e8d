// Adaptive multi-symbol arithmetic coder with 16-bit registers (the classic integer
// scheme with bits-to-follow for the middle half), frequency models sorted by frequency
// so that the most frequent symbols are found first, and resumable bit transfer through
// stage cursors, least significant bit first.
#include "formats/arith_coder.hpp"

#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/stage_cursor.hpp"
#include "qv_arith_coder.h"

namespace qv::arith {
namespace {

// The interval low..high lies within 0 to 0xFFFF, and these constants cut it into quarters.
// encodeout and decodein double it until it straddles half and reaches beyond the middle half on
// at least one side, which leaves at least 0x4002 values. A total of at most limit_max is smaller
// than that, so even a frequency of 1 keeps a non-empty share in narrow.
constexpr int32_t first_quarter = 0x4000;
constexpr int32_t half = 0x8000;
constexpr int32_t third_quarter = 0xC000;
constexpr int32_t limit_max = 0x3FFF;
constexpr int freq_bits = 14;

// One bit out: a byte leaves the buffer only when it is full and a further bit comes.
inline bool put_bit(stage_cursor *out, int bit)
{
    // The full byte is handed over before the new bit is taken, so on failure nothing has changed
    // and the caller can offer the same bit again. The last byte, full or partial, stays in the
    // cursor.
    if (out->bitcount >= 8) {
        if (!stage::put_byte(out, static_cast<u8>(out->bitbuf))) return false;
        out->bitbuf = 0;
        out->bitcount = 0;
    }
    // The new bit enters at bit 8 and is shifted to bit 7; after eight calls the first one has
    // reached bit 0.
    out->bitbuf = ((out->bitbuf & 0xFFu) | (static_cast<uint32_t>(bit & 1) << 8)) >> 1;
    ++out->bitcount;
    return true;
}

// One bit in: bit 0 of a freshly loaded byte first.
inline bool get_bit(stage_cursor *in, int &bit)
{
    if (in->bitcount <= 0) {
        u8 b;
        if (!stage::get_byte(in, b)) return false;
        in->bitbuf = b;
        in->bitcount = 8;
    }
    bit = static_cast<int>(in->bitbuf & 1u);
    in->bitbuf >>= 1;
    --in->bitcount;
    return true;
}

bool write_pending(coder *c, stage_cursor *out)
{
    // pending drops only after its bit is written, so a call cut short by a full buffer resumes at
    // the right count.
    while (c->pending > 0) {
        if (!put_bit(out, c->pending_bit)) return false;
        --c->pending;
    }
    return true;
}

void rebuild_cumulative(model *m)
{
    // Sums run from the rare end: frequencies 5, 3, 1 give cum 9, 4, 1, 0, so cum[0] is the total
    // and index i owns cum[i] up to cum[i - 1].
    m->cum[m->n] = 0;
    for (int32_t i = m->n; i > 0; --i) m->cum[i - 1] = m->cum[i] + m->freq[i];
}

// Counts one more occurrence of index i while keeping frequencies non-increasing. Encoder and
// decoder must both make this call after the same symbol, or their models drift apart.
void update(model *m, int32_t i)
{
    if (m->cum[0] >= m->limit) {
        // Rounding up keeps a used symbol at 1 or more and leaves 0 at 0. It cannot reverse the
        // order of two frequencies, so i still names the same symbol.
        for (int32_t k = 1; k <= m->n; ++k) m->freq[k] = (m->freq[k] + 1) / 2;
        rebuild_cumulative(m);
    }
    // Incrementing in the middle of a run of equal frequencies would break the order, so the
    // symbol first trades places with the head of the run. With 3, 2, 2, 2 and i = 4, j becomes 2
    // and the result is 3, 3, 2, 2. The frequencies are equal, so only the symbol maps are
    // swapped.
    int32_t j = i;
    while (j > 1 && m->freq[j - 1] == m->freq[j]) --j;
    if (j < i) {
        const int32_t sj = m->idx2sym[j], si = m->idx2sym[i];
        m->idx2sym[j] = si;
        m->idx2sym[i] = sj;
        m->sym2idx[si] = j;
        m->sym2idx[sj] = i;
    }
    ++m->freq[j];
    // Only the sums that include index j grow, those below j.
    for (int32_t k = 0; k < j; ++k) ++m->cum[k];
}

void narrow(coder *c, const model *m, int32_t i)
{
    const int64_t range = static_cast<int64_t>(c->high) - c->low + 1;
    const int64_t total = m->cum[0];
    // high comes first because both formulas need the old low. From 0..65535 with two symbols of
    // frequency 1, index 1 gets 32768..65535 and index 2 gets 0..32767.
    c->high = static_cast<int32_t>(c->low + range * m->cum[i - 1] / total - 1);
    c->low = static_cast<int32_t>(c->low + range * m->cum[i] / total);
}

}  // namespace

// Only narrows the interval; encodeout must run to a result of 1 before the next symbol, or the
// interval may become too small to divide.
void encode(coder *c, model *m, int symbol)
{
    int32_t s = symbol;
    if (symbol < 0) {
        // A negative symbol asks encodeout for the final flush, even when the model has no escape
        // to code.
        c->end = 1;
        if (!m->escape) return;
        s = m->n - 1;
    } else if (symbol >= m->given) {
        return;
    }
    const int32_t i = m->sym2idx[s];
    // A symbol without frequency has no share of the interval: nothing can code it.
    if (m->freq[i] <= 0 || m->cum[0] <= 0) return;
    // The interval is cut with the frequencies as they stood before this symbol, since the decoder
    // knows no others when it looks the symbol up. decode keeps the same order.
    narrow(c, m, i);
    if (m->limit) update(m, i);
}

// Returns 1 when the interval needs no more doubling, and 0 when the buffer is full; the caller
// then makes room and calls again without encoding anything in between.
int encodeout(coder *c, stage_cursor *out)
{
    if (!write_pending(c, out)) return 0;
    for (;;) {
        int bit;
        if (c->high < half) {
            bit = 0;
        } else if (c->low >= half) {
            bit = 1;
        } else if (c->low >= first_quarter && c->high < third_quarter) {
            // Low and high lie on either side of half but within the middle half, so the next bit
            // is still unknown. Whichever it is, the bit after it will be the opposite, and follow
            // counts these debts.
            ++c->follow;
            c->low = 2 * (c->low - first_quarter);
            c->high = 2 * (c->high - first_quarter) + 1;
            continue;
        } else {
            if (c->end != 1) return 1;
            // Final flush: one bit that selects a quarter inside the interval, then the
            // owed bits and 13 more of the opposite value.
            const int b = c->low < first_quarter ? 0 : 1;
            if (!put_bit(out, b)) return 0;
            c->pending = c->follow + 13;
            c->pending_bit = !b;
            c->follow = 0;
            // State 2 keeps a repeated call from flushing again; it only finishes the owed bits.
            c->end = 2;
            return write_pending(c, out) ? 1 : 0;
        }
        if (!put_bit(out, bit)) return 0;
        // The debt moves to pending and the interval is doubled before the owed bits go out, so a
        // resumed call starts with write_pending and does not repeat the decided bit.
        c->pending = c->follow;
        c->pending_bit = !bit;
        c->follow = 0;
        if (bit) {
            c->low -= half;
            c->high -= half;
        }
        c->low = 2 * c->low;
        c->high = 2 * c->high + 1;
        if (!write_pending(c, out)) return 0;
    }
}

// Must return 1 before each decode. It returns 0 when input runs out, and can then be called again
// with more.
int decodein(coder *c, stage_cursor *in)
{
    while (c->initial > 0) {
        int bit;
        if (!get_bit(in, bit)) return 0;
        c->value = 2 * c->value + bit;
        --c->initial;
    }
    for (;;) {
        int32_t sub;
        if (c->high < half)
            sub = 0;
        else if (c->low >= half)
            sub = half;
        else if (c->low >= first_quarter && c->high < third_quarter)
            sub = first_quarter;
        else
            return 1;
        int bit;
        // The bit is fetched before the interval changes, so running dry here leaves a state that
        // the next call can repeat.
        if (!get_bit(in, bit)) return 0;
        c->low = 2 * (c->low - sub);
        c->high = 2 * (c->high - sub) + 1;
        c->value = 2 * (c->value - sub) + bit;
        ++c->shifts;
        // Mirrors the encoder's follow: middle-half shifts add up, and a decided bit settles them.
        c->owed = sub == first_quarter ? c->owed + 1 : 0;
    }
}

stream_end decoded_end(const coder *c)
{
    // Works on copies, so the decoder neither moves nor reads ahead. With 20 shifts and 3 owed, 17
    // bits are decided, the flush bit is at position 17, and 3 + 13 opposite bits make 34 in all.
    int32_t low = c->low, high = c->high, owed = c->owed;
    int64_t shifts = c->shifts;
    for (;;) {
        if (high < half) {
            owed = 0;
        } else if (low >= half) {
            low -= half;
            high -= half;
            owed = 0;
        } else if (low >= first_quarter && high < third_quarter) {
            low -= first_quarter;
            high -= first_quarter;
            ++owed;
        } else {
            break;
        }
        low = 2 * low;
        high = 2 * high + 1;
        ++shifts;
    }
    // The flush bit follows the bits decided so far; the owed bits and 13 more
    // follow it with the opposite value.
    return {shifts - owed, shifts + 14, low < first_quarter ? 0 : 1};
}

int decode(coder *c, model *m)
{
    if (m->cum[0] <= 0) return m->idx2sym[1];  // nothing to decode from an empty model
    const int64_t range = static_cast<int64_t>(c->high) - c->low + 1;
    // Inverts narrow: for 0..65535, total 2 and value 40000, target is 80001 / 65536 = 1, which
    // selects index 1, whose share 32768..65535 holds the value.
    int64_t target = ((static_cast<int64_t>(c->value) - c->low + 1) * m->cum[0] - 1) / range;
    // The clamps keep the search within the table even if value lies outside the interval.
    if (target < 0) target = 0;
    if (target >= m->cum[0]) target = m->cum[0] - 1;
    int32_t i = 1;
    while (i < m->n && m->cum[i] > target) ++i;
    narrow(c, m, i);
    const int32_t sym = m->idx2sym[i];
    if (m->limit) update(m, i);
    if (m->escape && sym == m->n - 1) {
        ++c->end;
        return -1;
    }
    return sym;
}

namespace {

// Selection sort, quadratic in n, that carries both symbol maps along. How ties end up depends on
// the order before the call, so encoder and decoder must sort from the same arrangement to agree.
void sort(model *m)
{
    for (int32_t p = 1; p < m->n; ++p) {
        int32_t best = p;
        for (int32_t k = p + 1; k <= m->n; ++k)
            if (m->freq[k] > m->freq[best]) best = k;
        if (best != p) {
            std::swap(m->freq[p], m->freq[best]);
            const int32_t sp = m->idx2sym[p], sb = m->idx2sym[best];
            m->idx2sym[p] = sb;
            m->idx2sym[best] = sp;
            m->sym2idx[sb] = p;
            m->sym2idx[sp] = best;
        }
    }
    rebuild_cumulative(m);
}

}  // namespace
}  // namespace qv::arith

using qv::arith::coder;
using qv::arith::model;

QV_EXPORT int parth_stateinit(void **c)
{
    if (!c || *c) return QV_EARG;
    auto *s = qv::stage::create_state<coder>();
    if (!s) return QV_ENOMEM;
    *c = s;
    return QV_OK;
}

QV_EXPORT void parth_statedone(void **c) { qv::stage::destroy_state<coder>(c); }

QV_EXPORT int parth_modelinit(void **pm, int n, int limit, int escape)
{
    if (!pm || *pm) return QV_EARG;
    if (n < 0) return QV_EARG;
    // Summed in 64 bits so that the largest int plus an escape cannot overflow. n = 0 is accepted
    // when there is an escape.
    const int64_t total = static_cast<int64_t>(n) + (escape ? 1 : 0);
    if (total < 1 || total > PARTH_SYMBOLS_MAX) return QV_EARG;
    const int32_t ns = static_cast<int32_t>(total);
    // One block: the record, then the four arrays.
    const size_t words = static_cast<size_t>(ns) + 3 * (static_cast<size_t>(ns) + 1);
    // The zeroed block matters: limit 0 means a static model, and freq[0] and the transfer fields
    // are not set below. For 3 symbols the arrays take 3 + 3 * 4 = 15 words.
    void *mem = qvmallocz(sizeof(model) + words * sizeof(int32_t));
    if (!mem) return QV_ENOMEM;
    auto *m = static_cast<model *>(mem);
    auto *w = reinterpret_cast<int32_t *>(m + 1);
    m->sym2idx = w;
    m->idx2sym = w + ns;
    m->freq = m->idx2sym + ns + 1;
    m->cum = m->freq + ns + 1;
    m->n = ns;
    m->given = n;
    m->escape = escape ? 1 : 0;
    if (limit) {
        int32_t l = limit > qv::arith::limit_max ? qv::arith::limit_max : limit;
        // Halving with rounding up must bring the total below the limit. With 4 symbols and limit
        // 8, a total of 8 falls to at most 6.
        if (l < 2 * ns) l = 2 * ns;
        m->limit = l;
    }
    for (int32_t s = 0; s < ns; ++s) {
        m->sym2idx[s] = s + 1;
        m->idx2sym[s + 1] = s;
        m->freq[s + 1] = 1;
    }
    qv::arith::rebuild_cumulative(m);
    *pm = m;
    return QV_OK;
}

QV_EXPORT void parth_modeldone(void **pm)
{
    if (!pm || !*pm) return;
    // The four arrays lie in the same block, so this one call releases them too.
    qvfree(*pm);
    *pm = nullptr;
}

QV_EXPORT void parth_encode(void *c, void *m, int symbol)
{
    if (!c || !m) return;
    qv::arith::encode(static_cast<coder *>(c), static_cast<model *>(m), symbol);
}

QV_EXPORT int parth_encodeout(void *c, stage_cursor *out)
{
    if (!c || !out) return QV_EARG;
    return qv::arith::encodeout(static_cast<coder *>(c), out);
}

QV_EXPORT int parth_decodein(void *c, stage_cursor *in)
{
    if (!c || !in) return QV_EARG;
    return qv::arith::decodein(static_cast<coder *>(c), in);
}

QV_EXPORT int parth_decode(void *c, void *m)
{
    if (!c || !m) return QV_EARG;
    return qv::arith::decode(static_cast<coder *>(c), static_cast<model *>(m));
}

QV_EXPORT void parth_modelsort(void *pm)
{
    if (!pm) return;
    qv::arith::sort(static_cast<model *>(pm));
}

QV_EXPORT void parth_modelskew(void *pm, const uint64_t *counts64, const uint32_t *counts32)
{
    if (!pm) return;
    auto *m = static_cast<model *>(pm);
    // Read before the maps are reset, while sym2idx still finds the escape. The counts passed in
    // do not cover it, so it keeps its frequency.
    const int32_t esc_freq = m->escape ? m->freq[m->sym2idx[m->n - 1]] : 0;
    // Counts go to the order of a fresh model: symbol s at index s + 1.
    for (int32_t s = 0; s < m->n; ++s) {
        m->sym2idx[s] = s + 1;
        m->idx2sym[s + 1] = s;
    }
    if (m->escape) m->freq[m->n] = esc_freq;
    auto count = [&](int32_t s) -> uint64_t {
        if (counts64) return counts64[s];
        if (counts32) return counts32[s];
        return 1;
    };
    const double c = m->limit ? m->limit : qv::arith::limit_max;
    // A floating sum cannot wrap around as a 64-bit integer sum of large counts could.
    long double a = 0;
    for (int32_t s = 0; s < m->given; ++s) a += static_cast<long double>(count(s));
    for (int32_t s = 0; s < m->given; ++s) {
        const uint64_t k = count(s);
        int32_t f;
        if (a <= c) {
            f = static_cast<int32_t>(k);
        } else if (k == 0) {
            f = 0;
        } else {
            double v = c * static_cast<double>(k) / static_cast<double>(a);
            // A symbol that occurs keeps at least 1, or encode would skip it. With c = 16383,
            // counts 40000 and 1 become 16382 and 1.
            f = v < 1.0 ? 1 : static_cast<int32_t>(v);
        }
        m->freq[s + 1] = f;
    }
    qv::arith::sort(m);
}

// Writes frequencies in symbol order, 14 bits each, lowest bit first. After a 0, call again with
// resume nonzero and the model unchanged. The escape's frequency is not sent, so both sides must
// already agree on it.
QV_EXPORT int parth_freqout(void *pm, stage_cursor *out, int resume)
{
    if (!pm) return QV_EARG;
    if (!out) return QV_EARG;
    auto *m = static_cast<model *>(pm);
    if (!resume) {
        m->xfer_sym = 0;
        m->xfer_bits = 0;
    }
    while (m->xfer_sym < m->given) {
        if (m->xfer_bits == 0) {
            m->xfer_val = m->freq[m->sym2idx[m->xfer_sym]];
            m->xfer_bits = qv::arith::freq_bits;
        }
        while (m->xfer_bits > 0) {
            if (!qv::arith::put_bit(out, m->xfer_val & 1)) return 0;
            m->xfer_val >>= 1;
            --m->xfer_bits;
        }
        ++m->xfer_sym;
    }
    return 1;
}

QV_EXPORT int parth_freqin(void *pm, stage_cursor *in, int resume)
{
    if (!pm) return QV_EARG;
    if (!in) return QV_EARG;
    auto *m = static_cast<model *>(pm);
    if (!resume) {
        m->xfer_sym = 0;
        m->xfer_bits = 0;
        m->xfer_val = 0;
    }
    while (m->xfer_sym < m->given) {
        while (m->xfer_bits < qv::arith::freq_bits) {
            int bit;
            if (!qv::arith::get_bit(in, bit)) return 0;
            // xfer_bits counts up here, as the position of the next bit, whereas parth_freqout
            // counts it down.
            m->xfer_val |= bit << m->xfer_bits;
            ++m->xfer_bits;
        }
        m->freq[m->sym2idx[m->xfer_sym]] = m->xfer_val;
        ++m->xfer_sym;
        m->xfer_bits = 0;
        m->xfer_val = 0;
    }
    // The order and the sums are stale until this runs, so the model must not be used for coding
    // before the call returns 1.
    qv::arith::sort(m);
    return 1;
}

// Gives the parts of a symbol's cost: frequency 3 in a total of 12 yields rest 9 and total 12, a
// share of 1/4 or 2 bits. For a symbol it rejects, the outputs are left untouched.
QV_EXPORT void parth_symbolcost(void *pm, int symbol, int32_t *rest, int32_t *total)
{
    if (!pm) return;
    auto *m = static_cast<model *>(pm);
    int32_t s = symbol;
    if (symbol < 0) {
        if (!m->escape) return;
        s = m->n - 1;
    } else if (symbol >= m->n) {
        return;
    }
    const int32_t t = m->cum[0];
    if (rest) *rest = t - m->freq[m->sym2idx[s]];
    if (total) *total = t;
}
