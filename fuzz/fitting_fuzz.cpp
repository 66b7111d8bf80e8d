// Edge and line finders and the conic fits on arbitrary doubles (NaN and
// infinities included) and arbitrary parameters: results within the caller's
// arrays and counts within the asked number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_fitting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8) return 0;
    const int window = static_cast<int8_t>(data[0]);
    const int clip = static_cast<int8_t>(data[1]);
    const int mode = data[2] | (data[3] << 8);
    const int count = 1 + data[4] % 16;
    const double percent = static_cast<int8_t>(data[5]) * 2.0;
    const double minwidth = data[6] % 8, maxwidth = data[7] % 32;
    data += 8;
    size -= 8;
    const int n = static_cast<int>(size / sizeof(double));
    std::vector<double> v(size_t(n) + 1);
    if (n) std::memcpy(v.data(), data, size_t(n) * sizeof(double));
    // Guard entries after each array catch writes past the asked count.
    std::vector<double> pos(count + 1, 123.0), str(count + 1, 123.0), wid(count + 1, 123.0);
    int r = qvip_fractedges(v.data(), n, window, clip, mode, count, pos.data(), str.data());
    if (r > count || pos[count] != 123.0 || str[count] != 123.0) std::abort();
    r = qvip_fractlines(v.data(), n, window, clip, mode, count, percent, minwidth, maxwidth, pos.data(), str.data(),
                        wid.data());
    if (r > count || pos[count] != 123.0 || wid[count] != 123.0) std::abort();
    double p, s;
    qvip_xxfractedges(v.data(), n < 64 ? n : 64, &p, &s);
    double conic[7], shape[7];
    conic[6] = shape[6] = 123.0;
    const int pts = n / 2;
    r = qvip_fitconic(v.data(), pts, 0, conic);
    if (r < -1 || r > 1 || conic[6] != 123.0) std::abort();
    r = qvip_fitellipse(v.data(), pts, 0, shape, conic);
    if (r < -1 || r > 2 || shape[6] != 123.0) std::abort();
    r = qvip_fithyperbola(v.data(), pts, 0, shape, conic);
    if (r < -1 || r > 2 || shape[6] != 123.0) std::abort();
    return 0;
}
