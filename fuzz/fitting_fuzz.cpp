// Edge and line finders and the conic fits on arbitrary doubles (NaN and
// infinities included) and arbitrary parameters: results within the caller's
// arrays and counts within the asked number; a negative clip gives what its
// magnitude gives.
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
    // A negative clip limits as its magnitude does (qv_fitting.h): the same results, bit for
    // bit, as the clip's magnitude.
    std::vector<double> pos2(count + 1, 123.0), str2(count + 1, 123.0), wid2(count + 1, 123.0);
    const size_t bytes = static_cast<size_t>(count) * sizeof(double);
    auto same_as_magnitude = [&](int r, int r2, bool widths) {
        if (clip < 0 && (r2 != r || std::memcmp(pos.data(), pos2.data(), bytes) != 0 ||
                         std::memcmp(str.data(), str2.data(), bytes) != 0 ||
                         (widths && std::memcmp(wid.data(), wid2.data(), bytes) != 0)))
            std::abort();
    };
    int r = qvip_fractedges(v.data(), n, window, clip, mode, count, pos.data(), str.data());
    if (r > count || pos[count] != 123.0 || str[count] != 123.0) std::abort();
    if (clip < 0)
        same_as_magnitude(r, qvip_fractedges(v.data(), n, window, -clip, mode, count, pos2.data(), str2.data()), false);
    r = qvip_fractlines(v.data(), n, window, clip, mode, count, percent, minwidth, maxwidth, pos.data(), str.data(),
                        wid.data());
    if (r > count || pos[count] != 123.0 || wid[count] != 123.0) std::abort();
    if (clip < 0)
        same_as_magnitude(r, qvip_fractlines(v.data(), n, window, -clip, mode, count, percent, minwidth, maxwidth,
                                             pos2.data(), str2.data(), wid2.data()), true);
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
