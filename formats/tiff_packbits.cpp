// PackBits strip codec (TIFF Compression 32773), a resumable stage over stage cursors.
//
// Coded form, each row on its own, header byte h read as signed:
//   0..127     the next h + 1 bytes are literal
//   -127..-1   the next byte is repeated 1 - h times
//   -128       no operation
// The encoder starts a replicate run at any two equal bytes at a token start and ends a
// literal at three equal bytes; it never emits -128 and never crosses a row end.
#include "qv_tiff_codecs.h"

#include "primitives/element_types.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

enum packbits_step : int32_t {
    at_token = 0,      // between tokens
    run_header = 1,    // encoder: replicate header to write; decoder: value byte to read
    run_value = 2,     // replicate value to write
    literal_header = 3,// encoder: literal header to write; decoder: literal bytes to copy
    literal_bytes = 4  // encoder: literal bytes to copy from the row
};

struct packbits_state {
    int32_t rowbytes;
    int32_t spare;
    int32_t step = at_token;
    int32_t rowpos = 0;   // encoder: position within the current input row
    int8_t header = 0;    // decoder: header byte just read
    u8 value = 0;         // run value
    int32_t count = 0;    // run or literal length, or bytes still to produce
};

int encode(packbits_state *s, stage_cursor *in, stage_cursor *out)
{
    const size_t avail = stage::available(in);
    if (avail) {
        // Whole rows only; the row being coded stays in the cursor until it is done.
        const size_t row = static_cast<size_t>(s->rowbytes);
        if (in->start && in->start <= in->cur && static_cast<size_t>(in->end - in->start) % row != 0)
            return QV_EARG;
        if (avail % row != 0) return QV_EARG;
    }
    for (;;) {
        switch (s->step) {
        case at_token: {
            if (!stage::available(in)) return stage::final_input(in) ? 1 : 0;
            if (s->rowpos == s->rowbytes) {
                stage::advance(in, static_cast<size_t>(s->rowbytes));
                s->rowpos = 0;
                continue;
            }
            const u8 *p = in->cur + s->rowpos;
            const int32_t r = s->rowbytes - s->rowpos;
            if (r == 1) {
                s->count = 1;
                s->step = literal_header;
                continue;
            }
            const int32_t n = r < 128 ? r : 128;
            if (p[0] == p[1]) {
                int32_t len = 2;
                while (len < n && p[len] == p[0]) ++len;
                s->value = p[0];
                s->count = len;
                s->step = run_header;
            } else {
                int32_t len = n;
                for (int32_t i = 1; n - i >= 3; ++i)
                    if (p[i] == p[i + 1] && p[i] == p[i + 2]) {
                        len = i;
                        break;
                    }
                s->count = len;
                s->step = literal_header;
            }
            continue;
        }
        case run_header:
            if (!stage::put_byte(out, static_cast<u8>(257 - s->count))) return 0;
            s->step = run_value;
            continue;
        case run_value:
            if (!stage::put_byte(out, s->value)) return 0;
            s->rowpos += s->count;
            s->step = at_token;
            continue;
        case literal_header:
            if (!stage::put_byte(out, static_cast<u8>(s->count - 1))) return 0;
            s->step = literal_bytes;
            continue;
        case literal_bytes: {
            size_t k = stage::write_bytes(out, in->cur + s->rowpos, static_cast<size_t>(s->count));
            s->rowpos += static_cast<int32_t>(k);
            s->count -= static_cast<int32_t>(k);
            if (s->count) return 0;
            s->step = at_token;
            continue;
        }
        default:
            return QV_ESTATE;
        }
    }
}

// The end of the input: more to follow, a clean end between tokens, or a cut token.
int finish(const packbits_state *s, const stage_cursor *in)
{
    if (!stage::final_input(in)) return 0;
    return s->step == at_token ? 1 : QV_EDATA;
}

int decode(packbits_state *s, stage_cursor *in, stage_cursor *out)
{
    for (;;) {
        switch (s->step) {
        case at_token: {
            if (!stage::available(in)) return finish(s, in);
            if (!stage::available(out)) return 0;
            u8 h;
            stage::get_byte(in, h);
            s->header = static_cast<int8_t>(h);
            if (s->header == -128) continue;
            if (s->header >= 0) {
                s->count = s->header + 1;
                s->step = literal_header;
            } else {
                s->step = run_header;
            }
            continue;
        }
        case run_header:
            if (!stage::get_byte(in, s->value)) return finish(s, in);
            s->count = 1 - s->header;
            s->step = run_value;
            continue;
        case run_value: {
            size_t k = stage::available(out);
            if (k > static_cast<size_t>(s->count)) k = static_cast<size_t>(s->count);
            for (size_t i = 0; i < k; ++i) out->cur[i] = s->value;
            stage::advance(out, k);
            s->count -= static_cast<int32_t>(k);
            // The run's value is known: a full output only waits to be drained.
            if (s->count) return 0;
            s->step = at_token;
            continue;
        }
        case literal_header: {
            size_t k = stage::available(in);
            size_t room = stage::available(out);
            if (k > room) k = room;
            if (k > static_cast<size_t>(s->count)) k = static_cast<size_t>(s->count);
            stage::read_bytes(in, out->cur, k);
            stage::advance(out, k);
            s->count -= static_cast<int32_t>(k);
            if (s->count == 0) {
                s->step = at_token;
                continue;
            }
            if (!stage::available(in)) return finish(s, in);
            return 0;  // output full, input left
        }
        default:
            return QV_ESTATE;
        }
    }
}

}  // namespace
}  // namespace qv

QV_EXPORT int ptifpabi_stateinit(void **state, const void *parms)
{
    if (int rc = qv::stage::check_stateinit(state, parms); rc != QV_OK) return rc;
    const auto *p = static_cast<const ptifpabi_parms *>(parms);
    if (p->rowbytes <= 0) return QV_EARG;
    auto *s = qv::stage::create_state<qv::packbits_state>();
    if (!s) return QV_ENOMEM;
    s->rowbytes = p->rowbytes;
    s->spare = p->spare;
    *state = s;
    return QV_OK;
}

QV_EXPORT int ptifpabi_encode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    return qv::encode(static_cast<qv::packbits_state *>(state), in, out);
}

QV_EXPORT int ptifpabi_decode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    return qv::decode(static_cast<qv::packbits_state *>(state), in, out);
}

QV_EXPORT void ptifpabi_statedone(void **state) { qv::stage::destroy_state<qv::packbits_state>(state); }
