/* qv_frame.h alone: condition codes to find-kernel indices and kernels. */
#include "qv_frame.h"

#include <stdio.h>

#define CHECK(c) do { if (!(c)) { printf("%s:%d: %s\n", __FILE__, __LINE__, #c); return 1; } } while (0)

int main(void)
{
    const uint16_t line[6] = {3, 900, 4, 1000, 2, 1};
    qvip8findfunc up = NULL, down = NULL;
    qvip8find2func find2 = NULL;
    int32_t out[2] = {-1, -1};
    CHECK(qvip8mapcond(QV_COND_GE, 0) == QV_FINDIX_GE);
    CHECK(qvip8mapcond(QV_COND_GE | QV_COND_NOT, 0) == QV_FINDIX_LT);
    CHECK(qvip8mapcond(QV_COND_LE, 1) == QV_FINDIX_GT);
    CHECK(qvip8mapcond(QV_COND_MAP0, 0) == QV_FINDIX_MAP0);
    CHECK(qvip8mapcond(1, 0) == QV_EARG);
    /* 16-bit kernels for v >= 1000: index 3 forward, 2 steps back from the end. */
    CHECK(qvip8selectfindfunc(QVIM_UINT16, QV_COND_GE, 0, &up, &down) == 0);
    CHECK(up(line, sizeof line[0], 6, 1000) == 3);
    CHECK(down(line + 5, sizeof line[0], 6, 1000) == 2);
    /* The first run of v > 3: 900, 4, 1000 from index 1. */
    CHECK(qvip8selectfind2func(QVIM_UINT16, QV_COND_GT, 0, &find2) == 0);
    CHECK(find2(line, sizeof line[0], 6, 3, out) == 1 && out[0] == 1 && out[1] == 3);
    CHECK(qvip8selectfindfunc(QVIM_UINT32, QV_COND_EQ, 0, &up, &down) == QV_ETYPE);
    return 0;
}
