// The PBM/PGM/PPM front-end reader over arbitrary files into small destinations.
#include "fuzz/io_front_end_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::run_reader(qv_fuzz::reader::pgm, data, size);
    return 0;
}
