// File identification over arbitrary files: every header parser in turn,
// one record and a small array, released whatever filled them.
//
// The window of the file: the smallest (reads cross window edges everywhere)
// for a quarter of the inputs (length 1 modulo 4), 64 bytes for the others
// and for the array: a 2-byte window makes every pass some thousands of reads
// of the file (a FITS header block alone is 1,440).
#include <cstdlib>

#include "fuzz/io_front_end_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qvio8_setiobufsize((size & 3) == 1 ? qv_fuzz::buf_shift : qv_fuzz::later_shift);
    qv_fuzz::memfile f(data, size);
    const int fds = qv_fuzz::open_fds();
    qvimfileinfo info;
    const int r = qvio8_fileinfo(f.path.c_str(), &info, 0, 0);
    if (r > 0) std::abort();
    qvio8_fileinfodone(&info);
    qvio8_setiobufsize(qv_fuzz::later_shift);
    qvimfileinfo many[3];
    const int n = qvio8_fileinfoN(f.path.c_str(), many, 3, 0, 0);
    if (n > 3) std::abort();
    for (auto &m : many) qvio8_fileinfodone(&m);
    if (qv_fuzz::open_fds() != fds) std::abort();
    return 0;
}
