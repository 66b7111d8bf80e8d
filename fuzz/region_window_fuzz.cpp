// Region records of every type (the negative bit included) on an image of up to 64 x 64
// with a random window, checked against what qv_region.h promises:
// - the scan list in the window is the whole image's scan list clipped to the window (the
//   window only cuts: a shape has the same pixels in any window);
// - runs are sorted by y then x, disjoint, non-empty and inside the window;
// - the area and the moments are the sums over those runs;
// - each call answers 0 or the status the header gives for that input: QV_ERANGE exactly
//   for a shape out of range, QV_EARG for a type without a scan-list conversion (a
//   polyline, a SCANLIST handed in, a negative run list), and QV_EARG for a POLYGON, run
//   list or PATH record whose count needs more bytes than its allocated size;
// - a run list's bounds are the box of its runs of positive length, or QV_EARG where that
//   box's far edge passes INT_MAX.
// - the boundary of a shape of straight lines drawn in mode 's' sets the pixels of its outline
//   scan in the window and counts its points there; in mode 'x' it flips each of those pixels
//   once and counts them once.
// - a PATH built by qvirp_pathcreate and qvirp_pathextend walks through each point it was
//   extended to, one step per point of the line; its allocated size follows the growth rule
//   and is the size of the block this program's allocation entries handed out (they put a
//   header of their own before each block, so the C heap knows none of them, and fill new
//   bytes with 0xA5), and every byte past its last nibble is zero. Then, from the bytes
//   after the members, steps and lines appended to it, to its qvirp_pathcompress copy
//   (after that copy's last nibble: the two walk alike) and to a record of allocsize 0
//   inside a block of this program's (extended in place up to 64 nibbles, then refused
//   with QV_EARG, it and the bytes around it untouched).
// - then those records and more, built on in turn, rewritten and truncated by hand, freed
//   and rebuilt at the same address in another thread, each walk their points (see
//   check_records_in_turn).
// Input: image size, window and pixel pattern, then the type and its members (see
// build_region), then for a PATH the appended steps (see check_path_building). Members range over what the headers accept and beyond; the walks whose
// documented cost would pass the time-out under the sanitizers are capped (see the caps).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_region.h"
#include "qv_status.h"

// The allocation entries of this program: each block lies behind a 16-byte header of its
// own (the size asked, and a mark where the C heap keeps its own blocks' sizes), as in a
// program that counts or pools its memory; new bytes are 0xA5, and a grown block always
// moves.
namespace {
struct alloc_header {
    uint64_t size, mark;
};
constexpr uint64_t kAllocMark = 0xA11C0C8EDB10C4EDull;
alloc_header *alloc_head(void *block)
{
    auto *h = reinterpret_cast<alloc_header *>(static_cast<char *>(block) - sizeof(alloc_header));
    if (h->mark != kAllocMark) {
        std::fprintf(stderr, "block %p did not come from this program's allocation entries\n", block);
        std::abort();
    }
    return h;
}
// While `pooling` is set, a released block is kept (one at a time, its bytes as they
// were) and handed out again for the next request of its size, as a pooling program's
// entries do: a record freed and a new one made then share an address.
bool pooling = false;
alloc_header *pooled = nullptr;
std::mutex pool_lock;
void *alloc_out(size_t size, bool zeroed)
{
    if (size == 0) return nullptr;
    {
        std::lock_guard<std::mutex> hold(pool_lock);
        if (pooled && pooled->size == size) {
            alloc_header *h = pooled;
            pooled = nullptr;
            if (zeroed) std::memset(h + 1, 0, size);
            return h + 1;
        }
    }
    auto *h = static_cast<alloc_header *>(std::malloc(sizeof(alloc_header) + size));
    if (!h) return nullptr;
    *h = alloc_header{size, kAllocMark};
    std::memset(h + 1, zeroed ? 0 : 0xA5, size);
    return h + 1;
}
void alloc_release(void *block)
{
    if (!block) return;
    alloc_header *h = alloc_head(block);
    {
        std::lock_guard<std::mutex> hold(pool_lock);
        if (pooling && !pooled) {
            pooled = h;
            return;
        }
    }
    h->mark = 0;
    std::free(h);
}
// Releases the pooled block, if any, at the end of a case.
void drain_pool()
{
    std::lock_guard<std::mutex> hold(pool_lock);
    if (pooled) {
        pooled->mark = 0;
        std::free(pooled);
        pooled = nullptr;
    }
}
}  // namespace

extern "C" {
QV_API void *qvmalloc(size_t size) { return alloc_out(size, false); }
QV_API void *qvmallocz(size_t size) { return alloc_out(size, true); }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (!block) return alloc_out(size, false);
    if (size == 0) {
        alloc_release(block);
        return nullptr;
    }
    const size_t old = alloc_head(block)->size;
    void *q = alloc_out(size, false);
    if (!q) return nullptr;
    std::memcpy(q, block, old < size ? old : size);
    alloc_release(block);
    return q;
}
QV_API void qvfree(void *block) { alloc_release(block); }
QV_API void qvfreep(void *pblock)
{
    if (!pblock) return;
    void **p = static_cast<void **>(pblock);
    alloc_release(*p);
    *p = nullptr;
}
}

namespace {

using qv_oracle::fail;
using qv_oracle::reader;

constexpr int kTypes[] = {QVIMREGWIND,     QVIMREGELLIPSE,     QVIMREGRECTANGLE, QVIMREGPOLYGON,
                          QVIMREGPOLYGONX, QVIMREGSCANLIST,    QVIMREGPATH,      QVIMREGSCANLISTB,
                          QVIMREGPOLYLINE, QVIMREGANNULUS,     QVIMREGANNULUSARC, QVIMREGFRAME,
                          QVIMREGWINDOW,   QVIMREGELLIPSEF,    QVIMREGRECTANGLEF, QVIMREGANNULUSF,
                          QVIMREGANNULUSARCF, QVIMREGFRAMEF,   QVIMREGLENSRECT};

// Caps. An ellipse's, ring's or sector's outline is walked in full whenever the window
// meets it, at a few operations per outline pixel; qv_region.h gives 2 to 8 s for one
// walk of a 2^24 outline in Release, and a case here makes four walks (two scan lists,
// area, moments) several times slower under the sanitizers. Their sizes are held within
// +-kRoundCap, an outline of a few hundred thousand pixels. A PATH costs its chain steps
// (and the record grows 256 bytes at a time as it is extended): at most kPathSteps.
// Polygons, rectangles, frames and windows are boxed from their vertices at a cost that
// does not follow their size and take the whole range.
constexpr int64_t kRoundCap = 65536;
constexpr int64_t kPathSteps = 65536;
// A polygon's scan list costs the square of its edge count (qv_region.h): a star of 1025
// vertices whose edges all cross takes about 0.7 s a conversion in Release, some 40 s for the
// four conversions of a case under the sanitizers. Stars and spread vertices are held to 128,
// about half a second at most (256 spread vertices took 1.9 s, past 10 s on a busy machine);
// polygons of up to and past 1024 edges are timed by the fill tests.
constexpr int kMaxVertices = 128;
constexpr int kMaxRuns = 200;

bool small(int64_t v) { return v > -qv_oracle::kShapeLimit && v < qv_oracle::kShapeLimit; }
bool small(double v) { return std::isfinite(v) && std::fabs(v) < 16777216.0; }

// A polygon coordinate within the shape range divided by 256 (see the polygon case).
int32_t scaled(int32_t v) { return small(int64_t{v}) ? v / 256 : v; }

int32_t capped(int64_t v, int64_t cap)
{
    // Out of range stays out of range (refused before any walk); within it, the cap.
    if (!small(v)) return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return static_cast<int32_t>(std::clamp(v, -cap, cap));
}
float cappedf(double v, double cap)
{
    if (!small(v)) return static_cast<float>(v);
    return static_cast<float>(std::clamp(v, -cap, cap));
}

// A record in fuzz-owned storage: `size` bytes allocated, `declared` written in allocsize.
struct record {
    std::vector<uint64_t> mem;
    qvimregion *r() { return reinterpret_cast<qvimregion *>(mem.data()); }
    void make(size_t size)
    {
        mem.assign((size + 7) / 8, 0);
        r()->allocsize = size;
    }
};

struct built {
    record rec;
    qvimregion *path = nullptr;  // a PATH made by qvirp_pathcreate / qvirp_pathextend
    bool in_range = true;        // every member within the shape range
    bool short_record = false;   // allocsize below what the count needs
    int type = 0;
    std::vector<qvxy> path_points;  // a PATH's origin and the points it was extended to
    ~built() { qvirp_regionfree(&path); }
    qvimregion *region() { return path ? path : rec.r(); }
};

uint64_t xorshift(uint64_t &s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Polygon vertices: listed, a star (vertex k at angle 2 pi k step / n), or spread at random.
std::vector<qvxy> vertices(reader &in)
{
    const uint8_t how = in.u8();
    std::vector<qvxy> v;
    if (how % 4 == 0) {
        const int n = in.u8() % 40;
        for (int i = 0; i < n; ++i) {
            const int32_t x = in.wide32();
            v.push_back(qvxy{x, in.wide32()});
        }
    } else if (how % 4 == 1 || how % 4 == 2) {
        const int n = 1 + in.u16() % kMaxVertices;
        const double radius = static_cast<double>(std::llabs(in.wide()) % 16777216);
        const int step = in.u16() % n;
        const double turn = in.u8() / 256.0;
        for (int k = 0; k < n; ++k) {
            const double a = qv_oracle::kTwoPi * (static_cast<double>(k) * step / n + turn);
            v.push_back(qvxy{static_cast<int32_t>(std::lround(radius * std::cos(a))),
                             static_cast<int32_t>(std::lround(radius * std::sin(a)))});
        }
    } else {
        const int n = 1 + in.u16() % kMaxVertices;
        const uint64_t range = 1 + static_cast<uint64_t>(std::llabs(in.wide()) % 16777216);
        uint64_t s = in.u64();
        if (s == 0) s = 1;  // xorshift never leaves 0
        for (int k = 0; k < n; ++k) {
            const int32_t x = static_cast<int32_t>(static_cast<int64_t>(xorshift(s) % (2 * range + 1)) - range);
            v.push_back(qvxy{x, static_cast<int32_t>(static_cast<int64_t>(xorshift(s) % (2 * range + 1)) - range)});
        }
    }
    return v;
}

// The region: type byte (index and negative bit), allocated-size byte, origin, members.
bool build_region(reader &in, built &b)
{
    const uint8_t t = in.u8();
    const int shape = kTypes[(t & 0x7F) % (sizeof kTypes / sizeof kTypes[0])];
    b.type = shape | ((t & 0x80) ? QVIMREGNEGATIVE : 0);
    // Now and then a record whose declared size is short of its count (never short of
    // the memory it has).
    const bool shorten = (in.u8() & 0x1F) == 0x1F;
    qvxy origin{in.wide32(), in.wide32()};
    b.in_range = small(int64_t{origin.x}) && small(int64_t{origin.y});
    size_t need = QVIMREG_MINSIZE;
    record &rc = b.rec;
    switch (shape) {
    case QVIMREGWIND:
        b.in_range = true;  // the window itself has no range
        rc.make(need);
        break;
    case QVIMREGELLIPSE: case QVIMREGRECTANGLE: case QVIMREGWINDOW: {
        const int64_t cap = shape == QVIMREGELLIPSE ? kRoundCap : INT32_MAX;
        rc.make(need);
        qvimregellipse &e = rc.r()->shape.ellipse;
        e.width = capped(in.wide(), cap);
        e.height = capped(in.wide(), cap);
        b.in_range = b.in_range && small(int64_t{e.width}) && small(int64_t{e.height});
        if (shape != QVIMREGWINDOW) {
            e.angle = static_cast<float>(in.real());
            b.in_range = b.in_range && small(double{e.angle});
        }
        break;
    }
    case QVIMREGANNULUS: case QVIMREGANNULUSARC: case QVIMREGFRAME: {
        const int64_t cap = shape == QVIMREGFRAME ? INT32_MAX : kRoundCap;
        rc.make(need);
        qvimregannulus &a = rc.r()->shape.annulusarc;
        a.outerwidth = capped(in.wide(), cap);
        a.outerheight = capped(in.wide(), cap);
        a.outerangle = static_cast<float>(in.real());
        a.innerwidth = capped(in.wide(), cap);
        a.innerheight = capped(in.wide(), cap);
        a.innerangle = static_cast<float>(in.real());
        a.starta = static_cast<float>(in.real());
        a.enda = static_cast<float>(in.real());
        b.in_range = b.in_range && small(int64_t{a.outerwidth}) && small(int64_t{a.outerheight}) &&
                     small(double{a.outerangle}) && small(int64_t{a.innerwidth}) &&
                     small(int64_t{a.innerheight}) && small(double{a.innerangle});
        if (shape == QVIMREGANNULUSARC) b.in_range = b.in_range && small(double{a.starta}) && small(double{a.enda});
        break;
    }
    case QVIMREGELLIPSEF: case QVIMREGRECTANGLEF: {
        const double cap = shape == QVIMREGELLIPSEF ? kRoundCap : 1e30;
        rc.make(need);
        qvimregellipsef &e = rc.r()->shape.ellipsef;
        e.originf = qvxyf{static_cast<float>(in.real()), static_cast<float>(in.real())};
        e.width = cappedf(in.real(), cap);
        e.height = cappedf(in.real(), cap);
        e.angle = static_cast<float>(in.real());
        b.in_range = b.in_range && small(double{e.originf.xf}) && small(double{e.originf.yf}) &&
                     small(double{e.width}) && small(double{e.height}) && small(double{e.angle});
        break;
    }
    case QVIMREGANNULUSF: case QVIMREGANNULUSARCF: case QVIMREGFRAMEF: {
        const double cap = shape == QVIMREGFRAMEF ? 1e30 : kRoundCap;
        rc.make(need);
        qvimregannulusf &a = rc.r()->shape.annulusarcf;
        a.originf = qvxyf{static_cast<float>(in.real()), static_cast<float>(in.real())};
        a.outerwidth = cappedf(in.real(), cap);
        a.outerheight = cappedf(in.real(), cap);
        a.outerangle = static_cast<float>(in.real());
        a.innerwidth = cappedf(in.real(), cap);
        a.innerheight = cappedf(in.real(), cap);
        a.innerangle = static_cast<float>(in.real());
        a.starta = static_cast<float>(in.real());
        a.enda = static_cast<float>(in.real());
        b.in_range = b.in_range && small(double{a.originf.xf}) && small(double{a.originf.yf}) &&
                     small(double{a.outerwidth}) && small(double{a.outerheight}) && small(double{a.outerangle}) &&
                     small(double{a.innerwidth}) && small(double{a.innerheight}) && small(double{a.innerangle});
        if (shape == QVIMREGANNULUSARCF) b.in_range = b.in_range && small(double{a.starta}) && small(double{a.enda});
        break;
    }
    case QVIMREGLENSRECT: {
        // The lens rectangle's outline is walked, about once per operation: its sizes and
        // lens members within +-kRoundCap like the other walked shapes.
        rc.make(need);
        qvimreglensrect &l = rc.r()->shape.lensrect;
        l.originf = qvxyf{static_cast<float>(in.real()), static_cast<float>(in.real())};
        l.width = cappedf(in.real(), kRoundCap);
        l.height = cappedf(in.real(), kRoundCap);
        l.angle = static_cast<float>(in.real());
        l.lenswidth = cappedf(in.real(), kRoundCap);
        l.lensheight = cappedf(in.real(), kRoundCap);
        l.lensk = static_cast<float>(in.real());
        b.in_range = b.in_range && small(double{l.originf.xf}) && small(double{l.originf.yf}) &&
                     small(double{l.width}) && small(double{l.height}) && small(double{l.angle}) &&
                     small(double{l.lenswidth}) && small(double{l.lensheight}) && small(double{l.lensk});
        break;
    }
    case QVIMREGPOLYGON: case QVIMREGPOLYGONX: case QVIMREGPOLYLINE: {
        std::vector<qvxy> v = vertices(in);
        // Two edges that run within a few pixels of each other (a spike, an edge walked there
        // and back) are stepped row by row (qv_region.h): some 10 to 25 ns a row in Release,
        // but about 8 us a row for a case's four conversions in this instrumented build (a
        // spike of 2^17 rows, (-19531, -65535) (-19528, -65535) (19531, 65535), takes about
        // 1 s of processor time here). Vertices and origin within range are scaled down 256
        // times, to +-65536 (about a second a pair at most), keeping the polygon's shape; out
        // of range stays out of range.
        for (qvxy &p : v) p = qvxy{scaled(p.x), scaled(p.y)};
        origin = qvxy{scaled(origin.x), scaled(origin.y)};
        need = std::max<size_t>(need, QVIMREG_POLYSIZE(v.size()));
        rc.make(need);
        rc.r()->shape.polygon.N = static_cast<int32_t>(v.size());
        if (!v.empty()) std::memcpy(reinterpret_cast<char *>(rc.r()) + 476, v.data(), v.size() * sizeof(qvxy));
        for (const qvxy &p : v) b.in_range = b.in_range && small(int64_t{p.x}) && small(int64_t{p.y});
        break;
    }
    case QVIMREGSCANLIST: case QVIMREGSCANLISTB: {
        const int n = in.u8() % kMaxRuns;
        std::vector<qvimregscan> v;
        for (int i = 0; i < n; ++i) {
            const int32_t x = in.wide32(), y = in.wide32();
            v.push_back(qvimregscan{x, y, in.wide32()});
        }
        need = std::max<size_t>(need, QVIMREG_SCANSIZE(v.size()));
        rc.make(need);
        rc.r()->shape.scanlist.N = n;
        if (n) std::memcpy(reinterpret_cast<char *>(rc.r()) + 476, v.data(), v.size() * sizeof(qvimregscan));
        if (shape == QVIMREGSCANLISTB) {
            b.in_range = true;  // runs are only clipped, sorted and merged; the origin is not read
        } else {
            for (const qvimregscan &s : v)
                b.in_range = b.in_range && small(int64_t{s.x}) && small(int64_t{s.y}) && small(int64_t{s.len});
        }
        break;
    }
    case QVIMREGPATH: {
        // qvirp_pathcreate on the origin, qvirp_pathextend on each later point (a step of a
        // byte each way, or a wide jump), at most kPathSteps chain steps in all.
        int32_t xy[2] = {origin.x, origin.y};
        if (qvirp_pathcreate(&b.path, xy) != 0) fail("path: qvirp_pathcreate refused (%d, %d)", xy[0], xy[1]);
        b.path_points.push_back(origin);
        const int n = in.u8() % 64;
        int64_t steps = 0;
        for (int i = 0; i < n; ++i) {
            const uint8_t k = in.u8();
            int64_t nx, ny;
            if (k & 1) {
                nx = xy[0] + static_cast<int64_t>(static_cast<int8_t>(in.u8()));
                ny = xy[1] + static_cast<int64_t>(static_cast<int8_t>(in.u8()));
            } else {
                nx = in.wide32();
                ny = in.wide32();
            }
            const int64_t len = std::max(std::llabs(nx - xy[0]), std::llabs(ny - xy[1]));
            if (steps + len > kPathSteps || !small(nx) || !small(ny)) continue;
            steps += len;
            xy[0] = static_cast<int32_t>(nx);
            xy[1] = static_cast<int32_t>(ny);
            if (qvirp_pathextend(&b.path, xy) != 0) fail("path: qvirp_pathextend refused (%d, %d)", xy[0], xy[1]);
            b.path_points.push_back(qvxy{xy[0], xy[1]});
        }
        b.in_range = small(int64_t{origin.x}) && small(int64_t{origin.y});
        break;
    }
    }
    qvimregion *r = b.region();
    r->regiontype = b.type;
    if (!b.path) r->origin = origin;
    // A short record: the count needs more bytes than allocsize says (the memory is there).
    const size_t counted = shape == QVIMREGPOLYGON || shape == QVIMREGPOLYGONX || shape == QVIMREGPOLYLINE
                               ? QVIMREG_POLYSIZE(r->shape.polygon.N)
                           : shape == QVIMREGSCANLIST || shape == QVIMREGSCANLISTB ? QVIMREG_SCANSIZE(r->shape.scanlist.N)
                           : shape == QVIMREGPATH ? QVIMREG_PATHSIZE(r->shape.path.N)
                                                  : 0;
    if (shorten && counted > QVIMREG_MINSIZE) {
        r->allocsize = QVIMREG_MINSIZE + (r->allocsize - QVIMREG_MINSIZE) * in.u8() / 256;
        b.short_record = counted > r->allocsize;
    }
    return true;
}

struct run {
    int x, y, len;
    bool operator==(const run &o) const { return x == o.x && y == o.y && len == o.len; }
};

std::vector<run> runs_of(const qvimregion *list)
{
    std::vector<run> v;
    const auto *s = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(list) + 476);
    for (int i = 0; i < list->shape.scanlist.N; ++i) v.push_back(run{s[i].x, s[i].y, s[i].len});
    return v;
}

// Sorted by y then x, disjoint, non-empty, inside the window.
void check_runs(const std::vector<run> &v, const qvxywind &w, const char *what, int type)
{
    for (size_t i = 0; i < v.size(); ++i) {
        const run &r = v[i];
        if (r.len <= 0 || r.y < w.nw.y || r.y >= w.se.y || r.x < w.nw.x || int64_t{r.x} + r.len > w.se.x)
            fail("type %#x, %s: run %zu (%d, %d, %d) empty or outside window (%d, %d)-(%d, %d)", type, what, i, r.x,
                 r.y, r.len, w.nw.x, w.nw.y, w.se.x, w.se.y);
        if (i > 0) {
            const run &p = v[i - 1];
            if (p.y > r.y || (p.y == r.y && int64_t{p.x} + p.len > r.x))
                fail("type %#x, %s: runs %zu (%d, %d, %d) and %zu (%d, %d, %d) unsorted or overlapping", type, what,
                     i - 1, p.x, p.y, p.len, i, r.x, r.y, r.len);
        }
    }
}

// ---- Path building ----

std::vector<qvxy> path_walk(const qvimregion *p)
{
    std::vector<qvxy> v;
    qvirp_xxdrawpath(
        p, 0, -1, nullptr, nullptr,
        [](void *c, int x, int y) { static_cast<std::vector<qvxy> *>(c)->push_back(qvxy{x, y}); }, &v);
    // A path that ends where it began is not closed twice: its last point, the origin, is
    // left out of the walk.
    if (p->shape.path.N > 0 && p->shape.path.end.x == p->origin.x && p->shape.path.end.y == p->origin.y)
        v.push_back(p->shape.path.end);
    return v;
}

int64_t path_nibbles(const qvimregion *p)
{
    const auto *a = reinterpret_cast<const uint8_t *>(p) + 484;
    int64_t k = 0;
    for (int e = 0; e < p->shape.path.N; ++e) k += (((k & 1) ? a[k / 2] >> 4 : a[k / 2]) & 8) ? 2 : 1;
    return k;
}

// A record the building calls grew: its allocated size is its block's, every byte past its
// last nibble and before its note (its last QVIMREG_PATHNOTE bytes) is zero, and (rule) the size is the growth rule's for a path from
// qvirp_pathcreate: 772, then half as much again in steps of 256 bytes while nibble k =
// nibbles - 1 finds k / 2 + 516 >= size - 1.
void check_grown(const qvimregion *p, bool rule, const char *what)
{
    const uint64_t block = alloc_head(const_cast<qvimregion *>(p))->size;
    if (p->allocsize != block)
        fail("path, %s: allocated size %llu, its block %llu", what, (unsigned long long)p->allocsize,
             (unsigned long long)block);
    const int64_t k = path_nibbles(p);
    if (rule) {
        uint64_t want = 772;
        while (k > 0 && static_cast<uint64_t>((k - 1) / 2 + 516) >= want - 1) want += 256 * std::max<uint64_t>(1, want / 512);
        if (p->allocsize != want)
            fail("path, %s: allocated size %llu for %lld nibbles, the growth rule gives %llu", what,
                 (unsigned long long)p->allocsize, (long long)k, (unsigned long long)want);
    }
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    if ((k & 1) && (b[484 + k / 2] >> 4) != 0) fail("path, %s: nibble %lld past the last is %d", what, (long long)k, b[484 + k / 2] >> 4);
    for (uint64_t i = 484 + static_cast<uint64_t>(k + 1) / 2; i < p->allocsize - QVIMREG_PATHNOTE; ++i)
        if (b[i] != 0)
            fail("path, %s: byte %llu of %llu is %#x past the last of %lld nibbles", what, (unsigned long long)i,
                 (unsigned long long)p->allocsize, b[i], (long long)k);
}

void check_records_in_turn(reader &in, qvimregion *&plain, qvimregion *&packed);

// The path of `points` rebuilt (create, then extend to each), checked as it stands; then
// the input's appended moves (a count byte, then per move a byte: odd, a step to the
// neighbour in direction bits 1-3 through qvirp_pathextend1; even, a line by two signed
// bytes through qvirp_pathextend, both scaled by 1 + bits 1-7 / 16) applied to it, to its
// compressed copy and to a record of allocsize 0 that starts where it started.
void check_path_building(reader &in, const std::vector<qvxy> &points)
{
    struct owner {
        qvimregion *p = nullptr;
        ~owner() { qvirp_regionfree(&p); }
    } plain, packed;
    int32_t xy[2] = {points[0].x, points[0].y};
    if (qvirp_pathcreate(&plain.p, xy) != 0) fail("path: create refused");
    std::vector<int64_t> at{0};
    for (size_t i = 1; i < points.size(); ++i) {
        xy[0] = points[i].x;
        xy[1] = points[i].y;
        if (qvirp_pathextend(&plain.p, xy) != 0) fail("path: extend to (%d, %d) refused", xy[0], xy[1]);
        at.push_back(plain.p->shape.path.N);
    }
    check_grown(plain.p, true, "built");
    {
        const std::vector<qvxy> w = path_walk(plain.p);
        if (static_cast<int64_t>(w.size()) != int64_t{plain.p->shape.path.N} + 1)
            fail("path: %zu points walked for %d elements", w.size(), plain.p->shape.path.N);
        for (size_t i = 0; i < points.size(); ++i) {
            const qvxy &q = w[static_cast<size_t>(at[i])], &v = points[i];
            const int64_t steps = i ? std::max(std::llabs(int64_t{v.x} - points[i - 1].x), std::llabs(int64_t{v.y} - points[i - 1].y)) : 0;
            if (q.x != v.x || q.y != v.y || (i && at[i] - at[i - 1] != steps))
                fail("path: point %zu (%d, %d) walked as (%d, %d) after %lld steps of its line (%lld due)", i, v.x, v.y,
                     q.x, q.y, (long long)(i ? at[i] - at[i - 1] : 0), (long long)steps);
        }
        for (size_t i = 1; i < w.size(); ++i)
            if (std::abs(w[i].x - w[i - 1].x) > 1 || std::abs(w[i].y - w[i - 1].y) > 1 ||
                (w[i].x == w[i - 1].x && w[i].y == w[i - 1].y))
                fail("path: point %zu (%d, %d) is no step from (%d, %d)", i, w[i].x, w[i].y, w[i - 1].x, w[i - 1].y);
    }
    if (qvirp_pathcompress(plain.p, &packed.p) != 0) fail("path: compression refused");
    const int32_t packed_n = packed.p->shape.path.N;

    // The record of allocsize 0: in a block of this program's, behind 64 bytes and before
    // 300 more that no call may write, fed the same calls until one is refused.
    constexpr size_t kBefore = 64, kAfter = 300;
    std::vector<uint8_t> fixed_block(kBefore + QVIMREG_MINSIZE + kAfter, 0x5A);
    auto *fixed = reinterpret_cast<qvimregion *>(fixed_block.data() + kBefore);
    std::memset(fixed, 0, QVIMREG_MINSIZE);
    fixed->regiontype = QVIMREGPATH;
    fixed->origin = fixed->shape.path.end = points[0];
    int64_t fixed_nibbles = 0;
    bool fixed_open = true;
    auto feed_fixed = [&](bool one, const int32_t to[2]) {
        if (!fixed_open) return;
        const int64_t steps = std::max(std::llabs(int64_t{to[0]} - fixed->shape.path.end.x),
                                       std::llabs(int64_t{to[1]} - fixed->shape.path.end.y));
        const std::vector<uint8_t> was = fixed_block;
        qvimregion *f = fixed;
        const int st = one ? qvirp_pathextend1(&f, to) : qvirp_pathextend(&f, to);
        if (f != fixed) fail("path of allocsize 0: moved to %p", static_cast<void *>(f));
        const int want = fixed_nibbles + steps <= 64 ? 0 : QV_EARG;
        if (st != want)
            fail("path of allocsize 0, %lld nibbles: %lld steps to (%d, %d) answer %d, %d due", (long long)fixed_nibbles,
                 (long long)steps, to[0], to[1], st, want);
        for (size_t i = 0; i < fixed_block.size(); ++i)
            if ((st != 0 || i < kBefore || i >= kBefore + QVIMREG_MINSIZE) && fixed_block[i] != was[i])
                fail("path of allocsize 0, answer %d: byte %zu of its block changed", st, i);
        if (st == 0) fixed_nibbles += steps;
        else fixed_open = false;
    };
    for (size_t i = 1; i < points.size() && fixed_open; ++i) {
        const int32_t to[2] = {points[i].x, points[i].y};
        feed_fixed(false, to);
    }

    const int moves = in.u8() % 32;
    for (int m = 0; m < moves; ++m) {
        const uint8_t k = in.u8();
        const int32_t ex = plain.p->shape.path.end.x, ey = plain.p->shape.path.end.y;
        int64_t tx, ty;
        const bool one = (k & 1) != 0;
        if (one) {
            static const int d[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
            tx = int64_t{ex} + d[(k >> 1) & 7][0];
            ty = int64_t{ey} + d[(k >> 1) & 7][1];
        } else {
            const int scale = 1 + (k >> 1) / 16;
            tx = int64_t{ex} + static_cast<int8_t>(in.u8()) * scale;
            ty = int64_t{ey} + static_cast<int8_t>(in.u8()) * scale;
        }
        if (tx < INT32_MIN || tx > INT32_MAX || ty < INT32_MIN || ty > INT32_MAX) continue;  // an origin far out
        const int32_t to[2] = {static_cast<int32_t>(tx), static_cast<int32_t>(ty)};
        const int32_t before = packed.p->shape.path.N;
        const int a = one ? qvirp_pathextend1(&plain.p, to) : qvirp_pathextend(&plain.p, to);
        const int c = one ? qvirp_pathextend1(&packed.p, to) : qvirp_pathextend(&packed.p, to);
        const int64_t steps = std::max(std::llabs(int64_t{to[0]} - ex), std::llabs(int64_t{to[1]} - ey));
        if (a != 0 || c != 0) fail("path: move %d to (%d, %d) answers %d, compressed %d", m, to[0], to[1], a, c);
        if (packed.p->shape.path.N - before != steps)
            fail("path: move %d to (%d, %d) adds %d elements to the compressed path, %lld steps", m, to[0], to[1],
                 packed.p->shape.path.N - before, (long long)steps);
        feed_fixed(one, to);
    }
    check_grown(plain.p, true, "moved");
    if (moves > 0) check_grown(packed.p, false, "compressed, then moved");
    const std::vector<qvxy> wp = path_walk(plain.p), wc = path_walk(packed.p);
    if (wc.size() != wp.size() || packed.p->shape.path.end.x != plain.p->shape.path.end.x ||
        packed.p->shape.path.end.y != plain.p->shape.path.end.y)
        fail("path: compressed (%d elements) then moved walks %zu points to (%d, %d), the plain one %zu to (%d, %d)",
             packed_n, wc.size(), packed.p->shape.path.end.x, packed.p->shape.path.end.y, wp.size(),
             plain.p->shape.path.end.x, plain.p->shape.path.end.y);
    for (size_t i = 0; i < wp.size(); ++i)
        if (wc[i].x != wp[i].x || wc[i].y != wp[i].y)
            fail("path: compressed then moved walks point %zu as (%d, %d), the plain one (%d, %d)", i, wc[i].x,
                 wc[i].y, wp[i].x, wp[i].y);
    const std::vector<qvxy> wf = path_walk(fixed);
    if (static_cast<int64_t>(wf.size()) != fixed_nibbles + 1) fail("path of allocsize 0: %zu points for %lld steps", wf.size(), (long long)fixed_nibbles);
    for (size_t i = 0; i < wf.size(); ++i)
        if (wf[i].x != wp[i].x || wf[i].y != wp[i].y)
            fail("path of allocsize 0: point %zu (%d, %d), the grown path's (%d, %d)", i, wf[i].x, wf[i].y, wp[i].x, wp[i].y);
    check_records_in_turn(in, plain.p, packed.p);
}

// ---- Records built on in turn ----

// The points of the line from `from` to `to` without its first, as qvirp_pathextend
// appends them.
void line_points(std::vector<qvxy> &to_model, qvxy from, const int32_t to[2])
{
    pfdraw_line(
        from.x, from.y, to[0], to[1], 1, 0,
        [](void *c, int x, int y) { static_cast<std::vector<qvxy> *>(c)->push_back(qvxy{x, y}); }, &to_model);
}

// A plain chain of exactly n steps from `from` to `to` (its points after `from`), or false
// when there is none: the straight chain (diagonal steps first), its first step split in
// two or a triangle for an odd surplus, then steps back and forth.
bool plain_chain(qvxy from, qvxy to, int64_t n, std::vector<qvxy> &pts)
{
    const int64_t dx = int64_t{to.x} - from.x, dy = int64_t{to.y} - from.y;
    const int64_t d = std::max(std::llabs(dx), std::llabs(dy));
    int64_t extra = n - d;
    if (extra < 0 || (d == 0 && extra == 1)) return false;
    std::vector<qvxy> steps;
    int64_t rx = dx, ry = dy;
    for (int64_t i = 0; i < d; ++i) {
        const int sx = rx > 0 ? 1 : rx < 0 ? -1 : 0, sy = ry > 0 ? 1 : ry < 0 ? -1 : 0;
        steps.push_back(qvxy{sx, sy});
        rx -= sx;
        ry -= sy;
    }
    if (extra & 1) {
        if (d > 0) {
            const qvxy s0 = steps[0];
            const qvxy a = s0.x && s0.y ? qvxy{s0.x, 0} : s0.y == 0 ? qvxy{s0.x, 1} : qvxy{1, s0.y};
            steps[0] = qvxy{s0.x - a.x, s0.y - a.y};
            steps.insert(steps.begin(), a);
            extra -= 1;
        } else {
            steps.insert(steps.end(), {qvxy{1, 0}, qvxy{0, 1}, qvxy{-1, -1}});
            extra -= 3;
        }
    }
    for (; extra > 0; extra -= 2) steps.insert(steps.end(), {qvxy{1, 0}, qvxy{-1, 0}});
    qvxy at = from;
    for (const qvxy &s : steps) {
        at = qvxy{at.x + s.x, at.y + s.y};
        pts.push_back(at);
    }
    return true;
}

// The run elements a path rewritten by hand may end in: (code, steps), 2 to 17 steps each.
using run_elements = std::vector<std::pair<int, int>>;

// Writes a path into the record by hand: its first `kept` nibbles left as they are (whole
// elements, `kept_n` of them, reaching `from`), then the plain chain `pts` from `from`,
// then the run elements `runs`; N and the end point set. Every other byte of the nibble
// area is cleared first, and its last QVIMREG_PATHNOTE bytes with them, as qv_region.h
// asks of a program that rewrites a path, unless `keep_last` (a program that leaves them:
// the bytes past its last nibble are zero all the same).
void write_chain(qvimregion *r, const std::vector<qvxy> &pts, qvxy from, bool keep_last = false, int64_t kept = 0,
                 int32_t kept_n = 0, const run_elements &runs = {})
{
    static const int code[3][3] = {{3, 2, 1}, {4, -1, 0}, {5, 6, 7}};  // [dy + 1][dx + 1]
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    auto *b = reinterpret_cast<uint8_t *>(r);
    const uint64_t clear_to = r->allocsize - (keep_last ? QVIMREG_PATHNOTE : 0);
    const uint64_t first = 484 + static_cast<uint64_t>(kept + 1) / 2;
    if (kept & 1) b[first - 1] &= 0x0F;
    if (first < clear_to) std::memset(b + first, 0, clear_to - first);
    int64_t k = kept;
    auto put = [&](int nib) {
        b[484 + k / 2] = static_cast<uint8_t>((k & 1) ? (b[484 + k / 2] | nib << 4) : nib);
        ++k;
    };
    qvxy at = from;
    for (const qvxy &q : pts) {
        put(code[q.y - at.y + 1][q.x - at.x + 1]);
        at = q;
    }
    for (const auto &[c, n] : runs) {
        put(c | 8);
        put(n - 2);
        at = qvxy{at.x + dx[c] * n, at.y + dy[c] * n};
    }
    r->shape.path.N = kept_n + static_cast<int32_t>(pts.size() + runs.size());
    r->shape.path.end = at;
}

// The nibbles and steps of the record's first m elements.
std::pair<int64_t, int64_t> prefix_of(const qvimregion *r, int32_t m)
{
    const auto *a = reinterpret_cast<const uint8_t *>(r) + 484;
    int64_t k = 0, steps = 0;
    for (int32_t e = 0; e < m; ++e) {
        const int nib = (k & 1) ? a[k / 2] >> 4 : a[k / 2] & 15;
        const int cnt = (k & 1) ? a[(k + 1) / 2] & 15 : a[k / 2] >> 4;
        steps += (nib & 8) ? cnt + 2 : 1;
        k += (nib & 8) ? 2 : 1;
    }
    return {k, steps};
}

// The plain and compressed records of check_path_building (both walk `model`, the plain
// one's points) and a few more, built on in turn by the input's operations, each on one
// record (a byte: record in bits 0-2, operation in bits 3-5, then its bytes):
// 0-1: a step through qvirp_pathextend1 (direction in the next byte);
// 2: a line through qvirp_pathextend (two signed bytes);
// 3: qvirp_pathcompress into a new record that takes its place (the old one freed);
// 4: rewritten by hand as a plain chain with the same N and end point (write_chain);
// 5: truncated by hand to its first (next byte) elements, end point set by the model;
// 6: freed in another thread, which builds there by hand, in a block of the same size
//    that this program's pooling entries hand back at the same address (its old bytes
//    copied back first), a plain chain with the same N and end point.
// In 4 and 6, bit 6 leaves the record's last QVIMREG_PATHNOTE bytes as they were; bit 7
// keeps its first (next byte, modulo N + 1) elements as they are and ends the chain, when
// the next byte's bit 0 is set, in a run of 2 steps in the direction of its bits 1-3 and
// one back (elements in more nibbles or fewer under the same N, end point and nibble byte 0);
// 7: a new record through qvirp_pathcreate at the record's end point (at most 8).
// Every record then walks its model: where the next nibble goes is found from the
// record as it stands, whatever was built on it before, in whatever thread.
void check_records_in_turn(reader &in, qvimregion *&plain, qvimregion *&packed)
{
    struct rec {
        qvimregion *p;
        std::vector<qvxy> model;
    };
    std::vector<rec> recs;
    const std::vector<qvxy> start = path_walk(plain);
    recs.push_back(rec{plain, start});
    recs.push_back(rec{packed, start});
    plain = packed = nullptr;
    auto far = [](qvxy q) { return std::llabs(q.x) > (1 << 29) || std::llabs(q.y) > (1 << 29); };
    const int ops = in.u8() % 64;
    for (int o = 0; o < ops; ++o) {
        const uint8_t op = in.u8();
        rec &r = recs[op % 8 % recs.size()];
        const qvxy end = r.model.back();
        switch ((op >> 3) & 7) {
        case 0:
        case 1: {
            static const int d[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
            const int k = in.u8() & 7;
            if (far(end)) break;
            const int32_t to[2] = {end.x + d[k][0], end.y + d[k][1]};
            if (const int st = qvirp_pathextend1(&r.p, to); st != 0) fail("records in turn: step %d answers %d", o, st);
            r.model.push_back(qvxy{to[0], to[1]});
            break;
        }
        case 2: {
            const int8_t ldx = static_cast<int8_t>(in.u8()), ldy = static_cast<int8_t>(in.u8());
            if (far(end)) break;
            const int32_t to[2] = {end.x + ldx, end.y + ldy};
            if (const int st = qvirp_pathextend(&r.p, to); st != 0) fail("records in turn: line %d answers %d", o, st);
            line_points(r.model, end, to);
            break;
        }
        case 3: {
            qvimregion *c = nullptr;
            if (const int st = qvirp_pathcompress(r.p, &c); st != 0) fail("records in turn: compression %d answers %d", o, st);
            qvirp_regionfree(&r.p);
            r.p = c;
            break;
        }
        case 4:
        case 6: {
            const bool keep_last = (op & 64) != 0, mixed = (op & 128) != 0;
            const int32_t n = r.p->shape.path.N;
            const int32_t m = mixed ? in.u8() % (n + 1) : 0;
            const uint8_t mode = mixed ? in.u8() : 0;
            const std::pair<int64_t, int64_t> pre = prefix_of(r.p, m);
            const int64_t kept = pre.first, kept_steps = pre.second;
            const qvxy from = r.model[static_cast<size_t>(kept_steps)];
            run_elements runs;
            if (mode & 1) runs = {{(mode >> 1) & 7, 2}, {((mode >> 1) + 4) & 7, 2}};
            std::vector<qvxy> pts;
            if (far(end) || far(from) || n - m < static_cast<int32_t>(runs.size()) ||
                !plain_chain(from, end, n - m - static_cast<int32_t>(runs.size()), pts))
                break;
            const auto rewrite = [&](qvimregion *q) { write_chain(q, pts, from, keep_last, kept, m, runs); };
            if (((op >> 3) & 7) == 4) {
                rewrite(r.p);
            } else {
                const qvimregion *was = r.p;
                const uint64_t size = r.p->allocsize;
                const std::vector<uint8_t> old(reinterpret_cast<const uint8_t *>(r.p),
                                               reinterpret_cast<const uint8_t *>(r.p) + size);
                pooling = true;
                std::thread other([&] {
                    qvirp_regionfree(&r.p);
                    r.p = static_cast<qvimregion *>(qvmalloc(size));
                    if (!r.p) return;
                    std::memcpy(r.p, old.data(), size);
                    rewrite(r.p);
                });
                other.join();
                pooling = false;
                if (r.p != was) fail("records in turn: the pool gave %p for %p", static_cast<void *>(r.p), static_cast<const void *>(was));
            }
            r.model.resize(static_cast<size_t>(kept_steps) + 1);
            r.model.insert(r.model.end(), pts.begin(), pts.end());
            for (const auto &[c, steps] : runs) {
                static const int d[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
                for (int i = 0; i < steps; ++i) r.model.push_back(qvxy{r.model.back().x + d[c][0], r.model.back().y + d[c][1]});
            }
            break;
        }
        case 5: {
            const int32_t n = r.p->shape.path.N, m = n ? in.u8() % (n + 1) : 0;
            const int64_t steps = prefix_of(r.p, m).second;  // the steps of the first m elements
            r.model.resize(static_cast<size_t>(steps) + 1);
            r.p->shape.path.N = m;
            r.p->shape.path.end = r.model.back();
            break;
        }
        case 7: {
            if (recs.size() >= 8) break;
            qvimregion *q = nullptr;
            const int32_t at[2] = {end.x, end.y};
            if (qvirp_pathcreate(&q, at) != 0) fail("records in turn: create refused");
            recs.push_back(rec{q, {end}});
            break;
        }
        }
    }
    drain_pool();
    bool bad = false;
    for (size_t i = 0; i < recs.size() && !bad; ++i) {
        const rec &r = recs[i];
        const std::vector<qvxy> w = path_walk(r.p);
        if (r.p->shape.path.end.x != r.model.back().x || r.p->shape.path.end.y != r.model.back().y) bad = true;
        if (w.size() != r.model.size()) {
            std::fprintf(stderr, "records in turn: record %zu walks %zu points, %zu due\n", i, w.size(), r.model.size());
            bad = true;
        }
        for (size_t j = 0; j < w.size() && j < r.model.size() && !bad; ++j)
            if (w[j].x != r.model[j].x || w[j].y != r.model[j].y) {
                std::fprintf(stderr, "records in turn: record %zu walks point %zu as (%d, %d), (%d, %d) due\n", i, j,
                             w[j].x, w[j].y, r.model[j].x, r.model[j].y);
                bad = true;
            }
    }
    for (rec &r : recs) qvirp_regionfree(&r.p);
    if (bad) fail("records in turn: a record does not walk as built");
}

std::vector<run> clipped(const std::vector<run> &v, const qvxywind &w)
{
    std::vector<run> out;
    for (const run &r : v) {
        if (r.y < w.nw.y || r.y >= w.se.y) continue;
        const int x0 = std::max(r.x, w.nw.x), x1 = static_cast<int>(std::min<int64_t>(int64_t{r.x} + r.len, w.se.x));
        if (x1 > x0) out.push_back(run{x0, r.y, x1 - x0});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384) return 0;
    reader in(data, size);
    const int w = 1 + in.u8() % 64, h = 1 + in.u8() % 64;
    const int wx0 = in.u8() % w, wy0 = in.u8() % h;
    const int wx1 = wx0 + 1 + in.u8() % (w - wx0), wy1 = wy0 + 1 + in.u8() % (h - wy0);
    const uint8_t ka = in.u8(), kb = in.u8(), kc = in.u8();
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * ka + y * kb + (x * y) * kc);
    qvxy dims{w, h};
    qvimage img;
    if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0) fail("image %dx%d", w, h);

    built b;
    if (!build_region(in, b)) return 0;
    qvimregion *r = b.region();
    const int type = b.type, shape = type & 0xFF;
    const bool negative = (type & QVIMREGNEGATIVE) != 0;
    if (std::getenv("QV_FUZZ_VERBOSE")) {
        // The case, for an input that stops by time-out or memory rather than a report.
        std::fprintf(stderr, "image %dx%d window (%d, %d)-(%d, %d) type %#x origin (%d, %d) in range %d\n", w, h, wx0, wy0,
                     wx1, wy1, type, r->origin.x, r->origin.y, b.in_range);
        const int32_t *m = reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(r) + 472);
        std::fprintf(stderr, "members %d %d %d %d %d %d %d %d %d %d\n", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
                     m[8], m[9]);
        if (shape == QVIMREGPOLYGON || shape == QVIMREGPOLYGONX || shape == QVIMREGPOLYLINE)
            for (int i = 0; i < r->shape.polygon.N && i < 24; ++i)
                std::fprintf(stderr, "vertex %d (%d, %d)\n", i, m[1 + 2 * i], m[2 + 2 * i]);
    }

    if (shape == QVIMREGPATH) check_path_building(in, b.path_points);

    // What each call may answer besides 0.
    const bool no_list = shape == QVIMREGPOLYLINE || shape == QVIMREGSCANLIST || (negative && shape == QVIMREGSCANLISTB) ||
                         (negative && shape == QVIMREGSCANLIST);
    auto expect = [&](int st, const char *what) {
        if (st == 0 && !b.in_range) fail("type %#x, %s: status 0 for a shape out of range", type, what);
        if (st == 0 && b.short_record) fail("type %#x, %s: status 0 for a record shorter than its count", type, what);
        if (st == 0) return;
        if (st == QV_ERANGE && !b.in_range) return;
        if (st == QV_EARG && (no_list || b.short_record)) return;
        fail("type %#x, %s: status %d (in range %d, short record %d)", type, what, st, b.in_range, b.short_record);
    };

    // A lens rectangle's outline can run to millions of points that jump, and its scan list
    // costs three to five walks of them (qv_region.h): about 1 s a conversion in Release for
    // four million points, far past the time-out for the four conversions of a case under the
    // sanitizers (a lens of 693294 such points took 3.5 to 9 s a case there, machine busy).
    // Its points are counted first, one bare walk, and a lens of more than 2^17 is left there:
    // a case then stays within about a second.
    std::memcpy(&r->image, &img, sizeof img);
    if (shape == QVIMREGLENSRECT && b.in_range && !b.short_record) {
        int64_t points = 0;
        qvirp_xxboundaryscan(nullptr, r, [](void *ctx, int, int) { ++*static_cast<int64_t *>(ctx); }, &points, 0,
                             QVIRP_OWNSHAPE);
        if (points > (int64_t{1} << 17)) return 0;
    }

    // The whole image's scan list, then the window's.
    if (qvimage_setwind(&r->image, 0, 0, w, h) != 0) fail("whole window");
    qvimregion *whole = nullptr;
    const int sw = qvirp_xlatetoscanlist(nullptr, r, &whole, 0);
    if (qvimage_setwind(&r->image, wx0, wy0, wx1, wy1) != 0) fail("window");
    const qvxywind win = r->image.window;
    qvimregion *part = nullptr;
    const int sp = qvirp_xlatetoscanlist(nullptr, r, &part, 0);
    if ((sw == 0) != (whole != nullptr) || (sp == 0) != (part != nullptr))
        fail("type %#x: scan list status %d / %d with record %p / %p", type, sw, sp, static_cast<void *>(whole),
             static_cast<void *>(part));
    if (sw != sp) fail("type %#x: scan list status %d in the whole image, %d in the window", type, sw, sp);
    expect(sp, "scan list");
    std::vector<run> want;
    const qvimregion *listed = part;
    qvimregion *given = nullptr;
    if (sp == 0) {
        const std::vector<run> all = runs_of(whole), got = runs_of(part);
        check_runs(all, qvxywind{{0, 0}, {w, h}}, "whole image", type);
        check_runs(got, win, "window", type);
        want = clipped(all, win);
        if (!(got == want)) {
            size_t i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
            fail("type %#x: window (%d, %d)-(%d, %d) gives %zu runs, the whole image clipped %zu; first difference at "
                 "run %zu: (%d, %d, %d) against (%d, %d, %d)",
                 type, wx0, wy0, wx1, wy1, got.size(), want.size(), i, i < got.size() ? got[i].x : -1,
                 i < got.size() ? got[i].y : -1, i < got.size() ? got[i].len : -1, i < want.size() ? want[i].x : -1,
                 i < want.size() ? want[i].y : -1, i < want.size() ? want[i].len : -1);
        }
    } else if (shape == QVIMREGSCANLIST && !negative && b.in_range && !b.short_record) {
        // A SCANLIST is used as it stands: make a valid one (clipped to the window, sorted)
        // through SCANLISTB, and measure that record.
        r->regiontype = QVIMREGSCANLISTB;
        if (qvirp_xlatetoscanlist(nullptr, r, &given, 0) != 0) fail("SCANLISTB conversion for a SCANLIST");
        r->regiontype = type;
        want = runs_of(given);
        check_runs(want, win, "clipped runs", type);
        listed = given;
    }
    qvirp_regionfree(&whole);

    // Area and moments: the sums over the runs.
    const qvimregion *measured = listed == given && given ? given : r;
    int32_t area = -1;
    const int sa = qvirp_regionarea(measured, &area);
    double m[QV_MOMENTS_COUNT];
    const int sm = qvirp8_moments(nullptr, const_cast<qvimregion *>(measured), 0, m);
    if (listed) {
        int64_t count = 0;
        double s[4][4] = {};
        for (const run &q : want)
            for (int x = q.x; x < q.x + q.len; ++x) {
                const double v = px[static_cast<size_t>(q.y) * w + x];
                count += 1;
                for (int p = 0; p < 4; ++p)
                    for (int k = 0; p + k < 4; ++k) s[p][k] += v * std::pow(x, p) * std::pow(q.y, k);
            }
        if (sa != 0 || area != count) fail("type %#x: area %d status %d, the runs hold %lld", type, area, sa, (long long)count);
        if (sm != 0 || m[0] != static_cast<double>(count))
            fail("type %#x: moments status %d, %g pixels, the runs hold %lld", type, sm, m[0], (long long)count);
        for (int p = 0; p < 4; ++p)
            for (int k = 0; p + k < 4; ++k) {
                const double got = m[QV_MOMENTS_RAW + 4 * p + k], ref = s[p][k];
                if (std::fabs(got - ref) > 1e-9 * std::fabs(ref) + 1e-6)
                    fail("type %#x: raw moment %d%d %.17g, the runs give %.17g", type, p, k, got, ref);
            }
    } else {
        // No scan list: the same refusal (a SCANLIST's or a run list's area and moments
        // take the record as it stands; they may answer where the conversion refused).
        if (shape != QVIMREGSCANLIST && shape != QVIMREGSCANLISTB && shape != QVIMREGPOLYLINE) {
            if (sa != sp) fail("type %#x: area status %d, scan list %d", type, sa, sp);
            if (sm != sp) fail("type %#x: moments status %d, scan list %d", type, sm, sp);
        }
        if (sa != 0) expect(sa, "area");
        if (sm != 0) expect(sm, "moments");
    }

    // A run list of either type is boxed from its runs of positive length, as they stand
    // (qvirp_regionbounds), whatever their range: the box computed here in 64 bits, QV_EARG
    // when its exclusive far edge passes INT_MAX (a run ending past it, or on row INT_MAX),
    // else 1 and the box, 0 when no run holds a pixel; with QVIRP_CLIPWINDOW, 0 when the box
    // misses the window, else the box clipped to it. A negative list taken as its own shape
    // (QVIRP_OWNSHAPE, a nonzero flag: 0 when the box misses the window) is boxed alike.
    if ((shape == QVIMREGSCANLISTB || shape == QVIMREGSCANLIST) && !b.short_record) {
        const std::vector<run> v = runs_of(r);
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (const run &q : v) {
            if (q.len <= 0) continue;
            x0 = std::min<int64_t>(x0, q.x), y0 = std::min<int64_t>(y0, q.y);
            x1 = std::max<int64_t>(x1, int64_t{q.x} + q.len);
            y1 = std::max<int64_t>(y1, int64_t{q.y} + 1);
        }
        const bool any = x0 != INT64_MAX, too_far = any && (x1 > INT32_MAX || y1 > INT32_MAX);
        const uint32_t own = negative ? QVIRP_OWNSHAPE : 0u;
        for (const uint32_t flags : {own, own | static_cast<uint32_t>(QVIRP_CLIPWINDOW)}) {
            int64_t want_box[4] = {x0, y0, x1, y1};
            bool hit = any;
            if (flags != 0 && any) hit = x0 < win.se.x && x1 > win.nw.x && y0 < win.se.y && y1 > win.nw.y;
            if ((flags & 0x7F) == QVIRP_CLIPWINDOW && any) {
                want_box[0] = std::max<int64_t>(x0, win.nw.x), want_box[1] = std::max<int64_t>(y0, win.nw.y);
                want_box[2] = std::min<int64_t>(x1, win.se.x), want_box[3] = std::min<int64_t>(y1, win.se.y);
            }
            const int want = too_far ? QV_EARG : hit ? 1 : 0;
            int32_t box[4] = {0, 0, 0, 0};
            const int sb = qvirp_regionbounds(r, box, flags);
            if (sb != want)
                fail("type %#x, %zu runs, flags %#x: bounds answer %d, its runs give %d (box %lld %lld %lld %lld)", type,
                     v.size(), flags, sb, want, (long long)x0, (long long)y0, (long long)x1, (long long)y1);
            if (want == 1)
                for (int k = 0; k < 4; ++k)
                    if (box[k] != want_box[k])
                        fail("type %#x, %zu runs, flags %#x: box %d %d %d %d, its runs give %lld %lld %lld %lld", type,
                             v.size(), flags, box[0], box[1], box[2], box[3], (long long)want_box[0],
                             (long long)want_box[1], (long long)want_box[2], (long long)want_box[3]);
        }
    }
    qvirp_regionfree(&part);
    qvirp_regionfree(&given);

    // Boundaries of straight lines, drawn in the window: the reference walks the outline
    // point by point, so outlines of more than 2^18 points (by the box of their vertices
    // and their count) are left out.
    const bool straight = shape == QVIMREGPOLYGON || shape == QVIMREGPOLYGONX || shape == QVIMREGPOLYLINE ||
                          shape == QVIMREGRECTANGLE || shape == QVIMREGRECTANGLEF || shape == QVIMREGFRAME ||
                          shape == QVIMREGFRAMEF || shape == QVIMREGWINDOW || shape == QVIMREGWIND;
    int32_t vb[4];
    if (straight && !negative && b.in_range && !b.short_record && qvirp_regionbounds(r, vb, 0) == 1) {
        const int64_t edges = shape == QVIMREGPOLYGON || shape == QVIMREGPOLYGONX || shape == QVIMREGPOLYLINE
                                  ? r->shape.polygon.N : 8;
        if ((int64_t{vb[2]} - vb[0] + int64_t{vb[3]} - vb[1]) * (edges + 1) > (int64_t{1} << 18)) return 0;
        std::vector<uint8_t> inside(px.size(), 0);
        int64_t points = 0, pixels = 0;
        struct walk {
            std::vector<uint8_t> *inside;
            qvxywind win;
            int w;
            int64_t *points, *pixels;
        } wk{&inside, win, w, &points, &pixels};
        auto add = [](void *ctx, int x, int y) {
            auto *k = static_cast<walk *>(ctx);
            if (x < k->win.nw.x || x >= k->win.se.x || y < k->win.nw.y || y >= k->win.se.y) return;
            ++*k->points;
            uint8_t &c = (*k->inside)[static_cast<size_t>(y) * k->w + x];
            if (!c) ++*k->pixels;
            c = 1;
        };
        qvirp_xxboundaryscan(nullptr, r, add, &wk, 0, 0);
        if (shape == QVIMREGFRAME || shape == QVIMREGFRAMEF) qvirp_xxboundaryscan(nullptr, r, add, &wk, 1, 0);
        const std::vector<uint8_t> before = px;
        const uint32_t value = 0xA5;
        int count = -1;
        if (qvirp8_drawboundary(nullptr, r, 0, 1, 1, 's', &value, nullptr, &count) != 0 || count != points)
            fail("type %#x: boundary in mode 's' counts %d, the outline has %lld points in the window", type, count,
                 (long long)points);
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != (inside[i] ? value : before[i]))
                fail("type %#x: boundary in mode 's' leaves pixel (%zu, %zu) %u", type, i % w, i / w, px[i]);
        px = before;
        count = -1;
        if (qvirp8_drawboundary(nullptr, r, 0, 1, 1, 'x', &value, nullptr, &count) != 0 || count != pixels)
            fail("type %#x: boundary in mode 'x' counts %d, the outline has %lld pixels in the window", type, count,
                 (long long)pixels);
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != (inside[i] ? before[i] ^ value : before[i]))
                fail("type %#x: boundary in mode 'x' leaves pixel (%zu, %zu) %u", type, i % w, i / w, px[i]);
    }
    return 0;
}
