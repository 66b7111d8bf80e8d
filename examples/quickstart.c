/* quickstart: a tour of libqv through its C interface.
   It grows as the library grows; every step checks its own result. */
#include <stdio.h>
#include <string.h>

#include "qv_bits.h"
#include "qv_intmath.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "qv_image.h"
#include "qv_point_ops.h"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"

static int failures = 0;

static void check(int ok, const char *what)
{
    printf("%-48s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) failures++;
}

int main(void)
{
    /* Library memory and rounding. */
    uint8_t *line = (uint8_t *)qvmallocz(64);
    check(line != NULL, "qvmallocz: a zeroed 64-byte line");
    check(pfmath_round(-2.5) == -3.0 && roundtoint(2.5) == 3, "rounding half away from zero");

    /* Pack a line of 8-bit pixels to one bit per pixel and back. */
    if (line) {
        uint8_t packed[8], back[64];
        int i;
        for (i = 0; i < 64; i++) line[i] = (uint8_t)((i % 3) ? 0x80 : 0x00); /* ink in the top bit */
        npfbit8_stuff(line, packed, 64, 1, 1);
        npfbit8_unstuff(back, packed, 64, 1, 1);
        check(memcmp(line, back, 64) == 0 && npfbit8_count(packed, 8) == 42,
              "1-bit packing round trip (42 ink pixels)");
        qvfreep(&line);
        check(line == NULL, "qvfreep nulls the pointer");
    }

    check(pfmath_comb(60, 30) == 118264581564861424ULL, "exact binomial C(60, 30)");
    check(pfmath_ilog2b(255) == 8, "bits for a maxval of 255");

    /* Images: a small gradient, negated in place, converted to 16 bits,
       and the statistics of its histogram. */
    {
        static uint8_t grad[32 * 64];
        static uint16_t wide[32 * 64];
        qvimage img, img16;
        qvxy dims = {64, 32};
        qvhistab h;
        qvhiststat st;
        uint32_t pct[101];
        int x, y;
        for (y = 0; y < 32; y++)
            for (x = 0; x < 64; x++) grad[y * 64 + x] = (uint8_t)(x * 4);
        check(qvimage_memory(&img, grad, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) == 0 &&
                  qvimage_memory(&img16, wide, &dims, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0) == 0,
              "64 x 32 gradient and a 16-bit image");
        check(qvip8_pixneg(NULL, &img, &img) == 0 && grad[0] == 255 && grad[63] == 3, "negated in place");
        check(qvip8_copyconvert(NULL, &img, &img16, 'm', 0, 0, 0) == 0 && wide[0] == 0xFF00,
              "converted to 16 bits, values at the top");
        check(qvip8_histab(NULL, &img, &h) == 0 && qvip8_histstat(&h, &st, pct) == 0 && st.count == 2048,
              "histogram of 2048 pixels");
        printf("  mean %.2f  standard deviation %.2f  median %u  range %u..%u\n", st.mean, st.stddev,
               (unsigned)pct[50], (unsigned)st.first, (unsigned)st.last);
    }

    printf("%s\n", failures ? "quickstart: FAILED" : "quickstart: all steps ok");
    return failures ? 1 : 0;
}
