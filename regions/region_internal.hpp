// Shared pieces of the region functions: access to the variable tails of the
// record, the shape-name table, run lists under construction and the record
// allocation rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "primitives/raster_lines.hpp"
#include "qv_memory.h"
#include "qv_export.h"
#include "qv_region.h"
#include "qv_status.h"

namespace qv::region {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Largest coordinate or size a shape may reach in the conversions; beyond it
// a derived size is out of range.
constexpr i64 kLimit = i64{1} << 24;
constexpr int kSkipMarker = static_cast<int>(0x80000000u);

// Shape-name table in the order of the text format.
struct regtype {
    i32 code;
    const char *name;
};
extern const regtype regtypes[];
const char *type_name(i32 code);

inline i32 shape_of(i32 type) { return type & 0xFF; }
inline bool is_negative(i32 type) { return (type & QVIMREGNEGATIVE) != 0; }
// Only the low byte and the negative bit may be set.
inline bool type_known_bits(i32 type) { return (static_cast<u32>(type) & ~0x1FFu) == 0; }

// Variable tails: reached through byte offsets so that they may run past the
// declared arrays.
inline qvimregscan *runs(qvimregion *r) { return reinterpret_cast<qvimregscan *>(reinterpret_cast<char *>(r) + 476); }
inline const qvimregscan *runs(const qvimregion *r)
{
    return reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(r) + 476);
}
inline qvxy *vertices(qvimregion *r) { return reinterpret_cast<qvxy *>(reinterpret_cast<char *>(r) + 476); }
inline const qvxy *vertices(const qvimregion *r)
{
    return reinterpret_cast<const qvxy *>(reinterpret_cast<const char *>(r) + 476);
}
inline u8 *nibbles(qvimregion *r) { return reinterpret_cast<u8 *>(r) + 484; }
inline const u8 *nibbles(const qvimregion *r) { return reinterpret_cast<const u8 *>(r) + 484; }

inline int nibble_at(const u8 *area, i64 k) { return (k & 1) ? (area[k >> 1] >> 4) : (area[k >> 1] & 0xF); }

// Count of elements the record's allocated size can hold (an allocsize below
// QVIMREG_MINSIZE counts as QVIMREG_MINSIZE, so a fixed shape built on the
// stack with allocsize 0 still reads as one). The counts below are N clamped
// to it, so that nothing reads past the record's end; tail_check refuses the
// records where that clamp would cut anything.
inline i64 run_capacity(const qvimregion *r)
{
    u64 sz = r->allocsize < QVIMREG_MINSIZE ? QVIMREG_MINSIZE : r->allocsize;
    return static_cast<i64>((sz - 476) / 12);
}
inline i64 vertex_capacity(const qvimregion *r)
{
    u64 sz = r->allocsize < QVIMREG_MINSIZE ? QVIMREG_MINSIZE : r->allocsize;
    return static_cast<i64>((sz - 476) / 8);
}
inline i64 nibble_capacity(const qvimregion *r)
{
    u64 sz = r->allocsize < QVIMREG_MINSIZE ? QVIMREG_MINSIZE : r->allocsize;
    return static_cast<i64>((sz - 484) * 2);
}
inline i64 run_count(const qvimregion *r)
{
    i64 n = r->shape.scanlist.N, cap = run_capacity(r);
    return n < 0 ? 0 : n > cap ? cap : n;
}
inline i64 vertex_count(const qvimregion *r)
{
    i64 n = r->shape.polygon.N, cap = vertex_capacity(r);
    return n < 0 ? 0 : n > cap ? cap : n;
}

// The one rule for the variable tails, asked by every call that reads one
// (through shape_check and as_scanlist, or directly) before it reads or writes
// anything: a POLYGON, POLYGONX or POLYLINE whose N vertices, a SCANLIST or
// SCANLISTB whose N runs, or a PATH whose N elements (one nibble each, two for
// an element with a repeat count) need more bytes than its allocsize holds is
// refused. Other shapes, and N of 0 or below (an empty tail), pass. 0, or
// QV_EARG.
int tail_check(const qvimregion *r);

using qv::pod_list;

// A run list being built, in library memory.
class runlist : public pod_list<qvimregscan> {
public:
    using pod_list<qvimregscan>::push;
    bool push(i32 x, i32 y, i32 len) { return push(qvimregscan{x, y, len}); }
};

// New scan-list record (type t) holding n runs, the image part copied from
// img; allocated size 476 + 12n, at least 516. Null without memory.
qvimregion *new_scanlist(const qvimage *img, const qvimregion *proto, i32 t, const qvimregscan *r, i64 n);

// Clips runs to the window in place (keeps len > 0 only); returns the new count.
i64 clip_runs(qvimregscan *r, i64 n, const qvxywind &w);
// Sorts runs by y, then x.
void sort_runs(qvimregscan *r, i64 n);

// A chain-code path built from a stream of points exactly as qvirp_pathcreate
// on the first point and qvirp_pathextend on each later one would build it,
// but with the nibbles in a buffer that doubles as it fills (no look at the
// record's size at every point). take() allocates the record once, at the
// size that the record's growth (half as much again, in steps of 256 bytes)
// would have reached, so the record is the same byte for byte, allocated size
// included.
class path_chain {
public:
    path_chain() = default;
    path_chain(const path_chain &) = delete;
    path_chain &operator=(const path_chain &) = delete;
    ~path_chain() { qvfree(nib_); }
    // Point callback (a pfdrawpointfunc).
    static void add(void *ctx, int x, int y);
    // The path in *out: 0, QV_EABSENT when no point came, QV_ENOMEM.
    int take(qvimregion **out);

private:
    static void step(void *ctx, int x, int y);
    u8 *nib_ = nullptr;
    u64 cap_ = 0;  // bytes of nib_
    i32 n_ = 0;
    qvxy origin_{}, end_{};
    bool started_ = false, failed_ = false;
};

// Whether the region's own shape (its negative bit ignored) is small enough
// to walk: its tail fits its record (tail_check, QV_EARG), every real member
// finite, and every size, coordinate (origin, real origin, vertex, run
// position and length) and angle below kLimit in magnitude. A walk of its
// outline then takes a bounded number of steps, whatever the record declares.
// Shape code 0, unclipped run lists and unknown codes pass the range part.
// 0, QV_EARG or QV_ERANGE.
int shape_check(const qvimregion *r);

// Rows [lo, hi).
struct row_range {
    i64 lo, hi;
};
// The points of qvirp_xxboundaryscan(nullptr, region, fn, ctx, inner, flags)
// that lie on the given rows, in the same order. Outlines made of straight
// lines (polygons, polylines, rectangles, frames, windows) are not stepped
// through off those rows, so the cost follows the rows and the vertex count
// rather than the shape's size; curves are walked in full and filtered.
void outline_rows(const qvimregion *region, int inner, u32 flags, row_range rows, pfdrawpointfunc fn, void *ctx);
// As outline_rows, but a straight line hands over only the first and last of
// its points on each row: the same extremes of every row, at a cost that
// follows the rows however long an edge runs along one.
void outline_row_ends(const qvimregion *region, int inner, u32 flags, row_range rows, pfdrawpointfunc fn, void *ctx);

// The points of qvirp_xxboundaryscan(ab, region, fn, ctx, inner, 0), in the
// same order, but of each straight line only its ends through fn and its
// interior (both ends left out) through line.
void outline_lines(qvabort *ab, const qvimregion *region, int inner, pfdrawpointfunc fn, void *ctx,
                   qv::raster::linefunc line, void *linectx);
// For an outline of straight lines (polygons, polylines, rectangles, frames,
// windows): the box of its vertices, box[2] and box[3] included, and the
// number of points its lines hold (ends counted on each line); false for
// other shapes and empty outlines. With near, only the parts of the lines
// within that box count, box their box (about a pixel wider); false when none
// comes there.
bool outline_extent(const qvimregion *region, int inner, i64 box[4], i64 &pixels, const qvxywind *near = nullptr);

// Any region's pixels as runs (clipped, sorted): a scan list of type 5 is used
// as it stands, others are converted into *tmp, which the caller frees. A
// record whose tail does not fit (tail_check) gives QV_EARG.
int as_scanlist(qvabort *ab, const qvimregion *region, const qvimregion **list, qvimregion **tmp);

}  // namespace qv::region

#include "ops/frame.hpp"

namespace qv::region {

// Whether a region argument has a shape (not null, type not 0).
inline bool has_shape(const qvimregion *r) { return r && r->regiontype != QVIMREGWIND; }

// qvirp8_1byn with the kernels of an image point walk: where k.two is given
// it serves every run (mapped memory and buffer, in place or from source to
// destination) and fk, nk are not called.
int region_point_walk(qvabort *ab, qvimregion *src, qvimregion *dst, const qv::frame::point_kernels &k, void *data,
                      u32 flags, int dtype, u32 pixiemask, int c, int e);

}  // namespace qv::region
