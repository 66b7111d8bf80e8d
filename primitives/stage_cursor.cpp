// The stage cursor is shared by every stage of the library and by drivers built
// elsewhere, so its layout is fixed: checked here for the library build (the public
// header checks it again in every C and C++ unit that includes it).
#include <cstddef>

#include "primitives/stage_cursor.hpp"

static_assert(sizeof(stage_cursor) == 56);
static_assert(alignof(stage_cursor) == 8);
static_assert(offsetof(stage_cursor, bitbuf) == 0);
static_assert(offsetof(stage_cursor, bitcount) == 4);
static_assert(offsetof(stage_cursor, cur) == 8);
static_assert(offsetof(stage_cursor, end) == 16);
static_assert(offsetof(stage_cursor, count) == 24);
static_assert(offsetof(stage_cursor, start) == 32);
static_assert(offsetof(stage_cursor, size) == 40);
static_assert(offsetof(stage_cursor, more) == 48);
