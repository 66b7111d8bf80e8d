/* blobs: threshold a grey picture into ink and background, list the blobs of ink and print
   their areas, bounding boxes and centres. */
#include <stdio.h>

#include "qv_image.h"
#include "qv_point_ops.h"
#include "qv_region_grow.h"
#include "qv_status.h"

#define W 80
#define H 60
#define INK 255

int main(void)
{
    static uint8_t pix[H][W], bits[H][W];
    /* Three discs and a bar on a dim background that rises slowly from left to right. */
    static const int disc[3][3] = {{15, 15, 6}, {50, 20, 9}, {30, 45, 4}}; /* centre x, y, radius */
    const int expected[4] = {113, 253, 40, 49}; /* discs of radius 6 and 9, the bar, the small disc */
    qvimage img, mask;
    const qvxy dims = {W, H};
    qvxy from = {-1, 0}; /* (-1, 0): start the search at the first pixel */
    qvblob blob[16];
    int32_t rejected = 0;
    int x, y, i, n, status;

    for (y = 0; y < H; y++)
        for (x = 0; x < W; x++) {
            int v = 20 + x / 2;
            for (i = 0; i < 3; i++) {
                const int dx = x - disc[i][0], dy = y - disc[i][1];
                if (dx * dx + dy * dy <= disc[i][2] * disc[i][2]) v = 200;
            }
            if (x >= 60 && x < 70 && y >= 40 && y < 44) v = 180; /* a 10 x 4 bar */
            pix[y][x] = (uint8_t)v;
        }
    if (qvimage_memory(&img, pix, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) < 0 ||
        qvimage_memory(&mask, bits, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) < 0)
        return 1;

    /* Threshold: values in 128..255 become INK, all others 0. */
    status = qvip8_pixthreshold2(NULL, &img, &mask, 128, 255, INK, 0);
    if (status < 0) {
        printf("threshold failed: %d\n", status);
        return 1;
    }

    /* Blobs are 4-connected pixels with v >= INK. Each blob found is overwritten with the fill
       value 0, which must not pass the test; no size limits, no flags. */
    n = qvip8_bloblist(NULL, &mask, &from, QV_COND_GE, INK, 0, NULL, 0, 0, 16, blob, &rejected);
    if (n < 0) {
        printf("blob list failed: %d\n", n);
        return 1;
    }
    printf("%d blobs (%d rejected)\n", n, (int)rejected);
    for (i = 0; i < n; i++)
        printf("blob %d: area %4llu  box (%2d, %2d)-(%2d, %2d)  centre (%5.2f, %5.2f)\n", i,
               (unsigned long long)blob[i].area, (int)blob[i].minx, (int)blob[i].miny, (int)blob[i].maxx - 1,
               (int)blob[i].maxy - 1, blob[i].xc, blob[i].yc);
    /* Blobs come in raster order of their first pixel (the bar starts a row above the small disc). */
    if (n != 4) return 1;
    for (i = 0; i < 4; i++)
        if (blob[i].area != (uint64_t)expected[i]) return 1;
    printf("blobs: all steps ok\n");
    return 0;
}
