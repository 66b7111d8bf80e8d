// The common frame of file-backed images: a read-only image record whose slots
// fetch pixels from an open file through a bufio window, and the helpers that
// every file writer shares (the abort callback and its row loop; file creation
// and removal come from primitives/writer_files.hpp).
//
// A format driver supplies one function that reads a run of pixels of one
// stored row (all components, in the delivered form) at extent coordinates,
// and a pending-error function; the frame serves everything else: window
// changes, ioset with its reader choice (row, column, frame order and the
// single-component variants), iolen, block transfers and the aeiou answers.
#pragma once

#include <climits>
#include <cstdint>

#include "qv_bufio.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_status.h"
#include "image/image_record.hpp"
#include "primitives/file_reads.hpp"
#include "primitives/memory.hpp"
#include "primitives/writer_files.hpp"

namespace qv::fileimage {

template <int N>
using img_t = typename dim_traits<N>::image;

// Reads n pixels (n >= 1, all within one stored row) starting at extent
// coordinates x, y (and frame z for 3-D images) into buf, in the delivered
// form. A short or failed read leaves zeros and a pending error.
template <int N>
using row_fn = void (*)(img_t<N> *img, void *buf, u32 n, i64 x, i64 y, i64 z);

// The pending I/O error of the open file; cleared when `clear` is nonzero.
template <int N>
using error_fn = int (*)(img_t<N> *img, int clear);

// Reads n pixels from x of each of k stored rows y .. y + k - 1 (k >= 2, all
// within the extent) into buf, the rows' pixels following one another, in the
// delivered form; answers the rows delivered from the first: k, fewer (the
// frame goes on with the next), or 0 where the driver leaves the first to
// row_fn (buf may then hold anything). Rows that can only be missing (past the
// end of the file, or of data that broke off) are delivered here at once where
// a driver can tell, so that they cost what writing them costs.
template <int N>
using rows_fn = u32 (*)(img_t<N> *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64 z);

template <int N>
struct driver {
    row_fn<N> row;
    error_fn<N> error;  // null: the bufio record at the start of the handle
    u32 bxtaccess;      // aeiou 'b'
    u32 ioaccess;       // aeiou 'i' and 'm'
    rows_fn<N> rows = nullptr;  // optional: runs of whole window rows in one transfer
};

#pragma pack(push, 4)
// The frame's part of the image record's private area; a driver keeps its
// own addressing fields after it (see state_of).
struct common {
    const void *drv;   // driver<N>
    void *handle;      // the read handle, beginning with a handle_common
    void *acclen;      // access-length function of the mode last set
    void *acclenrow;   // the same without the column and frame bits
    void *advance;     // coordinate advance of the scan last set
    void *reader;      // all-component reader of the mode (single-component variants)
    i32 first;         // first selected component
    i32 scan;          // 0 row, 1 column, 2 frame order
    qvimbxt bxt;       // generic block-transfer context
};
#pragma pack(pop)

// The start of every read handle: the open file and what the information
// functions copy out.
struct handle_common {
    bufio io;
    qvxyzwind window;
    qvimdata data;
    qvimhints hints;
};

template <typename S, int N>
inline S *format_state(img_t<N> *img)
{
    static_assert(sizeof(common) + sizeof(S) <= QVIM_PRIVATE_SIZE, "driver state does not fit");
    return reinterpret_cast<S *>(img->priv + sizeof(common));
}
template <int N>
inline common *common_of(img_t<N> *img) { return reinterpret_cast<common *>(img->priv); }
template <int N>
inline handle_common *handle_of(img_t<N> *img) { return static_cast<handle_common *>(common_of<N>(img)->handle); }

// Clears nothing: the caller has filled extent, descriptor, facts and hints.
// Stores tag, driver and handle, installs aeiou and xwind, sets the window to
// the whole extent (which installs the remaining slots) and copies window,
// descriptor and hints into the handle.
template <int N>
void install(img_t<N> *img, const driver<N> *drv, handle_common *h, const char *tag);

// read_at (primitives/file_reads.hpp): positioned reads, zeros past the end
// of the file at no file access.

// Reads k pieces of len bytes, the first at file offset first and each next
// one `step` bytes further on (a negative step walks the file backwards),
// straight from the file into dst, piece j at dst + j * len; the bytes
// between pieces go to gap (room for |step| - len bytes). Bytes past the end
// of the file are zeros, with the end-of-file error pending (as read_at leaves
// them), written at once rather than piece by piece. True when every piece
// was delivered; false for overlapping pieces or a failed or short read (dst
// may then hold anything). The window is left as it is: the file is only
// read.
bool read_pieces(bufio *io, u64 first, i64 step, u64 len, u64 k, unsigned char *dst, unsigned char *gap);

// Makes the first `bytes` bytes of p the first of k copies that follow one
// another (rows a driver delivers alike, such as missing ones), copying what is
// there already, doubling.
inline void repeat_first(unsigned char *p, u64 bytes, u64 k)
{
    for (u64 have = 1; have < k;) {
        const u64 c = have < k - have ? have : k - have;
        __builtin_memcpy(p + have * bytes, p, static_cast<size_t>(c * bytes));
        have += c;
    }
}

// Closes the handle's file; returns bufio_err of the closed record.
int close_file(bufio *io);

// The abort callback: 0 without a record.
int ask_abort(qvabort *ab, int a, int b);

// Opens a reader's handle into *phandle: refuses a null or already-set
// phandle and a null path, takes a zeroed H and lets open(h) fill it; on a
// failure frees it (free_handle(h)), calls clear() to empty the outputs again
// and returns the failure.
template <typename H, typename Open, typename Free, typename Clear>
int open_reader_handle(void **phandle, const char *path, Open &&open, Free &&free_handle, Clear &&clear)
{
    if (!phandle || *phandle || !path) return QV_EARG;
    auto *h = static_cast<H *>(qvmallocz(sizeof(H)));
    if (!h) return QV_ENOMEM;
    const int r = open(h);
    if (r < 0) {
        free_handle(h);
        clear();
        return r;
    }
    *phandle = h;
    return QV_OK;
}

// Frees a reader's handle held in *phandle (if any) and clears *phandle.
template <typename H, typename Free>
void free_reader_handle(void **phandle, Free &&free_handle)
{
    if (phandle && *phandle) {
        free_handle(static_cast<H *>(*phandle));
        *phandle = nullptr;
    }
}

// The row loop of a writer: for y from 0 to rows - 1, asks the abort callback
// (a nonzero answer stops the loop and is left in *stopped), reads row y of
// img into row (width pixels) and hands it to put(y). Returns the number of
// rows handed over.
template <typename Put>
std::int64_t write_rows(qvabort *ab, qvimage *img, unsigned char *row, std::int64_t width, std::int64_t rows,
                        int *stopped, Put &&put)
{
    std::int64_t written = 0;
    for (; written < rows; ++written) {
        const int y = static_cast<int>(written), n = static_cast<int>(rows);
        if (ask_abort(ab, y, n) != 0) {
            *stopped = ask_abort(ab, y, n);
            break;
        }
        img->ioread(img, 0, row, static_cast<std::uint32_t>(width), 0, y);
        put(y);
    }
    return written;
}

// Little-endian and big-endian field access.
inline u32 le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | u32{p[3]} << 24; }
inline u32 le16(const unsigned char *p) { return p[0] | p[1] << 8; }
inline void put_le32(unsigned char *p, u32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void put_le16(unsigned char *p, u32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Exchanges components 0 and 2 (red and blue) of n contiguous pixels of
// `components` (at least 3) elements of elemsize bytes (1, 2, 4 or 8), in
// place, through the colour kernels.
void swap_red_blue(unsigned char *p, u64 n, int elemsize, int components);
// Exchanges components 1 and 2 (the YCbCr and YCrCb orders) likewise.
void swap_chroma(unsigned char *p, u64 n, int elemsize, int components);
// Exchanges components 0 and 2 of n pixels of `step` bytes (3 or 4).
inline void swap_02(unsigned char *p, u64 n, int step) { swap_red_blue(p, n, 1, step); }

// Holds each of n unsigned elements of elemsize bytes (1, 2 or 4) at or below
// 2^bits - 1, the largest sample a file of that many bits declares: a writer
// stores an element above it as that largest value, never as its low bits.
// Nothing changes when bits is 0 or covers the whole element.
void limit_samples(unsigned char *p, u64 n, int elemsize, int bits);

}  // namespace qv::fileimage

namespace qv::fileinfo {

// Clears the record (releasing nothing it held) and fills the common part.
void begin(qvimfileinfo *info, const qv::fileimage::handle_common *h, i64 images, const char *type);
// Duplicates text into slot k (null stays null); false without memory.
bool set_text(qvimfileinfo *info, int k, const char *text);
// Duplicates texts[k] into slot k for k < n. Without memory it releases the
// record through the format's infodone function and answers QV_ENOMEM, so no
// text is silently lost; else QV_OK.
int set_texts(qvimfileinfo *info, const char *const *texts, int n, void (*done)(qvimfileinfo *));

}  // namespace qv::fileinfo
