// Particle-flow tracking through a sequence of blob lists: for each start
// particle of the first frame, an exhaustive depth-first search for the track
// of lowest summed squared deviation from the predicted positions. The search
// keeps its own stack, so long sequences cannot exhaust the call stack.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qv_particles.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Subtracting the smaller from the larger keeps the unsigned result from wrapping below zero.
inline u64 absdiff(u64 a, u64 b) { return a > b ? a - b : b - a; }

// One level of the search: reference point, velocity, reference area, cost
// so far and the next candidate of this level's frame.
struct level {
    double px, py, vx, vy;
    u64 attr;
    double cost;
    u64 next;
};

// Works on arrays owned by the caller. At depth d, lv[d] walks the candidates of frames[d],
// track[d] holds the index chosen there, and lv[d + 1] receives the state that follows from it.
// Depth nframes has no frame of its own and means a complete track.
struct search {
    qvabort *ab;
    int nframes;
    const qvblob **frames;
    const u64 *counts;
    double dev2;
    u64 tol;
    u64 start_attr;
    bool tracking;
    bool update;
    bool attrmode;
    u64 *track;
    u64 *best;
    level *lv;
    double best_cost;

    // Runs from frame 2 with the state in lv[2]; returns an abort answer or 0.
    int run()
    {
        int depth = 2;
        bool entering = true;
        while (depth >= 2) {
            level &L = lv[depth];
            if (entering) {
                entering = false;
                if (depth % 10 != 0 && ab && ab->f) {
                    if (int a = ab->f(ab, 0, 0)) return a;
                }
                // Steps only add squares, so a partial track that already costs as much as the
                // best cannot beat it. On a tie the track found first stays. With two frames every
                // track costs 0, so the first acceptable pair wins.
                if (L.cost >= best_cost) {
                    --depth;
                    continue;
                }
                if (depth == nframes) {
                    best_cost = L.cost;
                    std::memcpy(best, track, sizeof(u64) * static_cast<size_t>(nframes));
                    --depth;
                    continue;
                }
                // Reset only on entry. When the search backs up to this level, next still points
                // past the last candidate tried and the scan resumes there.
                L.next = 0;
            }
            const qvblob *f = frames[depth];
            const double predx = L.px + L.vx, predy = L.py + L.vy;
            bool descended = false;
            while (L.next < counts[depth]) {
                const u64 i = L.next++;
                const qvblob &q = f[i];
                const double ex = q.xc - predx, ey = q.yc - predy;
                const double e2 = ex * ex + ey * ey;
                // Written as a negation so that a NaN distance is rejected too.
                if (!(e2 <= dev2)) continue;
                const u64 ref = tracking ? L.attr : start_attr;
                if (absdiff(q.area, ref) > tol) continue;
                track[depth] = i;
                level &C = lv[depth + 1];
                C.cost = L.cost + e2;
                // Without tracking, the velocity of the first two frames is extrapolated unchanged
                // and areas are compared with the start particle's.
                if (!tracking) {
                    C.px = predx;
                    C.py = predy;
                    C.vx = L.vx;
                    C.vy = L.vy;
                    C.attr = L.attr;
                } else if (update) {
                    // Restart the prediction from the blob found. With px 10, vx 3 and a blob at
                    // 14, the next prediction is 14 + 4 = 18; the branch below would give 13 + 3 =
                    // 16.
                    C.px = q.xc;
                    C.py = q.yc;
                    C.vx = q.xc - L.px;
                    C.vy = q.yc - L.py;
                    // With attrmode the reference stays at the area of the second-frame blob;
                    // otherwise it follows each match.
                    C.attr = attrmode ? L.attr : q.area;
                } else {
                    C.px = predx;
                    C.py = predy;
                    C.vx = L.vx;
                    C.vy = L.vy;
                    C.attr = attrmode ? q.area : L.attr;
                }
                ++depth;
                entering = true;
                descended = true;
                break;
            }
            if (!descended) --depth;
        }
        return 0;
    }
};

}  // namespace

// Returns the number of tracks written to paths, each a row of nframes blob indices, or the abort
// answer or an error code. A negative attrtol is relative to the start area: -500 with area 2000
// allows a difference of 100.
QV_EXPORT int qvip_particleflow(qvabort *ab, int nframes, const qvblob **frames, const uint64_t *counts,
                                uint64_t start, uint64_t *paths, double mindist, double maxdist, double deviation,
                                uint64_t capacity, uint64_t *next, uint64_t minattr, uint64_t maxattr,
                                int64_t attrtol, int update, int attrmode)
{
    QV_ABORT_START(ab);
    if (next) *next = 0;
    // The negated comparisons also reject NaN; deviation needs its own test because NaN != 0 is
    // true.
    if (!frames || !paths || !counts || nframes <= 1 || !(mindist >= 0) || !(maxdist > 0) || !(deviation != 0) ||
        std::isnan(deviation) || capacity < static_cast<u64>(nframes))
        return QV_EARG;
    for (int k = 0; k < nframes; ++k)
        if (counts[k] && !frames[k]) return QV_EARG;
    // Must precede the start check, which would reject every start for an empty first frame.
    if (counts[0] == 0) return 0;
    if (start >= counts[0]) return QV_EARG;

    const size_t n = static_cast<size_t>(nframes);
    qv::block<u64> track(n), best(n);
    // One level more than frames, because a match in the last frame still writes its cost to
    // lv[nframes].
    qv::block<level> lv(n + 1);
    if (!track || !best || !lv) return QV_ENOMEM;

    search s{};
    s.ab = ab;
    s.nframes = nframes;
    s.frames = frames;
    s.counts = counts;
    s.update = update != 0;
    s.attrmode = attrmode != 0;
    s.tracking = s.update || s.attrmode;
    s.track = track.get();
    s.best = best.get();
    s.lv = lv.get();

    const double min2 = mindist * mindist, max2 = maxdist * maxdist;
    // Only whole rows count: capacity 23 with 5 frames leaves room for 4 tracks.
    u64 maxtracks = capacity / static_cast<u64>(nframes);
    if (maxtracks > INT32_MAX) maxtracks = INT32_MAX;  // the count is returned as an int
    u64 written = 0;
    u64 j = start;
    int answer = 0;
    for (; j < counts[0]; ++j) {
        if (ab && ab->f && (j & 7) == 0) {
            if ((answer = ab->f(ab, static_cast<int>(j), static_cast<int>(counts[0]))) != 0) break;
        }
        const qvblob &p0 = frames[0][j];
        if (p0.area < minattr || p0.area > maxattr) continue;
        // Tested after the area filter, so a full buffer stops at the next start that qualifies by
        // area, and that index goes to *next.
        if (written >= maxtracks) break;
        // Hundredths of a percent of the start area, in 128 bits: no overflow.
        s.tol = attrtol >= 0 ? static_cast<u64>(attrtol)
                             : static_cast<u64>(static_cast<unsigned __int128>(p0.area) *
                                                (u64{0} - static_cast<u64>(attrtol)) / 10000u);
        s.start_attr = p0.area;
        // Set once per start, so the best cost found through one second-frame blob also prunes the
        // searches through the later ones.
        s.best_cost = DBL_MAX;
        for (u64 i = 0; i < counts[1]; ++i) {
            if (ab && ab->f) {
                if ((answer = ab->f(ab, 0, 0)) != 0) break;
            }
            const qvblob &p = frames[1][i];
            const double dx = p.xc - p0.xc, dy = p.yc - p0.yc;
            const double d2 = dx * dx + dy * dy;
            if (!(d2 >= min2 && d2 <= max2)) continue;
            if (absdiff(p.area, p0.area) > s.tol) continue;
            // A negative deviation is a percentage of the first step: -20 with a step of 50 gives
            // a radius of 10, kept for all later frames of the track.
            const double D = deviation > 0 ? deviation : std::fabs(deviation) * std::sqrt(d2) / 100.0;
            s.dev2 = D * D;
            track[0] = j;
            track[1] = i;
            level &L = lv[2];
            L.px = p.xc;
            L.py = p.yc;
            L.vx = dx;
            L.vy = dy;
            L.attr = p.area;
            // The first step defines the velocity, so it has no deviation to charge.
            L.cost = 0.0;
            if ((answer = s.run()) != 0) break;
        }
        if (answer) break;
        // Still DBL_MAX when no track reached the last frame; such a start takes no row.
        if (s.best_cost != DBL_MAX) {
            std::memcpy(paths + written * n, s.best, sizeof(u64) * n);
            ++written;
        }
    }
    // The first start not finished: counts[0] after a full pass, otherwise the value to pass as
    // start to continue. An aborted start is not written, so it is searched again.
    if (next) *next = j;
    return answer ? answer : static_cast<int>(written);
}
