// The drawing tail shared by the outline, painting, icon and text functions: a point queue
// opened with the caller's mode, values (at most four read, the rest zeros), second image and
// start count, an end entry (thickness only) and a line entry (thickness and dot spacing),
// and a clipped line walk that skips what lies far outside the window. In modes 'x', '+' and
// '-' an outline call gathers its pixels and hands each one once.
#pragma once

#include <cstdint>

#include "primitives/memory.hpp"
#include "qv_image.h"
#include "qv_point_queue.h"

namespace qv::draw {

constexpr int kMaxPixies = 32;  // the most pixies an image has

// The caller's values padded for the queue: at most four read (no more than the image's
// pixies), every other entry 0.
void pad_values(uint32_t (&out)[kMaxPixies], const uint32_t *values, const qvimage *img);

// A set of pixels held as runs x0 <= x < x1 of a row, merged where they overlap or touch.
// Runs are added as they come (one that overlaps or touches the last run added on its row
// widens it in place); when their number doubles they are sorted and merged, so memory and
// time follow the runs added and the runs of the union, never more: the caller cuts what it
// adds to the window, so a huge shape costs what its part in the window costs.
class pixel_union {
public:
    // Readies an empty set (the memory of recent rows is set up here, not by every tail).
    void begin() { forget_recent(); }
    // Adds the pixels x0 <= x < x1 (x0 < x1) of row y; begin first.
    void add(int32_t y, int32_t x0, int32_t x1);
    // False once memory ran out (the set is then incomplete).
    bool ok() const { return ok_; }
    // Calls fn(ctx, x, y) once for each pixel of the set, row by row, left to right.
    void each(void (*fn)(void *, int, int), void *ctx);

private:
    struct run {
        int32_t y, x0, x1;
    };
    static constexpr int kRecent = 1024;  // rows whose last run is remembered (by y modulo this)
    static constexpr int64_t kFirstMerge = 4096;
    void merge();
    void forget_recent();
    pod_list<run> runs_;
    int64_t merge_at_ = kFirstMerge;
    int64_t recent_[kRecent];  // index in runs_ of the last run added on a row, -1 none
    bool ok_ = true;
};

struct tail {
    qvimbltq q;
    int *count = nullptr;

    // Opens the queue; flags 6 for float and double images, 2 otherwise. A failure leaves
    // *count untouched and returns the queue's status.
    int open(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt);
    // The same with the values handed to the queue as they are (it reads one a pixie).
    int open_as_given(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt);
    // In modes 'x', '+' and '-', each pixel the call sends through end, point, line, the
    // line entry (linefn, linectx) or linepoint changes once, however often it is sent: a
    // thick outline is the union of its discs. Those pixels (cut to the window) are
    // gathered and handed to the queue by done(), each once. Call after open, before any
    // point; other modes are left as they are.
    void each_pixel_once();
    // Thickness and dot spacing of the end and line entries. In mode 'v', which sets each
    // point to the values sent with it, those entries send the caller's values (as 's').
    void options(int dot, int thick);
    void end(int x, int y)
    {
        if (gather_) gather(x, y);
        else q.pointabs_nodot(&q, x, y);
    }
    void point(int x, int y)
    {
        if (gather_) gathered_point(this, x, y);
        else q.pointabs(&q, x, y);
    }
    // The interior of the Bresenham line from (x0, y0) to (x1, y1) (both ends omitted)
    // through the line entry, the points the rasteriser gives in its order; runs far
    // outside the window are skipped with the dot count advanced over them.
    void line(int x0, int y0, int x1, int y1);
    // Hands over the gathered pixels, closes the queue and stores the number of points
    // handled in *count: QV_OK, or QV_ENOMEM when the gathered pixels could not be held
    // (nothing is drawn and *count is left untouched).
    int done();
    // Closes the queue after a rasteriser's status: done() for 0; for a refusal (nothing
    // drawn) the queue is released, *count left untouched and the status returned.
    int close(int status);
    // Rasteriser callback for the interior of a line between two points (ctx is the tail).
    static void linegap(void *ctx, int x0, int y0, int x1, int y1) { static_cast<tail *>(ctx)->line(x0, y0, x1, y1); }
    // Rasteriser callback sending each point through the line entry (ctx is the tail).
    static void linepoint(void *ctx, int x, int y) { static_cast<tail *>(ctx)->point(x, y); }
    // Rasteriser callback for n points of a line or curve passed over unsent: the dot
    // spacing counts on over them (ctx is the tail).
    static void linepass(void *ctx, int64_t n) { static_cast<tail *>(ctx)->skip(n); }
    // The line entry itself and its context, for a rasteriser called after options: the
    // same points as linepoint with one indirect call less per point.
    qvimbltqpointfunc linefn() const { return gather_ ? gathered_point : q.pointabs; }
    void *linectx() { return gather_ ? static_cast<void *>(this) : static_cast<void *>(&q); }
    // How far from a point its disc reaches (0 without thickness).
    int64_t reach() const;

private:
    void skip(int64_t n);
    // A point with its disc (as the end entry), cut to the window, into the gathered set.
    void gather(int x, int y);
    // The line entry while gathering: the dot spacing, then gather (ctx is the tail).
    static void gathered_point(void *ctx, int x, int y);
    qvimage *img_ = nullptr;
    bool gather_ = false;
    pixel_union pixels_;
};

}  // namespace qv::draw
