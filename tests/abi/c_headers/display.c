/* qv_display.h alone: 4:2:2 displays must name their component order. */
#include "qv_display.h"

#include <stdio.h>
#include <string.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

int main(void)
{
    uint8_t src[4 * 2], disp[4 * 2 * 2];
    qvimage source, display;
    qvxy dims = {4, 2};
    int i;
    for (i = 0; i < 8; ++i) src[i] = (uint8_t)(30 * i);
    CHECK(qvimage_memory(&source, src, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) == 0);

    /* Two pixies without a colour hint: refused, the display untouched. */
    memset(disp, 77, sizeof disp);
    CHECK(qvimage_memory(&display, disp, &dims, 0, QVIM_UINT8, 8, 2, 0, 0) == 0);
    CHECK(qvio8_vgadisplay(NULL, &source, NULL, 8, '1', 0, 0, &display, NULL, NULL) == QV_EPIXIES);
    for (i = 0; i < 16; ++i) CHECK(disp[i] == 77);

    /* Y Cb Y Cr: the grey values as luma, neutral chroma. */
    CHECK(qvimage_memory(&display, disp, &dims, 0, QVIM_UINT8, 8, 2, QVIM_HINT_YCBYCR, 0) == 0);
    CHECK(qvio8_vgadisplay(NULL, &source, NULL, 8, '1', 0, 0, &display, NULL, NULL) == 0);
    CHECK(disp[0] == 0 && disp[1] == 128 && disp[2] == 30 && disp[3] == 128);
    CHECK(qvio8_vgadisplay(NULL, &source, NULL, 9, '1', 0, 0, &display, NULL, NULL) == QV_EARG);
    return 0;
}
