// An operation state that releases itself: the resizing, skew, tiling and
// geometric operations set up one state per call and must release it on every
// path after a successful set-up.
#pragma once

#include "ops/frame.hpp"

namespace qv::spatial {

// The state is left uncleared until init: the frame sets every field it
// reads back (the buffers, saved windows and images) before any answer, and
// the state is released only after a successful set-up. Small line buffers
// and saved windows live in the room beside it.
struct op_state {
    qvip8state st;
    bool live = false;
    frame::state_room room;

    int init(qvimage *a, qvimage *b, qvimage *c, std::uint32_t flags, int nbuf, int dtype, std::uint32_t mask)
    {
        release();
        int r = frame::init_in_room(&st, a, b, c, flags, nbuf, dtype, mask, &room);
        live = r >= 0;
        return r;
    }
    void release()
    {
        if (live) frame::release_in_room(&st, &room);
        live = false;
    }
    ~op_state() { release(); }
    op_state() = default;
    op_state(const op_state &) = delete;
    op_state &operator=(const op_state &) = delete;

    qvip8block &src() { return st.block[0]; }
    qvip8block &dst() { return st.block[2]; }
};

}  // namespace qv::spatial
