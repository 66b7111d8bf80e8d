/* Regions: a shape placed on an image (ellipse, rectangle, polygon, ring,
   frame, list of horizontal runs, chain-code path, ...) or the complement of
   such a shape inside the image window. The record begins with the image
   record, so a region can go wherever an image goes; the image's window clips
   the region and is the universe of a negative region.

   This header holds the record and every shape layout, the outline scan,
   bounds, scan-list conversion, chain-code paths, shape measures, moments of
   the pixels inside a region and the region text format.

   Coordinates: runs, path points and outline points are image coordinates;
   polygon vertices are relative to the region's origin. Records made by the
   library are released with qvirp_regionfree.

   Range: every size, coordinate and angle of a shape must be below 2^24
   (16777216) in magnitude and every real member finite: the origin, real
   origins, widths and heights, rotation and sector angles (radians), polygon
   vertices, the lens members of LENSRECT, and the positions and lengths of a
   SCANLIST's runs where its outline is walked. A shape outside that range is
   refused before any walk of its outline, whatever the operation: the
   functions that walk it (bounds, outline path, scan-list conversion and all
   that convert through it, area, moments, shape measures, the outline view,
   painting and boundary drawing) return QV_ERANGE, qvirp_xxboundaryscan
   reports nothing, and the text reader refuses the file with QV_EDATA. A
   SCANLIST (code 5 without the negative bit) is itself a list of pixels:
   area, moments and painting take its runs as they stand, whatever their
   range (the area sums their lengths, unclipped;
   moments and painting take their pixels within the window), and only the
   calls that walk its outline refuse runs out of range: shape measures, the
   outline as a path, boundary drawing and the outline scan. A SCANLISTB (its
   runs are clipped, sorted and merged, never walked) and the window itself
   (code 0) have no such limit, and neither has a scan list's bounding box
   (taken from its runs as they stand, see qvirp_regionbounds). Within the range a walk takes
   a number of steps bounded by the shape's sizes, and no shape is refused for
   the size of its box. An ellipse's, ring's or sector's outline costs a few
   operations per outline pixel however thin the ellipse (see
   pfdraw_ellipsesect in qv_raster.h), and an operation walks each outline of
   the shape about once, turned or not: on ones of 16777215 x 3 every
   operation takes about a second at most (measured, processor time, on a busy
   8-core machine: 0.2 to 0.6 s unturned, up to 1.5 s for a turned sector,
   whose fill keeps a few bytes per row of its outline). Outlines whose longer
   axis is at most 8 times the shorter are walked by angle steps, dearer per
   pixel: a walk of one of 16777215 x 16777215 costs about 2 to 3 s, one of
   16777215 x 2097152 about 3.5 to 8 s (a finer step), so the operations that
   need the whole outline (bounds, the outline scan, the outline as a path,
   boundary drawing) cost that per outline (twice for a ring's bounds; the
   path up to twice a walk, 4.6 s for 16777215 x 16777215), and so does
   every operation on a sector that large. The operations that need only
   the window's pixels (scan list, area, moments, shape measures, painting,
   region operations) skip the walk of an ellipse's or ring's outline 4096
   pixels across or more that lies all round the window or well apart from it,
   and then answer in microseconds; a window the outline crosses costs one walk
   per outline. */
#ifndef QV_REGION_H
#define QV_REGION_H

#include <stddef.h>
#include <stdint.h>
#include "qv_conditions.h"
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_measure.h"
#include "qv_raster.h"

QV_BEGIN_DECLS

/* ---- Shape codes ------------------------------------------------------ */

#define QVIMREGWIND 0           /* the image window itself */
#define QVIMREGELLIPSE 1        /* rotated ellipse centred on the origin */
#define QVIMREGRECTANGLE 2      /* rotated rectangle centred on the origin */
#define QVIMREGPOLYGON 3        /* closed polygon */
#define QVIMREGPOLYGONX 4       /* convex closed polygon */
#define QVIMREGSCANLIST 5       /* runs clipped to the window and sorted */
#define QVIMREGPATH 6           /* chain-code path from the origin */
#define QVIMREGSCANLISTB 7      /* runs in any order, may overlap */
#define QVIMREGPOLYLINE 8       /* open polyline */
#define QVIMREGANNULUS 9        /* ring between two ellipses */
#define QVIMREGANNULUSARC 10    /* sector of a ring */
#define QVIMREGFRAME 11         /* ring between two rectangles */
#define QVIMREGWINDOW 12        /* axis-aligned rectangle, upper-left corner at the origin */
#define QVIMREGELLIPSEF 13      /* real-valued forms */
#define QVIMREGRECTANGLEF 14
#define QVIMREGANNULUSF 17
#define QVIMREGANNULUSARCF 18
#define QVIMREGFRAMEF 19
#define QVIMREGLENSRECT 20      /* rectangle with lens-bent edges (no name in the text format) */
#define QVIMREGNEGATIVE 0x100   /* complement of the shape inside the window */

/* Fixed offsets and sizes of the record. */
#define QVIMREG_HEAD 472        /* image part, type, allocated size, origin */
#define QVIMREG_MINSIZE 516     /* every record has at least this many bytes */
#define QVIMREG_POLYSIZE(n) (476 + 8 * (size_t)(n))
#define QVIMREG_SCANSIZE(n) (476 + 12 * (size_t)(n))
#define QVIMREG_PATHSIZE(nibbles) (484 + ((size_t)(nibbles) + 1) / 2)
#define QVIMREG_PATHNOTE 24     /* last bytes of a built path record: its note (see Building a path) */

/* ---- Record ------------------------------------------------------------- */

#pragma pack(push, 4)

typedef struct qvimregscan { int32_t x, y, len; } qvimregscan;
typedef struct qvxyf { float xf, yf; } qvxyf;

typedef struct qvimregellipse { int32_t width, height; float angle; } qvimregellipse;
typedef struct qvimregellipse qvimregrectangle;
typedef struct qvimregwindow { int32_t width, height; } qvimregwindow;
/* Vertex and run arrays run on past the declared length, as far as N says. */
typedef struct qvimregpolygon { int32_t N; qvxy vertex[5]; } qvimregpolygon;
typedef struct qvimregscanlist { int32_t N; qvimregscan scanlists[3]; } qvimregscanlist;
/* Nibble k in byte k / 2 of the nibble area, even k in the low half. */
typedef struct qvimregpath { int32_t N; qvxy end; uint8_t nibbles[32]; } qvimregpath;
/* ANNULUS and FRAME use the first six members, ANNULUSARC all eight. */
typedef struct qvimregannulus {
    int32_t outerwidth, outerheight;
    float outerangle;
    int32_t innerwidth, innerheight;
    float innerangle;
    float starta, enda;
} qvimregannulus;
typedef struct qvimregellipsef { qvxyf originf; float width, height, angle; } qvimregellipsef;
/* ANNULUSF and FRAMEF use the first eight members, ANNULUSARCF all ten. */
typedef struct qvimregannulusf {
    qvxyf originf;
    float outerwidth, outerheight, outerangle;
    float innerwidth, innerheight, innerangle;
    float starta, enda;
} qvimregannulusf;
typedef struct qvimreglensrect {
    qvxyf originf;
    float width, height, angle;
    int32_t reserved1;
    float lenswidth, lensheight;
    int32_t reserved2;
    float lensk;
} qvimreglensrect;

typedef union qvimregshape {
    qvimregellipse ellipse;
    qvimregrectangle rectangle;
    qvimregpolygon polygon;
    qvimregscanlist scanlist;
    qvimregpath path;
    qvimregannulus annulus;
    qvimregannulus annulusarc;
    qvimregannulus frame;
    qvimregwindow window;
    qvimregellipsef ellipsef;
    qvimregellipsef rectanglef;
    qvimregannulusf annulusf;
    qvimregannulusf annulusarcf;
    qvimregannulusf framef;
    qvimreglensrect lensrect;
    uint8_t bytes[44];
} qvimregshape;

/* 516 bytes for the fixed shapes; variable shapes carry a longer tail.
   allocsize is the record's size in bytes; one below QVIMREG_MINSIZE counts
   as QVIMREG_MINSIZE, so a record of a fixed shape (or a polygon of up to 5
   vertices, a list of up to 3 runs, a path of up to 64 nibbles) may be built
   on the stack with allocsize 0 (which no call grows: see Building a path). A POLYGON, POLYGONX or POLYLINE of N
   vertices needs QVIMREG_POLYSIZE(N) bytes, a SCANLIST or SCANLISTB of N
   runs QVIMREG_SCANSIZE(N), a PATH of N elements QVIMREG_PATHSIZE of the
   nibbles they take (one each, two for an element with a repeat count).
   Every call that reads the tail refuses a record whose N needs more bytes
   than that with QV_EARG, before it reads or writes anything else
   (qvirp_xxboundaryscan and qvirp_xxdrawpath report nothing); a negative N
   is an empty tail. */
typedef struct qvimregion {
    qvimage image;        /*   0 */
    int32_t regiontype;   /* 452: shape code, QVIMREGNEGATIVE */
    uint64_t allocsize;   /* 456: bytes allocated for this record */
    qvxy origin;          /* 464: image coordinates */
    qvimregshape shape;   /* 472 */
} qvimregion;

/* Shape measures, 192 bytes. Points are image pixels, reals calibrated units. */
typedef struct qvirpshape {
    double pixels;
    double area;
    int32_t chordxy[4];
    int32_t side1xy[2];
    int32_t side2xy[2];
    double chordlength;
    double chordangle;
    double side1dist;
    double side2dist;
    double perimeter;
    double xc, yc;
    double rmin, rmax;
    double orientation;
    int32_t rminxy[2], rmaxxy[2];
    int32_t xminxy[2], xmaxxy[2];
    int32_t yminxy[2], ymaxxy[2];
    double xextent, yextent;
} qvirpshape;

#pragma pack(pop)

/* ---- Record and shapes ---------------------------------------------------- */

/* Frees *pregion and sets it to null; null is ignored. */
QV_API void qvirp_regionfree(qvimregion **pregion);
/* Rewrites a RECTANGLE or RECTANGLEF (plain or negative) as a four-vertex
   POLYGONX in place. 0, or QV_EARG for any other type. */
QV_API int qvirp_xlaterecttopoly(qvimregion *region);

/* ---- Outline scan and bounds ------------------------------------------------ */

#define QVIRP_OWNSHAPE 0x100 /* flag: take a negative region's own shape */
#define QVIRP_CLIPWINDOW 'w' /* bounds flag: clip the box to the window */

/* Reports the outline of the region's shape point by point (image
   coordinates, not clipped). inner selects the inner outline of ANNULUS,
   ANNULUSF, FRAME and FRAMEF. Without QVIRP_OWNSHAPE a negative region reports
   nothing, and so does a shape out of range (see Range above). ab is asked
   (0, 0) at every step of a scan-list trace. */
QV_API void qvirp_xxboundaryscan(qvabort *ab, const qvimregion *region, pfdrawpointfunc fn, void *ctx, int inner,
                                 uint32_t flags);
/* Bounding box {min x, min y, max x + 1, max y + 1}: 1 written, 0 empty (or
   outside the window when flags are nonzero), QV_EARG bad record, QV_ERANGE a
   shape out of range. A SCANLIST's or SCANLISTB's box comes from its runs of
   positive length as they stand, in any order and unclipped, whatever their
   range: 0 when none has a length, QV_EARG when its far edge does not fit in
   an int (a run ending past INT_MAX, x + len > INT_MAX, or lying on row
   INT_MAX). Outlines of straight lines (polygons, polylines, rectangles, frames,
   windows) are boxed from their vertices, and their scan lists built from the
   window's rows (and, for a POLYGON filled from its outside, the rows around
   its vertices and some rows where its edges come close, see
   qvirp_xlatetoscanlist), at a cost that grows with the count of their edges
   and the window's rows, not with the shape's size or its edges' length
   (but for the edges said there): an edge that runs along a row, such as
   those of a rectangle 16777215 x 3, costs that row, not its columns;
   ellipses, annuli and sectors are traced in
   full (see Range above for what that costs). */
QV_API int qvirp_regionbounds(const qvimregion *region, int32_t bounds[4], uint32_t flags);
/* The outline as a new path in *out (must be null): the record that
   qvirp_pathcreate on the first outline point and qvirp_pathextend on each
   later one would build, byte for byte and at the same allocated size (772
   bytes grown by the rule of qvirp_pathextend until the nibbles fit: 772,
   1028, 1540, ...), but allocated once, so the cost
   follows the outline's length. QV_EARG for a bad region or a non-null *out,
   QV_ERANGE for a shape out of range, QV_EABSENT when the outline is empty,
   QV_ENOMEM. */
QV_API int qvirp_xlatetopath(qvabort *ab, const qvimregion *region, qvimregion **out, int reserved);

/* ---- Scan lists ----------------------------------------------------------- */

/* The region as a new scan list in *out (must be null; null on failure):
   the shape's pixels clipped to the window, sorted by y then x. The window
   only cuts: a shape has the same pixels in any window (those of the
   window's rows of the whole shape). A SCANLISTB's runs (of any order, and
   they may overlap) come back in a copy of type SCANLISTB: clipped to the
   window, sorted by y then x, and the runs of a row that overlap merged into
   one, so that the list counts each pixel once (its area is its pixels);
   a list already sorted and disjoint comes back as it was, at the cost of
   one check (runs that touch stay apart).
   Fill rule of POLYGON, ANNULUSARC, ANNULUSARCF, LENSRECT and PATH, chosen
   on the whole outline, wherever it lies against the window:
   - an outline that visits no pixel twice (POLYGON, sectors, LENSRECT):
     the parity rule. A row's outline pixels form stretches of side-by-side
     pixels; a row of one stretch is that stretch; on a row of more, a
     stretch that meets exactly one stretch of the row above and exactly one
     of the row below (diagonal contact counts) is a crossing; crossings
     pair off from the left, and the pixels from the first of a pair to the
     second are inside (after a last crossing without a partner, up to the
     outline's last column). Outline pixels are always part of the region.
   - an outline that visits some pixel twice (a point repeated, a thin
     sector, a polygon touching or crossing itself), and every PATH: the
     outline and every pixel it closes off from the outside, that is every
     pixel off the outline that no chain of side-sharing pixels off the
     outline joins to the far outside.
   Cost, in time and memory: one walk of the outline, keeping a few bytes
   per row of it, plus the window's rows, where the outline's points step
   from pixel to pixel; where they jump (eight bytes kept per point, and
   some tens of bytes per point of a row worked while one row holds many
   of them) three to five walks: the 4 million points of a lens rectangle
   bent far off a 64 x 64 image cost 0.6 to 1 s where a walk takes 0.2 to
   0.3 s (measured, processor time, on a busy 8-core machine). A point
   repeated costs nothing, and no image of the shape's box is made whatever
   its area (a PATH of 10^5 chain steps over a box of 10^7 pixels takes
   milliseconds). A POLYGON of at most 2048 edges is not walked: its edges
   are looked at pair by pair for a pixel they share, and the fill from the
   outside works only the rows around its vertices, the window's rows and
   the rows where two edges come close, each over the edges between the
   two; where all the edges that come close move by the same number of
   columns a row (edges near a column, a row or a diagonal running side by
   side or crossing at a small angle), such rows are passed over in a few
   steps. Its cost so grows with the square of its edge count and with the
   window's rows, not with its size or its edges' length (on a 64 x 64
   image, measured as above: 1024 edges spread over the whole range about
   0.2 to 0.3 s, a star of 1025 edges 200000 pixels long 0.7 to 1 s and
   30 MB, spikes and bundles of diagonals 2^25 rows long a few
   milliseconds). An edge that repeats another, the same two ends in the
   same order, is worked once: an outline walked twice costs what it costs
   walked once (a star of 290 edges 2^24 pixels across, walked twice: about
   0.05 s). The exception: two edges that run within a few pixels of each other (their
   rows' half widths plus three) over many rows while stepping differently
   (not near a row, a column or a diagonal), such as the two edges of a thin
   spike to a far vertex at an angle, are stepped through such rows one by
   one, each edge's points moved by additions, a few tens of processor
   cycles a row for a pair and no memory per row. Such times depend on the
   processor far more than the others here, so they are given against one
   spike, which a program can time on its own machine: the spikes
   (-5000000, -16777000) (-4999997, -16777000) (5000000, 16777000) at
   origin (32, 0) and (-4194304, -16777151) (4194304, 16777151) (4194306,
   16777151) at (32, 32), on a 64 x 64 image, each 2^25 rows long, take 0.18
   to 0.37 s of processor time for their area on an AMD EPYC (family 26) at
   2.1 GHz, about 0.7 s on an AMD EPYC (family 23) at 2.0 GHz and 1.4 to
   1.6 s on an Intel Xeon at 2.0 GHz. Every such spike costs its own rows
   at that rate, side by side with others or not, whatever part of them
   the window takes: n spikes about 0.35 n to 0.75 n times one, side by side
   or at many angles (window the whole image; repeated runs on AMD EPYC
   processors of families 23 and 26, the spread included, and 8 spikes also
   on family 25: combs of n spikes (-5000000 + 16k, -16777000) (-4999997 +
   16k, -16777000) (5000000 + 16k, 16777000), k = 0 .. n - 1, at origin (32,
   32), each 2^25 rows long: 2 spikes 1.1 to 1.5 times one, 8 spikes 3.5 to
   5.9 times (4.5 to 4.7 on family 26, 5.5 to 5.9 on family 25), 64 spikes
   25 to 45 times; a fan of 99 thin triangles from one vertex, (0, 0) then
   two vertices 3 columns apart 16760223 pixels out at angle 2 pi (k + 0.5)
   / 99, also at (32, 32), about 10^9 spike rows in all: 35 to 65 times), and a row where such
   edges change their order along the row is worked in full (some hundreds
   of ns); an edge and its copy walked the other way are such a pair along
   all their rows (that star walked there and back: about a minute). A polygon of more than 2048 edges is walked point by
   point, its outline kept while that takes at most 128 MB; past that it is
   told pair by pair after all (a star of 3001 edges 200000 pixels long:
   about 11 s and 180 MB). QV_EARG bad argument or type (a SCANLIST,
   already a scan list, and a negative SCANLIST or SCANLISTB included),
   QV_ENOMEM no memory, QV_ESTATE inconsistent runs, QV_ERANGE a shape out of range
   (checked before any walk) or a window more than 2^24 rows tall under a
   shape taken by its rows' extremes (window, rectangle, convex polygon,
   ellipse, ring, frame), or an abort answer (asked at every row of the
   outline worked while it is checked for a pixel visited twice or filled
   from its outside). */
QV_API int qvirp_xlatetoscanlist(qvabort *ab, const qvimregion *region, qvimregion **out, int reserved);

/* Line function of qvirp_xxpropagtoscan2: returns row y of the area (width
   elements) or null after filling buffer; called with buffer null and width 0
   to release a line it returned. */
typedef const void *(*qvirplinefunc)(void *user, void *buffer, int width, int y, const void *previous);
#define QVIRP_PROPAG_BORDER 'i'
/* Grows the 4-connected set of pixels that do not meet cond (a condition
   code QV_COND_* of qv_conditions.h) against value (map[v] & value when map
   is given) from seed, over wind's rows supplied by
   fn; the result scan list in *out (must be null; image part not filled).
   pixtype 1 (uint8) or 2 (uint16). */
QV_API int qvirp_xxpropagtoscan2(qvabort *ab, uint32_t pixtype, const qvxywind *wind, const qvxy *seed,
                                 const void *map, uint32_t value, int cond, int mode, qvirplinefunc fn, void *user,
                                 qvimregion **out);
/* Pixel count of the region into *area: for the window (code 0) its area;
   for a SCANLIST (code 5 without the negative bit) the sum of its runs'
   positive lengths as they stand (not clipped to the window, whatever their
   range); for every other region the pixels of qvirp_xlatetoscanlist, at its
   cost (qvirp_xlatetoscanlist refuses a negative SCANLIST or SCANLISTB:
   QV_EARG, or QV_ERANGE for a negative SCANLIST's runs out of range). QV_EARG when the region or its image is invalid (checked
   first), or for a region type that has no area (lines); QV_ERANGE for a
   shape out of range, or when the count exceeds int32. A null area pointer
   returns 0 and does nothing. */
QV_API int qvirp_regionarea(const qvimregion *region, int32_t *area);

/* ---- Chain-code paths ------------------------------------------------------ */

/* Building a path. qvirp_pathcreate makes a record of 772 bytes (allocsize
   772) at xy: N 0, origin and end point xy, every other byte zero but its
   note (below).
   qvirp_pathextend appends the steps of the line from the end point to xy
   (the points of pfdraw_line without its first), qvirp_pathextend1 one step
   to xy, which must be one of the end point's eight neighbours (QV_EARG
   otherwise; QV_ERANGE when N is already INT_MAX, where qvirp_pathextend
   drops further points). Each step is one plain element (one nibble), put
   after the last nibble of the path: a path holding run elements (from
   qvirp_pathcompress) keeps them and gains plain elements after them.
   Both take a record of type PATH (its negative bit allowed) whose N
   elements fit its allocated size (as for every call that reads the tail),
   and refuse any other with QV_EARG, the record untouched. Their checks come
   in this order, and those that need no look at the nibbles before any walk
   of them: null arguments or another shape (QV_EARG); for
   qvirp_pathextend1, xy no neighbour of the end point (QV_EARG); N negative
   or above the nibbles the record could hold (QV_EARG); N at INT_MAX
   (qvirp_pathextend1 QV_ERANGE, qvirp_pathextend 0 with nothing appended);
   then the elements walked where need be (QV_EARG when they do not fit).
   Which records they grow: a record of allocsize QVIMREG_MINSIZE or more is
   one whose block came from qvmalloc and kin (the program's own entries,
   when it defines them) and holds allocsize bytes, as every record the
   library makes does: when the nibbles need more room it grows through
   qvrealloc (the record may move: *path follows it). A record of allocsize
   below QVIMREG_MINSIZE (0: on the stack, inside a caller's struct) is
   never grown, freed or moved: it takes nibbles up to the 64 that
   QVIMREG_MINSIZE bytes hold, and a call whose steps would pass them is
   refused with QV_EARG before it writes anything (a line is appended whole
   or not at all), the record and the bytes around it as they were.
   Growth: the record grows when nibble k is to be written and k / 2 +
   QVIMREG_MINSIZE >= allocsize - 1, by half as much again in whole steps of
   256 bytes (allocsize + 256 * max(1, allocsize / 512), repeated until it
   has room): 772, 1028, 1540, 2308, 3332, 4868, ... for a path from
   qvirp_pathcreate, so a path of n steps costs time in proportion to n.
   allocsize is then the size of the record's block, which the call asked of
   qvrealloc; no call asks the C heap about a block. The new bytes are zero,
   as is every byte of a built record past its last nibble but its note.
   When that request is refused the record asks for the least size in steps of 256
   bytes that has room; when that too is refused the answer is QV_ENOMEM and
   the path keeps its record as it stands (for qvirp_pathextend, with the
   steps of the line appended so far).
   Finding the last nibble of a path with run elements means walking its
   elements. So that a path built on again and again is walked at most once,
   every call that makes or builds on a path record of allocsize
   QVIMREG_MINSIZE or more (pathcreate, pathextend, pathextend1,
   pathcompress, xlatetopath, qvirp8_followregionv) leaves in the record's
   last QVIMREG_PATHNOTE bytes, when they lie past its nibbles (they always
   do in a record the library made or grew), a note: the nibbles its N
   elements take, beside a copy of N, the end point, nibble byte 0 and the
   7 bytes up to and holding its last nibble (bytes 485-491 while it has 16
   nibbles or fewer). A call takes the note only when
   all of these agree with the record as it stands, the 7 bytes past the one
   holding the last nibble it counts are zero and the note lies past them,
   and else walks the elements; a call that appends leaves a note, so the
   next need not walk. Nothing is kept outside the record, so the answer
   does not depend on the thread, on the record's address or on what was
   built at that address before; a record of allocsize below
   QVIMREG_MINSIZE (at most 64 nibbles) has no note and is walked.
   Between two extensions a program may therefore read the record, change
   its image part and origin, copy it whole to another block (with its
   allocsize) or move it with qvrealloc, free it and make another at the
   same address (in any thread), and change N, the end point, the allocated
   size or the nibbles by hand (truncate, append, rewrite, build another
   path in a block that held one), keeping every byte past the last nibble
   zero but the last QVIMREG_PATHNOTE bytes. The one change the note cannot
   show is one that alters how many nibbles the N elements take (a plain
   element made a run element or the reverse) while N, the end point, the
   allocated size, nibble byte 0, the last QVIMREG_PATHNOTE bytes and the
   14 bytes around the noted last nibble (the 7 up to and holding it, the 7
   after) all stay as they were. As the bytes past a path's last nibble are
   zero, such a change leaves, of the longer of the two nibble sequences, its
   nibbles past the shorter's end all 0 (plain steps to the right, counts of
   runs of 2) when there are 13 or fewer, else 13 or more of them in a row:
   a program that rewrites a path ending so, or builds one by hand in a
   block that held such a path, clears the last QVIMREG_PATHNOTE bytes (as
   qvmallocz does) first. */
QV_API int qvirp_pathcreate(qvimregion **path, const int32_t xy[2]);
QV_API int qvirp_pathextend(qvimregion **path, const int32_t xy[2]);
QV_API int qvirp_pathextend1(qvimregion **path, const int32_t xy[2]);
QV_API int qvirp_pathcompress(const qvimregion *path, qvimregion **out);
/* Walks the path's points: skip markers (0x80000000, 0x80000000) for the
   first skip points, then at most count points (-1 all). */
QV_API void qvirp_xxdrawpath(const qvimregion *path, int skip, int count, int32_t first[2], int32_t last[2],
                             pfdrawpointfunc fn, void *ctx);
/* Draws the path's points through the drawing tail of qv_draw.h (dot, thick, mode, values,
   image2; counter as its count): in 'x', '+' and '-' each pixel of the path, or of the
   union of its discs, changes once however often the path passes there, and counter is
   the pixels handed over. first and last (x, y) are both required (null gives QV_EARG,
   nothing drawn): they receive the first and the last point drawn, after the skip
   markers, and keep what they held when no point is drawn (count 0, or skip reaching past
   the path's end). QV_ENOMEM when those pixels cannot be recorded (as for the outlines
   of qv_draw.h: count untouched and nothing drawn). The image drawn on is the path
   record's own image part: a path made by qvirp_pathcreate has none (its image part is
   zeroed, QV_EARG), so copy the image record into it first
   (memcpy(&path->image, img, sizeof *img)). */
QV_API int qvirp8_drawpath(qvabort *ab, qvimregion *path, int skip, int count, int32_t first[2], int32_t last[2],
                           int dot, int thick, int mode, const uint32_t *values, qvimage *img2, int *counter);

/* ---- Measures and moments -------------------------------------------------- */

/* Shape measures of the region's pixels; QV_ERANGE for a shape out of range
   (a SCANLIST handed in included, whose outline it walks). */
QV_API int qvirp_regionshapef(qvabort *ab, const qvimregion *region, qvxyhvmap map1, qvxyhvmap map2, void *mapdata,
                              qvirpshape *shape);
/* Moments of the pixels inside the region (first pixie, read as float),
   positions in image coordinates; the pixels and cost of
   qvirp_xlatetoscanlist. QV_ERANGE for a shape out of range.
   Each pixel weighs its value (mapped by vmap when given): m00 is the sum of the
   values, not the area, and a pixel of value 0 adds to m[0] alone. The moments of
   the region's shape (each pixel weighing 1, m00 its area) come from
   qvirp8_momentsf with a vmap that returns 1. qvirp8_moments is qvirp8_momentsf
   without maps. m points to QV_MOMENTS_COUNT (59) doubles (a qvmoments of
   qv_measure.h, indexed as there), which the call writes. */
QV_API int qvirp8_momentsf(qvabort *ab, qvimregion *region, int reserved, qvzimap vmap, qvxyhvmap cmap, void *vdata,
                           void *cdata, double *m);
QV_API int qvirp8_moments(qvabort *ab, qvimregion *region, int reserved, double *m);

/* ---- Text format ------------------------------------------------------------- */

/* Real fields are written "%f" and read with a decimal point, as in the C
   locale, whatever the program's or the thread's locale. */

/* Writes the region as a "[qvimregion]" text section to path with the fopen
   mode (null: "w"; "a" appends a section). The abort callback is asked (0, 0)
   before the file is opened (nonzero: the answer of a second call is returned,
   nothing is written). 0, QV_EARG arguments or a region type without a text
   form, QV_EOPENWRITE cannot open, QV_EIO write error. On failure a file
   the call made or a "w" mode truncated is removed, one opened with "a" is cut
   back to its old length, one opened "r+" stays; a device or pipe is neither
   removed nor cut. With "r+" over a longer file, a successful write cuts the
   file where the section ends. A path that is a symbolic link (dangling or
   not) names the file it leads to, which is written and cleaned up by these
   rules; the link itself is never removed. */
QV_API int qvirp_regionexport(qvabort *ab, const qvimregion *region, const char *path, const char *mode);
/* Refuses with QV_EDATA a malformed file, an integer beyond 2^24 in
   magnitude, and a shape out of range (see Range above). */
QV_API int qvirp_regionimport(qvabort *ab, qvimregion **out, const char *path, const char *mode);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvimregscan) == 12, "qvimregscan");
static_assert(sizeof(qvimregshape) == 44, "shape member area");
static_assert(sizeof(qvimregion) == 516, "qvimregion");
static_assert(offsetof(qvimregion, regiontype) == 452, "regiontype");
static_assert(offsetof(qvimregion, allocsize) == 456, "allocated size");
static_assert(offsetof(qvimregion, origin) == 464, "origin");
static_assert(offsetof(qvimregion, shape) == 472, "shape member");
static_assert(offsetof(qvimregion, shape.scanlist.scanlists) == 476, "runs");
static_assert(offsetof(qvimregion, shape.polygon.vertex) == 476, "vertices");
static_assert(offsetof(qvimregion, shape.path.end) == 476, "path end");
static_assert(offsetof(qvimregion, shape.path.nibbles) == 484, "path nibbles");
static_assert(offsetof(qvimregion, shape.annulusarc.starta) == 496, "sector angles");
static_assert(offsetof(qvimregion, shape.annulusarcf.enda) == 508, "real sector angles");
static_assert(offsetof(qvimregion, shape.lensrect.lensk) == 508, "lens coefficient");
static_assert(sizeof(qvirpshape) == 192, "qvirpshape");
static_assert(offsetof(qvirpshape, chordlength) == 48 && offsetof(qvirpshape, orientation) == 120, "qvirpshape");
static_assert(offsetof(qvirpshape, rminxy) == 128 && offsetof(qvirpshape, xextent) == 176, "qvirpshape");
#endif

#endif /* QV_REGION_H */
