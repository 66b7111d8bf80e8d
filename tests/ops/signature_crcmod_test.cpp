// The window signature against Debian's python3-crcmod: its predefined
// 'crc-16' (CRC-16/ARC) over the window's bytes, line after line, with its two
// bytes swapped.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ops_helpers.hpp"
#include "qv_measure.h"
#include "tool_support.hpp"

namespace {

using qvtest::mem;

// Each element type is checked by writing the window's bytes to a file and letting crcmod compute
// the expected value. The test ends early when the module cannot be imported.
TEST(SignatureCrcmod, MatchesCrc16Arc)
{
    if (std::system("/usr/bin/python3 -c 'import crcmod.predefined' > /dev/null 2>&1") != 0)
        return tooltest::missing_tool("python3-crcmod");
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    for (int type : {QVIM_UINT8, QVIM_UINT16, QVIM_DOUBLE}) {
        SCOPED_TRACE(type);
        mem m(type, type == QVIM_UINT8 ? 8 : 16, 2, 23, 9);
        m.pattern(uint32_t(type));
        // The window leaves three columns on either side and one row above and below, so a
        // signature over whole rows would take in bytes the file lacks.
        m.window(3, 1, 20, 8);
        const std::string path = dir + "/signature_" + std::to_string(type) + ".bin";
        {
            // The stream's block closes it before Python opens the file, so no bytes stay
            // buffered.
            std::ofstream f(path, std::ios::binary);
            // Columns 3 to 19 are 17 pixels of 2 elements, so a QVIM_UINT16 line gives 17 * 2 * 2
            // = 68 bytes.
            const size_t row = size_t(17) * 2 * qvtest::elem_size(type);
            for (int y = 1; y < 8; ++y)
                f.write(reinterpret_cast<const char *>(&m.px[m.index(3, y) * qvtest::elem_size(type)]),
                        std::streamsize(row));
        }
        const std::string cmd = "/usr/bin/python3 -c \"import crcmod.predefined as p; "
                                "print(p.mkCrcFun('crc-16')(open('" + path + "', 'rb').read()))\"";
        unsigned long want = 0;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            ASSERT_EQ(fscanf(p, "%lu", &want), 1);
            pclose(p);
        }
        uint16_t crc = 0;
        ASSERT_EQ(qvip8_signature(nullptr, &m.img, &crc), 0);
        // With want = 0x1234 the expected signature is 0x3412.
        EXPECT_EQ(crc, uint16_t(((want & 0xFF) << 8) | ((want >> 8) & 0xFF)));
    }
}

}  // namespace
