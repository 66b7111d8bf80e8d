// The TIFF tags the driver understands and the defaults of a directory.
#include <cstddef>

#include "formats/tiff.hpp"

namespace qv::tiff {

#define QV_FIELD(f) static_cast<u16>(offsetof(parms, f))

// Ascending tag order; a zero row ends the table.
const tag tags[NTAGS + 1] = {
    {254, 1, 0, QV_FIELD(newsubfiletype), 4, T_LONG, F_SCALAR | F_ABSENT | F_WRITE},
    {256, 1, 0, QV_FIELD(imagewidth), 4, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE | F_CONVERT},
    {257, 1, 0, QV_FIELD(imagelength), 4, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE | F_CONVERT},
    {258, 1, 0, QV_FIELD(bitspersample), 2, T_SHORT, F_ABSENT | F_WRITE},
    {259, 1, 0, QV_FIELD(compression), 2, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE},
    {262, 1, 0, QV_FIELD(photometric), 2, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE},
    {266, 1, 0, QV_FIELD(fillorder), 2, T_SHORT, F_SCALAR | F_ABSENT},
    {270, 0, 0, QV_FIELD(imagedescription), 1, T_ASCII, F_ABSENT | F_ARRAY},
    {273, 0, 0, QV_FIELD(stripoffsets), 4, T_LONG, F_ABSENT | F_WRITE | F_ARRAY},
    {277, 1, 0, QV_FIELD(samplesperpixel), 2, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE},
    {278, 1, 0, QV_FIELD(rowsperstrip), 4, T_LONG, F_SCALAR | F_ABSENT | F_WRITE},
    {279, 0, 0, QV_FIELD(stripbytecounts), 4, T_LONG, F_ABSENT | F_WRITE | F_ARRAY},
    {282, 1, 0, QV_FIELD(xresolution), 4, T_RATIONAL, F_SCALAR | F_ABSENT},
    {283, 1, 0, QV_FIELD(yresolution), 4, T_RATIONAL, F_SCALAR | F_ABSENT},
    {284, 1, 0, QV_FIELD(planarconfig), 2, T_SHORT, F_SCALAR | F_ABSENT | F_WRITE},
    {296, 1, 0, QV_FIELD(resolutionunit), 2, T_SHORT, F_SCALAR | F_ABSENT},
    {305, 0, 0, QV_FIELD(software), 1, T_ASCII, F_ABSENT | F_ARRAY},
    {306, 0, 0, QV_FIELD(datetime), 1, T_ASCII, F_ABSENT | F_WRITE | F_ARRAY},
    {317, 1, 0, QV_FIELD(predictor), 2, T_SHORT, F_SCALAR | F_ABSENT},
    {320, 1, 0, QV_FIELD(colormap), 2, T_SHORT, F_ABSENT | F_ARRAY},
    {339, 1, 0, QV_FIELD(sampleformat), 2, T_SHORT, F_ABSENT},
    {530, 2, 0, QV_FIELD(ycbcrsubsampling), 2, T_SHORT, F_ABSENT},
    {33432, 0, 0, QV_FIELD(copyright), 1, T_ASCII, F_ABSENT | F_ARRAY},
    {0, 0, 0, 0, 0, 0, 0},
};

#undef QV_FIELD

const parms parmx = {
    0, 0,                    // width, length
    1, 1,                    // compression, samples per pixel
    {1, 1, 1, 1},            // bits per sample
    {0, 0}, {0, 0},          // resolutions
    2,                       // resolution unit
    0, 0,                    // has palette, strip size
    nullptr, nullptr, nullptr, nullptr,
    0,                       // new subfile type
    nullptr, nullptr,        // strip offsets, byte counts
    0xFFFFFFFFu,             // rows per strip
    1, 1, 1, 1,              // photometric, fill order, planar configuration, predictor
    nullptr,                 // colour map
    {1, 1, 1, 1},            // sample format
    {2, 2},                  // YCbCr subsampling: absent means 2, 2
};

}  // namespace qv::tiff
