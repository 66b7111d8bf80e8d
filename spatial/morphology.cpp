// Binary morphology on bit 7 of 8-bit values: the 3x3 erosion and dilation
// through the row-stepping frame, and an element engine that marks pixels in
// a ring of source lines (bit 7 the source pixel, bits 0 and 1 the marks) and
// maps every finished line through a four-entry truth table.
//
// The element is applied as entry arrays (offsets from the origin, sorted by
// row); the tests run as whole-line passes per entry so that they vectorise.
// A copy whose rows are all one common run of columns (squares, rectangles)
// erodes and dilates through per-line run results computed once per source
// line.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "qv_neighbour_kernels.h"
#include "qv_neighbourhood.h"
#include "qv_point_kernels.h"
#include "qv_spatial_morphology.h"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "kernels/neighbour_kernels.hpp"
#include "ops/frame.hpp"

namespace qv::spatial {
namespace {

using i32 = std::int32_t;

struct entry {
    i32 dx, dy, flags;
};
static_assert(sizeof(entry) == 12 && offsetof(entry, dy) == 4 && offsetof(entry, flags) == 8);

enum class kernel { erosion, dilation, open, hitmiss, thin };

// Entries of the cells with a bit of `mask`, row-major, offsets from the
// origin; a final entry with flags 0 ends the array.
int msearrayxlate(const u8 *se, int n, int mask, block<entry> &out, int *cells)
{
    if (n <= 0) return QV_EARG;
    const i64 nn = i64{n} * n;
    i64 count = 0, origin = -1;
    for (i64 k = 0; k < nn; ++k) {
        if (se[k] & mask) ++count;
        if (se[k] & QVMORPH_ORIGIN) origin = k;
    }
    if (count == 0) return QV_EARG;
    const i32 ox = origin >= 0 ? static_cast<i32>(origin % n) : n / 2;
    const i32 oy = origin >= 0 ? static_cast<i32>(origin / n) : n / 2;
    if (!out.allocate(static_cast<size_t>(count) + 1)) return QV_ENOMEM;
    size_t j = 0;
    for (i64 k = 0; k < nn; ++k)
        if (se[k] & mask) out[j++] = entry{static_cast<i32>(k % n) - ox, static_cast<i32>(k / n) - oy, se[k]};
    out[j] = entry{0, 0, 0};
    *cells = static_cast<int>(count);
    return 0;
}

// Moves an entry s steps of its square ring counter-clockwise on screen (y
// down); for the 8-neighbourhood each step is an exact 45-degree rotation.
// A step moves the entry w cells along a ring of 8w, so eight steps are a
// full turn: only s modulo 8 is taken, whatever s.
void rotate(entry &e, int s)
{
    const i32 w = std::abs(e.dx) > std::abs(e.dy) ? std::abs(e.dx) : std::abs(e.dy);
    if (w == 0) return;
    s %= 8;
    if (s >= 4) {
        e.dx = -e.dx;
        e.dy = -e.dy;
        s -= 4;
    }
    for (; s > 0; --s) {
        const i32 dx = e.dx, dy = e.dy;
        // The corner formulas use the values before the step.
        if (dx == w) {
            e.dy = dy - w;
            if (e.dy < -w) e = entry{w + dy, -w, e.flags};
        } else if (dx == -w) {
            e.dy = dy + w;
            if (e.dy > w) e = entry{dy - w, w, e.flags};
        } else if (dy < 0) {
            e.dx = dx - w;
            if (e.dx < -w) e = entry{-w, -w - dx, e.flags};
        } else {
            e.dx = dx + w;
            if (e.dx > w) e = entry{w, w - dx, e.flags};
        }
    }
}

// One applied copy of the element and, where its rows are all the same run
// of member columns, that run.
struct copy {
    block<entry> e;
    int count = 0;
    bool uniform = false;
    i32 runa = 0, runb = 0;      // columns of the run
    i32 rowlo = 0, rowhi = 0;    // rows of the copy
};

// Orders a copy's entries by row (dy), those of a row in the order they had, as a
// stable sort does: counted by row and placed, the element's rows being few (at
// most 2 n - 1 whatever the rotation). Entries already in row order (an unturned
// element, read row by row) stay as they are. False without memory.
bool order_by_row(copy &cp)
{
    entry *e = cp.e.get();
    const int n = cp.count;
    bool sorted = true;
    i32 lo = n > 0 ? e[0].dy : 0, hi = lo;
    for (int k = 1; k < n; ++k) {
        sorted = sorted && e[k - 1].dy <= e[k].dy;
        lo = e[k].dy < lo ? e[k].dy : lo;
        hi = e[k].dy > hi ? e[k].dy : hi;
    }
    if (sorted) return true;
    const i64 rows = i64{hi} - lo + 1;
    constexpr int kHeld = 256;  // entries and rows sorted without an allocation
    entry held[kHeld];
    int held_starts[kHeld + 1];
    block<entry> more;
    block<int> more_starts;
    entry *to = held;
    int *start = held_starts;
    if (n > kHeld) {
        if (!more.allocate(static_cast<size_t>(n))) return false;
        to = more.get();
    }
    if (rows > kHeld) {
        if (!more_starts.allocate(static_cast<size_t>(rows) + 1)) return false;
        start = more_starts.get();
    }
    std::fill(start, start + rows + 1, 0);
    for (int k = 0; k < n; ++k) ++start[e[k].dy - lo + 1];
    for (i64 r = 0; r < rows; ++r) start[r + 1] += start[r];
    for (int k = 0; k < n; ++k) to[start[e[k].dy - lo]++] = e[k];
    std::copy(to, to + n, e);
    return true;
}

// Run of columns [a, b] of every row of a copy of member-only cells, when
// all its rows hold the same complete run.
void find_run(copy &c)
{
    c.uniform = false;
    const entry *e = c.e.get();
    i32 a = e[0].dx, b = e[0].dx, rows = 0;
    for (int k = 0; k < c.count; ++k) {
        if ((e[k].flags & (QVMORPH_MEMBER | QVMORPH_MISS)) != QVMORPH_MEMBER) return;
        a = e[k].dx < a ? e[k].dx : a;
        b = e[k].dx > b ? e[k].dx : b;
    }
    i32 ylo = e[0].dy, yhi = e[0].dy;
    for (int k = 0; k < c.count; ++k) {
        ylo = e[k].dy < ylo ? e[k].dy : ylo;
        yhi = e[k].dy > yhi ? e[k].dy : yhi;
    }
    rows = yhi - ylo + 1;
    // Each cell is distinct, so a full rectangle has exactly rows * width entries.
    if (static_cast<i64>(rows) * (b - a + 1) != c.count) return;
    c.uniform = true;
    c.runa = a;
    c.runb = b;
    c.rowlo = ylo;
    c.rowhi = yhi;
}

// r[x] = AND (or OR) of line[x + a .. x + b], for x in [x0, x1), by doubling
// the covered length between two scratch lines.
template <bool And>
[[gnu::always_inline]] inline void run_combine(const u8 *line, u8 *r, u8 *tmp, u8 *tmp2, i64 x0, i64 x1, i32 a,
                                               i32 b)
{
    const i64 len = b - a + 1;
    i64 span = x1 - x0 + len - 1;  // positions x0 + a .. x1 - 1 + b
    const u8 *__restrict cur = line + x0 + a;
    u8 *bufs[2] = {tmp, tmp2};
    int next = 0;
    i64 have = 1;
    while (have * 2 <= len) {
        u8 *__restrict out = bufs[next];
        const i64 n = span - have;
        for (i64 i = 0; i < n; ++i) out[i] = And ? (cur[i] & cur[i + have]) : (cur[i] | cur[i + have]);
        span = n;
        cur = out;
        next ^= 1;
        have *= 2;
    }
    const i64 rest = len - have;
    u8 *__restrict o = r + x0;
    for (i64 i = 0; i < x1 - x0; ++i) o[i] = And ? (cur[i] & cur[i + rest]) : (cur[i] | cur[i + rest]);
}

QV_HOT_CLONES void run_and(const u8 *line, u8 *r, u8 *t1, u8 *t2, i64 x0, i64 x1, i32 a, i32 b)
{ run_combine<true>(line, r, t1, t2, x0, x1, a, b); }
QV_HOT_CLONES void run_or(const u8 *line, u8 *r, u8 *t1, u8 *t2, i64 x0, i64 x1, i32 a, i32 b)
{ run_combine<false>(line, r, t1, t2, x0, x1, a, b); }

// a[x] &= l[x] (or |=) over [x0, x1), and the final mark of the origin row.
QV_HOT_CLONES void and_into(u8 *__restrict a, const u8 *__restrict l, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) a[x] &= l[x]; }
QV_HOT_CLONES void or_into(u8 *__restrict a, const u8 *__restrict l, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) a[x] |= l[x]; }
QV_HOT_CLONES void mark_from(u8 *__restrict o, const u8 *__restrict a, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) o[x] |= static_cast<u8>((a[x] >> 7) & 1); }
// d = p & q (or p | q) over [x0, x1); the marking forms set bit 0 of o from bit 7.
QV_HOT_CLONES void and_lines(u8 *__restrict d, const u8 *p, const u8 *q, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) d[x] = p[x] & q[x]; }
QV_HOT_CLONES void or_lines(u8 *__restrict d, const u8 *p, const u8 *q, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) d[x] = p[x] | q[x]; }
QV_HOT_CLONES void mark_and(u8 *__restrict o, const u8 *p, const u8 *q, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) o[x] |= static_cast<u8>(((p[x] & q[x]) >> 7) & 1); }
QV_HOT_CLONES void mark_or(u8 *__restrict o, const u8 *p, const u8 *q, i64 x0, i64 x1)
{ for (i64 x = x0; x < x1; ++x) o[x] |= static_cast<u8>(((p[x] | q[x]) >> 7) & 1); }

struct engine {
    qvabort *ab = nullptr;
    kernel k = kernel::erosion;
    int flag = 0;
    copy copies[8];
    int ncopies = 0;
    i32 mindx = 0, maxdx = 0, mindy = 0, maxdy = 0;
    i64 width = 0;
    block<u8> acc;

    // Marks the origin row (ring pointer origin[0]) for columns x0 .. x1-1.
    // runs: the top level of the run-line rings (origin-indexed by dy), each
    // line the combination of `span` consecutive run lines.
    void apply(const copy &c, u8 **origin, i64 x0, i64 x1, u8 **runs, i32 span)
    {
        u8 *a = acc.get();
        const entry *e = c.e.get();
        u8 *o = origin[0];
        switch (k) {
        case kernel::erosion:
        case kernel::dilation: {
            const bool er = k == kernel::erosion;
            if (c.uniform && runs) {
                // Two overlapping blocks of span rows cover the rows of the copy.
                const u8 *p = runs[c.rowlo], *q = runs[c.rowhi - span + 1];
                if (er) mark_and(o, p, q, x0, x1);
                else mark_or(o, p, q, x0, x1);
                break;
            } else {
                std::memset(a + x0, er ? 0x80 : 0, static_cast<size_t>(x1 - x0));
                for (int j = 0; j < c.count; ++j) {
                    // Shifted line: element x of l is origin[dy][x + dx].
                    const u8 *l = origin[e[j].dy] + e[j].dx;
                    if (er) and_into(a + x0, l + x0, 0, x1 - x0);
                    else or_into(a + x0, l + x0, 0, x1 - x0);
                }
            }
            mark_from(o, a, x0, x1);
            break;
        }
        case kernel::hitmiss: {
            std::memset(a + x0, 0x80, static_cast<size_t>(x1 - x0));
            for (int j = 0; j < c.count; ++j) {
                const int f = e[j].flags & (QVMORPH_MEMBER | QVMORPH_MISS);
                const u8 *l = origin[e[j].dy] + e[j].dx;
                if (f == (QVMORPH_MEMBER | QVMORPH_MISS)) std::memset(a + x0, 0, static_cast<size_t>(x1 - x0));
                else if (f == QVMORPH_MEMBER) for (i64 x = x0; x < x1; ++x) a[x] &= l[x];
                else for (i64 x = x0; x < x1; ++x) a[x] &= static_cast<u8>(~l[x]);
            }
            for (i64 x = x0; x < x1; ++x) o[x] |= static_cast<u8>((a[x] >> 7) & 1);
            break;
        }
        case kernel::open: {
            // Placements where the element fits the set (flag 1) or the clear
            // pixels (flag 0) mark their whole footprint.
            const u8 inv = flag ? 0 : 0xFF;
            std::memset(a + x0, 0x80, static_cast<size_t>(x1 - x0));
            for (int j = 0; j < c.count; ++j) {
                const u8 *l = origin[e[j].dy] + e[j].dx;
                for (i64 x = x0; x < x1; ++x) a[x] &= static_cast<u8>(l[x] ^ inv);
            }
            for (i64 x = x0; x < x1; ++x) a[x] = static_cast<u8>((a[x] >> 7) & 1);
            for (int j = 0; j < c.count; ++j) {
                if (!(e[j].flags & QVMORPH_MEMBER)) continue;
                u8 *l = origin[e[j].dy] + e[j].dx;
                for (i64 x = x0; x < x1; ++x) l[x] |= a[x];
            }
            break;
        }
        case kernel::thin: {
            u8 *up = origin[-1], *dn = origin[1];
            for (i64 x = x0; x < x1; ++x) {
                if (!(o[x] & 0x80)) continue;
                const u8 nb[8] = {up[x - 1], up[x], up[x + 1], o[x + 1], dn[x + 1], dn[x], dn[x - 1], o[x - 1]};
                int crossing = 0, set = 0;
                for (int i = 0; i < 8; ++i) {
                    const int b0 = nb[i] >> 7, b1 = nb[(i + 1) & 7] >> 7;
                    crossing += b0 != b1;
                    set += b0;
                }
                if (crossing != 2) {
                    o[x] |= 1;
                    continue;
                }
                u8 m = 2;
                const bool U = up[x] & 0x80, L = o[x - 1] & 0x80, R = o[x + 1] & 0x80, D = dn[x] & 0x80;
                if (set == 1 || set == 7) m = 3;
                if (L && U && R && (up[x] & 2)) m = 3;
                if (L && U && D && (o[x - 1] & 2)) m = 3;
                o[x] |= m;
            }
            break;
        }
        }
    }
};

struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// T' : marked and unmarked classes exchanged.
inline int swapped(int T) { return ((T >> 1) & 5) | ((T & 5) << 1); }

// The line through the truth table: the class of a pixel is its bit 7 and
// its mark bit 0, so the 256-entry map reduces to four values picked by
// selects, which vectorise. Returns the set results; ORs v ^ result into
// *changed.
template <bool InPlace>
[[gnu::always_inline]] inline u32 translate_body(const u8 *__restrict in, u8 *__restrict out, u64 n, const u8 *map,
                                                 u32 *changed)
{
    const u8 t0 = map[0], t1 = map[1], t2 = map[128], t3 = map[129];
    u32 count = 0;
    u8 ch = 0;
    for (u64 i = 0; i < n; ++i) {
        const u8 v = InPlace ? out[i] : in[i];
        const u8 lo = (v & 1) ? t1 : t0, hi = (v & 1) ? t3 : t2;
        const u8 r = (v & 0x80) ? hi : lo;
        ch |= static_cast<u8>(v ^ r);
        count += r >> 7;
        out[i] = r;
    }
    *changed |= ch;
    return count;
}
QV_HOT_CLONES u32 translate(u8 *__restrict line, u64 n, const u8 *map, u32 *changed)
{ return translate_body<true>(nullptr, line, n, map, changed); }
// The same from a ring line into a destination line in image memory.
QV_HOT_CLONES u32 translate_to(const u8 *__restrict in, u8 *__restrict out, u64 n, const u8 *map, u32 *changed)
{ return translate_body<false>(in, out, n, map, changed); }

// A source line into a ring line, bit 7 kept: l[x] = src[x] & 0x80.
QV_HOT_CLONES void mask_copy(u8 *__restrict l, const u8 *__restrict src, i64 n)
{ for (i64 x = 0; x < n; ++x) l[x] = static_cast<u8>(src[x] & 0x80); }

void setmap(u8 *map, int T)
{
    for (int i = 0; i < 256; ++i) map[i] = ((T >> ((i & 1) + 2 * (i >> 7))) & 1) ? 128 : 0;
}

// ---- Bit-packed lines for one element copy of a common run ----------------------------------
// The same walk as mserun's with bit 7 of each source line packed 64 pixels to
// a word (pixel x is bit x % 64 of word x / 64): the run results, their row
// combinations and the marks are word operations, and only reading a line and
// writing the result touch bytes. Every bit line has `pad` zero words on
// either side, so that reads shifted by up to 64 * (pad - 1) bits stay inside.

// d[i] = (the 64 bits of a from bit 64 i + s) op (those of b from 64 i + t), i < nw.
template <bool And>
[[gnu::always_inline]] inline void shifted_pair_body(u64 *__restrict d, const u64 *a, i64 s, const u64 *b, i64 t,
                                                     i64 nw)
{
    const i64 ws = s >> 6, wt = t >> 6;  // floor, also for negative offsets
    const unsigned rs = static_cast<unsigned>(s & 63), rt = static_cast<unsigned>(t & 63);
    for (i64 i = 0; i < nw; ++i) {
        const u64 x = (a[i + ws] >> rs) | ((a[i + ws + 1] << 1) << (63 - rs));
        const u64 y = (b[i + wt] >> rt) | ((b[i + wt + 1] << 1) << (63 - rt));
        d[i] = And ? x & y : x | y;
    }
}
QV_HOT_CLONES void shifted_and(u64 *d, const u64 *a, i64 s, const u64 *b, i64 t, i64 nw)
{ shifted_pair_body<true>(d, a, s, b, t, nw); }
QV_HOT_CLONES void shifted_or(u64 *d, const u64 *a, i64 s, const u64 *b, i64 t, i64 nw)
{ shifted_pair_body<false>(d, a, s, b, t, nw); }

// Bit 7 of n bytes into bits; the bits of the last word past n are 0.
void pack_bit7(u64 *__restrict d, const u8 *__restrict s, i64 n)
{
    i64 x = 0;
#if defined(__SSE2__)
    for (; x + 64 <= n; x += 64) {
        u64 w = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x + 16 * k));
            w |= u64{static_cast<u32>(_mm_movemask_epi8(v))} << (16 * k);
        }
        d[x >> 6] = w;
    }
#endif
    for (; x < n; x += 64) {
        u64 w = 0;
        const i64 m = n - x < 64 ? n - x : 64;
        for (i64 j = 0; j < m; ++j) w |= u64{static_cast<u8>(s[x + j] >> 7)} << j;
        d[x >> 6] = w;
    }
}

// The result bit of each pixel from its source bit s and mark m, as the
// truth table maps the four classes (bit m + 2 s of T).
struct table_bits {
    u64 t0, t1, t2, t3;
    explicit table_bits(int T)
        : t0(T & 1 ? ~u64{0} : 0), t1(T & 2 ? ~u64{0} : 0), t2(T & 4 ? ~u64{0} : 0), t3(T & 8 ? ~u64{0} : 0)
    {
    }
    u64 operator()(u64 s, u64 m) const { return (~s & ((~m & t0) | (m & t1))) | (s & ((~m & t2) | (m & t3))); }
};

// One output line: the result of each of n pixels from the source bits s and
// marks m, written as bytes 128 or 0. Returns the set results; ORs into
// *changed whether any result differs from its source bit.
u64 emit_bits(u8 *__restrict out, const u64 *s, const u64 *m, i64 n, const table_bits &tb, bool *changed)
{
    u64 count = 0, diff = 0;
    const i64 nw = (n + 63) >> 6;
#if defined(__SSSE3__)
    const __m128i sel = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i top = _mm_set1_epi8(-128);
#endif
    for (i64 i = 0; i < nw; ++i) {
        const i64 x = i << 6, left = n - x;
        const u64 valid = left >= 64 ? ~u64{0} : (u64{1} << left) - 1;
        const u64 r = tb(s[i], m[i]) & valid;
        count += static_cast<u64>(__builtin_popcountll(r));
        diff |= (r ^ s[i]) & valid;
        if (left >= 64) {
#if defined(__SSSE3__)
            for (int k = 0; k < 4; ++k) {
                const __m128i b = _mm_cvtsi32_si128(static_cast<int>((r >> (16 * k)) & 0xFFFF));
                const __m128i v = _mm_and_si128(_mm_shuffle_epi8(b, sel), bit);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 16 * k),
                                 _mm_and_si128(_mm_cmpeq_epi8(v, bit), top));
            }
#else
            for (int k = 0; k < 8; ++k) {
                // The eight bits of a byte spread to the top bits of eight bytes.
                const u64 b = ((r >> (8 * k)) & 0xFF) * 0x0101010101010101u & 0x8040201008040201u;
                const u64 v = (b + 0x7F7F7F7F7F7F7F7Fu) & 0x8080808080808080u;
                std::memcpy(out + x + 8 * k, &v, 8);
            }
#endif
        } else {
            for (i64 j = 0; j < left; ++j) out[x + j] = static_cast<u8>(((r >> j) & 1) << 7);
        }
    }
    *changed |= diff != 0;
    return count;
}

int packed_runs(qvabort *ab, qvip8state &st, const copy &cp, i32 mindx, i32 maxdx, i32 mindy, i32 maxdy, int n,
                bool er, int T, int *count)
{
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 width = st.block[0].width, height = st.block[0].height, dheight = st.block[2].height;
    const i64 c = i64{maxdy} - mindy + 1;
    const u32 w = static_cast<u32>(width);
    const i64 nw = (width + 63) >> 6;
    // Shifts reach the run's columns and the doubled lengths, all within 2 n.
    const i64 pad = (2 * i64{n}) / 64 + 2, line = nw + 2 * pad;
    const i32 rows = cp.rowhi - cp.rowlo + 1;
    int levels = 0;
    while ((i32{2} << levels) <= rows) ++levels;
    // Bit lines: c source lines, c mark lines, (levels + 1) * c run lines, two
    // for the doubling, one column mask; a byte line for transfers.
    const size_t nlines = static_cast<size_t>((levels + 3) * c + 3);
    block<u64> mem;
    block<u64 *> ptrs;
    block<u8> bytes;
    if (!mem.allocate(nlines * static_cast<size_t>(line), true) || !ptrs.allocate(nlines, true) ||
        !bytes.allocate(static_cast<size_t>(width), true))
        return QV_ENOMEM;
    for (size_t i = 0; i < nlines; ++i) ptrs[i] = mem.get() + i * static_cast<size_t>(line) + pad;
    u64 **S = ptrs.get(), **M = S + c, **lv = M + c;
    u64 *d0 = ptrs[nlines - 3], *d1 = ptrs[nlines - 2], *cols = ptrs[nlines - 1];
    auto level = [&](int j, i64 slot) { return lv[j * c + slot]; };
    const i64 x0 = -mindx, x1 = width - maxdx;
    for (i64 x = x0; x < x1; ++x) cols[x >> 6] |= u64{1} << (x & 63);
    const i64 len = i64{cp.runb} - cp.runa + 1;
    auto pair = [&](u64 *d, const u64 *a, i64 s, const u64 *b, i64 t) {
        if (er) shifted_and(d, a, s, b, t, nw);
        else shifted_or(d, a, s, b, t, nw);
    };
    frame::mapper sm{sio}, dm{dio};
    auto read = [&](i64 row, i64 slot) {
        u64 *l = S[slot];
        if (const void *sl = sm.line(static_cast<int>(row), width, 1)) {
            pack_bit7(l, static_cast<const u8 *>(sl), width);
            sm.release();
        } else {
            sio->ioread(sio, 0, bytes.get(), w, 0, static_cast<int>(row));
            pack_bit7(l, bytes.get(), width);
        }
        std::memset(M[slot], 0, static_cast<size_t>(nw) * sizeof(u64));
        if (x1 > x0) {
            // Doubling: after it, cur[y] combines source bits y .. y + have - 1.
            const u64 *cur = l;
            u64 *bufs[2] = {d0, d1};
            int next = 0;
            i64 have = 1;
            while (have * 2 <= len) {
                pair(bufs[next], cur, 0, cur, have);
                cur = bufs[next];
                next ^= 1;
                have *= 2;
            }
            pair(level(0, slot), cur, cp.runa, cur, cp.runa + len - have);
            for (int j = 1; j <= levels; ++j) {
                const i64 s0 = slot - (i64{1} << j) + 1;
                if (s0 < 0) break;
                const i64 s1 = s0 + (i64{1} << (j - 1));
                pair(level(j, s0), level(j - 1, s0), 0, level(j - 1, s1), 0);
            }
        }
    };
    const i64 first = height < c ? height : c;
    for (i64 i = 0; i < first; ++i) read(i, i);
    frame::stage(ab, 1, 2);

    const table_bits tb(T);
    bool changed = false;
    u64 total = 0;
    int result = 0;
    auto emit = [&](i64 slot, i64 row) {
        if (void *dl = dm.line(static_cast<int>(row), width, 1)) {
            total += emit_bits(static_cast<u8 *>(dl), S[slot], M[slot], width, tb, &changed);
            dm.release();
        } else {
            total += emit_bits(bytes.get(), S[slot], M[slot], width, tb, &changed);
            dio->iorite(dio, 0, bytes.get(), w, 0, static_cast<int>(row));
        }
    };
    auto turn = [&](u64 **r) {
        u64 *f = r[0];
        for (i64 i = 0; i + 1 < c; ++i) r[i] = r[i + 1];
        r[c - 1] = f;
    };
    const i32 span = i32{1} << levels;
    i64 o = 0;
    bool stopped = false;
    for (; o + c <= height; ++o) {
        if (ab && ab->f && ((o + c) & 7) == 0 && ab->f(ab, static_cast<int>(o + c), static_cast<int>(height)) != 0) {
            result = ab->f(ab, static_cast<int>(o + c), static_cast<int>(height));
            stopped = true;
            break;
        }
        if (x1 > x0) {
            // Two overlapping blocks of span rows cover the rows of the copy.
            u64 **top = lv + levels * c - mindy;
            const u64 *p = top[cp.rowlo], *q = top[cp.rowhi - span + 1];
            u64 *mk = M[-mindy];
            for (i64 i = 0; i < nw; ++i) mk[i] |= (er ? p[i] & q[i] : p[i] | q[i]) & cols[i];
        }
        emit(0, o);
        turn(S);
        turn(M);
        for (int j = 0; j <= levels; ++j) turn(lv + j * c);
        if (o + c < height) read(o + c, c - 1);
    }
    frame::stage(ab, 2, 2);
    for (i64 i = 0; i + 1 < c && o + i < height && o + i < dheight; ++i) {
        const i64 row = o + i;
        if (ab && ab->f && (row & 7) == 0 && ab->f(ab, static_cast<int>(row), static_cast<int>(dheight)) != 0)
            return ab->f(ab, static_cast<int>(row), static_cast<int>(dheight));
        emit(i, row);
    }
    if (stopped) return result;
    if (count) *count = static_cast<int>(total);
    return changed ? 1 : 0;
}

// Bits s + 64 i .. s + 64 i + 63 of the bit line a (s may be negative; the
// line's zero padding covers the reach).
inline u64 bits_at(const u64 *a, i64 s, i64 i)
{
    const i64 ws = (s >> 6) + i;
    const unsigned rs = static_cast<unsigned>(s & 63);
    return (a[ws] >> rs) | ((a[ws + 1] << 1) << (63 - rs));
}

// Opening (flag 1) or closing (flag 0, the clear pixels) by one copy that is a
// full rectangle of member cells, on bit-packed whole images: the placements
// that fit (origin columns x0 .. x1-1, origin rows -mindy .. height-1-maxdy,
// as the marking walk takes them) are an erosion by the rectangle, and the
// pixels their footprints cover a dilation of that by the reflected
// rectangle, cut to the image. The same marks as the walk's, through the same
// truth table, count and answer. Rows go to the destination when all are read
// (images whose bits take up to 64 MB). Kept out of line: inlined into mserun,
// its row loops came out about 13% slower (a 4096 x 4096 opening by a 5 x 5
// square, GCC, AMD family 25).
[[gnu::noinline]] int packed_open(qvip8state &st, const copy &cp, i32 mindx, i32 maxdx, i32 mindy, i32 maxdy, int flag, int T,
                int *count)
{
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 width = st.block[0].width, height = st.block[0].height;
    const u32 w = static_cast<u32>(width);
    const i64 nw = (width + 63) >> 6;
    const i64 reach = 1 + (i64{cp.runa} < 0 ? -i64{cp.runa} : i64{cp.runa}) + (i64{cp.runb} < 0 ? -i64{cp.runb} : i64{cp.runb});
    const i64 pad = reach / 64 + 2, line = nw + 2 * pad;
    // Source bits, fits, and the fits' row dilation: height lines each; one
    // column mask, one mark line.
    block<u64> mem;
    block<u8> bytes;
    const size_t lines = 3 * static_cast<size_t>(height) + 2;
    if (!mem.allocate(lines * static_cast<size_t>(line), true) || !bytes.allocate(static_cast<size_t>(width), true))
        return QV_ENOMEM;
    auto at = [&](size_t k) { return mem.get() + k * static_cast<size_t>(line) + pad; };
    const size_t H = static_cast<size_t>(height);
    auto S = [&](i64 y) { return at(static_cast<size_t>(y)); };
    auto F = [&](i64 y) { return at(H + static_cast<size_t>(y)); };
    auto D = [&](i64 y) { return at(2 * H + static_cast<size_t>(y)); };
    u64 *cols = at(3 * H), *mark = at(3 * H + 1);
    const i64 x0 = -mindx, x1 = width - maxdx, y0 = -mindy, y1 = height - maxdy;
    for (i64 x = x0; x < x1; ++x) cols[x >> 6] |= u64{1} << (x & 63);
    frame::mapper sm{sio}, dm{dio};
    for (i64 y = 0; y < height; ++y) {
        if (const void *sl = sm.line(static_cast<int>(y), width, 1)) {
            pack_bit7(S(y), static_cast<const u8 *>(sl), width);
            sm.release();
        } else {
            sio->ioread(sio, 0, bytes.get(), w, 0, static_cast<int>(y));
            pack_bit7(S(y), bytes.get(), width);
        }
    }
    const u64 inv = flag ? 0 : ~u64{0};
    // R (in F): every column of the run set (or clear) from the origin column.
    // E (in D): R at every row of the rectangle, at the origin rows that fit.
    // G (in F): E spread along the rows over the run, reflected.
    for (i64 y = 0; y < height; ++y) {
        const u64 *l = S(y);
        u64 *f = F(y);
        for (i64 i = 0; i < nw; ++i) {
            u64 a = ~u64{0};
            for (i64 d = cp.runa; d <= cp.runb; ++d) a &= bits_at(l, d, i) ^ inv;
            f[i] = a & cols[i];
        }
    }
    for (i64 y = 0; y < height; ++y) {
        u64 *e = D(y);
        if (y < y0 || y >= y1 || x1 <= x0) {
            std::memset(e, 0, static_cast<size_t>(nw) * sizeof(u64));
            continue;
        }
        std::memcpy(e, F(y + cp.rowlo), static_cast<size_t>(nw) * sizeof(u64));
        for (i64 d = i64{cp.rowlo} + 1; d <= cp.rowhi; ++d) {
            const u64 *g = F(y + d);
            for (i64 i = 0; i < nw; ++i) e[i] &= g[i];
        }
    }
    for (i64 y = 0; y < height; ++y) {
        const u64 *e = D(y);
        u64 *g = F(y);
        for (i64 i = 0; i < nw; ++i) {
            u64 a = 0;
            for (i64 d = cp.runa; d <= cp.runb; ++d) a |= bits_at(e, -d, i);
            g[i] = a;
        }
    }
    const table_bits tb(T);
    bool changed = false;
    u64 total = 0;
    for (i64 y = 0; y < height; ++y) {
        // Marks of row y: the footprint rows y - rowhi .. y - rowlo inside the image.
        std::memset(mark, 0, static_cast<size_t>(nw) * sizeof(u64));
        for (i64 d = cp.rowlo; d <= cp.rowhi; ++d) {
            const i64 r = y - d;
            if (r < 0 || r >= height) continue;
            const u64 *g = F(r);
            for (i64 i = 0; i < nw; ++i) mark[i] |= g[i];
        }
        if (void *dl = dm.line(static_cast<int>(y), width, 1)) {
            total += emit_bits(static_cast<u8 *>(dl), S(y), mark, width, tb, &changed);
            dm.release();
        } else {
            total += emit_bits(bytes.get(), S(y), mark, width, tb, &changed);
            dio->iorite(dio, 0, bytes.get(), w, 0, static_cast<int>(y));
        }
    }
    if (count) *count = static_cast<int>(total);
    return changed ? 1 : 0;
}

int mserun(qvabort *ab, qvimage *src, qvimage *dst, const u8 *se, int n, int mask, int rot, kernel k, int flag,
           int T, int *count)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !se || n <= 0) return QV_EARG;
    engine eng;
    eng.ab = ab;
    eng.k = k;
    eng.flag = flag;
    eng.ncopies = rot < 0 ? 8 : 1;
    for (int c = 0; c < eng.ncopies; ++c) {
        copy &cp = eng.copies[c];
        if (int r = msearrayxlate(se, n, mask, cp.e, &cp.count)) return r;
        const int steps = rot < 0 ? c : rot % 8;   // eight steps make a full turn
        for (int j = 0; j < cp.count; ++j) {
            rotate(cp.e[j], steps);
            cp.e[j].flags &= ~1;
        }
        if (!order_by_row(cp)) return QV_ENOMEM;
        for (int j = 0; j < cp.count; ++j) {
            if (j == 0 || cp.e[j].dy != cp.e[j - 1].dy) cp.e[j].flags |= 1;
            const entry &e = cp.e[j];
            eng.mindx = e.dx < eng.mindx ? e.dx : eng.mindx;
            eng.maxdx = e.dx > eng.maxdx ? e.dx : eng.maxdx;
            eng.mindy = e.dy < eng.mindy ? e.dy : eng.mindy;
            eng.maxdy = e.dy > eng.maxdy ? e.dy : eng.maxdy;
        }
        if (k == kernel::erosion || k == kernel::dilation) find_run(cp);
    }
    // Run results per ring line pay when one copy shares a run over all rows.
    const bool runs = eng.ncopies == 1 && eng.copies[0].uniform && eng.copies[0].runb > eng.copies[0].runa;

    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, QVIP8_UINT8, 0, qvip8comptype(), 1);
    if (r < 0) return r;
    released guard{&st};
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    // Opening and closing by a rectangle on bit-packed images; the marking
    // walk where an abort callback is to be asked as it goes.
    // The whole image as bits, three times over, within 64 MB.
    const u64 packed = 3 * u64(st.block[0].height) * (u64(st.block[0].width) / 64 + 2 * (u64(n) / 32 + 4)) * 8;
    if (k == kernel::open && eng.ncopies == 1 && (!ab || !ab->f) && st.block[2].height == st.block[0].height &&
        packed <= (u64{64} << 20) && !reference_switch(kOpenReference)) {
        find_run(eng.copies[0]);
        if (eng.copies[0].uniform)
            return packed_open(st, eng.copies[0], eng.mindx, eng.maxdx, eng.mindy, eng.maxdy, flag, T, count);
    }
    if (runs && !reference_switch(kMorphReference))
        return packed_runs(ab, st, eng.copies[0], eng.mindx, eng.maxdx, eng.mindy, eng.maxdy, n, k == kernel::erosion,
                           T, count);
    const i64 width = st.block[0].width, height = st.block[0].height, dheight = st.block[2].height;
    eng.width = width;
    const i64 c = i64{eng.maxdy} - eng.mindy + 1;
    const u32 w = static_cast<u32>(width);
    // Examined columns x0 .. x1-1 read x + dx only inside the line.
    block<u8 *> ring, lv;
    block<u8> mem, lvmem, tmp;
    const i64 stride = width;
    if (!ring.allocate(static_cast<size_t>(c), true) || !mem.allocate(static_cast<size_t>(c * stride), true) ||
        !eng.acc.allocate(static_cast<size_t>(width), true))
        return QV_ENOMEM;
    for (i64 i = 0; i < c; ++i) ring[static_cast<size_t>(i)] = mem.get() + i * stride;
    // Run lines (level 0) and their combinations over 2, 4, ... rows (level j:
    // 2^j rows starting at the slot), up to the largest power of two within
    // the rows of the copy.
    int levels = 0;
    if (runs) {
        const i32 rows = eng.copies[0].rowhi - eng.copies[0].rowlo + 1;
        while ((i32{2} << levels) <= rows) ++levels;
        const size_t lines = static_cast<size_t>(levels + 1) * static_cast<size_t>(c);
        if (!lv.allocate(lines, true) || !lvmem.allocate(lines * static_cast<size_t>(stride), true) ||
            !tmp.allocate(static_cast<size_t>(2 * width + 2 * n + 2), true))
            return QV_ENOMEM;
        for (size_t i = 0; i < lines; ++i) lv[i] = lvmem.get() + i * static_cast<size_t>(stride);
    }
    auto level = [&](int j, i64 slot) { return lv[static_cast<size_t>(j * c + slot)]; };
    const i64 x0 = -eng.mindx, x1 = width - eng.maxdx;
    const bool er = k == kernel::erosion;
    // Source and destination lines are taken in image memory where the images
    // map them (one pass instead of a copy and a pass), else moved whole.
    frame::mapper sm{sio}, dm{dio};
    auto read = [&](i64 row, i64 slot) {
        u8 *l = ring[static_cast<size_t>(slot)];
        if (const void *sl = sm.line(static_cast<int>(row), width, 1)) {
            mask_copy(l, static_cast<const u8 *>(sl), width);
            sm.release();
        } else {
            sio->ioread(sio, 0, l, w, 0, static_cast<int>(row));
            for (i64 x = 0; x < width; ++x) l[x] &= 0x80;
        }
        if (runs && x1 > x0) {
            const copy &cp = eng.copies[0];
            // Columns x0 .. x1-1 read x + runa .. x + runb, inside the line.
            const i64 ra = x0, rb = x1;
            u8 *t2 = tmp.get() + width + n + 1;
            if (er) run_and(l, level(0, slot), tmp.get(), t2, ra, rb, cp.runa, cp.runb);
            else run_or(l, level(0, slot), tmp.get(), t2, ra, rb, cp.runa, cp.runb);
            // Blocks of rows that end with this slot.
            for (int j = 1; j <= levels; ++j) {
                const i64 s0 = slot - (i64{1} << j) + 1;
                if (s0 < 0) break;
                const i64 s1 = s0 + (i64{1} << (j - 1));
                if (er) and_lines(level(j, s0), level(j - 1, s0), level(j - 1, s1), x0, x1);
                else or_lines(level(j, s0), level(j - 1, s0), level(j - 1, s1), x0, x1);
            }
        }
    };
    const i64 first = height < c ? height : c;
    for (i64 i = 0; i < first; ++i) read(i, i);
    frame::stage(ab, 1, 2);

    u8 map[256];
    setmap(map, T);
    u32 changed = 0;
    u64 total = 0;
    int result = 0;
    // A ring line is emitted once, just before it is freed: it may be
    // translated on the way into the destination's memory.
    auto emit = [&](u8 *line, i64 row) {
        u32 ch = 0;
        if (void *dl = dm.line(static_cast<int>(row), width, 1)) {
            total += translate_to(line, static_cast<u8 *>(dl), static_cast<u64>(width), map, &ch);
            dm.release();
        } else {
            total += translate(line, static_cast<u64>(width), map, &ch);
            dio->iorite(dio, 0, line, w, 0, static_cast<int>(row));
        }
        changed |= ch;
    };
    i64 o = 0;
    bool stopped = false;
    for (; o + c <= height; ++o) {
        if (ab && ab->f && ((o + c) & 7) == 0 && ab->f(ab, static_cast<int>(o + c), static_cast<int>(height)) != 0) {
            result = ab->f(ab, static_cast<int>(o + c), static_cast<int>(height));
            stopped = true;
            break;
        }
        u8 **origin = ring.get() - eng.mindy;
        u8 **top = runs ? lv.get() + levels * c - eng.mindy : nullptr;
        if (x1 > x0)
            for (int cc = 0; cc < eng.ncopies; ++cc)
                eng.apply(eng.copies[cc], origin, x0, x1, top, i32{1} << levels);
        emit(ring[0], o);
        // The ring turns; the freed line takes the next source row.
        u8 *freed = ring[0];
        for (i64 i = 0; i + 1 < c; ++i) ring[static_cast<size_t>(i)] = ring[static_cast<size_t>(i + 1)];
        ring[static_cast<size_t>(c - 1)] = freed;
        for (int j = 0; runs && j <= levels; ++j) {
            u8 **rr = lv.get() + j * c;
            u8 *rf = rr[0];
            for (i64 i = 0; i + 1 < c; ++i) rr[i] = rr[i + 1];
            rr[c - 1] = rf;
        }
        if (o + c < height) read(o + c, c - 1);
    }
    frame::stage(ab, 2, 2);
    // The lines still in the ring go to the rows that follow.
    for (i64 i = 0; i + 1 < c && o + i < height && o + i < dheight; ++i) {
        const i64 row = o + i;
        if (ab && ab->f && (row & 7) == 0 && ab->f(ab, static_cast<int>(row), static_cast<int>(dheight)) != 0)
            return ab->f(ab, static_cast<int>(row), static_cast<int>(dheight));
        emit(ring[static_cast<size_t>(i)], row);
    }
    if (stopped) return result;
    if (count) *count = static_cast<int>(total);
    return static_cast<int>((changed >> 7) & 1);
}

}  // namespace
}  // namespace qv::spatial

using namespace qv;
using namespace qv::spatial;

QV_EXPORT int qvip8_morperode3x3(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    std::int32_t bit[1] = {128};
    return qvip81_nbynew1(ab, src, dst, 1, pfpix1_3erode, 3, bit, nullptr, QVIP8_UINT8 | QVIP8_PIXIES | QVIP8_REPLICATE,
                          qvip8comptype());
}

QV_EXPORT int qvip8_morpdilate3x3(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    std::int32_t bit[1] = {128};
    return qvip81_nbynew1(ab, src, dst, 1, pfpix1_3dilate, 3, bit, nullptr,
                          QVIP8_UINT8 | QVIP8_PIXIES | QVIP8_REPLICATE, qvip8comptype());
}

QV_EXPORT int qvip8_morperode(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                              int *count)
{ return mserun(ab, src, dst, se, n, QVMORPH_MEMBER, rot, kernel::erosion, 0, T, count); }

QV_EXPORT int qvip8_morpdilate(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                               int *count)
{ return mserun(ab, src, dst, se, n, QVMORPH_MEMBER, rot, kernel::dilation, 0, T, count); }

QV_EXPORT int qvip8_morpopen(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                             int *count)
{ return mserun(ab, src, dst, se, n, QVMORPH_MEMBER, rot, kernel::open, 1, T, count); }

QV_EXPORT int qvip8_morpclose(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                              int *count)
{ return mserun(ab, src, dst, se, n, QVMORPH_MEMBER, rot, kernel::open, 0, swapped(T), count); }

QV_EXPORT int qvip8_morphitmiss(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                                int *count)
{ return mserun(ab, src, dst, se, n, QVMORPH_MEMBER | QVMORPH_MISS, rot, kernel::hitmiss, 0, T, count); }

QV_EXPORT int qvip8_binmaxisthin(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *, int, int, int T, int *count)
{
    static const u8 square[9] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    return mserun(ab, src, dst, square, 3, QVMORPH_MEMBER, 0, kernel::thin, 0, swapped(T), count);
}
