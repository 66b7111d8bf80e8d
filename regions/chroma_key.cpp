// Keyed overlay: the graphics window stretched or shrunk onto the destination window, every
// graphics pixel whose pixies are not all 0 written to its block (or the block's corner).
#include <cstdint>
#include <cstring>

#include "ops/frame.hpp"
#include "qv_draw.h"
#include "qv_point_queue.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"

QV_EXPORT int qvip8_ckeygraphics(qvabort *ab, qvimage *graphics, qvimage *dst, int /*reserved*/, int fill,
                                 const uint32_t *values)
{
    QV_ABORT_START(ab);
    if (!graphics || !dst || graphics->data.pixies > 4) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, graphics, nullptr, nullptr, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 1, 0,
                      qv::frame::all_pixies_of(graphics));
    if (r < 0) return r;
    uint32_t constants[qv::draw::kMaxPixies];
    qv::draw::pad_values(constants, values, dst);
    qvimbltq q;
    // With values given, the queue draws in those constants ('s'); without them, each point brings
    // its own values ('v').
    r = qvimbltq_init(&q, dst, values ? 's' : 'v', constants, nullptr, nullptr, QVIMBLTQ_ALLPIXIES, 0);
    if (r < 0) {
        qvip8initr(&st);
        return r;
    }
    qvimage *io = st.block[0].ioimage;
    const int64_t gw = st.block[0].width, gh = st.block[0].height;
    const int64_t dw = int64_t{dst->window.se.x} - dst->window.nw.x, dh = int64_t{dst->window.se.y} - dst->window.nw.y;
    const int pixies = io->data.pixies, elem = io->facts.elemsize;
    const auto *line = static_cast<const unsigned char *>(st.bufs[0]);
    int answer = 0;
    for (int64_t y = 0; y < gh; ++y) {
        if ((answer = qv::frame::abort_check(ab, y, gh)) != 0) break;
        io->ioread(io, 0, st.bufs[0], static_cast<uint32_t>(gw), 0, static_cast<int>(y));
        // Neighbouring blocks share their bounds, so no row is left out or covered twice. With gh
        // = 4 and dh = 10 the blocks are 0-2, 2-5, 5-7 and 7-10, the upper bound excluded.
        const int64_t Y = y * dh / gh, Y1 = (y + 1) * dh / gh;
        for (int64_t x = 0; x < gw; ++x) {
            uint32_t v[qv::draw::kMaxPixies] = {};
            bool key = true;
            for (int k = 0; k < pixies; ++k) {
                const unsigned char *p = line + (x * pixies + k) * elem;
                if (elem == 1) {
                    v[k] = *p;
                } else {
                    uint16_t s;
                    // Copied bytewise, as p is a byte pointer with no promise of 16-bit alignment.
                    std::memcpy(&s, p, 2);
                    v[k] = s;
                }
                // One nonzero pixie is enough for the pixel to be drawn.
                key = key && v[k] == 0;
            }
            if (key) continue;
            // A single-pixie value is repeated, so a destination with more pixies gets it in each
            // of the first four.
            if (pixies == 1) v[1] = v[2] = v[3] = v[0];
            const int64_t X = x * dw / gw, X1 = (x + 1) * dw / gw;
            // Written whatever fill says: when shrinking, a block can be empty (gh = 4, dh = 2, y
            // = 0 gives 0-0) and the loops below would draw nothing.
            q.pointvaoi(&q, static_cast<int>(X), static_cast<int>(Y), v);
            if (fill == 1)
                for (int64_t i = Y; i < Y1; ++i)
                    for (int64_t j = X; j < X1; ++j) q.pointvaoi(&q, static_cast<int>(j), static_cast<int>(i), v);
        }
    }
    // An abort leaves the loop and comes here too, so the set-up and the queue are finished on
    // both ways out.
    qvip8initr(&st);
    qvimbltq_done(&q);
    return answer;
}
