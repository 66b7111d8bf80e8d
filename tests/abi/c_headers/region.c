/* qv_region.h alone: region area and the propagation grower with condition codes. */
#include "qv_region.h"

#include <stdio.h>
#include <string.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

static uint8_t rows[4][5] = {{1, 1, 9, 1, 1}, {1, 1, 9, 1, 1}, {9, 9, 9, 1, 1}, {1, 1, 1, 1, 1}};

/* Row y of the area, copied into the buffer. */
static const void *row_of(void *user, void *buffer, int width, int y, const void *previous)
{
    (void)user;
    (void)previous;
    if (buffer) memcpy(buffer, rows[y], (size_t)width);
    return NULL;
}

int main(void)
{
    uint8_t px[16] = {0};
    qvimage img;
    qvxy dims = {4, 4}, seed = {0, 0};
    qvxywind wind = {{0, 0}, {5, 4}};
    unsigned char record[QVIMREG_MINSIZE];
    qvimregion *region = (qvimregion *)record, *grown = NULL;
    int32_t area = -1;
    memset(record, 0, sizeof record);
    CHECK(qvimage_memory(&img, px, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) == 0);
    region->image = img;
    region->regiontype = QVIMREGWIND;
    region->allocsize = QVIMREG_MINSIZE;
    CHECK(qvirp_regionarea(region, &area) == 0 && area == 16);
    /* A null area pointer asks for nothing. */
    CHECK(qvirp_regionarea(region, NULL) == 0);
    CHECK(qvirp_regionarea(NULL, &area) == QV_EARG);

    /* From (0, 0) over the pixels that do not meet v >= 5: the upper-left 2 x 2 corner. */
    CHECK(qvirp_xxpropagtoscan2(NULL, QVIM_UINT8, &wind, &seed, NULL, 5, QV_COND_GE, 0, row_of, NULL, &grown) == 0);
    grown->image = img;
    CHECK(qvirp_regionarea(grown, &area) == 0 && area == 4);
    qvirp_regionfree(&grown);
    /* The same through v == 9. */
    CHECK(qvirp_xxpropagtoscan2(NULL, QVIM_UINT8, &wind, &seed, NULL, 9, QV_COND_EQ, 0, row_of, NULL, &grown) == 0);
    grown->image = img;
    CHECK(qvirp_regionarea(grown, &area) == 0 && area == 4);
    qvirp_regionfree(&grown);
    return 0;
}
