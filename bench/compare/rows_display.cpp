// Rendering into a 1920 x 1080 display image: one to one, integer reduction
// from 3840 x 2160 (grey and BGR), 4 bits shown, BGR onto an RGB display,
// against the OpenCV call that computes the same pixels; dithering and the
// 4:2:2 writers have no peer and are timed against a plain copy of the
// display's bytes; the bilinear and nearest fits against the same resizing
// copy into a memory image (what the display adds to the copy).
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_display.h"
#include "qv_resize.h"

namespace {
// The larger sources are built as 2 * DW by 2 * DH, which keeps the reduction factor a whole 2 in
// both directions. The row names spell the sizes out as text, so a change here has to be carried
// into them by hand.
constexpr int DW = 1920, DH = 1080;

// Every call starts its own generator from the same seed, so an image of a given size and type has
// the same bytes in each run and timings can be compared between runs.
cv::Mat noise(int rows, int cols, int type)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(12345);
    // The upper bound is exclusive for integer types, so the bytes cover 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The infinity norm is the largest absolute difference over all pixels and channels, so zero means
// equality byte for byte: a single 7 against an 8 gives 1 and fails. Both matrices must have the
// same size and type, or cv::norm throws.
bool same(const cv::Mat &a, const cv::Mat &b) { return cv::norm(a, b, cv::NORM_INF) == 0; }
}  // namespace

// The lambdas capture nothing and reach the images by name, which works because they are static.
// Rows share their output buffers, so a check is meaningful only straight after both sides of its
// own row have run. The peers' outputs already have the right size and type, so OpenCV writes in
// place; mg relies on this, as it points at pg's bytes. dc and drgb describe the same buffer qc
// and differ only in channel order. lut4 keeps the upper four bits, so 200 becomes 12. Rows named
// as having no peer pass no check.
QV_COMPARE_ROWS
{
    static cv::Mat g1 = noise(DH, DW, CV_8UC1), c1 = noise(DH, DW, CV_8UC3);
    static cv::Mat g2 = noise(2 * DH, 2 * DW, CV_8UC1), c2 = noise(2 * DH, 2 * DW, CV_8UC3);
    static cv::Mat qg(DH, DW, CV_8UC1), pg(DH, DW, CV_8UC1), qc(DH, DW, CV_8UC3), pc(DH, DW, CV_8UC3);
    static cv::Mat q422(DH, DW, CV_8UC2), p422(DH, DW, CV_8UC2);
    static qvimage sg1 = bench::wrap(g1.data, DW, DH, g1.step[0], QVIM_UINT8, 8),
                   sc1 = bench::wrap(c1.data, DW, DH, c1.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BGR),
                   sg2 = bench::wrap(g2.data, 2 * DW, 2 * DH, g2.step[0], QVIM_UINT8, 8),
                   sc2 = bench::wrap(c2.data, 2 * DW, 2 * DH, c2.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BGR),
                   dg = bench::wrap(qg.data, DW, DH, qg.step[0], QVIM_UINT8, 8),
                   dc = bench::wrap(qc.data, DW, DH, qc.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BGR),
                   drgb = bench::wrap(qc.data, DW, DH, qc.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
                   d422 = bench::wrap(q422.data, DW, DH, q422.step[0], QVIM_UINT8, 8, 2, QVIM_HINT_CBYCRY),
                   mg = bench::wrap(pg.data, DW, DH, pg.step[0], QVIM_UINT8, 8);
    static cv::Mat lut4(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) lut4.at<uint8_t>(v) = static_cast<uint8_t>(v >> 4);

    bench::add("display '1' grey 1920x1080 / Mat::copyTo",
               [] { qvio8_vgadisplay(nullptr, &sg1, nullptr, 8, '1', 0, 0, &dg, nullptr, nullptr); },
               [] { g1.copyTo(pg); }, [] { return same(qg, pg); });
    bench::add("display 's' grey 3840x2160->1920x1080 / resize INTER_NEAREST",
               [] { qvio8_vgadisplay(nullptr, &sg2, nullptr, 8, 's', 0, 0, &dg, nullptr, nullptr); },
               [] { cv::resize(g2, pg, pg.size(), 0, 0, cv::INTER_NEAREST); }, [] { return same(qg, pg); });
    bench::add("display 's' BGR 3840x2160->1920x1080 / resize INTER_NEAREST",
               [] { qvio8_vgadisplay(nullptr, &sc2, nullptr, 8, 's', 0, 0, &dc, nullptr, nullptr); },
               [] { cv::resize(c2, pc, pc.size(), 0, 0, cv::INTER_NEAREST); }, [] { return same(qc, pc); });
    bench::add("display '1' grey 4 bits / LUT",
               [] { qvio8_vgadisplay(nullptr, &sg1, nullptr, 4, '1', 0, 0, &dg, nullptr, nullptr); },
               [] { cv::LUT(g1, lut4, pg); }, [] { return same(qg, pg); });
    bench::add("display '1' BGR onto RGB / cvtColor BGR2RGB",
               [] { qvio8_vgadisplay(nullptr, &sc1, nullptr, 8, '1', 0, 0, &drgb, nullptr, nullptr); },
               [] { cv::cvtColor(c1, pc, cv::COLOR_BGR2RGB); }, [] { return same(qc, pc); });
    bench::add("display '1' grey dithered to 4 bits (no peer) / Mat::copyTo",
               [] { qvio8_vgadisplay(nullptr, &sg1, nullptr, 4, '1', QVIO8_DISPLAY_DITHER, 0, &dg, nullptr, nullptr); },
               [] { g1.copyTo(pg); });
    bench::add("display '1' BGR onto 4:2:2 (no peer) / Mat::copyTo of 2 bytes a pixel",
               [] { qvio8_vgadisplay(nullptr, &sc1, nullptr, 8, '1', 0, 0, &d422, nullptr, nullptr); },
               [] { q422.copyTo(p422); });
    bench::add("display '1' grey onto 4:2:2 (no peer) / Mat::copyTo of 2 bytes a pixel",
               [] { qvio8_vgadisplay(nullptr, &sg1, nullptr, 8, '1', 0, 0, &d422, nullptr, nullptr); },
               [] { q422.copyTo(p422); });
    bench::add("display 'b' grey 3840x2160->1920x1080 / the same copy into a memory image",
               [] { qvio8_vgadisplay(nullptr, &sg2, nullptr, 8, 'b', 0, 0, &dg, nullptr, nullptr); },
               [] { qvip8_copyinterpbilinear(nullptr, &sg2, &mg, 'b', 0); }, [] { return same(qg, pg); });
    bench::add("display 'n' grey 3840x2160->1920x1080 / the same copy into a memory image",
               [] { qvio8_vgadisplay(nullptr, &sg2, nullptr, 8, 'n', 0, 0, &dg, nullptr, nullptr); },
               [] { qvip8_copyinterpnearest(nullptr, &sg2, &mg, 'n', 0); }, [] { return same(qg, pg); });
}
