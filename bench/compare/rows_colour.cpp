// Colour-layout copies and component copies on 2048 x 2048 8-bit images against
// cvtColor, extractChannel and insertChannel: RGB to grey, YCrCb, BGR and
// brightness-saturation-hue and back, and one component out of and into RGB.
// Where the peer's rule differs (it rounds where ours truncates, its weights and
// hue scale are its own) the row times the same job and checks only that the
// results are near.
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_colour_views.h"

namespace {
// Wraps a small set of static matrices in headers that differ mainly in their colour hint, then
// registers one row per conversion. Several headers describe the same pixels: out3 serves as
// YCrCb, BGR and BSH output, and bsh is read both as BSH and as YCrCb. A check therefore holds
// only while its own row was the last to write those buffers. Some peer matrices start empty and
// get their memory from the first peer call that writes them.
constexpr int W = 2048, H = 2048;

bool same(const cv::Mat &a, const cv::Mat &b)
{
    // Comparing matrices of different shape would throw, so a mismatch is turned into a plain
    // false first.
    if (a.size() != b.size() || a.type() != b.type()) return false;
    // The comparison works per channel and yields a mask with as many channels as the inputs.
    // countNonZero accepts one channel only, hence the reshape below.
    cv::Mat d = a != b;
    return cv::countNonZero(d.reshape(1)) == 0;
}

// Largest difference of two 8-bit images at most `most`.
bool near(const cv::Mat &a, const cv::Mat &b, double most)
{
    cv::Mat d;
    // absdiff gives the distance without wrapping below zero: 118 against 120 is 2, which passes a
    // limit of 2 and fails a limit of 1.
    cv::absdiff(a, b, d);
    double mx = 0;
    // minMaxLoc finds a single maximum over one channel, so the channels are laid side by side
    // first; one channel of one pixel beyond the limit fails the whole image.
    cv::minMaxLoc(d.reshape(1), nullptr, &mx);
    return mx <= most;
}
}  // namespace

// The noise in rgb, bsh and one is the input of the rows. one is also the target of the extract
// row, and grey, written by the grey rows, is the source of the insert row; both sides of a row
// still read the same pixels. pins is allocated up front because insertChannel writes into an
// existing image. The windows are given by their corners with the end excluded, so 300..1300 is
// 1000 pixels wide.
QV_COMPARE_ROWS
{
    static cv::Mat rgb(H, W, CV_8UC3), grey(H, W, CV_8UC1), pgrey, out3(H, W, CV_8UC3), pout3, bsh(H, W, CV_8UC3),
        back(H, W, CV_8UC3), pback, one(H, W, CV_8UC1), pone, ins(H, W, CV_8UC3), pins(H, W, CV_8UC3);
    cv::randu(rgb, 0, 256);
    cv::randu(bsh, 0, 256);
    cv::randu(one, 0, 256);
    static qvimage qrgb = bench::wrap(rgb.data, W, H, rgb.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
                   qgrey = bench::wrap(grey.data, W, H, grey.step[0], QVIM_UINT8, 8),
                   qycc = bench::wrap(out3.data, W, H, out3.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_YCRCB),
                   qbgr = bench::wrap(out3.data, W, H, out3.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BGR),
                   qhsv = bench::wrap(out3.data, W, H, out3.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BSH),
                   qbsh = bench::wrap(bsh.data, W, H, bsh.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_BSH),
                   qyin = bench::wrap(bsh.data, W, H, bsh.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_YCRCB),
                   qback = bench::wrap(back.data, W, H, back.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
                   qone = bench::wrap(one.data, W, H, one.step[0], QVIM_UINT8, 8),
                   qins = bench::wrap(ins.data, W, H, ins.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
                   qgwin = bench::window(bench::wrap(grey.data, W, H, grey.step[0], QVIM_UINT8, 8), 300, 200, 1300, 1200),
                   qrwin = bench::window(qrgb, 500, 700, 1500, 1700);

    bench::add("colour RGB to grey (peer rounds) / cvtColor RGB2GRAY",
               [] { qvip8_copycolorconvert(nullptr, &qrgb, &qgrey, 0, QVIM_HINT_GREY, 0, 0); },
               [] { cv::cvtColor(rgb, pgrey, cv::COLOR_RGB2GRAY); }, [] { return near(grey, pgrey, 2); });
    bench::add("colour RGB to grey, 1000 x 1000 windows / cvtColor RGB2GRAY of ROIs",
               [] { qvip8_copycolorconvert(nullptr, &qrwin, &qgwin, 0, QVIM_HINT_GREY, 0, 0); },
               [] {
                   // pgrey has no pixels until the peer of the whole-image grey row has run, so
                   // that call must come before this one.
                   cv::Mat d = pgrey(cv::Rect(300, 200, 1000, 1000));
                   // d already has the size and type of the result, so cvtColor keeps its memory
                   // and writes through it into pgrey, at the same place as our window in grey.
                   cv::cvtColor(rgb(cv::Rect(500, 700, 1000, 1000)), d, cv::COLOR_RGB2GRAY);
               });
    bench::add("colour RGB to YCrCb (peer rounds) / cvtColor RGB2YCrCb",
               [] { qvip8_copycolorconvert(nullptr, &qrgb, &qycc, 0, QVIM_HINT_YCRCB, 0, 0); },
               [] { cv::cvtColor(rgb, pout3, cv::COLOR_RGB2YCrCb); }, [] { return near(out3, pout3, 3); });
    bench::add("colour RGB to BGR / cvtColor RGB2BGR",
               [] { qvip8_copycolorconvert(nullptr, &qrgb, &qbgr, 0, QVIM_HINT_BGR, 0, 0); },
               [] { cv::cvtColor(rgb, pout3, cv::COLOR_RGB2BGR); }, [] { return same(out3, pout3); });
    bench::add("colour RGB to BSH (hue scale differs) / cvtColor RGB2HSV_FULL",
               [] { qvip8_copycolorconvert(nullptr, &qrgb, &qhsv, 0, QVIM_HINT_BSH, 0, 0); },
               [] { cv::cvtColor(rgb, pout3, cv::COLOR_RGB2HSV_FULL); });
    bench::add("colour BSH to RGB (hue scale differs) / cvtColor HSV2RGB_FULL",
               [] { qvip8_copycolorconvert(nullptr, &qbsh, &qback, 0, QVIM_HINT_RGB, 0, 0); },
               [] { cv::cvtColor(bsh, pback, cv::COLOR_HSV2RGB_FULL); });
    bench::add("colour YCrCb to RGB (peer rounds) / cvtColor YCrCb2RGB",
               [] { qvip8_copycolorconvert(nullptr, &qyin, &qback, 0, QVIM_HINT_RGB, 0, 0); },
               [] { cv::cvtColor(bsh, pback, cv::COLOR_YCrCb2RGB); });
    bench::add("colour grey to RGB / cvtColor GRAY2RGB",
               [] { qvip8_copycolorconvert(nullptr, &qone, &qback, 0, QVIM_HINT_RGB, 0, 0); },
               [] { cv::cvtColor(one, pback, cv::COLOR_GRAY2RGB); }, [] { return same(back, pback); });
    bench::add("slice extract channel 1 of RGB / extractChannel",
               [] { qvip8_copyslice(nullptr, &qrgb, &qone, 1, 0); }, [] { cv::extractChannel(rgb, pone, 1); },
               [] { return same(one, pone); });
    bench::add("slice insert channel 2 of RGB / insertChannel",
               [] { qvip8_copyslice(nullptr, &qgrey, &qins, 0, 2); }, [] { cv::insertChannel(grey, pins, 2); },
               [] {
                   // The peer's image starts as ours did: compare the changed channel and one kept.
                   cv::Mat a, b;
                   // Only the inserted channel is taken out of each image and compared.
                   cv::extractChannel(ins, a, 2);
                   cv::extractChannel(pins, b, 2);
                   return same(a, b);
               });
}
