// Constructors of the three-dimensional memory image (a sequence of frames).
#include "image/memory_image.hpp"

#include "primitives/memory.hpp"
#include "qv_memory.h"

using namespace qv::memimage;

// Sets up three-dimensional images over pixel memory, either the caller's or newly allocated. The
// constructors turn loose arguments into a descriptor, and where sizes and units are given into
// hints, then go through qvimage3_memdata, which checks the arguments and calls build<3>. Memory
// obtained here must go back through the matching release: qvimage3_memfree after
// qvimage3_memmalloc, qvimage3_memfree2 after qvimage3_memmalloc2, which also allocates the image
// record.
QV_EXPORT int qvimage3_memdata(qvimage3 *img, void *data, size_t datasize, const qvxyz *dims, int pitch,
                               int framepitch, const qvimdata *d, const qvimhints *h, int access)
{
    if (!img) return QV_EARG;
    // The sign tests refuse negative dimensions only; the allocating constructors are stricter and
    // refuse zero as well.
    if (!data || !dims || !d || !qvim3chkxyz(dims) || dims->x < 0 || dims->y < 0 || dims->z < 0) {
        qvimage3_defnull(img);
        return QV_EARG;
    }
    const qv::i64 dm[3] = {dims->x, dims->y, dims->z};
    return build<3>(img, data, datasize, dm, pitch, framepitch, d, h, access);
}

QV_EXPORT int qvimage3_memory(qvimage3 *img, void *data, const qvxyz *dims, int pitch, int pixtype, int bitsused,
                              int pixies, int hint, int access)
{
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    return qvimage3_memdata(img, data, 0, dims, pitch, 0, &d, nullptr, access);
}

QV_EXPORT int qvimage3_memory3(qvimage3 *img, void *data, size_t datasize, const qvxyz *dims, int pitch,
                               int pixtype, int bitsused, int pixies, int hint, int access, float xsize, float ysize,
                               int unit, float zsize, int zunit)
{
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    qvimhints h{};
    // One unit serves both x and y; only the frame spacing has its own.
    qviminithints(&h, unit, unit, zunit, xsize, ysize, zsize);
    return qvimage3_memdata(img, data, datasize, dims, pitch, 0, &d, &h, access);
}

QV_EXPORT int qvimage3_memory2(qvimage3 *img, void *data, const qvxyz *dims, int pitch, int pixtype, int bitsused,
                               int pixies, int hint, int access, float xsize, float ysize, int unit, float zsize,
                               int zunit)
{
    return qvimage3_memory3(img, data, 0, dims, pitch, pixtype, bitsused, pixies, hint, access, xsize, ysize, unit,
                            zsize, zunit);
}

QV_EXPORT int qvimage3_memmalloc(qvimage3 *img, void **data, const qvxyz *dims, int pixtype, int bitsused,
                                 int pixies, int hint)
{
    if (!img) return QV_EARG;
    // *data must be null on entry, so a pointer the caller still holds is not overwritten and its
    // buffer lost.
    if (!data || *data || !dims || dims->x <= 0 || dims->y <= 0 || dims->z <= 0) {
        qvimage3_defnull(img);
        return QV_EARG;
    }
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    const qv::i64 dm[3] = {dims->x, dims->y, dims->z};
    // A size of 0 from alloc_size skips the allocation and is reported as QV_ENOMEM, like a failed
    // one.
    size_t size = alloc_size(dm, 3, d);
    void *buf = size ? qvmallocf16(size) : nullptr;
    if (!buf) {
        qvimage3_defnull(img);
        return QV_ENOMEM;
    }
    *data = buf;
    int r = qvimage3_memdata(img, buf, 0, dims, 0, 0, &d, nullptr, 1);
    // The buffer is released through the caller's pointer, because *data was already set before
    // the image was built.
    if (r < 0) qvfreef16p(data);
    return r < 0 ? r : QV_OK;
}

QV_EXPORT int qvimage3_memfree(qvimage3 *img, void **data)
{
    if (data) qvfreef16p(data);
    if (img) qvimage3_defnull(img);
    return QV_OK;
}

QV_EXPORT qvimage3 *qvimage3_memmalloc2(void *data, int pixtype, int bitsused, int pixies, int hint, int xdim,
                                        int ydim, float xsize, float ysize, int unit, int zdim, float zsize, int zunit)
{
    if (xdim <= 0 || ydim <= 0 || zdim <= 0) return nullptr;
    qv::block<qvimage3> rec(1);
    if (!rec) return nullptr;
    qvimdata d{};
    qviminitdata(&d, static_cast<uint32_t>(pixtype), bitsused, pixies, hint);
    // Stays empty when the caller supplies data, so an early return releases only a buffer
    // allocated here.
    qv::block<unsigned char, true> own;
    if (!data) {
        const qv::i64 dm[3] = {xdim, ydim, zdim};
        size_t size = alloc_size(dm, 3, d);
        if (!size || !own.allocate(size)) return nullptr;
        data = own.get();
    }
    qvimhints h{};
    qviminithints(&h, unit, unit, zunit, xsize, ysize, zsize);
    qvxyz dims{xdim, ydim, zdim};
    if (qvimage3_memdata(rec.get(), data, 0, &dims, 0, 0, &d, &h, 1) < 0) return nullptr;
    // Only after the image is built do both blocks give up ownership; the caller then holds the
    // record, and the record the buffer.
    own.release();
    return rec.release();
}

QV_EXPORT int qvimage3_memfree2(qvimage3 *img, int keepdata)
{
    if (!img) return QV_OK;
    // The tag is checked before anything is freed, so another kind of image is refused untouched.
    if (!qv::tag_is(img->tag, "QVIMMEM3")) return QV_EARG;
    // Pass a nonzero keepdata when the pixels came from the caller or must outlive the image. The
    // buffer is looked up through the record, hence before the reset.
    if (!keepdata) qvfreef16(buffer_of(img));
    qvimage3_defnull(img);
    qvfree(img);
    return QV_OK;
}
