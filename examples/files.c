/* files: write a small JPEG and PGM, read them back through the front ends, halve the
   picture, take a 3 x 3 median, store it as an LZW-compressed TIFF and check what comes back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv_image.h"
#include "qv_io.h"
#include "qv_resize.h"
#include "qv_spatial_filters.h"
#include "qv_status.h"

#define W 64
#define H 48

static int check(int status, const char *step)
{
    printf("%-44s %d\n", step, status);
    if (status < 0) exit(1); /* a negative status is a failure (qv_status.h) */
    return status;
}

int main(void)
{
    static uint8_t pix[H][W], jpg[H][W], pgm[H][W], half[H / 2][W / 2], med[H / 2][W / 2], back[H / 2][W / 2];
    qvimage img, jpgimg, pgmimg, halfimg, medimg, backimg;
    const qvxy full = {W, H}, small = {W / 2, H / 2};
    qvimfileinfo tiff;
    int x, y, worst = 0;

    /* A grey ramp with a few bright specks for the median to remove. */
    for (y = 0; y < H; y++)
        for (x = 0; x < W; x++) pix[y][x] = (uint8_t)(2 * x + y + ((x * 7 + y * 13) % 29 == 0 ? 120 : 0));
    /* Memory images over the arrays: pitch 0 means rows packed back to back, access 0 the default. */
    check(qvimage_memory(&img, pix, &full, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "memory image 64 x 48");
    check(qvimage_memory(&jpgimg, jpg, &full, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "JPEG destination");
    check(qvimage_memory(&pgmimg, pgm, &full, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "PGM destination");
    check(qvimage_memory(&halfimg, half, &small, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "half-size image");
    check(qvimage_memory(&medimg, med, &small, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "median image");
    check(qvimage_memory(&backimg, back, &small, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), "TIFF destination");

    /* Write: a null abort record means "never stop"; a null parameter record the defaults. */
    check(qvio8_jpegwrite(NULL, &img, NULL, "files.jpg", 8, NULL), "qvio8_jpegwrite files.jpg");
    check(qvio8_pgmwrite(NULL, &img, "files.pgm", 8, 0, NULL), "qvio8_pgmwrite files.pgm (frame 0)");

    /* Read: the file is fitted onto the destination's window (here the same size). */
    check(qvio8_jpegread(NULL, &jpgimg, NULL, "files.jpg", NULL, 0), "qvio8_jpegread");
    check(qvio8_pgmread(NULL, &pgmimg, "files.pgm", 0, NULL, 0), "qvio8_pgmread (frame 0)");
    for (y = 0; y < H; y++)
        for (x = 0; x < W; x++) worst = abs(jpg[y][x] - pix[y][x]) > worst ? abs(jpg[y][x] - pix[y][x]) : worst;
    printf("JPEG largest difference %d, PGM %s\n", worst, memcmp(pgm, pix, sizeof pix) ? "differs" : "exact");
    if (memcmp(pgm, pix, sizeof pix) != 0) return 1;

    /* Half size by area averaging (overlaps 0: plain averages), then the median. */
    check(qvip8_copyinterpolate(NULL, &pgmimg, &halfimg, 0, 0.0, 0.0), "qvip8_copyinterpolate to 32 x 24");
    check(qvip8_3x3median(NULL, &halfimg, &medimg), "qvip8_3x3median");

    /* TIFF with LZW: the writer takes its compression from the TIFF part of a parameter record. */
    memset(&tiff, 0, sizeof tiff);
    tiff.fmt.tiff.compression = 5; /* TIFF Compression tag: 5 is LZW */
    check(qvio8_tifwrite(NULL, &medimg, NULL, "files.tif", 8, 0, 0, &tiff), "qvio8_tifwrite files.tif (LZW)");
    check(qvio8_fileinfo("files.tif", &tiff, 0, 0), "qvio8_fileinfo files.tif");
    printf("files.tif: %d x %d, type %.3s, compression %d\n", tiff.width, tiff.height, tiff.type,
           (int)tiff.fmt.tiff.compression);
    qvio8_fileinfodone(&tiff);
    check(qvio8_tifread(NULL, &backimg, NULL, "files.tif", 0, NULL, 0), "qvio8_tifread (page 0)");
    if (memcmp(back, med, sizeof med) != 0) {
        printf("files: the TIFF read back differs\n");
        return 1;
    }
    printf("files: all steps ok\n");
    return 0;
}
