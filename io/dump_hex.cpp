// Hexadecimal dumps: 2 (uint8) or 4 (uint16) upper-case digits per value,
// the caller's terminator after each line.
#include <cstdio>

#include "qv_dumps.h"
#include "primitives/writer_files.hpp"
#include "image/image_record.hpp"
#include "io/dump_common.hpp"
#include "ops/frame.hpp"

namespace qv::dump {
namespace {

constexpr int hex_dtype = QVIM_DT_LOW | QVIM_UINT16;  // every value as uint16 at its own bits
constexpr char hex_digits[] = "0123456789ABCDEF";

// Admits just the exact types uint8 and uint16, then sets up one line buffer, w.buf(0), holding
// every component as uint16 whichever of the two the image has. The walk's destructor releases the
// frame, so callers can return early without clean-up.
int start_hex(walk<2> &w, qvimage *img)
{
    if (img->data.pixtype != QVIM_UINT8 && img->data.pixtype != QVIM_UINT16) return QV_ETYPE;
    return w.init(img, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 1, hex_dtype, all_pixies(img->data.pixies));
}

// Lower case is accepted as well, although the writer emits upper case. EOF also gives -1, so
// callers must test for it separately.
inline int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace
}  // namespace qv::dump

using namespace qv::dump;
using qv::i64;
using qv::u16;
using qv::u64;

// Formats each row into one text buffer and writes it with a single fwrite. Returns 1 when all
// rows are out, a negative status on failure.
QV_EXPORT int qvio8_hexwrite(qvabort *abort, qvimage *image, const char *path, int terminator)
{
    QV_ABORT_START(abort);
    if (!image || !path) return QV_EARG;
    walk<2> w;
    int r = start_hex(w, image);
    if (r < 0) return r;
    // The digit count follows the image's own element size, since the buffer is uint16 in both
    // cases.
    const int ndig = image->facts.elemsize == 1 ? 2 : 4;
    const u64 n = static_cast<u64>(w.width()) * static_cast<u64>(image->data.pixies);
    qv::block<char> text;
    // The extra byte is for the terminator: 4 pixels of 3 uint8 components need 12 * 2 + 1 = 25
    // bytes.
    if (!text.allocate(static_cast<size_t>(n * ndig + 1))) return QV_ENOMEM;
    // The file behind a final symbolic link is written and cleaned up.
    qv::fileimage::prior_file prior;
    // Must precede the open, because mode "wt" truncates an existing file.
    prior.look(path, "wt");
    stream out;
    if (!out.open(prior.target(path), "wt")) return QV_EOPENWRITE;
    const char term = static_cast<char>(terminator & 0xFF);
    const auto *vals = static_cast<const u16 *>(w.buf(0));
    for (i64 y = 0; y < w.height(); ++y) {
        if ((y & 7) == 0 && ask(abort, y, w.height()) != 0) {
            const int answer = ask(abort, y, w.height());
            const bool ok = out.close();
            if (answer < 0 || !ok) prior.remove_failed(path, QV_EIO, true);
            return ok ? answer : QV_EIO;
        }
        w.read(w.buf(0), w.width(), y, 0);
        char *t = text.get();
        if (ndig == 2) {
            for (u64 i = 0; i < n; ++i) {
                const unsigned v = vals[i];
                *t++ = hex_digits[(v >> 4) & 0xF];
                *t++ = hex_digits[v & 0xF];
            }
        } else {
            for (u64 i = 0; i < n; ++i) {
                const unsigned v = vals[i];
                *t++ = hex_digits[v >> 12];
                *t++ = hex_digits[(v >> 8) & 0xF];
                *t++ = hex_digits[(v >> 4) & 0xF];
                *t++ = hex_digits[v & 0xF];
            }
        }
        // A terminator of 0 writes nothing, so the lines run together.
        if (term) *t++ = term;
        const size_t len = static_cast<size_t>(t - text.get());
        if (std::fwrite(text.get(), 1, len, out.f) != len || std::ferror(out.f)) {
            out.close();
            prior.remove_failed(path, QV_EIO, true);
            return QV_EIO;
        }
    }
    // Buffered output may reach the file only here, so a full disk can first show up at the close.
    if (!out.close()) {
        prior.remove_failed(path, QV_EIO, true);
        return QV_EIO;
    }
    return 1;
}

// Fills the window row by row from a stream of digits; line breaks in the file carry no meaning. A
// malformed value does not stop the reading, but turns the final result into QV_EDATA.
QV_EXPORT int qvio8_hexread(qvabort *abort, qvimage *image, const char *path)
{
    QV_ABORT_START(abort);
    if (!image || !path) return QV_EARG;
    walk<2> w;
    int r = start_hex(w, image);
    if (r < 0) return r;
    stream in;
    if (!in.open(path, "rt")) return QV_EOPENREAD;
    const int ndig = image->facts.elemsize == 1 ? 2 : 4;
    const int pixies = image->data.pixies;
    const u64 n = static_cast<u64>(w.width()) * static_cast<u64>(pixies);
    auto *vals = static_cast<u16 *>(w.buf(0));
    int result = 1;
    FILE *f = in.f;
    for (i64 y = 0; y < w.height(); ++y) {
        if ((y & 7) == 0 && ask(abort, y, w.height()) != 0) return ask(abort, y, w.height());
        u64 got = 0;
        bool ended = false;
        for (; got < n; ++got) {
            int c;
            // Skips separators before a value. The EOF test ends the loop, as hex_value(EOF) is
            // negative too.
            do c = getc_unlocked(f);
            while (c != EOF && hex_value(c) < 0);
            if (c == EOF) {
                ended = true;
                break;
            }
            unsigned v = static_cast<unsigned>(hex_value(c));
            for (int k = 1; k < ndig; ++k) {
                c = getc_unlocked(f);
                const int d = hex_value(c);
                if (d < 0) {
                    // A value cut short: its missing digits count as 0.
                    result = QV_EDATA;
                    if (c == EOF) {
                        ended = true;
                        break;
                    }
                    // The offending character is consumed in the digit's place: for uint16, "12 4"
                    // becomes 0x1204.
                    v <<= 4;
                    continue;
                }
                v = v << 4 | static_cast<unsigned>(d);
            }
            // Leaves before the store, so a value broken off by the end of file is not counted in
            // got.
            if (ended) break;
            vals[got] = static_cast<u16>(v);
        }
        // getc reports errors as EOF too, so this check comes before the short-file case.
        if (std::ferror(f)) return QV_EIO;
        if (ended) {
            // The file ended before the window was filled: the complete
            // pixels of this line are kept.
            const u64 px = got / static_cast<u64>(pixies);
            // With 3 components and got = 7, px is 2 and the seventh value is dropped; later rows
            // stay untouched.
            if (px) w.write(vals, static_cast<i64>(px), y, 0);
            return QV_EDATA;
        }
        w.write(vals, w.width(), y, 0);
    }
    return result;
}
