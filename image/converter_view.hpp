// What the line transfers of a data-type converter view do to the elements
// of its parent, for callers that move the same elements themselves (the
// converting copy runs one direct kernel between mapped lines instead of the
// view's two conversions through a line of another type).
#pragma once

#include "qv_image.h"
#include "primitives/convert_direct.hpp"

namespace qv::convview {

// The element steps of a two-dimensional converter view after its last ioset
// with the data-type code `dtype`: `read` turns the parent's stored elements
// into the requested ones, `write` the requested ones into stored elements.
// A view that converts gives the steps of its line kernels; a view that
// passes requests to a memory image storing elements of the requested type
// gives the steps of that image's bit adjustment. False for anything else (not a
// converter view, byte swaps, transfers split at line ends, kernels without
// a direct form).
bool line_steps(const qvimage *view, u32 dtype, conv::step &read, conv::step &write);

// Makes the converting line reads of a two-dimensional converter view of four
// pixies that carry all four leave the fourth element of each pixel of the
// caller's buffer as it holds it (the other three converted as ever). Answers
// whether the view's reads, as last set up, convert (and so keep it); false
// for anything else.
bool keep_last_pixie(qvimage *view);

}  // namespace qv::convview
