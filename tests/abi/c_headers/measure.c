/* qv_measure.h alone: pixel search with condition codes and directions. */
#include "qv_measure.h"

#include <stdio.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

int main(void)
{
    uint8_t px[8] = {5, 5, 9, 5, 7, 5, 5, 5};
    qvimage img;
    qvxy dims = {8, 1}, xy = {0, 0};
    CHECK(qvimage_memory(&img, px, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) == 0);
    /* Rightwards from the pixel after (0, 0): the first v >= 7 is at x 2, the next at x 4. */
    CHECK(qvip8_findpixelv(NULL, &img, &xy, QV_COND_GE, 7, QV_FIND_RIGHT) == 1 && xy.x == 2);
    CHECK(qvip8_findpixelv(NULL, &img, &xy, QV_COND_GE, 7, QV_FIND_RIGHT) == 1 && xy.x == 4);
    /* Leftwards from x 4: the first v != 5, negated (v == 5), is at x 3. */
    CHECK(qvip8_findpixelv(NULL, &img, &xy, QV_COND_NE | QV_COND_NOT, 5, QV_FIND_LEFT) == 1 && xy.x == 3);
    /* Nothing equals 8. */
    xy.x = 0;
    CHECK(qvip8_findpixelv(NULL, &img, &xy, QV_COND_EQ, 8, QV_FIND_RIGHT) == 0);
    /* The map codes are refused. */
    xy.x = 0;
    CHECK(qvip8_findpixelv(NULL, &img, &xy, QV_COND_MAP0, 1, QV_FIND_RIGHT) == QV_EARG);
    return 0;
}
