// A switch in the environment that sends a component down its plain path: the
// straightforward code that its quicker paths must match byte for byte, kept for
// the tests and fuzz targets that compare the two. The variable is read where a
// component starts its work (a codec state made, a file opened or written), so a
// program may flip it between calls.
#pragma once

#include <cstdlib>

namespace qv {

// True when the environment variable `name` is set to anything but "" or "0".
inline bool reference_switch(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

// The codecs' switch (LZW and JPEG): QV_CODEC_REFERENCE.
inline bool codec_reference_path() { return reference_switch("QV_CODEC_REFERENCE"); }

}  // namespace qv
