/* qv_region_grow.h alone: grow, follow and list blobs with condition codes. */
#include "qv_region_grow.h"

#include <stdio.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

int main(void)
{
    /* A 3 x 2 block of 200 on a background of 10, at (2, 1). */
    uint8_t px[6 * 5] = {0};
    qvimage img;
    qvxy dims = {6, 5}, seed = {3, 2}, xy = {-1, 0};
    qvimregion *region = NULL;
    qvblob blobs[4];
    int32_t area = 0, rejected = 0;
    int x, y;
    for (y = 0; y < 5; ++y)
        for (x = 0; x < 6; ++x) px[y * 6 + x] = (x >= 2 && x < 5 && y >= 1 && y < 3) ? 200 : 10;
    CHECK(qvimage_memory(&img, px, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) == 0);

    /* The region grows over the pixels that do not meet v < 100. */
    CHECK(qvirp8_connectregionv(NULL, &img, &seed, QV_COND_LT, 100, &region, 0) == 0);
    CHECK(qvirp_regionarea(region, &area) == 0 && area == 6);
    qvirp_regionfree(&region);
    /* The same test written as the negation of v >= 100. */
    CHECK(qvirp8_connectregionv(NULL, &img, &seed, QV_COND_GE | QV_COND_NOT, 100, &region, 0) == 0);
    CHECK(qvirp_regionarea(region, &area) == 0 && area == 6);
    qvirp_regionfree(&region);
    /* The map codes are no boundary test of the value grower. */
    CHECK(qvirp8_connectregionv(NULL, &img, &seed, QV_COND_MAP1, 1, &region, 0) == QV_EARG);

    /* One blob of pixels above 100, filled with 0 as it is listed (it does not
       touch the border, so QVBLOB_REJECTBORDER keeps it). */
    CHECK(qvip8_bloblist(NULL, &img, &xy, QV_COND_GT, 100, QVBLOB_REJECTBORDER, NULL, 0, 0, 4, blobs, &rejected) == 1);
    CHECK(blobs[0].seedx == 2 && blobs[0].seedy == 1 && blobs[0].area == 6 && rejected == 0);
    CHECK(px[1 * 6 + 2] == 0);
    return 0;
}
