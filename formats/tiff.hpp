// TIFF file state shared by the reader and the writer: the tag table, the
// parameter record of one directory, directory reading and writing in either
// byte order, and the walk along the chain of directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/file_image.hpp"
#include "qv_bufio.h"
#include "qv_image.h"
#include "qv_stage.h"

namespace qv::tiff {

// TIFF 6.0 field types.
enum : u8 { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5 };

// Tag entry flags.
enum : u8 {
    F_SCALAR = 0x01,   // one number (one numerator/denominator pair) stored in the field
    F_ABSENT = 0x02,   // not read from the directory
    F_WRITE = 0x04,    // written into a directory
    F_OWNED = 0x08,    // the field points to memory the table owns
    F_ARRAY = 0x10,    // the reader allocates the value to the entry's count
    F_CONVERT = 0x20,  // written element by element in the entry's type
    F_SHARED = 0x40,   // the field points to values the file's pages share (shared_find)
};

// One directory's values; defaults in parmx.
struct parms {
    u32 imagewidth;
    u32 imagelength;
    u16 compression;
    u16 samplesperpixel;
    u16 bitspersample[4];
    u32 xresolution[2];
    u32 yresolution[2];
    u16 resolutionunit;
    u32 haspalette;
    u32 stripsize;
    char *datetime;
    char *imagedescription;
    char *software;
    char *copyright;
    u32 newsubfiletype;
    u32 *stripoffsets;
    u32 *stripbytecounts;
    u32 rowsperstrip;
    u16 photometric;
    u16 fillorder;        // read only: pages of any order but 1 are refused
    u16 planarconfig;
    u16 predictor;
    void *colormap;
    u16 sampleformat[4];
    u16 ycbcrsubsampling[2];  // horizontal and vertical chroma subsampling of YCbCr pages
};

struct tag {
    u16 number;
    u32 count;
    u32 offset;   // file offset of a long value once the writer placed it
    u16 field;    // offset of the field in parms
    u8 width;     // element width of the field in bytes
    u8 type;
    u8 flags;
};

constexpr int NTAGS = 23;
extern const tag tags[NTAGS + 1];
extern const parms parmx;

// Row indices in the table.
enum {
    R_NEWSUBFILE, R_WIDTH, R_LENGTH, R_BITS, R_COMPRESSION, R_PHOTOMETRIC, R_FILLORDER, R_DESCRIPTION, R_STRIPOFFSETS,
    R_SAMPLES, R_ROWSPERSTRIP, R_STRIPBYTECOUNTS, R_XRES, R_YRES, R_PLANAR, R_RESUNIT, R_SOFTWARE,
    R_DATETIME, R_PREDICTOR, R_COLORMAP, R_SAMPLEFORMAT, R_YCBCRSUBSAMPLING, R_COPYRIGHT
};

struct state;
struct shared_values;
constexpr u32 NO_STRIP = 0xFFFFFFFFu;

using codec_init_fn = int (*)(void **state, const void *parms);
using codec_fn = int (*)(void *state, stage_cursor *in, stage_cursor *out);
using codec_done_fn = void (*)(void **state);

// The open file (reader handle, writer state or sequence).
struct state {
    fileimage::handle_common hc;  // the file, and what the information record copies
    u32 *pages;                   // IFD offsets (three-dimensional reader)
    i64 npages;
    i64 current;                  // page the state is parsed for
    int wantpalette;
    void *palkeep;                // palette of the caller's record (three-dimensional reader)
    u16 byteorder;                // 0x4949 "II" or 0x4D4D "MM"
    u16 magic;
    u32 firstifd;
    tag tags[NTAGS + 1];
    parms p;
    u64 imagerow;                 // bytes of one row as delivered
    u64 samplerow;                // bytes of one row of the first sample
    u64 packedrow;                // bytes of one packed file row
    u64 filerow;                  // bytes of one row of the file's samples at element width
    unsigned char *row[2];        // reader: pixels of a read (row[0], rowcap bytes), a row kept aside (row[1])
    u64 rowsize;
    u64 rowcap;                   // bytes row[0] holds (reader: grown to what reads ask)
    int reading;                  // the page is parsed for reading pixels, not only for its description
    u32 nstrips;
    u64 ifdpos;                   // directory being written
    int codecerr;                 // pending codec error
    int maxbits, minbits, sumbits;
    stage_cursor in, out;
    u64 strippos;                 // file position in the current strip
    void *codec;
    codec_fn decode, encode;
    codec_init_fn init;
    codec_done_fn done;
    unsigned char cbuf[1024];
    i32 cparms[3];
    // Image facts of the page as parsed (reader).
    int pixtype, elemsize, pixies;
    int delivercolours;           // palette page delivered as colours
    int tiled;                    // the directory holds a TileWidth entry
    // Reader of compressed pages: decoded rows, rowsize bytes each, row r in
    // slot r mod cachecap when rowtag of that slot is r (NO_STRIP: empty); once
    // reads go back to rows decoded before, the slots grow up to cachemax as
    // rows collide (reading in order keeps the few first ones). The decoder is in strip cstrip
    // and delivers row cnext next; a strip that ends before its rows do is
    // recorded in breaks (first row it cannot deliver, and the error).
    u64 stripend;                 // end of the current strip's input (its byte count, or the file's end)
    unsigned char *cache;
    u32 *rowtag;
    u32 cachecap, cachemax;
    u32 cstrip;                   // strip of the decoder; NO_STRIP when none
    u32 cnext;                    // the row the decoder delivers next
    u32 cdone;                    // rows below this one have been decoded before
    u32 cpast;                    // first row of the strip decoded past its input (NO_STRIP: none)
    u32 csure;                    // rows up to this one are known right (NO_STRIP: none past cpast)
    int cgrow;                    // a row decoded before was asked for again: the cache may grow
    struct strip_break {
        u32 row;                  // NO_STRIP: the strip has not broken off
        i32 err;
    } *breaks;
    u64 cachebudget;              // bytes the rows of one strip may take (set by the opener)
    // Three-dimensional reader: pages parsed before, with their decoders and
    // rows, kept for switching back (the least recently used one is dropped).
    state *kept;
    i32 nkept;
    u64 stamp;                    // use counter of a kept page
    shared_values *shared;        // values read once for all pages (null until the first)
    // Sequence writer.
    u64 link;
    int created;
};

inline bool swapped(const state *s) { return s->byteorder == 0x4D4D; }

// Reverses the bytes of each of n elements of elemsize bytes (the file's byte
// order to the host's, or back).
inline void byteswap_elements(unsigned char *p, u64 n, int elemsize)
{
    for (u64 i = 0; i < n; ++i) {
        unsigned char *e = p + i * static_cast<u64>(elemsize);
        for (int a = 0, b = elemsize - 1; a < b; ++a, --b) {
            const unsigned char t = e[a];
            e[a] = e[b];
            e[b] = t;
        }
    }
}

// Packs count samples of the page's bits per sample from elements of the
// page's element size (the element buffer is changed for samples of 17 to 31
// bits), and unpacks them back (src may lie at the end of dst). TIFF stores
// samples of any width as one run of bits, most significant first, except
// samples of whole bytes such as 24 bits, which are units in the file's byte
// order ("II": low byte first, "MM": high byte first).
void pack_samples(const state *s, unsigned char *src, unsigned char *packed, u64 count);
void unpack_samples(const state *s, unsigned char *dst, const unsigned char *src, u64 count);

int tiffinit(state **h, const char *path, const char *mode, int bufsize);
int tiffhead(state *s);
u32 readuint(state *s, int type);
void writeshort(state *s, u32 v);
void writelong(state *s, u32 v);
i64 tiffimagecount(state *s);
u64 tiffimageseek(state *s, i64 index);
int tiffreadifd(state *s, u64 d, int infoonly);
int tiffwriteifdinit(state *s, u64 *link);
void writeifdentry(state *s, tag *t);
int tiffwriteifd(state *s);
void tiffreinit(state *s);
// Clears the page part of the state without releasing what it owns (its owner
// has taken the pointers) and reloads the defaults.
void tiffforget(state *s);
// Moves the page part of `from` (parameters, buffers, decoder, cached rows)
// into `to`, whose page part owns nothing, keeping the file part of `to`;
// `from` is left owning nothing.
void move_page(state *to, state *from);
// Releases what the page part of a state owns: row buffers, cached rows, codec
// state and owned tag values.
void release_page(state *s);
// Installs the strip codec of the page's Compression and its parameters (no
// codec for 1); QV_ENOTOFFERED for other compressions, QV_EARG for a row too
// long for the codec.
int ptifsetup(state *s);
// Releases the codec state and initialises it again (a new strip).
int codec_restart(state *s);
// Whether the codec ptifsetup installed takes the page's parameters (QV_OK,
// else QV_EARG), without taking its state: the state, which holds a row of
// samples for some codecs, is taken when a strip is read.
int codec_check(const state *s);
void tagfree(state *s);
int tiffclose(state **h);

// Values the pages of a file share: an array or a text at a file offset, read once
// for every page whose entry has that offset, type and count, and what is derived
// from such values (the converted palette of a ColorMap, the largest strip byte
// count), kept until the file is closed. Pages that point at one array thus cost its
// bytes once, not once per page. A key is (offset, count, kind); read values use
// kind_values(type, width), derived ones a kind of their own (their offset may be
// the address of the values they derive from).
inline u32 kind_values(u32 type, u32 width) { return type << 8 | width; }
constexpr u32 KIND_PALETTE = 0x10000;  // | bits of the page
constexpr u32 KIND_LARGEST = 0x20000;
void *shared_find(const state *s, u64 offset, u32 count, u32 kind);
// Keeps mem (from qvmalloc) under the key; the file owns it from then on. filebytes
// are the bytes of the file it was read from (0 for derived values): the distinct
// values of a well-formed file lie apart, so together they fit in it, and values
// that add up to more than the file (arrays laid over one another) are damage,
// QV_EDATA. QV_ENOMEM without memory; on failure mem is released.
int shared_keep(state *s, u64 offset, u32 count, u32 kind, void *mem, u64 filebytes);

// Predictive arithmetic strips: the decoder reads ahead of the samples it delivers
// and, past the end of its input, takes zero bits for the last bits of a stream
// that the encoder leaves unwritten. past_input: it has done so. check_end, once
// the strip's last sample is decoded: QV_OK when the input held the whole coded
// stream of the samples decoded (the zero bits stood only for unwritten bits),
// QV_EDATA when bytes of it were missing, so that samples decoded from zero bits
// may be wrong.
bool prar_past_input(const void *codec);
// QV_OK when the codec takes parms (bits, width, samples), as ptifprar_stateinit
// would, else QV_EARG; reserves nothing.
int prar_check_parms(const i32 *parms);
int prar_check_end(const void *codec);

inline u8 *field_ptr(parms *p, const tag &t) { return reinterpret_cast<u8 *>(p) + t.field; }
inline u32 u32_at(const u8 *p) { u32 v; __builtin_memcpy(&v, p, 4); return v; }

// Walks at most maxsteps directories of the chain from the link field at offset
// 4. For each directory visit(ctx, ifd offset, index) is called (may be null); a
// negative answer stops the walk with that status in *end.
// The walk ends at a link of 0 (*end = 0), and with *end = QV_EDATA at an I/O
// error, a directory beyond the file, a next-IFD field that does not lie beyond
// its directory, a directory offset seen before (a loop) or a directory that
// brings the bytes of the header and the directories walked beyond the file's
// length (directories laid over one another: the pages before it are walked and
// visited, so a file's directory work stays within its bytes). Answers the number
// of directories visited; *link receives the link field reached.
using visit_fn = int (*)(void *ctx, u64 ifd, i64 index);
i64 walk(state *s, i64 maxsteps, visit_fn visit, void *ctx, u64 *link, int *end);

}  // namespace qv::tiff
