// The I/O buffer-size setting shared by the file front ends and the dumps.
#include "qv_io_setting.h"
#include "primitives/element_types.hpp"

namespace {
int iobufsize = 0;
}

QV_EXPORT int qvio8_setiobufsize(int n)
{
    const int previous = iobufsize;
    iobufsize = n;
    return previous;
}

QV_EXPORT int qvio8_getiobufsize(void) { return iobufsize; }
