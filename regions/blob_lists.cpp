// Blob lists: the 4-connected groups of pixels that pass a condition, found
// one after another by a raster search from a caller-held position, grown,
// measured, filtered by border contact and size limits, and overwritten with
// a fill value so that the next search moves on.
#include <climits>

#include "ops/frame.hpp"
#include "qv_find_kernels.h"
#include "qv_region_grow.h"
#include "qv_region_ops.h"
#include "regions/region_internal.hpp"

using namespace qv::region;
using qv::frame::fn_cast;

namespace {

// Bits of the lists' flags argument. kOneRun contains the kOneSweep bit, so a test for it has to
// compare both bits (flags & 0x300 equal to 0x300); a plain nonzero test would also accept
// kOneSweep alone.
constexpr u32 kKeepImage = 2;
constexpr u32 kFillHoles = 4;
constexpr u32 kRejectBorder = 8;
constexpr u32 kOneSweep = 0x100;
constexpr u32 kOneRun = 0x300;

// Stage marks around each search; their answers are ignored.
void mark(qvabort *ab, int a)
{
    if (ab && ab->f) ab->f(ab, a, 0);
}

// Scalar form of the comparison, used to test a single fill value. The default branch stands for
// "not equal", which holds only because check_condition turns away negative and MAP indices before
// calling here.
bool passes(int idx, u32 x, u32 value)
{
    switch (idx) {
    case QV_FINDIX_GE: return x >= value;
    case QV_FINDIX_LT: return x < value;
    case QV_FINDIX_GT: return x > value;
    case QV_FINDIX_LE: return x <= value;
    case QV_FINDIX_EQ: return x == value;
    default: return x != value;
    }
}

// Bounds {minx, miny, maxx + 1, maxy + 1}, pixel count and coordinate sums of runs.
struct blob_measure {
    // The inverted start values let the first non-empty run set all four bounds through min and
    // max.
    i32 box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    u64 area = 0;
    double xsum = 0, ysum = 0;
    explicit blob_measure(const qvimregion *r)
    {
        const qvimregscan *s = runs(r);
        const i64 n = run_count(r);
        i64 xs = 0, ys = 0;
        for (i64 i = 0; i < n; ++i) {
            if (s[i].len <= 0) continue;
            box[0] = std::min(box[0], s[i].x);
            box[1] = std::min(box[1], s[i].y);
            box[2] = std::max(box[2], s[i].x + s[i].len);
            box[3] = std::max(box[3], s[i].y + 1);
            area += static_cast<u64>(s[i].len);
            // Sum of x over a run in closed form: len * x plus 0 + 1 + ... + (len - 1). A run at x
            // = 5 with len = 3 gives 15 + 3 = 18, which is 5 + 6 + 7. The sums stay in 64-bit
            // integers until the end, so no rounding builds up from run to run.
            xs += i64{s[i].len} * s[i].x + i64{s[i].len} * (s[i].len - 1) / 2;
            ys += i64{s[i].len} * s[i].y;
        }
        // Without a non-empty run the box would keep its inverted start values, and a width taken
        // from it would overflow; a zero box gives width and height 0.
        if (area == 0) box[0] = box[1] = box[2] = box[3] = 0;
        xsum = static_cast<double>(xs);
        ysum = static_cast<double>(ys);
    }
};

// The region inside the blob's outer boundary (its holes filled).
int fill_holes(qvabort *ab, qvimregion **blob)
{
    // Goes through the outline: the runs become a path, and the path is converted back to runs.
    // *blob is replaced only after both conversions succeed, so on failure the caller still owns
    // the original region and frees it as usual.
    qvimregion *path = nullptr, *filled = nullptr;
    int r = qvirp_xlatetopath(ab, *blob, &path, 0);
    if (r != 0) {
        qvirp_regionfree(&path);
        return r;
    }
    r = qvirp_xlatetoscanlist(ab, path, &filled, 0);
    qvirp_regionfree(&path);
    if (r != 0) {
        qvirp_regionfree(&filled);
        return r;
    }
    qvirp_regionfree(blob);
    *blob = filled;
    return 0;
}

// Kernels for one pixel type and condition: find drives the raster search, up, dn and f2 go to the
// general region grower, and f3 to the one used when both kOneRun bits are set.
struct search_kernels {
    qvip8findfunc find, up, dn;
    qvip8find2func f2;
    qvip8find3func f3;
};

// Stops at the first negative answer and passes it on; k may then be partly filled and must not be
// used.
int select_kernels(int type, int cond, search_kernels &k)
{
    qvip8findfunc unused;
    int r = qvip8selectfindfunc(type, cond, 0, &k.find, &unused);
    if (r < 0) return r;
    if ((r = qvip8selectfindfunc(type, cond, 1, &k.up, &k.dn)) < 0) return r;
    if ((r = qvip8selectfind2func(type, cond, 0, &k.f2)) < 0) return r;
    return qvip8selectfind3func(type, cond, 0, &k.f3);
}

// Checks common to the lists: a comparison condition, and a fill value that
// does not pass it when blobs are overwritten (they would be met again).
int check_condition(int cond, u32 value, u32 flags, u32 fill, int type)
{
    const int idx = qvip8mapcond(cond, 0);
    if (idx < 0 || idx == QV_FINDIX_MAP1 || idx == QV_FINDIX_MAP0) return QV_EARG;
    // The fill is compared as the pixel will store it. On 8-bit pixels a fill of 256 becomes 0, so
    // with "greater or equal 128" it is accepted, while 255 passes the condition and is refused.
    const u32 f = type == QVIM_UINT16 ? (fill & 0xFFFFu) : (fill & 0xFFu);
    if (!(flags & kKeepImage) && passes(idx, f, value)) return QV_EARG;
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_bloblist(qvabort *ab, qvimage *img, qvxy *xy, int32_t cond, uint32_t value, uint32_t flags,
                             const int32_t *limits, int32_t fill, int32_t, size_t maxcount, qvblob *out,
                             int32_t *rejected)
{
    QV_ABORT_START(ab);
    if (!img || !xy || !out) return QV_EARG;
    const int type = static_cast<int>(img->data.pixtype & 0xFF);
    search_kernels k{};
    // Runs before qvip8init, so the returns up to that point have no state to release.
    int r = select_kernels(type, cond, k);
    if (r < 0) return r;
    if ((r = check_condition(cond, value, flags, static_cast<u32>(fill), type)) < 0) return r;
    qvip8state st;
    r = qvip8init(&st, img, nullptr, nullptr, QVIP8_UINT8 | QVIP8_UINT16, 2, 0, 1);
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const i32 W = st.block[0].width, H = st.block[0].height;
    const i64 es = io->facts.elemsize;
    if (es == 2) {
        // One full row of the fill value is prepared once. A blob's run lies inside the window and
        // is at most W long, so any run can be written from the start of this buffer.
        auto *f = static_cast<std::uint16_t *>(st.bufs[1]);
        for (i32 i = 0; i < W; ++i) f[i] = static_cast<std::uint16_t>(fill);
    } else {
        std::memset(st.bufs[1], fill & 0xFF, static_cast<size_t>(W));
    }
    mark(ab, -1);
    const i32 mode = static_cast<i32>(flags & kOneSweep) | 'e';
    qv::frame::mapper rows{io};
    i32 nrej = 0;
    size_t count = 0;
    int status = 0;
    qvimregion *blob = nullptr;
    // When the callback answers nonzero it is called once more with the same arguments, and that
    // second answer becomes the status. Call it only after ab and ab->f have been tested.
    auto second = [&](int a, int b) { return ab->f(ab, a, b); };
    while (count < maxcount) {
        qvirp_regionfree(&blob);
        // The search starts one pixel after xy, so passing (-1, 0) begins at the first pixel, and
        // the seed left by one round is not looked at again by the next. The 64-bit sum cannot
        // overflow when x is INT_MAX.
        i64 px = i64{xy->x} + 1, py = xy->y;
        mark(ab, 1);
        bool found = false;
        if (py < 0) py = 0, px = 0;
        while (py < H) {
            if (ab && ab->f && (py & 7) == 0 && ab->f(ab, static_cast<int>(py), H) != 0) {
                mark(ab, -1);
                xy->x = static_cast<i32>(px);
                xy->y = static_cast<i32>(py);
                status = second(static_cast<int>(py), H);
                break;
            }
            if (px < 0) px = 0;
            // A position past the row's end moves to the start of the next row: with W = 640, a
            // seed at x = 639 gives px = 640 and the search goes on at column 0 one row down.
            if (px >= W) {
                px = 0;
                ++py;
                continue;
            }
            const unsigned char *line;
            // The row is read in place when the mapper can give a pointer to it, else it is copied
            // into the first state buffer.
            if (void *m = rows.line(static_cast<int>(py), W, es)) {
                line = static_cast<const unsigned char *>(m);
            } else {
                io->ioread(io, 0, st.bufs[0], static_cast<u32>(W), 0, static_cast<int>(py));
                line = static_cast<const unsigned char *>(st.bufs[0]);
            }
            const i64 n = W - px;
            const i64 h = k.find(line + px * es, es, static_cast<size_t>(n), value);
            rows.release();
            // Only an offset inside the n pixels searched counts as a hit; any other answer means
            // the rest of the row has no match. The offset is relative to px, not to the row.
            if (h >= 0 && h < n) {
                px += h;
                found = true;
                break;
            }
            // Makes the next pass take the wrap branch above, which steps to the next row.
            px = W;
        }
        if (status != 0) break;
        mark(ab, -1);
        // Written back on a miss too: after running off the last row xy is (0, H), and a further
        // call finds nothing.
        xy->x = static_cast<i32>(px);
        xy->y = static_cast<i32>(std::min<i64>(py, INT_MAX));
        if (!found) break;
        const qvxy seed{xy->x, xy->y};
        // Needs both bits; 0x200 alone takes the general grower, and mode does not carry that bit.
        if ((flags & kOneRun) == kOneRun)
            r = qvip8_xxconregconv(ab, &st, k.f3, &seed, value, nullptr, &blob);
        else
            r = qvip8_xxconreg(ab, &st, k.up, k.dn, k.f2, &seed, value, nullptr, 4, mode, &blob);
        if (r != 0) {
            status = r;
            break;
        }
        // The blob's runs are window-relative: its record is given that frame.
        blob->image.extent = blob->image.window = qvxywind{{0, 0}, {W, H}};
        blob_measure bm(blob);
        const i32 bw = bm.box[2] - bm.box[0], bh = bm.box[3] - bm.box[1];
        // Size and border are judged on the blob as grown, before holes are filled. The box's
        // upper bounds are exclusive, so a blob touching the last column has box[2] == W. Limits
        // are {min width, min height, max width, max height}, all inclusive: a 3 x 3 blob passes
        // {3, 3, 10, 10}.
        const bool reject = ((flags & kRejectBorder) &&
                             (bm.box[0] == 0 || bm.box[1] == 0 || bm.box[2] == W || bm.box[3] == H)) ||
                            (limits && (bw < limits[0] || bh < limits[1] || bw > limits[2] || bh > limits[3]));
        // A rejected blob takes no slot in out and does not count towards maxcount, but it is
        // still overwritten below so that the search does not meet it again.
        if (reject) {
            ++nrej;
        } else {
            if (flags & kFillHoles) {
                if ((r = fill_holes(ab, &blob)) != 0) {
                    status = r;
                    break;
                }
                // Measured again so that area and centroid include the filled holes.
                bm = blob_measure(blob);
            }
            if (ab && ab->f && ab->f(ab, 0, 0) != 0) {
                status = second(0, 0);
                break;
            }
            // Guards the centroid against division by zero for a region without pixels.
            const double div = bm.area ? static_cast<double>(bm.area) : 1.0;
            out[count++] = qvblob{seed.x, seed.y, bm.box[0], bm.box[1], bm.box[2], bm.box[3],
                                  bm.area, bm.xsum / div, bm.ysum / div};
        }
        // Writes the fill over the runs the blob has now, so with kFillHoles the holes of an
        // accepted blob are overwritten as well. With kKeepImage nothing is written, and the next
        // search can hit another pixel of the same blob.
        if (!(flags & kKeepImage)) {
            const qvimregscan *s = runs(blob);
            const i64 n = run_count(blob);
            for (i64 i = 0; i < n && status == 0; ++i) {
                if (ab && ab->f && ab->f(ab, 0, 0) != 0) status = second(0, 0);
                else if (s[i].len > 0) io->iorite(io, 0, st.bufs[1], static_cast<u32>(s[i].len), s[i].x, s[i].y);
            }
            if (status != 0) break;
        }
    }
    qvirp_regionfree(&blob);
    // Reached after a stop or an error as well, so the count covers the blobs rejected until then;
    // the early argument returns leave *rejected untouched.
    if (rejected) *rejected = nrej;
    qvip8initr(&st);
    mark(ab, 1);
    // A nonzero status replaces the count, although records stored before it remain in out.
    return status != 0 ? status : static_cast<int>(std::min<size_t>(count, INT_MAX));
}

QV_EXPORT int qvip8_bloblist3(qvabort *ab, qvimage *img, qvxy *xy, int32_t cond, uint32_t value, uint32_t flags,
                              const int32_t *limits, int32_t fill, int32_t, size_t maxcount, qvblobd *out,
                              int32_t *rejected)
{
    if (!out) return QV_EARG;
    // The division form tests maxcount * sizeof(qvblob) for overflow without computing it. A zero
    // maxcount is answered with QV_ENOMEM too, unlike in qvip8_bloblist, which returns 0 for it.
    if (maxcount == 0 || maxcount > SIZE_MAX / sizeof(qvblob)) return QV_ENOMEM;
    auto *tmp = static_cast<qvblob *>(qvmalloc(maxcount * sizeof(qvblob)));
    if (!tmp) return QV_ENOMEM;
    const int r = qvip8_bloblist(ab, img, xy, cond, value, flags, limits, fill, 0, maxcount, tmp, rejected);
    // A negative r skips the loop, so after an error out is left unwritten, even for blobs found
    // before it.
    for (int i = 0; i < r; ++i) {
        const qvblob &b = tmp[i];
        out[i] = qvblobd{double(b.seedx), double(b.seedy), double(b.minx), double(b.miny), double(b.maxx),
                         double(b.maxy), static_cast<double>(b.area), b.xc, b.yc};
    }
    qvfree(tmp);
    return r;
}

QV_EXPORT int qvip8_bloblist2(qvabort *ab, qvimage *img, qvimage *valueimg, qvxy *xy, int32_t cond, uint32_t value,
                              uint32_t flags, const int32_t *limits, uint32_t fill, qvhistmapfunc vmap,
                              qvxyhvmap cmap1, qvxyhvmap cmap2, void *vdata, void *cdata, int32_t, size_t maxcount,
                              qvblobstats *out, int32_t *rejected)
{
    QV_ABORT_START(ab);
    if (!img || !valueimg || !xy || !out) return QV_EARG;
    // Histograms have 2^bits bins: only integer value images of 8 or 16 bits
    // have a bit count there (real images keep their minimum in that field).
    const int vtype = static_cast<int>(valueimg->data.pixtype & 0xFF);
    if (vtype != QVIM_UINT8 && vtype != QVIM_UINT16) return QV_ETYPE;
    const int type = static_cast<int>(img->data.pixtype & 0xFF);
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    int r = check_condition(cond, value, flags, fill, type);
    if (r < 0) return r;
    const u32 bits = qv::used_bits(valueimg);
    if (bits == 0 || bits > 16) return QV_ENOMEM;
    // One bin per possible value: 12 used bits give 4096 bins. The table is allocated once and
    // passed on for each accepted blob.
    const u32 nbins = u32{1} << bits;
    qv::block<uint32_t> bins;
    if (!bins.allocate(nbins)) return QV_ENOMEM;
    mark(ab, -1);
    const i32 mode = static_cast<i32>(flags & kOneRun) | 'e';
    // Only the window's size is taken here. Unlike in qvip8_bloblist, region coordinates in this
    // function are those of the image, so border tests must add the window's origin.
    const i32 W = img->window.se.x - img->window.nw.x, H = img->window.se.y - img->window.nw.y;
    i32 nrej = 0;
    size_t count = 0;
    int status = 0;
    qvimregion *blob = nullptr;
    while (count < maxcount) {
        qvirp_regionfree(&blob);
        mark(ab, 1);
        r = qvip8_findpixelv(ab, img, xy, cond, static_cast<int>(value), QV_FIND_RASTER);
        mark(ab, -1);
        // Zero means no further pixel passes and ends the list normally with status 0; a negative
        // answer is an error and is returned in place of the count.
        if (r <= 0) {
            status = r;
            break;
        }
        const qvxy seed = *xy;
        // The search takes cond as given, while the region grower takes it with QV_COND_NOT
        // flipped; the two calls must keep this difference.
        r = qvirp8_connectregionv(ab, img, &seed, cond ^ QV_COND_NOT, value, &blob, mode);
        if (r != 0) {
            status = r;
            break;
        }
        int32_t box[4];
        if ((r = qvirp_regionbounds(blob, box, 0)) < 0) {
            status = r;
            break;
        }
        const i32 nx = img->window.nw.x, ny = img->window.nw.y;
        const i32 bw = box[2] - box[0], bh = box[3] - box[1];
        // Edges are compared in image coordinates: with the window starting at x = 100 and W =
        // 640, a blob touches the right border when box[2] is 740.
        const bool reject =
            ((flags & kRejectBorder) && (box[0] == nx || box[1] == ny || box[2] == nx + W || box[3] == ny + H)) ||
            (limits && (bw < limits[0] || bh < limits[1] || bw > limits[2] || bh > limits[3]));
        if (reject) {
            ++nrej;
        } else {
            if ((flags & kFillHoles) && (r = fill_holes(ab, &blob)) != 0) {
                status = r;
                break;
            }
            // Points the region at the value image, so that the histogram and moments below are
            // taken from its pixels under the blob's runs. The record is set back to img before
            // the fill; without that the fill would go into the value image.
            std::memcpy(&blob->image, valueimg, sizeof *valueimg);
            qvblobstats &rec = out[count];
            std::memset(&rec, 0, sizeof rec);
            // Each step runs only if the one before succeeded. The histogram statistics may answer
            // a positive number and still go on to the moments, whose own answer then replaces it,
            // so the final test for nonzero is right.
            r = qvirp8_histab2(ab, blob, bins.get(), nbins);
            if (r == 0) r = qvip8_histstat2f(valueimg, bins.get(), nbins, vmap, vdata, &rec.histstat, nullptr);
            if (r >= 0)
                r = qvirp8_momentsf(ab, blob, 0, fn_cast<qvzimap>(vmap), cmap1, vdata, cdata, rec.moments);
            if (r == 0) r = qvirp_regionshapef(ab, blob, cmap1, cmap2, cdata, &rec.shape);
            if (r != 0) {
                status = r;
                break;
            }
            // The record is already partly written, but count has not moved yet, so a blob stopped
            // here is not reported.
            if (ab && ab->f && ab->f(ab, 0, 0) != 0) {
                status = ab->f(ab, 0, 0);
                break;
            }
            rec.seed = seed;
            // These are the bounds taken before hole filling, the same ones the limits were tested
            // against.
            std::memcpy(rec.bounds, box, sizeof box);
            ++count;
        }
        if (!(flags & kKeepImage)) {
            // Needed for rejected blobs as well as accepted ones: it ties the region to the
            // searched image, whichever record it carried before, so that the fill lands there.
            std::memcpy(&blob->image, img, sizeof *img);
            if ((r = qvirp8_pixset(ab, blob, fill)) != 0) {
                status = r;
                break;
            }
        }
    }
    qvirp_regionfree(&blob);
    if (rejected) *rejected = nrej;
    mark(ab, 1);
    return status != 0 ? status : static_cast<int>(std::min<size_t>(count, INT_MAX));
}
