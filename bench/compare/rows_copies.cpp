// Quarter turns, flips and shifts of 2048 x 2048 images: the nearest copy's
// transposes and turns against cv::transpose and cv::rotate (8-bit, 16-bit,
// float and RGB), the reversing copy against cv::flip and the shifting copy
// against a clear and a copy between windows. Every row makes the same bytes
// as its peer.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_resize.h"

namespace {
// Drives every row from small tables: an entry gives the arguments for our call and the matching
// ones for the peer. Each row gets its own source and two destinations from make, so no row can
// disturb the result of another. The lambdas capture the set of pointers by value, and the images
// behind them are kept until the process ends. Since the images are square, a turned result has
// the same shape as its source.
constexpr int N = 2048;

bool same(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat d;
    // Laying the channels side by side gives a one-channel mask, as countNonZero requires; an RGB
    // image is compared as 2048 rows of 6144 values.
    cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
    return cv::countNonZero(d) == 0;
}

// Copying this struct copies pointers only, so all lambdas of a row work on the same images. qs
// describes the pixels of src and qd those of ours; peer needs no header.
struct pair_of {
    cv::Mat *src, *ours, *peer;
    qvimage *qs, *qd;
};

pair_of make(int cvtype, int qtype, int bits, int pixies)
{
    auto *src = new cv::Mat(N, N, cvtype), *ours = new cv::Mat(N, N, cvtype), *peer = new cv::Mat(N, N, cvtype);
    // The values stay below 250, which fits every element type used here.
    cv::randu(*src, 0, 250);
    const int hint = pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
    auto *qs = new qvimage(bench::wrap(src->data, N, N, static_cast<long>(src->step[0]), qtype, bits, pixies, hint));
    auto *qd = new qvimage(bench::wrap(ours->data, N, N, static_cast<long>(ours->step[0]), qtype, bits, pixies, hint));
    return {src, ours, peer, qs, qd};
}
}  // namespace

QV_COMPARE_ROWS
{
    struct turn {
        const char *name;
        // A character code or a plain number, handed on unchanged as the last argument of our
        // call.
        int orient;
        int rotate;  // -1: cv::transpose
    };
    static const turn turns[] = {
        {"transpose", 33, -1},
        {"'r' (90 CW)", 'r', cv::ROTATE_90_CLOCKWISE},
        {"'l' (90 CCW)", 'l', cv::ROTATE_90_COUNTERCLOCKWISE},
        {"'d' (180, no transpose)", 'd', cv::ROTATE_180},
    };
    struct kind {
        const char *name;
        int cvtype, qtype, bits, pixies;
    };
    static const kind kinds[] = {
        {"8-bit", CV_8UC1, QVIM_UINT8, 8, 1},
        {"16-bit", CV_16UC1, QVIM_UINT16, 16, 1},
        {"float", CV_32FC1, QVIM_FLOAT, 0, 1},
        {"RGB", CV_8UC3, QVIM_UINT8, 8, 3},
    };
    for (const kind &k : kinds)
        for (const turn &t : turns) {
            // Four kinds by four turns make 16 rows, each with images of its own.
            const pair_of p = make(k.cvtype, k.qtype, k.bits, k.pixies);
            const int orient = t.orient, rot = t.rotate;
            const std::string peer = rot < 0 ? "cv::transpose" : "cv::rotate";
            bench::add(
                std::string("copyinterpnearest ") + t.name + " " + k.name + " 2048 / " + peer,
                [p, orient] { qvip8_copyinterpnearest(nullptr, p.qs, p.qd, 'n', orient); },
                [p, rot] {
                    if (rot < 0) cv::transpose(*p.src, *p.peer);
                    else cv::rotate(*p.src, *p.peer, rot);
                },
                [p] { return same(*p.ours, *p.peer); });
        }

    struct flip {
        // mode is our argument and code the one for cv::flip, where 0 reverses the order of the
        // rows, 1 the columns and -1 both.
        int mode, code;
    };
    static const flip flips[] = {{2, 0}, {1, 1}, {3, -1}};
    for (const flip &f : flips) {
        const pair_of p = make(CV_8UC1, QVIM_UINT8, 8, 1);
        const int mode = f.mode, code = f.code;
        bench::add(
            "copyreverse " + std::to_string(mode) + " 8-bit 2048 / cv::flip " + std::to_string(code),
            [p, mode] { qvip8_copyreverse(nullptr, p.qs, p.qd, mode); }, [p, code] { cv::flip(*p.src, *p.peer, code); },
            [p] { return same(*p.ours, *p.peer); });
    }
    {
        const pair_of p = make(CV_8UC3, QVIM_UINT8, 8, 3);
        bench::add(
            "copyreverse 2 RGB 2048 / cv::flip 0", [p] { qvip8_copyreverse(nullptr, p.qs, p.qd, 2); },
            [p] { cv::flip(*p.src, *p.peer, 0); }, [p] { return same(*p.ours, *p.peer); });
    }

    struct shift {
        int dx, dy;
    };
    static const shift shifts[] = {{37, -21}, {-5, 300}};
    for (const shift &s : shifts) {
        const pair_of p = make(CV_8UC1, QVIM_UINT8, 8, 1);
        const int dx = s.dx, dy = s.dy;
        bench::add(
            "copyshift (" + std::to_string(dx) + "," + std::to_string(dy) + ") 8-bit 2048 / setTo + ROI copy",
            [p, dx, dy] { qvip8_copyshift(nullptr, p.qs, p.qd, dx, dy); },
            [p, dx, dy] {
                // The part of the source that stays inside the image. For (37, -21) it is 2011 x
                // 2027 pixels, read from (0, 21) and written to (37, 0).
                const int w = N - (dx < 0 ? -dx : dx), h = N - (dy < 0 ? -dy : dy);
                // Clears the strips the shifted part does not cover; without this they would keep
                // old contents and the comparison could fail.
                p.peer->setTo(0);
                (*p.src)(cv::Rect(dx < 0 ? -dx : 0, dy < 0 ? -dy : 0, w, h))
                    .copyTo((*p.peer)(cv::Rect(dx > 0 ? dx : 0, dy > 0 ? dy : 0, w, h)));
            },
            [p] { return same(*p.ours, *p.peer); });
    }
}
