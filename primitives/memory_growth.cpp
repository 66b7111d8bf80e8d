// Growth of a block of qvmalloc's family to a size its caller chose. A file of
// its own: the calls to qvrealloc below stay calls through the dynamic linker
// (no compiler folds in a definition it cannot see), so a program that
// replaces the allocation entries serves, and may refuse, these requests too.
// Nothing here asks the C heap how much room a block has: such a program's
// blocks are its own (a header before each, a pool), and the C heap knows
// nothing of them.
#include "primitives/memory.hpp"

void *qv::grow_block(void *block, size_t need, size_t roomy, size_t *got)
{
    if (need == 0) return nullptr;  // a request of 0 would release the block
    if (roomy > need) {
        if (void *q = qvrealloc(block, roomy)) {
            *got = roomy;
            return q;
        }
    }
    void *q = qvrealloc(block, need);
    if (q) *got = need;
    return q;
}
