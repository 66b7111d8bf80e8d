// Small images, where what a call costs whatever its size shows: converting
// copies, 16-bit pair operations, flips, transposes and quarter turns at 1 x 1,
// 17 x 9 and 64 x 64 (and the pair operations on one row and one column of
// 64), against OpenCV's convertTo, min, bitwise_and, subtract, add, flip,
// transpose and rotate on the same memory. A sample is 1000 calls (its time in
// ms is the time of a call in us). The pair operations, flips and turns make
// the same bytes as their peers.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_pair_ops.h"
#include "qv_resize.h"

namespace {

// Counts the elements that differ. reshape(1) turns channels into extra columns because
// countNonZero takes single-channel input; both images must agree in size and type.
bool same(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat d;
    cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
    return cv::countNonZero(d) == 0;
}

// Describes m's own memory without allocating pixels, so m must outlive the result and keep its
// buffer. Width, height and row step come from m, which lets a turned destination be wrapped
// without passing its size.
qvimage wrap(cv::Mat &m, int type, int bits, double lo = 0.0, double hi = 0.0)
{
    qvimage q = bench::wrap(m.data, m.cols, m.rows, static_cast<long>(m.step[0]), type, bits);
    // Callers pass 0 bits for float and double images, and only those get a value range here; for
    // integer images lo and hi are ignored.
    if (bits == 0) {
        q.data.use.minimum = static_cast<float>(lo);
        q.data.place.maximum = static_cast<float>(hi);
    }
    return q;
}

struct size {
    int w, h;
};
const size sizes[] = {{1, 1}, {17, 9}, {64, 64}};

// The text repeats the value of the constant calls, so the two have to change together.
std::string dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h) + " (1000 calls)"; }

constexpr int calls = 1000;

// Images of one size kept for the process (the rows hold pointers to them).
struct held {
    // a and b are the sources; ours and peer receive the two sides' results, kept apart so that
    // they can be compared.
    cv::Mat a, b, ours, peer;
    qvimage qa, qb, qo;
};

// Fills and wraps the two sources only. Each caller must still allocate ours and peer and set qo,
// because the destination's type or shape may differ from the source's.
held *make(int w, int h, int cvtype, int qtype, int bits, double lo, double hi)
{
    auto *k = new held;
    k->a = cv::Mat(h, w, cvtype);
    k->b = cv::Mat(h, w, cvtype);
    // The same lo and hi serve as fill limits and, for float images, as the declared range. The
    // upper limit is excluded, which is why the integer rows below pass 65536 or 256 to reach the
    // largest pixel value.
    cv::randu(k->a, lo, hi);
    cv::randu(k->b, lo, hi);
    qtype &= 0xFF;
    k->qa = wrap(k->a, qtype, bits, lo, hi);
    k->qb = wrap(k->b, qtype, bits, lo, hi);
    return k;
}

}  // namespace

QV_COMPARE_ROWS
{
    // Converting copies: float -> 8-bit, 16-bit -> float 's', 8-bit -> double,
    // double -> float 's'.
    struct conv {
        // Fields starting with s describe the source and those starting with d the destination:
        // OpenCV type, qvimage type, bits and value range.
        const char *name;
        int scvtype, sq, sbits;
        double slo, shi;
        int dcvtype, dq, dbits;
        double dlo, dhi;
        // Handed to qvip8_copyconvert as it is: 's' in the rows marked so in their names,
        // otherwise 0.
        int scale;
        double alpha;  // the peer's factor
    };
    static const conv convs[] = {
        {"float -> 8-bit", CV_32FC1, QVIM_FLOAT, 0, 0.0, 255.0, CV_8UC1, QVIM_UINT8, 8, 0, 0, 0, 1.0},
        {"16-bit -> float 's'", CV_16UC1, QVIM_UINT16, 16, 0, 65535, CV_32FC1, QVIM_FLOAT, 0, 0.0, 1.0, 's',
         1.0 / 65535.0},
        {"8-bit -> double", CV_8UC1, QVIM_UINT8, 8, 0, 255, CV_64FC1, QVIM_DOUBLE, 0, 0.0, 255.0, 0, 1.0},
        {"double -> float 's'", CV_64FC1, QVIM_DOUBLE, 0, -1000.0, 1000.0, CV_32FC1, QVIM_FLOAT, 0, -1000.0, 1000.0,
         's', 1.0},
    };
    for (const conv &c : convs)
        for (const size &s : sizes) {
            // Every row gets images of its own, so no row overwrites what another one reads or
            // checks.
            held *k = make(s.w, s.h, c.scvtype, c.sq, c.sbits, c.slo, c.shi);
            // Both destinations are allocated before timing. convertTo reuses a Mat that already
            // has the right size and type, so the peer's time holds no allocation.
            k->ours = cv::Mat(s.h, s.w, c.dcvtype, cv::Scalar(0));
            k->peer = cv::Mat(s.h, s.w, c.dcvtype, cv::Scalar(0));
            k->qo = wrap(k->ours, c.dq, c.dbits, c.dlo, c.dhi);
            // The lambdas capture plain copies of these values and the pointer k, so they don't
            // depend on the loop variables when they run later.
            const int scale = c.scale;
            const int dt = c.dcvtype;
            const double alpha = c.alpha;
            // No agreement check is passed for the conversions, unlike the groups below.
            bench::add(std::string("small copyconvert ") + c.name + " " + dims(s.w, s.h) + " / convertTo",
                       [k, scale] {
                           for (int i = 0; i < calls; ++i) qvip8_copyconvert(nullptr, &k->qa, &k->qo, 0, scale, 0, 0);
                       },
                       [k, dt, alpha] {
                           for (int i = 0; i < calls; ++i) k->a.convertTo(k->peer, dt, alpha);
                       });
        }

    // 16-bit pair operations.
    struct pair {
        const char *name;
        // Selects the operation in both switches and indexes peers, so the three must keep the
        // same order: 0 min, 1 and, 2 subtract, 3 add.
        int which;
    };
    static const pair pairs[] = {{"pairmin", 0}, {"pairand", 1}, {"pairsub 2", 2}, {"pairadd 2", 3}};
    std::vector<size> pair_sizes(std::begin(sizes), std::end(sizes));
    pair_sizes.push_back({64, 1});
    pair_sizes.push_back({1, 64});
    for (const pair &p : pairs)
        for (const size &s : pair_sizes) {
            held *k = make(s.w, s.h, CV_16UC1, QVIM_UINT16, 16, 0, 65536);
            k->ours = cv::Mat(s.h, s.w, CV_16UC1, cv::Scalar(0));
            k->peer = cv::Mat(s.h, s.w, CV_16UC1, cv::Scalar(0));
            k->qo = wrap(k->ours, QVIM_UINT16, 16);
            const int which = p.which;
            static const char *const peers[] = {"cv::min", "cv::bitwise_and", "cv::subtract", "cv::add"};
            bench::add(
                std::string("small ") + p.name + " 16-bit " + dims(s.w, s.h) + " / " + peers[which],
                [k, which] {
                    // The switch sits inside the loop on both sides, so each pays the same small
                    // cost of choosing per call.
                    for (int i = 0; i < calls; ++i) switch (which) {
                    case 0: qvip8_pairmin(nullptr, &k->qa, &k->qb, &k->qo); break;
                    case 1: qvip8_pairand(nullptr, &k->qa, &k->qb, &k->qo); break;
                    case 2: qvip8_pairsub(nullptr, &k->qa, &k->qb, &k->qo, 2); break;
                    default: qvip8_pairadd(nullptr, &k->qa, &k->qb, &k->qo, 2); break;
                    }
                },
                [k, which] {
                    for (int i = 0; i < calls; ++i) switch (which) {
                    case 0: cv::min(k->b, k->a, k->peer); break;
                    case 1: cv::bitwise_and(k->b, k->a, k->peer); break;
                    // The peer takes b first because the result is b minus a, and the order
                    // matters here alone among the four. cv::subtract saturates: 3 - 5 gives 0 in
                    // 16 bits.
                    case 2: cv::subtract(k->b, k->a, k->peer); break;
                    default: cv::add(k->b, k->a, k->peer); break;
                    }
                },
                [k] { return same(k->ours, k->peer); });
        }

    // Flips (the reversing copy) and the nearest copy's transpose and quarter turns, 8-bit.
    struct flip {
        // mode goes to qvip8_copyreverse and code to cv::flip. Code 1 mirrors left to right, 0 top
        // to bottom and -1 both ways, so modes 1, 2 and 3 pair with them in that order.
        int mode, code;
    };
    static const flip flips[] = {{1, 1}, {2, 0}, {3, -1}};
    for (const flip &f : flips)
        for (const size &s : sizes) {
            held *k = make(s.w, s.h, CV_8UC1, QVIM_UINT8, 8, 0, 256);
            k->ours = cv::Mat(s.h, s.w, CV_8UC1, cv::Scalar(0));
            k->peer = cv::Mat(s.h, s.w, CV_8UC1, cv::Scalar(0));
            k->qo = wrap(k->ours, QVIM_UINT8, 8);
            const int mode = f.mode, code = f.code;
            bench::add("small copyreverse " + std::to_string(mode) + " 8-bit " + dims(s.w, s.h) + " / cv::flip " +
                           std::to_string(code),
                       [k, mode] {
                           for (int i = 0; i < calls; ++i) qvip8_copyreverse(nullptr, &k->qa, &k->qo, mode);
                       },
                       [k, code] {
                           for (int i = 0; i < calls; ++i) cv::flip(k->a, k->peer, code);
                       },
                       [k] { return same(k->ours, k->peer); });
        }
    struct turn {
        const char *name;
        // -1 is free as a marker because OpenCV's rotate codes start at 0.
        int orient, rotate;  // rotate -1: cv::transpose
    };
    static const turn turns[] = {{"transpose", 33, -1},
                                 {"'r' (90 CW)", 'r', cv::ROTATE_90_CLOCKWISE},
                                 {"'l' (90 CCW)", 'l', cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const turn &t : turns)
        for (const size &s : sizes) {
            held *k = make(s.w, s.h, CV_8UC1, QVIM_UINT8, 8, 0, 256);
            // Rows and columns are swapped, since a transpose or quarter turn of a w x h image is
            // h x w: a 17 x 9 source needs 17 rows of 9 pixels. wrap reads these sizes back from
            // the Mat, so qo follows.
            k->ours = cv::Mat(s.w, s.h, CV_8UC1, cv::Scalar(0));
            k->peer = cv::Mat(s.w, s.h, CV_8UC1, cv::Scalar(0));
            k->qo = wrap(k->ours, QVIM_UINT8, 8);
            const int orient = t.orient, rot = t.rotate;
            bench::add(std::string("small copyinterpnearest ") + t.name + " 8-bit " + dims(s.w, s.h) + " / " +
                           (rot < 0 ? "cv::transpose" : "cv::rotate"),
                       [k, orient] {
                           // One function does all three turns; 'n' stays fixed and orient alone
                           // picks the transpose (33) or the direction of the quarter turn.
                           for (int i = 0; i < calls; ++i) qvip8_copyinterpnearest(nullptr, &k->qa, &k->qo, 'n', orient);
                       },
                       [k, rot] {
                           for (int i = 0; i < calls; ++i) {
                               // The test must be for a negative value, not for zero, as
                               // cv::ROTATE_90_CLOCKWISE is itself 0.
                               if (rot < 0) cv::transpose(k->a, k->peer);
                               else cv::rotate(k->a, k->peer, rot);
                           }
                       },
                       [k] { return same(k->ours, k->peer); });
        }
}
