// The rows of a plain memory image written straight by the drawing paths that skip the point
// queue (plain_rows for thin outlines, row_writer for thick ones as spans): one place finds
// the rows and learns what the image's own block transfer would store.
//
//  - direct_rows::open addresses the window's rows of a memory image: the first pixel, the
//    distance between rows, the size, read from the memory image's own record as its
//    row-order maps give them (any other record of the kind: a copy asked for such maps),
//    the caller's record left as it was. Views, converters and file images are not asked,
//    and every caller then keeps the block transfers.
//  - direct_rows::queue_set_up leaves the record of an image drawn into without the point
//    queue as opening the queue on it leaves it, so that a draw that skips the queue leaves
//    the caller's record as one through it does (on a memory image of integers, made
//    directly as the converter view's set-up comes to; the tests compare the record with
//    the reference path's byte for byte).
//  - direct_rows::learn finds the bytes the block transfer leaves, by drawing through a queue
//    opened as the caller's on a one-row memory image of the same description: in 's' one
//    pixel set, in the other modes each of the 256 values an 8-bit pixie may hold changed.
//    The answers are kept for the process by value (description, mode, values, flags), a
//    few hundred of them, so calls on images of a few kinds in a few values, in any order
//    and in any thread, ask once each.
#pragma once

#include <cstdint>

#include "qv_image.h"

namespace qv::draw {

struct direct_rows {
    unsigned char *base = nullptr;  // the window's first pixel
    int64_t pitch = 0;              // bytes from one row to the next
    int32_t x0 = 0, y0 = 0;         // the window's corner
    uint32_t w = 0, h = 0;          // and size
    int ps = 0;                     // bytes a pixel

    // Readies the rows of img's window: false where img is no memory image of its own rows,
    // or its window is empty or reaches outside its extent. img's record is left as it was.
    bool open(const qvimage *img);

    // What opening the point queue with flags (QVIMBLTQ_*) on img does to img's record: the
    // block transfers set up for the queue's values, through a converter view where img
    // refuses them (whose window exchange discards img's set-ups, maps included, and which
    // then sets img's block transfers up for its own values). For the draws that hand their
    // pixels straight to img's rows without opening the queue.
    static void queue_set_up(qvimage *img, uint32_t flags);

    // How the 8-bit values change in a mode other than 's', as a whole table shows.
    enum kind_t { kTable = 0, kXor = 1, kAdd = 2 };
    struct answer {
        // 's': one pixel's bytes (ps of them). Otherwise, the image's pixies being single
        // bytes: bytes[i * ps + k] is the new value of pixie k where it held i.
        unsigned char bytes[1024];
        kind_t kind;               // (not 's') every pixie's table as one exclusive-or or addition
        unsigned char value[4];    // (not 's') each pixie's value for 0: the constant of kind
    };
    // The answer for img's description in mode with the queue's values and flags, into a
    // (in 's' the pixel's bytes alone); false where it cannot be found (other modes need
    // single-byte integer pixies, at most four).
    static bool learn(const qvimage *img, int mode, const uint32_t (&constants)[4], uint32_t flags, answer &a);

private:
    bool ask(const qvimage *img);
};

}  // namespace qv::draw
