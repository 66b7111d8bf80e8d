// Coefficient tables of the colour conversions and the colour kernels of each
// pixel type, for the code that converts whole images between colour layouts.
//
// YCrCb tables: three rows of four int32, one row per output component (three
// input weights and an additive term, which the YCrCb kernels do not read), in
// units of 1/256 (uint8) or 1/4096 (uint16). Grey tables: the weights of input
// components 0, 1, 2 (to grey) or the factor of each output component (from
// grey); int32 in units of 1/256 for uint8 and uint16 pixels, double otherwise.
#pragma once

#include <cstdint>

#include "qv_colour_kernels.h"

namespace qv::colour {

inline constexpr std::int32_t RGBtoYCRCBmatrix8[12] = {
    76, 150, 28, 0,          // Y
    128, -107, -20, 32768,   // Cr
    -43, -84, 128, 32768,    // Cb
};
inline constexpr std::int32_t YCRCBtoRGBmatrix8[12] = {
    256, 358, 0, -45875,     // R
    256, -183, -87, 34668,   // G
    256, 0, 454, -58130,     // B
};
inline constexpr std::int32_t RGBtoYCRCBmatrix12[12] = {
    1228, 2400, 462, 0,            // Y
    2048, -1716, -331, 524288,     // Cr
    -692, -1355, 2048, 524288,     // Cb
};
inline constexpr std::int32_t YCRCBtoRGBmatrix12[12] = {
    4096, 5734, 0, -734003,        // R
    4096, -2932, -1400, 554696,    // G
    4096, 0, 7266, -930086,        // B
};

// The 8-bit grey weights sum to 255 (76, 150, 29), unlike the Y row above.
inline constexpr std::int32_t RGBtoGREYmatrix8[3] = {76, 150, 29};
inline constexpr std::int32_t BGRtoGREYmatrix8[3] = {29, 150, 76};
inline constexpr std::int32_t GREYtoRGBmatrix8[3] = {256, 256, 256};
inline constexpr std::int32_t GREYtoBGRmatrix8[3] = {256, 256, 256};
inline constexpr double RGBtoGREYmatrixd[3] = {0.299, 0.587, 0.114};
inline constexpr double BGRtoGREYmatrixd[3] = {0.114, 0.587, 0.299};
inline constexpr double GREYtoRGBmatrixd[3] = {1.0, 1.0, 1.0};
inline constexpr double GREYtoBGRmatrixd[3] = {1.0, 1.0, 1.0};

// The pfclxfunc-form kernels of one pixel type. Null where the type has none:
// the YCrCb conversions exist for uint8 and uint16 only, the YCrCb8 ones for
// uint8 only. grey_from_colour and colour_from_grey are the one-output row and
// one-input column kernels that take the grey tables of the type
// (matrix3sl8r0 / matrix31sl8r0 for uint8 and uint16, matrix3r0 / matrix31r0
// with the double tables otherwise).
struct kernel_set {
    pfclxfunc RGBxtoRGBx, RGBxtoBGRx;
    pfclxfunc grey_from_colour, colour_from_grey;
    pfclxfunc RGBtoBSH, BGRtoBSH, BSHtoRGB, BSHtoBGR;
    pfclxfunc RGBtoCMY, BGRtoCMY, CMYtoRGB, CMYtoBGR;
    pfclxfunc RGBtoCMYK, BGRtoCMYK, CMYKtoRGB, CMYKtoBGR;
    pfclxfunc RGBtoYCrCb, BGRtoYCrCb, YCrCbtoRGB, YCrCbtoBGR;
    pfclxfunc RGBtoYCrCb8, BGRtoYCrCb8, YCrCb8toRGB, YCrCb8toBGR;
    const void *to_grey_rgb, *to_grey_bgr, *from_grey_rgb, *from_grey_bgr;  // grey tables
    const void *to_ycc, *from_ycc;                                           // YCrCb tables or null
};

#define QV_CLX_COMMON(L)                                                                                        \
    npfclx##L##_RGBxtoRGBx_2n, npfclx##L##_RGBxtoBGRx_2n
#define QV_CLX_BSH_CMY(L)                                                                                       \
    npfclx##L##_RGBtoBSH, npfclx##L##_BGRtoBSH, npfclx##L##_BSHtoRGB, npfclx##L##_BSHtoBGR,                    \
    npfclx##L##_RGBtoCMY, npfclx##L##_BGRtoCMY, npfclx##L##_CMYtoRGB, npfclx##L##_CMYtoBGR,                    \
    npfclx##L##_RGBtoCMYK, npfclx##L##_BGRtoCMYK, npfclx##L##_CMYKtoRGB, npfclx##L##_CMYKtoBGR

inline constexpr kernel_set kernels_uint8 = {
    QV_CLX_COMMON(1), npfclx1_matrix3sl8r0, npfclx1_matrix31sl8r0, QV_CLX_BSH_CMY(1),
    npfclx1_RGBtoYCrCb, npfclx1_BGRtoYCrCb, npfclx1_YCrCbtoRGB, npfclx1_YCrCbtoBGR,
    npfclx1_RGBtoYCrCb8, npfclx1_BGRtoYCrCb8, npfclx1_YCrCb8toRGB, npfclx1_YCrCb8toBGR,
    RGBtoGREYmatrix8, BGRtoGREYmatrix8, GREYtoRGBmatrix8, GREYtoBGRmatrix8,
    RGBtoYCRCBmatrix8, YCRCBtoRGBmatrix8,
};
inline constexpr kernel_set kernels_uint16 = {
    QV_CLX_COMMON(2), npfclx2_matrix3sl8r0, npfclx2_matrix31sl8r0, QV_CLX_BSH_CMY(2),
    npfclx2_RGBtoYCrCb, npfclx2_BGRtoYCrCb, npfclx2_YCrCbtoRGB, npfclx2_YCrCbtoBGR,
    nullptr, nullptr, nullptr, nullptr,
    RGBtoGREYmatrix8, BGRtoGREYmatrix8, GREYtoRGBmatrix8, GREYtoBGRmatrix8,
    RGBtoYCRCBmatrix12, YCRCBtoRGBmatrix12,
};
#define QV_CLX_REAL_SET(L)                                                                                      \
    {QV_CLX_COMMON(L), npfclx##L##_matrix3r0, npfclx##L##_matrix31r0, QV_CLX_BSH_CMY(L),                        \
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                                     \
     RGBtoGREYmatrixd, BGRtoGREYmatrixd, GREYtoRGBmatrixd, GREYtoBGRmatrixd, nullptr, nullptr}
inline constexpr kernel_set kernels_uint32 = QV_CLX_REAL_SET(4);
inline constexpr kernel_set kernels_float = QV_CLX_REAL_SET(f);
inline constexpr kernel_set kernels_double = QV_CLX_REAL_SET(d);
#undef QV_CLX_REAL_SET
#undef QV_CLX_BSH_CMY
#undef QV_CLX_COMMON

// The kernels for a pixel type code (1 uint8, 2 uint16, 4 uint32, 16 float,
// 32 double); null for any other code.
inline const kernel_set *kernels_for_pixel_type(int type)
{
    switch (type) {
    case 1: return &kernels_uint8;
    case 2: return &kernels_uint16;
    case 4: return &kernels_uint32;
    case 16: return &kernels_float;
    case 32: return &kernels_double;
    default: return nullptr;
    }
}

}  // namespace qv::colour
