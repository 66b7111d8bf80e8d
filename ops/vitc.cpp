// Vertical-interval time code read from image lines: each line is
// thresholded, the nine 10-bit groups are found by their sync pulses and
// sampled at the bit-cell centres, and the 8-bit check is verified. Lines are
// outside data: every index is checked against the line before it is used.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qv_curves.h"
#include "qv_measure.h"
#include "qv_memory.h"
#include "qv_sum_kernels.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

constexpr int groups = 9;
constexpr u8 default_threshold = 90;

struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

enum class line_result { decoded, failed, bad_rate };

// The x^8 + 1 check over the 90 transmitted bits: a sync pair (1, 0) and the
// eight data bits of each group, in order.
bool check_passes(const u8 *g)
{
    u32 r = 0;
    auto shift = [&r](u32 b) { r = (r >> 1) | (((b ^ r) & 1u) << 7); };
    for (int k = 0; k < groups; ++k) {
        shift(1);
        shift(0);
        for (int b = 0; b < 8; ++b) shift((g[k] >> b) & 1u);
    }
    return r == 0;
}

// Decodes one line of w thresholded samples (0 or 1) into the nine group
// bytes with a given cell width in eighths of a pixel.
line_result decode_line(const u8 *bit, i64 w, i64 cell, u32 flags, u8 *g)
{
    i64 pos = 0;
    i64 last = 0;
    for (int k = 0; k < groups; ++k) {
        while (pos < w && bit[pos] == 0) ++pos;
        while (pos < w && bit[pos] == 1) ++pos;
        if (pos >= w) return line_result::failed;
        if (cell < 1) return line_result::bad_rate;  // refused at the first line with a pulse
        const i64 e = pos;
        u8 byte = 0;
        for (int b = 0; b < 8; ++b) {
            // Centres of the eight data cells after the sync 0 bit, in 128
            // bits: a huge cell cannot overflow, it only leaves the line.
            const __int128 off = (static_cast<__int128>(cell) + (cell >> 1) + static_cast<__int128>(b) * cell + 4) >> 3;
            const __int128 idx = static_cast<__int128>(e) + off;
            if (idx < 0 || idx >= w) return line_result::failed;
            last = static_cast<i64>(idx);
            byte = static_cast<u8>(byte | (bit[last] << b));
        }
        g[k] = byte;
        pos = last;
    }
    if (!(flags & QV_VITC_NOCHECK)) {
        // From one and a half cells after the last sample: the code's own
        // last bit must not count.
        for (i64 i = last + ((cell + (cell >> 1) + 4) >> 3); i < w; ++i)
            if (i >= 0 && bit[i]) return line_result::failed;
        if (!check_passes(g)) return line_result::failed;
    }
    return line_result::decoded;
}

// Sub-pixel edges from the grey levels around a threshold crossing. Pixel i
// covers [i, i + 1) of the line and shows the mean level over it, so a pixel
// split by an edge shows the share of it on the high side; the edge lies in
// the two pixels around the crossing, and the high share of those two places
// it. lo is the line's low level and span its high level less lo, both taken
// from its first sync pulse.
struct edges {
    const u8 *v;
    double lo, span;
    // The high share of pixels j - 1 and j, 0 .. 2.
    double share(i64 j) const
    {
        const double s = (static_cast<double>(v[j - 1]) + static_cast<double>(v[j]) - 2 * lo) / span;
        return s < 0 ? 0 : s > 2 ? 2 : s;
    }
    // A rising edge whose first high sample is j (j >= 1).
    double rise(i64 j) const { return static_cast<double>(j) + 1 - share(j); }
    // A falling edge whose first low sample is j (j >= 1).
    double fall(i64 j) const { return static_cast<double>(j) - 1 + share(j); }
};

// Decodes one line with the cell measured on it. The falling edge that ends
// each group's sync 1 bit is always there (a 0 bit follows it); the next
// falling edges a group can show lie two cells from it on either side. The
// first sync pulse gives the cell, enough to find the next group's sync edge
// ten cells on; each edge found then measures the cell over a longer span,
// and the bits are sampled at the centres of their cells from their own
// group's sync edge.
line_result decode_measured(const u8 *px, const u8 *bit, i64 w, u32 flags, u8 *g)
{
    i64 pos = 0;
    while (pos < w && bit[pos] == 0) ++pos;
    const i64 r = pos;
    if (pos >= w) return line_result::failed;
    u8 top = 0;
    while (pos < w && bit[pos] == 1) top = std::max(top, px[pos++]);
    if (pos + 1 >= w) return line_result::failed;
    // The low level from the sync 0 bit after the pulse and the sample before it.
    u8 low = std::min(px[pos], px[pos + 1]);
    if (r > 0) low = std::min(low, px[r - 1]);
    if (top <= low) return line_result::failed;
    const edges ed{px, static_cast<double>(low), static_cast<double>(top - low)};
    // A pulse already high at the line's start is taken to rise there.
    const double rise = r == 0 ? 0.0 : ed.rise(r);
    double fall[groups];
    fall[0] = ed.fall(pos);
    double cell = fall[0] - rise;
    if (!(cell > 0)) return line_result::failed;
    for (int k = 1; k < groups; ++k) {
        const double at = fall[k - 1] + 10 * cell;
        // A falling edge whose first low sample is j lies in [j - 1, j + 1].
        const double lo = std::max(at - cell - 1, 1.0), hi = std::min(at + cell + 1, static_cast<double>(w - 1));
        double best = -1, dist = cell;
        for (i64 j = static_cast<i64>(std::ceil(lo)); static_cast<double>(j) <= hi; ++j) {
            if (!bit[j - 1] || bit[j]) continue;
            const double x = ed.fall(j), d = std::fabs(x - at);
            if (d < dist) {
                dist = d;
                best = x;
            }
        }
        if (best < 0) return line_result::failed;
        fall[k] = best;
        cell = (fall[k] - fall[0]) / (10 * k);
        if (!(cell > 0)) return line_result::failed;
    }
    for (int k = 0; k < groups; ++k) {
        u8 byte = 0;
        for (int b = 0; b < 8; ++b) {
            const double x = std::floor(fall[k] + (1.5 + b) * cell);
            if (!(x >= 0 && x < static_cast<double>(w))) return line_result::failed;
            byte = static_cast<u8>(byte | (bit[static_cast<i64>(x)] << b));
        }
        g[k] = byte;
    }
    if (!(flags & QV_VITC_NOCHECK)) {
        // From one cell after the code's end: the blend of its last edge
        // does not count.
        const double from = std::ceil(fall[groups - 1] + 10 * cell);
        for (i64 i = from < 0 ? 0 : from < static_cast<double>(w) ? static_cast<i64>(from) : w; i < w; ++i)
            if (bit[i]) return line_result::failed;
        if (!check_passes(g)) return line_result::failed;
    }
    return line_result::decoded;
}

void fill(const u8 *g, qvvitc *v)
{
    v->frames = (g[0] & 0xF) + 10 * (g[1] & 0x3);
    v->seconds = (g[2] & 0xF) + 10 * (g[3] & 0x7);
    v->minutes = (g[4] & 0xF) + 10 * (g[5] & 0x7);
    v->hours = (g[6] & 0xF) + 10 * (g[7] & 0x3);
    v->fieldmark = (g[3] >> 3) & 1;
    v->dropframe = (g[1] >> 2) & 1;
    v->colourframe = (g[1] >> 3) & 1;
    v->binarygroup = static_cast<u8>((((g[5] >> 3) & 1) << 1) | ((g[7] >> 3) & 1));
    for (int k = 0; k < 8; ++k) v->userbits[k] = g[k] >> 4;
}

}  // namespace

QV_EXPORT int qvip8_smptevitcdecode(qvabort *ab, qvimage *image, int64_t rate, uint32_t flags, qvvitc *result)
{
    QV_ABORT_START(ab);
    if (!image) return QV_EARG;
    const u32 type = static_cast<u32>(image->data.pixtype) & 0xFFu;
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    // Cell in eighths of a pixel: rate * 8000 / 1791562 in 128 bits; a
    // negative rate gives a cell below 1 and is refused where it is needed.
    i64 cell = 0;
    if (rate != 0) {
        const __int128 c = static_cast<__int128>(rate) * 8000 / 1791562;
        cell = c < 1 ? 0 : c > INT64_MAX / 16 ? INT64_MAX / 16 : static_cast<i64>(c);
    }
    const bool bad_rate = rate != 0 && cell < 1;
    qv::block<u32> hist32;
    qv::block<u64> hist64;
    if (flags & QV_VITC_HISTOGRAM) {
        hist32 = qv::block<u32>(256);
        hist64 = qv::block<u64>(256);
        if (!hist32 || !hist64) return QV_ENOMEM;
    }
    qvip8state st;
    int r = qvip8init(&st, image, nullptr, nullptr, QVIP8_UINT8 | QVIP8_UINT16, 1, qvip8comptype(), 1);
    if (r < 0) return r;
    released guard{&st};
    qvimage *io = st.block[0].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    u8 *line = static_cast<u8 *>(st.bufs[0]);
    qv::block<u8> bits(static_cast<size_t>(w > 0 ? w : 1));
    if (!bits) return QV_ENOMEM;
    for (i64 y = 0; y < h; ++y) {
        if (ab && ab->f && (y & 7) == 0) {
            if (ab->f(ab, static_cast<int>(y), static_cast<int>(h)) != 0)
                return ab->f(ab, static_cast<int>(y), static_cast<int>(h));
        }
        io->ioread(io, 0, line, static_cast<u32>(w), 0, static_cast<int>(y));
        u32 t = default_threshold;
        if (flags & QV_VITC_HISTOGRAM) {
            std::memset(hist32.get(), 0, 256 * sizeof(u32));
            npfpix1_hist(line, static_cast<u64>(w), 0, 0, hist32.get());
            for (int i = 0; i < 256; ++i) hist64[i] = hist32[i];
            const int th = pfhist_thresholdbm(hist64.get(), 256);
            if (th <= 0) continue;
            t = static_cast<u32>(th);
        }
        for (i64 i = 0; i < w; ++i) bits[i] = line[i] > t;
        u8 g[groups];
        const line_result lr = rate == 0 ? decode_measured(line, bits.get(), w, flags, g)
                                         : decode_line(bits.get(), w, bad_rate ? -1 : cell, flags, g);
        switch (lr) {
        case line_result::bad_rate: return QV_EARG;
        case line_result::failed: continue;
        case line_result::decoded:
            if (result) fill(g, result);
            return static_cast<int>(y + 1);
        }
    }
    return 0;
}
