/* qv_find_kernels.h alone: the kernels in find-kernel index order. */
#include "qv_find_kernels.h"

#include <stdio.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

/* Returns the index of the first element that meets the test against value, or n if none does. */
typedef int (*find8)(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);

int main(void)
{
    const uint8_t line[5] = {4, 7, 2, 7, 9};
    find8 up[6];
    /* The constants serve as subscripts, so the six must be distinct and lie within 0 to 5. */
    up[QV_FINDIX_GE] = npfpix1_findgeup;
    up[QV_FINDIX_LT] = npfpix1_findltup;
    up[QV_FINDIX_GT] = npfpix1_findgtup;
    up[QV_FINDIX_LE] = npfpix1_findleup;
    up[QV_FINDIX_EQ] = npfpix1_findequp;
    up[QV_FINDIX_NE] = npfpix1_findneup;
    /* The first element >= 7 is the 7 at index 1; the > test below passes over both 7s to the 9 at
       index 4. */
    CHECK(up[QV_FINDIX_GE](line, 1, 5, 7) == 1);
    CHECK(up[QV_FINDIX_LT](line, 1, 5, 3) == 2);
    CHECK(up[QV_FINDIX_GT](line, 1, 5, 7) == 4);
    CHECK(up[QV_FINDIX_LE](line, 1, 5, 1) == 5); /* none: n */
    CHECK(up[QV_FINDIX_EQ](line, 1, 5, 2) == 2);
    CHECK(up[QV_FINDIX_NE](line, 1, 5, 4) == 1);
    /* Complementary tests differ in bit 0 of the index. */
    CHECK((QV_FINDIX_GE ^ 1) == QV_FINDIX_LT && (QV_FINDIX_MAP1 ^ 1) == QV_FINDIX_MAP0);
    /* NOT is a bit of its own, to be ORed onto a condition code. */
    CHECK(QV_COND_NOT == 0x80 && QV_COND_GE != QV_COND_LT);
    return 0;
}
