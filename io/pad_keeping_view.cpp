// The pad-keeping view: writes of whole pixels store their first components
// and leave the last one (the caller's pad) as the parent holds it. Where the
// parent maps its runs the pixels are merged straight into them (the pad bytes
// masked, 32 bytes a step where a pixel's size divides 32); elsewhere whole
// pixels travel through a stack chunk, read from the parent, changed and
// written back. Reads, lengths and waits pass through.
#include <cstring>

#include "image/image_record.hpp"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"
#include "io/pad_keeping_view.hpp"
#include "primitives/pad_merge.hpp"
#include "qv_status.h"

namespace qv::io {
namespace {

using namespace qv::viewkit;

#pragma pack(push, 4)  // image records sit at any multiple of 4
struct state {
    void *acc;   // the view's access-length function of the last ioset
    i32 scan;    // 0 x, 1 y
    i32 size;    // bytes of a transferred pixel
    i32 kept;    // bytes at its end a write leaves
    i32 chunk;   // pixels per stack chunk
    u8 maps;     // the parent maps x runs of whole pixels for the writes
};
#pragma pack(pop)
static_assert(sizeof(state) <= state_room, "pad-keeping view state overlaps the parent reference");

state *st_of(qvimage *v) { return state_of<state>(v); }
constexpr bool always_shares(const qvimage *) { return true; }
using fwd = forward<2, always_shares>;

// A write that carries the fourth component: into the parent's mapped runs
// while it maps them, then through the chunk.
u32 keep_write(qvimage *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    line_run<qvimage> r(v, walk{s->acc, s->acc, s->scan, true, false}, vbuf, count, p);
    const i64 size = s->size, kept = s->kept;
    u32 done = 0;
    if (s->maps) {
        done = r.mapped([&](void *address, i64 increment, u64 k) {
            auto *d = static_cast<unsigned char *>(address);
            if (increment == size) {
                put_leading(d, r.buf, k, size, kept);
            } else {
                for (u64 i = 0; i < k; ++i)
                    std::memcpy(d + static_cast<i64>(i) * increment, r.buf + i * static_cast<u64>(size),
                                static_cast<size_t>(size - kept));
            }
            r.buf += k * static_cast<u64>(size);
        });
    }
    if (r.remaining == 0) return done;
    qvimage *par = r.par;
    alignas(16) unsigned char chunk[chunk_bytes];
    return done + r.chunks(u64(s->chunk), [&](u64 k, const pt &pp) {
        const u32 got = pread(par, opt & ~u32{QVIM_IO_SCRATCH}, chunk, static_cast<u32>(k), pp);
        if (got == 0) return got;
        put_leading(chunk, r.buf, got, size, kept);
        const u32 moved = pwrite(par, opt, chunk, got, pp);
        r.buf += u64{moved} * static_cast<u64>(size);
        return moved;
    });
}

int ioset(qvimage *v, u32 mode, u32 dtype, u32 pixiemask)
{
    nop_io(v);
    qvimage *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    const int r = par->ioset(par, mode, dtype, pixiemask);
    if (r < 0) return r;
    fwd::install_io(v);
    int first = 0;
    const int n = qvimcolormap(par->data.pixies, pixiemask, &first);
    const i64 es = qvimdatasize(dtype);
    const int scan = scan_of<2>(mode);
    // Only a transfer that carries the last pixie keeps it.
    if (n == 0 || es == 0 || scan < 0 || first + n != par->data.pixies) return r;
    state *s = st_of(v);
    s->acc = acclenfunc(v, mode);
    s->scan = scan;
    s->size = static_cast<i32>(n * es);
    s->kept = static_cast<i32>(es);
    s->chunk = chunk_pixels(s->size, 1);
    s->maps = scan == 0 && par->imapset(par, mode & QVIM_SCAN_WRAP, dtype, pixiemask) >= 0;
    v->iorite = entry<2>::io<keep_write>;
    return r;
}

int refuse_set(qvimage *v, u32, u32, u32) { return parent_of(v) == v ? QV_ESTATE : QV_ENOTOFFERED; }

u32 aeiou(qvimage *v, u32 code, int a3, int a4, void *ptr) { return view_aeiou(v, code, a3, a4, ptr, 0); }

void initial_slots(qvimage *v)
{
    nop_transfers(v);
    v->ioset = ioset;
    v->bxts = refuse_set;
    v->imapset = refuse_set;
}

qvxywind *xwind(qvimage *v, qvxywind *w, int letter) { return view_xwind(v, w, letter, true, initial_slots); }

}  // namespace

int pad_keeping_view(qvimage *view, qvimage *parent)
{
    if (!view || !parent || parent == view) return QV_EARG;
    qvimage geometry;
    std::memcpy(&geometry, parent, offsetof(qvimage, tag));
    const qvimdata d = parent->data;
    const qvimhints h = parent->hints;
    start_view(view, parent, &geometry, 1);
    view->data = d;
    view->hints = h;
    qviminitfacts(&view->facts, &view->data);
    set_tag(view->tag, "PadKeep");
    view->aeiou = aeiou;
    view->xwind = xwind;
    initial_slots(view);
    qvxywind cur = view->window;
    view->xwind(view, &cur, 's');
    return 0;
}

}  // namespace qv::io
