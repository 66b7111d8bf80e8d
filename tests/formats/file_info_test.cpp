// The file information record: layout and the release of texts by type.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "qv_fileinfo.h"
#include "qv_memory.h"

namespace {

TEST(FileInfo, LayoutAndTextOwnershipByType)
{
    static_assert(sizeof(qvimfileinfo) == 600);
    using done_fn = void (*)(qvimfileinfo *);
    struct row {
        const char *type;
        done_fn done;
        int owned;  // texts freed from offset 344
    } cases[] = {
        {"pgm", qvimage_pgminfodone, 4}, {"pbm", qvimage_pgminfodone, 4}, {"ppm", qvimage_pgminfodone, 4},
        {"avi", qvimage_aviinfodone, 4}, {"tif", qvimage_tiffinfodone, 4}, {"jpg", qvimage_jpeginfodone, 3},
        {"fts", qvimage_fitsinfodone, 7},
    };
    const done_fn all[] = {qvimage_pgminfodone, qvimage_aviinfodone, qvimage_tiffinfodone,
                           qvimage_jpeginfodone, qvimage_fitsinfodone, qvimage_bmpinfodone, qvimage_pcxinfodone};
    for (const row &c : cases) {
        for (done_fn d : all) {
            qvimfileinfo info{};
            std::memcpy(info.type, c.type, 4);
            EXPECT_EQ(reinterpret_cast<char *>(&info.text[0]) - reinterpret_cast<char *>(&info), 344);
            for (int k = 0; k < c.owned; ++k) info.text[k] = qvmalstrdup("text");
            d(&info);
            const bool mine = d == c.done;
            for (int k = 0; k < c.owned; ++k) {
                EXPECT_EQ(info.text[k] == nullptr, mine) << c.type << " " << k;
                qvfreep(&info.text[k]);
            }
            d(&info);  // a second call does no harm
        }
    }
    // The type is compared over all four bytes.
    qvimfileinfo odd{};
    std::memcpy(odd.type, "pgmx", 4);
    odd.text[0] = qvmalstrdup("kept");
    qvimage_pgminfodone(&odd);
    EXPECT_NE(odd.text[0], nullptr);
    qvfreep(&odd.text[0]);
    qvimage_pgminfodone(nullptr);
}

}  // namespace
