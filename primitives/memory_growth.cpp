// Growth of a block of qvmalloc's family with room kept behind it. A file of
// its own: the call to qvrealloc below stays a call through the dynamic
// linker (no compiler folds in a definition it cannot see), so a program that
// replaces the allocation entries serves, and may refuse, this request too.
#include <malloc.h>

#include <cstdint>

#include "primitives/memory.hpp"

void *qv::grow_block(void *block, size_t size)
{
    if (size == 0) return block;
    // The allocator's own report of the bytes the block may use (the
    // sanitisers' allocators give it too).
    if (block && malloc_usable_size(block) >= size) return block;
    const size_t roomy = size <= SIZE_MAX / 3 * 2 ? size + size / 2 : size;
    if (void *q = qvrealloc(block, roomy)) return q;
    return roomy > size ? qvrealloc(block, size) : nullptr;
}
