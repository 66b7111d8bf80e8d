// The region text reader over arbitrary files; what it accepts is written
// back, read again, and, for shapes of moderate size, put on a 64 x 64 image
// and run through bounds, area, scan-list conversion, outline path and the
// shape measures.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_region.h"

namespace {

bool moderate(const qvimregion *r)
{
    if (std::abs(r->origin.x) > 4096 || std::abs(r->origin.y) > 4096) return false;
    const int s = r->regiontype & 0xFF;
    if (s == QVIMREGPOLYGON || s == QVIMREGPOLYGONX || s == QVIMREGPOLYLINE) {
        const qvxy *v = reinterpret_cast<const qvxy *>(reinterpret_cast<const char *>(r) + 476);
        if (r->shape.polygon.N > 256) return false;
        for (int i = 0; i < r->shape.polygon.N; ++i)
            if (std::abs(v[i].x) > 4096 || std::abs(v[i].y) > 4096) return false;
        return true;
    }
    if (s == QVIMREGSCANLIST || s == QVIMREGSCANLISTB) {
        const qvimregscan *v = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(r) + 476);
        for (int i = 0; i < r->shape.scanlist.N; ++i)
            if (std::abs(v[i].x) > 4096 || std::abs(v[i].y) > 4096 || std::abs(v[i].len) > 4096) return false;
        return true;
    }
    if (s == QVIMREGPATH) return r->shape.path.N <= 65536;
    // Fixed shapes: every member within +-4096, read as the shape declares it.
    const bool real = s == QVIMREGELLIPSEF || s == QVIMREGRECTANGLEF || s >= QVIMREGANNULUSF;
    for (int k = 0; k < 10; ++k) {
        int32_t i;
        float f;
        std::memcpy(&i, r->shape.bytes + 4 * k, 4);
        std::memcpy(&f, r->shape.bytes + 4 * k, 4);
        const bool angle = !real && (k == 2 || k == 5 || k == 6 || k == 7);
        if ((real || angle) ? !(std::isfinite(f) && std::fabs(f) <= 4096) : std::abs(i) > 4096) return false;
    }
    return true;
}

void count(void *c, int, int) { ++*static_cast<long *>(c); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile in(data, size);
    qvimregion *r = nullptr;
    if (qvirp_regionimport(nullptr, &r, in.path.c_str(), nullptr) != 0) {
        if (r) std::abort();
        return 0;
    }
    // Written back and read again: the same type and origin.
    qv_fuzz::memfile out(nullptr, 0);
    if (qvirp_regionexport(nullptr, r, out.path.c_str(), "w") == 0) {
        qvimregion *again = nullptr;
        if (qvirp_regionimport(nullptr, &again, out.path.c_str(), nullptr) != 0) std::abort();
        if (again->regiontype != r->regiontype || again->origin.x != r->origin.x) std::abort();
        qvirp_regionfree(&again);
    }
    if (moderate(r)) {
        std::vector<uint8_t> px(64 * 64, 7);
        qvxy dims{64, 64};
        qvimage img;
        if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0) std::abort();
        qvimage_setwind(&img, 3, 5, 60, 61);
        std::memcpy(&r->image, &img, sizeof img);
        int32_t b[4];
        qvirp_regionbounds(r, b, 0);
        qvirp_regionbounds(r, b, QVIRP_OWNSHAPE | QVIRP_CLIPWINDOW);
        int32_t area;
        qvirp_regionarea(r, &area);
        qvimregion *list = nullptr;
        if (qvirp_xlatetoscanlist(nullptr, r, &list, 0) == 0) {
            const qvimregscan *v = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(list) + 476);
            for (int i = 0; i < list->shape.scanlist.N; ++i)
                if (v[i].len <= 0 || v[i].x < 3 || v[i].x + v[i].len > 60 || v[i].y < 5 || v[i].y >= 61) std::abort();
        } else if (list) {
            std::abort();
        }
        qvirp_regionfree(&list);
        qvimregion *path = nullptr;
        qvirp_xlatetopath(nullptr, r, &path, 0);
        if (path) {
            long n = 0;
            qvirp_xxdrawpath(path, 0, -1, nullptr, nullptr, count, &n);
            qvimregion *c = nullptr;
            if (qvirp_pathcompress(path, &c) == 0) qvirp_regionfree(&c);
        }
        qvirp_regionfree(&path);
        qvirpshape s;
        qvirp_regionshapef(nullptr, r, nullptr, nullptr, nullptr, &s);
        double m[59];
        qvirp8_moments(nullptr, r, 0, m);
    }
    qvirp_regionfree(&r);
    return 0;
}
