// The drawing tail shared by the outline, painting, icon and text functions: a point queue
// opened with the caller's mode, values (at most four read, the rest zeros), second image and
// start count, an end entry (thickness only) and a line entry (thickness and dot spacing),
// and a clipped line walk that skips what lies far outside the window.
#pragma once

#include <cstdint>

#include "qv_image.h"
#include "qv_point_queue.h"

namespace qv::draw {

constexpr int kMaxPixies = 32;  // the most pixies an image has

// The caller's values padded for the queue: at most four read (no more than the image's
// pixies), every other entry 0.
void pad_values(uint32_t (&out)[kMaxPixies], const uint32_t *values, const qvimage *img);

struct tail {
    qvimbltq q;
    int *count = nullptr;

    // Opens the queue; flags 6 for float and double images, 2 otherwise. A failure leaves
    // *count untouched and returns the queue's status.
    int open(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt);
    // Thickness and dot spacing of the end and line entries. In mode 'v', which sets each
    // point to the values sent with it, those entries send the caller's values (as 's').
    void options(int dot, int thick);
    void end(int x, int y) { q.pointabs_nodot(&q, x, y); }
    void point(int x, int y) { q.pointabs(&q, x, y); }
    // The interior of the Bresenham line from (x0, y0) to (x1, y1) (both ends omitted)
    // through the line entry, the points the rasteriser gives in its order; runs far
    // outside the window are skipped with the dot count advanced over them.
    void line(int x0, int y0, int x1, int y1);
    // Closes the queue and stores the number of points handled in *count.
    void done();
    // Closes the queue after a rasteriser's status: done() and QV_OK for 0; for a refusal
    // (nothing drawn) the queue is released, *count left untouched and the status returned.
    int close(int status);
    // Rasteriser callback for the interior of a line between two points (ctx is the tail).
    static void linegap(void *ctx, int x0, int y0, int x1, int y1) { static_cast<tail *>(ctx)->line(x0, y0, x1, y1); }
    // Rasteriser callback sending each point through the line entry (ctx is the tail).
    static void linepoint(void *ctx, int x, int y);
    // Rasteriser callback for n points of a line or curve passed over unsent: the dot
    // spacing counts on over them (ctx is the tail).
    static void linepass(void *ctx, int64_t n) { static_cast<tail *>(ctx)->skip(n); }
    // The line entry itself and its context, for a rasteriser called after options: the
    // same points as linepoint with one indirect call less per point.
    qvimbltqpointfunc linefn() const { return q.pointabs; }
    void *linectx() { return &q; }
    // How far from a point its disc reaches (0 without thickness).
    int64_t reach() const;

private:
    void skip(int64_t n);
    qvimage *img_ = nullptr;
};

}  // namespace qv::draw
