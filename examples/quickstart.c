/* quickstart: a tour of libqv through its C interface.
   It grows as the library grows; every step checks its own result. */
#include <stdio.h>
#include <string.h>

#include "qv_bits.h"
#include "qv_intmath.h"
#include "qv_memory.h"
#include "qv_status.h"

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

    printf("%s\n", failures ? "quickstart: FAILED" : "quickstart: all steps ok");
    return failures ? 1 : 0;
}
