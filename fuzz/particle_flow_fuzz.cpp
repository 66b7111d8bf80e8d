// Particle-flow tracking on arbitrary small blob lists and parameters (NaN
// and infinite positions included): written tracks stay within the capacity
// and hold valid particle indices. Sizes are kept small: the search is
// exhaustive by design.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_particles.h"

// Builds up to six frames of at most five blobs, makes one tracking call over them and checks what
// it wrote. Ten bytes set the parameters, then each frame takes a count byte and three bytes per
// blob. counts serves twice: it describes the frames to the call and later bounds the indices in
// paths.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12) return 0;
    const int nframes = data[0] % 7;
    const uint64_t start = data[1] % 4, capacity = data[2] % 40;
    const double mindist = data[3] % 8, maxdist = data[4] % 32 - 1;
    const double deviation = static_cast<int8_t>(data[5]) / 4.0;
    const int64_t attrtol = static_cast<int8_t>(data[6]) * 50;
    const uint64_t minattr = data[7] % 4, maxattr = 10 + data[8];
    const int update = data[9] & 1, attrmode = (data[9] >> 1) & 1;
    const uint8_t *p = data + 10;
    size_t left = size - 10;
    std::vector<std::vector<qvblob>> frames(nframes);
    std::vector<const qvblob *> ptrs(nframes);
    std::vector<uint64_t> counts(nframes);
    for (int k = 0; k < nframes; ++k) {
        const int n = left ? *p % 6 : 0;
        // Once the bytes run out, the remaining frames are empty.
        if (left) ++p, --left;
        for (int i = 0; i < n && left >= 3; ++i, p += 3, left -= 3) {
            qvblob b{};
            b.xc = p[0] == 255 ? NAN : p[0] / 8.0;
            b.yc = p[1] == 255 ? INFINITY : p[1] / 8.0;
            b.area = p[2];
            frames[k].push_back(b);
        }
        // Taken after the frame is filled, since push_back may move its blobs.
        ptrs[k] = frames[k].data();
        counts[k] = frames[k].size();
    }
    // One marker entry beyond the capacity passed on, so a write just past the end shows.
    std::vector<uint64_t> paths(capacity + 1, 0xDEAD);
    uint64_t next = 0;
    const int r = qvip_particleflow(nullptr, nframes, ptrs.data(), counts.data(), start, paths.data(), mindist, maxdist,
                                    deviation, capacity, &next, minattr, maxattr, attrtol, update, attrmode);
    if (paths[capacity] != 0xDEAD) std::abort();
    if (r > 0) {
        // Each track takes one entry per frame: 3 tracks over 5 frames need 15. The loops below
        // rely on this bound.
        if (uint64_t(r) * uint64_t(nframes) > capacity) std::abort();
        for (int t = 0; t < r; ++t)
            for (int k = 0; k < nframes; ++k)
                if (paths[size_t(t) * nframes + k] >= counts[k]) std::abort();
    }
    if (r >= 0 && nframes > 1 && counts[0] && next > counts[0]) std::abort();
    return 0;
}
