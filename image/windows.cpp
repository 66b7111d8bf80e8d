// Window checks, access lengths by scan order and coordinate advances.
#include "image/image_record.hpp"

namespace qv {
namespace {

// Window sizes of an image as unsigned 32-bit counts (W, H, D).
struct sizes {
    u32 w, h, d;
};
inline sizes sizes_of(const qvimage *img)
{
    // The depth is fixed at 1, so a 2-D caller passing z = 0 goes through the same three-axis code
    // as a volume: the z test in inside holds and the depth changes nothing.
    return {static_cast<u32>(img->window.se.x - img->window.nw.x),
            static_cast<u32>(img->window.se.y - img->window.nw.y), 1};
}
inline sizes sizes_of(const qvimage3 *img)
{
    return {static_cast<u32>(img->window.se.x - img->window.nw.x),
            static_cast<u32>(img->window.se.y - img->window.nw.y),
            static_cast<u32>(img->window.se.z - img->window.nw.z)};
}

// Inside: every coordinate compared unsigned with its size, so negatives are outside.
inline bool inside(const sizes &s, int x, int y, int z)
{
    // Positions are relative to the window's near corner, not absolute. With a width of 10, x = -1
    // becomes 4294967295 and fails, as does x = 10. An axis of size 0 has no position inside, so
    // an empty window rejects every point.
    return static_cast<u32>(x) < s.w && static_cast<u32>(y) < s.h && static_cast<u32>(z) < s.d;
}

// The axis is a template argument of the length functions below and names the fastest coordinate
// of the scan.
enum axis { AX, AY, AZ };

// Line length from a position along one axis, 32-bit difference widened.
inline u64 line_len(const sizes &s, axis a, int x, int y, int z)
{
    // No range test is made here. With a width of 10, x = 3 gives 7 and x = 10 gives 0, but x = 12
    // wraps to 4294967294. Callers that skip the inside test must therefore supply a position
    // already within the line.
    switch (a) {
    case AX: return static_cast<u32>(s.w - static_cast<u32>(x));
    case AY: return static_cast<u32>(s.h - static_cast<u32>(y));
    default: return static_cast<u32>(s.d - static_cast<u32>(z));
    }
}

// Length to the window's end in scan order, computed in 64 bits.
inline u64 wrap_len(const sizes &s, axis a, int x, int y, int z, bool three)
{
    // Sizes and positions are widened before any multiplication, because a line count times a line
    // length can exceed 32 bits even for a modest window.
    i64 W = s.w, H = s.h, D = s.d;
    i64 X = x, Y = y, Z = z;
    i64 r;
    if (!three) {
        // Whole lines after the current one, plus the rest of this line. For a 10 by 4 window at
        // (3, 1) in x order, that is (4 - 1 - 1) * 10 + 7 = 27.
        if (a == AX) r = (H - Y - 1) * W + (W - X);
        else r = (W - X - 1) * H + (H - Y);
    } else {
        // The same sum nested once more. For 10 by 4 by 2 at (3, 1, 0) in x order, ((2 - 0 - 1) *
        // 4 + 2) * 10 + 7 = 67. The scan orders are x, y, z, then y, x, z, then z, x, y, fastest
        // first; they must agree with the orders used by the qvim3newcoord functions, or a length
        // and an advance would describe different paths.
        if (a == AX) r = ((D - Z - 1) * H + (H - Y - 1)) * W + (W - X);
        else if (a == AY) r = ((D - Z - 1) * W + (W - X - 1)) * H + (H - Y);
        else r = ((H - Y - 1) * W + (W - X - 1)) * D + (D - Z);
    }
    return static_cast<u64>(r);
}

template <axis A, bool Check, bool Wrap>
u64 acclen2(const qvimage *img, int x, int y)
{
    sizes s = sizes_of(img);
    // The test covers both axes, not just the scanned one: a position on a valid column but below
    // the window also gives 0.
    if (Check && !inside(s, x, y, 0)) return 0;
    return Wrap ? wrap_len(s, A, x, y, 0, false) : line_len(s, A, x, y, 0);
}

template <axis A, bool Check, bool Wrap>
u64 acclen3(const qvimage3 *img, int x, int y, int z)
{
    sizes s = sizes_of(img);
    if (Check && !inside(s, x, y, z)) return 0;
    return Wrap ? wrap_len(s, A, x, y, z, true) : line_len(s, A, x, y, z);
}

// Length for walks that take one pixel at a time. Only the scanned coordinate is looked at, and
// only equality with the far edge ends the run; any other value gives 1, so a caller has to stop
// at the edge and not step over it.
template <axis A>
u64 one2(const qvimage *img, int x, int y)
{
    sizes s = sizes_of(img);
    if (A == AX) return static_cast<u32>(x) == s.w ? 0 : 1;
    return static_cast<u32>(y) == s.h ? 0 : 1;
}

template <axis A>
u64 one3(const qvimage3 *img, int x, int y, int z)
{
    sizes s = sizes_of(img);
    if (A == AX) return static_cast<u32>(x) == s.w ? 0 : 1;
    if (A == AY) return static_cast<u32>(y) == s.h ? 0 : 1;
    return static_cast<u32>(z) == s.d ? 0 : 1;
}

// Answers -1 for a window with a negative or reversed axis, 0 for a valid but empty one, and 1 for
// one that holds pixels.
template <typename W>
int chkwind(const W &w, int axes)
{
    int empty = 0;
    for (int a = 0; a < axes; ++a) {
        int32_t n = coord(w.nw, a), e = coord(w.se, a);
        if (n < 0 || n > e) return -1;
        // Emptiness is only noted, not returned at once, since a later axis may still be invalid:
        // near (0, 5) with far (0, 3) must give -1, not 0.
        if (n == e) empty = 1;
    }
    return empty ? 0 : 1;
}

template <typename W>
int chkwindsub(const W &outer, const W &inner, int axes)
{
    if (chkwind(outer, axes) < 0) return -1;
    for (int a = 0; a < axes; ++a)
        if (coord(inner.nw, a) < coord(outer.nw, a) || coord(inner.se, a) > coord(outer.se, a)) return -1;
    // Lying within the outer bounds does not prove the inner window is well ordered, so it gets
    // its own check, which also tells an empty inner window (0) from a filled one (1).
    return chkwind(inner, axes);
}

// The far corner is excluded, as for pixels, so an empty window contains no point. The closed form
// below accepts the far corner, so there even an empty window contains its own corner.
template <typename W, typename P>
bool in_half_open(const W &w, const P &p, int axes)
{
    for (int a = 0; a < axes; ++a)
        if (coord(p, a) < coord(w.nw, a) || coord(p, a) >= coord(w.se, a)) return false;
    return true;
}

template <typename W, typename P>
bool in_closed(const W &w, const P &p, int axes)
{
    for (int a = 0; a < axes; ++a)
        if (coord(p, a) < coord(w.nw, a) || coord(p, a) > coord(w.se, a)) return false;
    return true;
}

// Advances (fast, slow) by n pixels along an axis of size `size`: the quotient
// and the carry go to the slower coordinate.
inline void advance(int &fast, int &slow, u32 size, u32 n)
{
    // The size must not be 0, which callers test first. With size 10, fast 7 and n 25, the
    // quotient is 2 and the remainder 5; fast reaches 12, wraps to 2, and slow rises by 3 in all.
    u32 q = n / size, r = n % size;
    slow += static_cast<int>(q);
    fast += static_cast<int>(r);
    // One subtraction is enough when fast starts inside its axis, because the remainder is also
    // below the size and their sum stays under twice the size.
    if (static_cast<u32>(fast) >= size) {
        fast -= static_cast<int>(size);
        slow += 1;
    }
}

// Three-axis advance: the fastest takes n, the middle its quotient and
// carry, the slowest the rest.
inline void advance3(int &fast, int &mid, int &slow, u32 fsize, u32 msize, u32 n)
{
    // Either size would be a divisor below; for an empty axis the position is left unchanged.
    if (fsize == 0 || msize == 0) return;
    // Lines passed are collected from 0 and then applied to mid as a count, so that they are
    // divided by its own size. In a 10 by 4 plane, 25 pixels from (7, 3, 0) give x = 2 and three
    // lines; y goes from 3 to 6, wraps to 2, and z becomes 1.
    int m = 0;
    advance(fast, m, fsize, n);
    advance(mid, slow, msize, static_cast<u32>(m));
}

}  // namespace
}  // namespace qv

using qv::AX;
using qv::AY;
using qv::AZ;

// The arguments after the name are the scan axis, whether an outside position gives 0, and whether
// the run continues over following lines. Each use defines an ordinary function whose address the
// selectors below can hand out.
#define QV_ACC2(name, A, C, W) \
    QV_EXPORT uint64_t name(const qvimage *img, int x, int y) { return qv::acclen2<A, C, W>(img, x, y); }
#define QV_ACC3(name, A, C, W) \
    QV_EXPORT uint64_t name(const qvimage3 *img, int x, int y, int z) { return qv::acclen3<A, C, W>(img, x, y, z); }

QV_ACC2(qvimacclenxscanchknowrap, AX, true, false)
QV_ACC2(qvimacclenyscanchknowrap, AY, true, false)
QV_ACC2(qvimacclenxscanchkwrap, AX, true, true)
QV_ACC2(qvimacclenyscanchkwrap, AY, true, true)
QV_ACC2(qvimacclenxscannowrap, AX, false, false)
QV_ACC2(qvimacclenyscannowrap, AY, false, false)
QV_ACC2(qvimacclenxscanwrap, AX, false, true)
QV_ACC2(qvimacclenyscanwrap, AY, false, true)
QV_ACC3(qvim3acclenxscanchknowrap, AX, true, false)
QV_ACC3(qvim3acclenyscanchknowrap, AY, true, false)
QV_ACC3(qvim3acclenzscanchknowrap, AZ, true, false)
QV_ACC3(qvim3acclenxscanchkwrap, AX, true, true)
QV_ACC3(qvim3acclenyscanchkwrap, AY, true, true)
QV_ACC3(qvim3acclenzscanchkwrap, AZ, true, true)
QV_ACC3(qvim3acclenxscannowrap, AX, false, false)
QV_ACC3(qvim3acclenyscannowrap, AY, false, false)
QV_ACC3(qvim3acclenzscannowrap, AZ, false, false)
QV_ACC3(qvim3acclenxscanwrap, AX, false, true)
QV_ACC3(qvim3acclenyscanwrap, AY, false, true)
QV_ACC3(qvim3acclenzscanwrap, AZ, false, true)

QV_EXPORT uint64_t qvimacclenxscan1(const qvimage *img, int x, int y) { return qv::one2<AX>(img, x, y); }
QV_EXPORT uint64_t qvimacclenyscan1(const qvimage *img, int x, int y) { return qv::one2<AY>(img, x, y); }
// A single-pixel run is the same whichever axis is scanned, so the checked versions differ only in
// name; unlike the unchecked ones, they test every coordinate.
QV_EXPORT uint64_t qvimacclenxscanchk1(const qvimage *img, int x, int y)
{
    return qv::inside(qv::sizes_of(img), x, y, 0) ? 1 : 0;
}
QV_EXPORT uint64_t qvimacclenyscanchk1(const qvimage *img, int x, int y)
{
    return qv::inside(qv::sizes_of(img), x, y, 0) ? 1 : 0;
}
QV_EXPORT uint64_t qvim3acclenxscan1(const qvimage3 *img, int x, int y, int z) { return qv::one3<AX>(img, x, y, z); }
QV_EXPORT uint64_t qvim3acclenyscan1(const qvimage3 *img, int x, int y, int z) { return qv::one3<AY>(img, x, y, z); }
QV_EXPORT uint64_t qvim3acclenzscan1(const qvimage3 *img, int x, int y, int z) { return qv::one3<AZ>(img, x, y, z); }
QV_EXPORT uint64_t qvim3acclenxscanchk1(const qvimage3 *img, int x, int y, int z)
{
    return qv::inside(qv::sizes_of(img), x, y, z) ? 1 : 0;
}
QV_EXPORT uint64_t qvim3acclenyscanchk1(const qvimage3 *img, int x, int y, int z)
{
    return qv::inside(qv::sizes_of(img), x, y, z) ? 1 : 0;
}
QV_EXPORT uint64_t qvim3acclenzscanchk1(const qvimage3 *img, int x, int y, int z)
{
    return qv::inside(qv::sizes_of(img), x, y, z) ? 1 : 0;
}

QV_EXPORT qvimacclenfn qvimacclenfunc(const qvimage *, uint32_t mode)
{
    // Bit 0x2 selects the y scan, 0x40 the wrapping length and 0x2000 the unchecked form. The
    // image is not consulted. Mode 0x2000 alone reaches the default, and so does any mode with bit
    // 0x4, which has no 2-D case.
    switch (mode & 0x2046) {
    case 0: return qvimacclenxscanchknowrap;
    case 0x2: return qvimacclenyscanchknowrap;
    case 0x40: return qvimacclenxscanchkwrap;
    case 0x42: return qvimacclenyscanchkwrap;
    case 0x2002: return qvimacclenyscannowrap;
    case 0x2040: return qvimacclenxscanwrap;
    case 0x2042: return qvimacclenyscanwrap;
    default: return qvimacclenxscannowrap;
    }
}

QV_EXPORT qvim3acclenfn qvim3acclenfunc(const qvimage3 *, uint32_t mode)
{
    // Bit 0x4 adds the z scan. Setting 0x2 and 0x4 together matches no case and gives the
    // unchecked, non-wrapping x function.
    switch (mode & 0x2046) {
    case 0: return qvim3acclenxscanchknowrap;
    case 0x2: return qvim3acclenyscanchknowrap;
    case 0x4: return qvim3acclenzscanchknowrap;
    case 0x40: return qvim3acclenxscanchkwrap;
    case 0x42: return qvim3acclenyscanchkwrap;
    case 0x44: return qvim3acclenzscanchkwrap;
    case 0x2002: return qvim3acclenyscannowrap;
    case 0x2004: return qvim3acclenzscannowrap;
    case 0x2040: return qvim3acclenxscanwrap;
    case 0x2042: return qvim3acclenyscanwrap;
    case 0x2044: return qvim3acclenzscanwrap;
    default: return qvim3acclenxscannowrap;
    }
}

QV_EXPORT qvimacclenfn qvimacclen1func(const qvimage *, uint32_t mode)
{
    // The wrap bit 0x40 is masked out: a run of one pixel never crosses a line end, so it cannot
    // affect the choice.
    switch (mode & 0x2006) {
    case 0: return qvimacclenxscanchk1;
    case 0x2: return qvimacclenyscanchk1;
    case 0x2002: return qvimacclenyscan1;
    default: return qvimacclenxscan1;
    }
}

QV_EXPORT qvim3acclenfn qvim3acclen1func(const qvimage3 *, uint32_t mode)
{
    switch (mode & 0x2006) {
    case 0: return qvim3acclenxscanchk1;
    case 0x2: return qvim3acclenyscanchk1;
    case 0x4: return qvim3acclenzscanchk1;
    case 0x2002: return qvim3acclenyscan1;
    case 0x2004: return qvim3acclenzscan1;
    default: return qvim3acclenxscan1;
    }
}

namespace qv {
namespace {
u64 acclen_by_mode(const sizes &s, int x, int y, int z, u32 mode, bool three)
{
    // Bit 0x2000 is ignored here, since the calling function decides whether to check the
    // position. Unmatched modes give 0, unlike the selectors above, which fall back to an x scan.
    switch (mode & 0x46) {
    case 0: return line_len(s, AX, x, y, z);
    case 0x2: return line_len(s, AY, x, y, z);
    case 0x4: return three ? line_len(s, AZ, x, y, z) : 0;
    case 0x40: return wrap_len(s, AX, x, y, z, three);
    case 0x42: return wrap_len(s, AY, x, y, z, three);
    case 0x44: return three ? wrap_len(s, AZ, x, y, z, true) : 0;
    default: return 0;
    }
}
}  // namespace
}  // namespace qv

QV_EXPORT uint64_t qvimacclenchk(const qvimage *img, int x, int y, uint32_t mode)
{
    qv::sizes s = qv::sizes_of(img);
    // This test must come first, as the length formulas do not reject outside positions
    // themselves.
    if (!qv::inside(s, x, y, 0)) return 0;
    return qv::acclen_by_mode(s, x, y, 0, mode, false);
}
QV_EXPORT uint64_t qvimacclen(const qvimage *img, int x, int y, uint32_t mode)
{
    return qv::acclen_by_mode(qv::sizes_of(img), x, y, 0, mode, false);
}
QV_EXPORT uint64_t qvim3acclenchk(const qvimage3 *img, int x, int y, int z, uint32_t mode)
{
    qv::sizes s = qv::sizes_of(img);
    if (!qv::inside(s, x, y, z)) return 0;
    return qv::acclen_by_mode(s, x, y, z, mode, true);
}
QV_EXPORT uint64_t qvim3acclen(const qvimage3 *img, int x, int y, int z, uint32_t mode)
{
    return qv::acclen_by_mode(qv::sizes_of(img), x, y, z, mode, true);
}

// Only a zero coordinate fails; negative ones are accepted.
QV_EXPORT int qvimchkxy(const qvxy *p) { return p->x != 0 && p->y != 0; }
QV_EXPORT int qvim3chkxyz(const qvxyz *p) { return p->x != 0 && p->y != 0 && p->z != 0; }
QV_EXPORT int qvimchkxyi(const qvxywind *w, const qvxy *p) { return qv::in_half_open(*w, *p, 2); }
QV_EXPORT int qvim3chkxyzi(const qvxyzwind *w, const qvxyz *p) { return qv::in_half_open(*w, *p, 3); }
QV_EXPORT int qvimchkxye(const qvxywind *w, const qvxy *p) { return qv::in_closed(*w, *p, 2); }
QV_EXPORT int qvim3chkxyze(const qvxyzwind *w, const qvxyz *p) { return qv::in_closed(*w, *p, 3); }
QV_EXPORT int qvimchkwind(const qvxywind *w) { return qv::chkwind(*w, 2); }
QV_EXPORT int qvim3chkwind(const qvxyzwind *w) { return qv::chkwind(*w, 3); }
QV_EXPORT int qvimchkwindsub(const qvxywind *o, const qvxywind *i) { return qv::chkwindsub(*o, *i, 2); }
QV_EXPORT int qvim3chkwindsub(const qvxyzwind *o, const qvxyzwind *i) { return qv::chkwindsub(*o, *i, 3); }
// A null image gives the same -1 as a window that is malformed or leaves the extent; 0 still means
// valid but empty.
QV_EXPORT int qvimchkimage(const qvimage *img) { return img ? qv::chkwindsub(img->extent, img->window, 2) : -1; }
QV_EXPORT int qvim3chkimage(const qvimage3 *img) { return img ? qv::chkwindsub(img->extent, img->window, 3) : -1; }

// Two windows overlap when they share a pixel: on every axis each near
// corner lies before the other's far corner. Empty windows share nothing.
QV_EXPORT int qvimchkwindoverlap(const qvxywind *a, const qvxywind *b)
{
    // One separated axis settles the answer. The comparisons are strict, so windows that merely
    // touch, such as 0 to 4 and 4 to 8, do not overlap.
    for (int ax = 0; ax < 2; ++ax)
        if (!(qv::coord(a->nw, ax) < qv::coord(b->se, ax) && qv::coord(b->nw, ax) < qv::coord(a->se, ax))) return 0;
    return 1;
}
QV_EXPORT int qvim3chkwindoverlap(const qvxyzwind *a, const qvxyzwind *b)
{
    for (int ax = 0; ax < 3; ++ax)
        if (!(qv::coord(a->nw, ax) < qv::coord(b->se, ax) && qv::coord(b->nw, ax) < qv::coord(a->se, ax))) return 0;
    return 1;
}

QV_EXPORT void qvimnewcoordxscan(const qvimage *img, int *x, int *y, uint32_t n)
{
    qv::sizes s = qv::sizes_of(img);
    // A zero width would be a divisor in advance, so the position stays put. Nothing limits y:
    // stepping past the last line leaves it at or beyond the height, and callers rely on the
    // access length to stop.
    if (s.w == 0) return;
    qv::advance(*x, *y, s.w, n);
}
QV_EXPORT void qvimnewcoordyscan(const qvimage *img, int *x, int *y, uint32_t n)
{
    qv::sizes s = qv::sizes_of(img);
    if (s.h == 0) return;
    // The coordinates are passed swapped, because y is the fast one in this order and a full
    // column carries into x.
    qv::advance(*y, *x, s.h, n);
}
QV_EXPORT void qvimnewcoordxscan1(const qvimage *img, int *x, int *y, int n)
{
    int W = static_cast<int>(qv::sizes_of(img).w);
    // A signed step that carries across one line at most, so n must lie within plus or minus the
    // width. With width 10, x = 8 and n = 5 gives x = 3 on the next line; x = 2 and n = -4 gives x
    // = 8 on the previous one.
    int v = *x + n;
    if (v >= W) { *x = v - W; *y += 1; }
    else if (v < 0) { *x = v + W; *y -= 1; }
    else *x = v;
}
QV_EXPORT void qvimnewcoordyscan1(const qvimage *img, int *x, int *y, int n)
{
    int H = static_cast<int>(qv::sizes_of(img).h);
    // The same single carry along a column: leaving the bottom moves to the next x, leaving the
    // top to the previous one.
    int v = *y + n;
    if (v >= H) { *y = v - H; *x += 1; }
    else if (v < 0) { *y = v + H; *x -= 1; }
    else *y = v;
}
QV_EXPORT void qvim3newcoordxscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n)
{
    qv::sizes s = qv::sizes_of(img);
    // Only the two faster sizes are needed, since z takes the remaining carry without a limit.
    qv::advance3(*x, *y, *z, s.w, s.h, n);
}
QV_EXPORT void qvim3newcoordyscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n)
{
    qv::sizes s = qv::sizes_of(img);
    qv::advance3(*y, *x, *z, s.h, s.w, n);
}
QV_EXPORT void qvim3newcoordzscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n)
{
    qv::sizes s = qv::sizes_of(img);
    // After z the carry goes to x and only then to y, matching the z case of wrap_len.
    qv::advance3(*z, *x, *y, s.d, s.w, n);
}
