// The dump readers over arbitrary files, into small windows: text (2-D and
// frames, with and without terminators, integer and real images),
// coordinate lists (with and without comment and end characters),
// hexadecimal and bit-packed raw. The first byte picks the variant; the rest
// is the file. Every status is fine; what must hold is that nothing is
// touched outside the images and the results are among the documented ones.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_dumps.h"
#include "qv_io_setting.h"
#include "qv_status.h"

namespace {

void expect(bool ok)
{
    if (!ok) std::abort();
}

struct image2 {
    std::vector<uint8_t> px;
    qvimage img;
    image2(int w, int h, int type, int bits, int pixies)
    {
        const int elem = type == QVIM_DOUBLE ? 8 : type == QVIM_FLOAT ? 4 : type;
        px.assign(static_cast<size_t>(w) * h * pixies * elem + 64, 0xA5);
        qvxy dims{w, h};
        expect(qvimage_memory(&img, px.data(), &dims, 0, type, bits, pixies, 0, 0) == 0);
    }
    // The 64 bytes behind the image stay as they were.
    void check(int w, int h, int pixies, int elem) const
    {
        for (size_t i = static_cast<size_t>(w) * h * pixies * elem; i < px.size(); ++i) expect(px[i] == 0xA5);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    qv_fuzz::memfile in(data + 1, size - 1);
    const char *path = in.path.c_str();
    qvio8_setiobufsize(qv_fuzz::buf_shift);
    const int pixies = (sel & 0x80) ? 3 : 1;
    switch (sel & 7) {
    case 0:
    case 1: {  // text, 2-D
        const int type = (sel & 8) ? QVIM_DOUBLE : (sel & 0x10) ? QVIM_UINT16 : QVIM_UINT8;
        const int elem = type == QVIM_DOUBLE ? 8 : type;
        image2 d(5, 4, type, type == QVIM_UINT16 ? 12 : type == QVIM_UINT8 ? 8 : 0, pixies);
        const int r = qvio8_asciiread(nullptr, &d.img, path, (sel & 1) ? ';' : 0);
        expect(r == 1 || r == 0 || r == QV_EDATA || r == QV_EIO);
        d.check(5, 4, pixies, elem);
        break;
    }
    case 2: {  // text frames
        const int type = (sel & 8) ? QVIM_FLOAT : QVIM_UINT32;
        std::vector<uint8_t> px(4 * 3 * 3 * pixies * 4 + 64, 0xA5);
        qvxyz dims{4, 3, 3};
        qvimage3 img;
        expect(qvimage3_memory(&img, px.data(), &dims, 0, type, type == QVIM_FLOAT ? 0 : 32, pixies, 0, 0) == 0);
        const int lt = (sel & 0x10) ? ';' : 0, ft = (sel & 0x20) ? '#' : (sel & 0x40) ? '\n' : 0;
        const int r = qvio8_asciireadseq(nullptr, &img, path, lt, ft);
        expect(r == 1 || r == 0 || r == QV_EDATA || r == QV_EIO);
        for (size_t i = px.size() - 64; i < px.size(); ++i) expect(px[i] == 0xA5);
        break;
    }
    case 3:
    case 4: {  // coordinate lists
        image2 d(16, 12, (sel & 8) ? QVIM_UINT16 : QVIM_UINT8, (sel & 8) ? 16 : 8, 1);
        expect(qvimage_setwind(&d.img, 2, 3, 14, 11) == 0);
        const int comment = (sel & 1) ? '#' : 0, end = ((sel & 0x10) || comment) ? '\n' : 0;
        int count = -1;
        const int r = qvio8_asciireadcoord(nullptr, &d.img, path, 0x77, comment, end, (sel & 0x20) ? 1 : 0, 0, &count);
        expect(r == 1 || r == 0 || r == QV_EDATA || r == QV_EIO);
        expect(count >= 0);
        d.check(16, 12, 1, (sel & 8) ? 2 : 1);
        break;
    }
    case 5: {  // hexadecimal
        const int type = (sel & 8) ? QVIM_UINT16 : QVIM_UINT8;
        image2 d(6, 3, type, type == QVIM_UINT16 ? 10 : 8, pixies);
        const int r = qvio8_hexread(nullptr, &d.img, path);
        expect(r == 1 || r == QV_EDATA || r == QV_EIO);
        d.check(6, 3, pixies, type);
        break;
    }
    default: {  // bit-packed raw, with an offset taken from the selector
        const int type = (sel & 8) ? QVIM_UINT16 : QVIM_UINT8;
        image2 d(7, 3, type, type == QVIM_UINT16 ? 11 : 5, pixies);
        const int r = qvio8_bin1read(nullptr, &d.img, path, (sel >> 4) & 3, (sel & 1) ? 3 : 0);
        expect(r == 1 || r == 0 || r == QV_EDATA || r == QV_EIO);
        d.check(7, 3, pixies, type);
        break;
    }
    }
    qvio8_setiobufsize(0);
    return 0;
}
