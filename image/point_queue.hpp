// The point queue's internal entries, beside the public ones of qv_point_queue.h.
#pragma once

#include "qv_point_queue.h"

namespace qv::pointqueue {

// Turns an open queue of mode 'v' into one of mode 's' that sets each point to the
// constants it was opened with, as opening it afresh in 's' with those constants would,
// but in place: its batches, its image's set-up and its converter view are kept, so the
// change needs no memory and cannot fail. Points already queued keep their values. Any
// other queue is left as it is.
void set_to_constants(qvimbltq *q);

}  // namespace qv::pointqueue
