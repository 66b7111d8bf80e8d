// AVI reader internals shared with identification.
#pragma once

#include "qv_fileinfo.h"

namespace qv::avi {

// Fills info from an AVI file as the reader opens it, compressed video
// accepted or refused as acceptcompressed says: the information function
// accepts it, identification answers what reading the file answers.
int describe(qvimfileinfo *info, const char *path, const char *mode, int bufsize, bool acceptcompressed);

}  // namespace qv::avi
