// Converting copies (8-bit to float, plain and scaled to 0..1; 8-bit to 16-bit)
// and float scale / scale-and-offset against convertTo: 4096 x 4096 and a
// 1000 x 1000 window inside the image.
#include <cmath>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_point_ops.h"

namespace {
constexpr int W = 4096, H = 4096;
constexpr int X0 = 1000, Y0 = 1200, WW = 1000;  // the window: 1000 x 1000 at (X0, Y0)

// Largest difference between two float matrices, in units of the larger value's ulp.
bool close_floats(const cv::Mat &a, const cv::Mat &b)
{
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            float p = a.at<float>(y, x), q = b.at<float>(y, x);
            if (std::fabs(p - q) > 2e-7f * std::fmax(std::fabs(p), 1.0f)) return false;
        }
    return true;
}

// The scaled 8-bit to float result bit for bit equal to the peer's scaling
// computed in double and then rounded to float (what ours stores), besides
// close to the peer's float computation.
bool same_as_double_scaling(const cv::Mat &u8, const cv::Mat &ours, double scale)
{
    cv::Mat d, f;
    u8.convertTo(d, CV_64F, scale);
    d.convertTo(f, CV_32F);
    for (int y = 0; y < f.rows; ++y)
        if (std::memcmp(f.ptr(y), ours.ptr(y), static_cast<size_t>(f.cols) * sizeof(float)) != 0) return false;
    return true;
}

struct Images {
    cv::Mat u8 = cv::Mat(H, W, CV_8UC1), f = cv::Mat(H, W, CV_32FC1), f2 = cv::Mat(H, W, CV_32FC1),
            cf = cv::Mat(H, W, CV_32FC1), u16 = cv::Mat(H, W, CV_16UC1), c16 = cv::Mat(H, W, CV_16UC1);
    qvimage qu8, qf, qf2, qu16;
    Images()
    {
        cv::randu(u8, 0, 256);
        cv::randu(f, 0.0f, 1.0f);
        f2.setTo(0);
        qu8 = bench::wrap(u8.data, W, H, u8.step[0], QVIM_UINT8, 8);
        qf = bench::wrap(f.data, W, H, f.step[0], QVIM_FLOAT, 0);
        qf2 = bench::wrap(f2.data, W, H, f2.step[0], QVIM_FLOAT, 0);
        qu16 = bench::wrap(u16.data, W, H, u16.step[0], QVIM_UINT16, 16);
    }
};

Images &images()
{
    static Images im;
    return im;
}

// The rows of one size: whole image (win false) or the 1000 x 1000 window.
void rows(bool win)
{
    Images &im = images();
    const std::string tail = win ? " (1000 x 1000 window)" : "";
    const cv::Rect r = win ? cv::Rect(X0, Y0, WW, WW) : cv::Rect(0, 0, W, H);
    auto q = [win](const qvimage &img) {
        return win ? bench::window(img, X0, Y0, X0 + WW, Y0 + WW) : img;
    };
    // Views of the peer side (same window, same memory as ours where the
    // results are compared: the float result goes to f2, the peer's to cf).
    static cv::Mat pu8[2], pf[2], pf2[2], pcf[2], pu16[2], pc16[2];
    const int k = win ? 1 : 0;
    pu8[k] = im.u8(r);
    pf[k] = im.f(r);
    pf2[k] = im.f2(r);
    pcf[k] = im.cf(r);
    pu16[k] = im.u16(r);
    pc16[k] = im.c16(r);
    static qvimage su8[2], sf[2], sf2[2], su16[2];
    su8[k] = q(im.qu8);
    sf[k] = q(im.qf);
    sf2[k] = q(im.qf2);
    su16[k] = q(im.qu16);

    bench::add(
        "convert 8-bit to float / convertTo" + tail,
        [k] { qvip8_copyconvert(nullptr, &su8[k], &sf2[k], 0, 0, 0, 0); },
        [k] { pu8[k].convertTo(pcf[k], CV_32F); },
        [k] { return close_floats(pf2[k], pcf[k]); });
    bench::add(
        "convert 8-bit to float scaled to 0..1 / convertTo" + tail,
        [k] { qvip8_copyconvert(nullptr, &su8[k], &sf2[k], 0, 's', 0, 0); },
        [k] { pu8[k].convertTo(pcf[k], CV_32F, 1.0 / 255.0); },
        [k] { return close_floats(pf2[k], pcf[k]) && same_as_double_scaling(pu8[k], pf2[k], 1.0 / 255.0); });
    bench::add(
        "convert 8-bit to 16-bit / convertTo" + tail,
        [k] { qvip8_copyconvert(nullptr, &su8[k], &su16[k], 'l', 0, 0, 0); },
        [k] { pu8[k].convertTo(pc16[k], CV_16U); },
        [k] { return cv::countNonZero(pu16[k] != pc16[k]) == 0; });
    bench::add(
        "float scale / convertTo" + tail, [k] { qvipf_pixscale(nullptr, &sf[k], &sf2[k], 0, 2.5); },
        [k] { pf[k].convertTo(pcf[k], CV_32F, 2.5); }, [k] { return close_floats(pf2[k], pcf[k]); });
    // Contrast stretch of [low, high] onto [0, image maximum 1]: (v - low) / (high - low),
    // one scale and one offset; the values lie inside [low, high], so nothing is clipped.
    bench::add(
        "float scale and offset / convertTo" + tail,
        [k] { qvipf_pixcontrast(nullptr, &sf[k], &sf2[k], -0.5, 2.0); },
        [k] { pf[k].convertTo(pcf[k], CV_32F, 1.0 / 2.5, 0.5 / 2.5); },
        [k] { return close_floats(pf2[k], pcf[k]); });
}
}  // namespace

QV_COMPARE_ROWS
{
    rows(false);
    rows(true);
}
