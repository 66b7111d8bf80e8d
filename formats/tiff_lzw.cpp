// LZW strip codec (TIFF Compression 5, the 6.0 form with early change), a resumable
// stage over stage cursors. Codes are written most significant bit first; 256 is Clear,
// 257 End of Information, new strings get codes from 258 on. Codes are 9 bits wide after
// every Clear; the encoder widens when its next free code reaches 512, 1024, 2048 and
// emits Clear at 4094; the decoder, one entry behind, widens at 511, 1023, 2047.
#include "qv_tiff_codecs.h"

#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

constexpr int32_t code_clear = 256;
constexpr int32_t code_eoi = 257;
constexpr int32_t first_free = 258;
constexpr int32_t table_size = 4096;
constexpr int32_t hash_slots = 29333;
constexpr size_t pool_block = 8192;
constexpr size_t pool_room = pool_block - sizeof(void *);

// The 256 one-byte strings every table starts with.
constexpr struct byte_strings {
    u8 v[256];
    constexpr byte_strings() : v()
    {
        for (int i = 0; i < 256; ++i) v[i] = static_cast<u8>(i);
    }
} single_bytes;

// Code width of the encoder and of the decoder for a given next free code.
inline int encoder_width(int32_t next) { return 9 + (next >= 512) + (next >= 1024) + (next >= 2048); }
inline int decoder_width(int32_t next) { return 9 + (next >= 511) + (next >= 1023) + (next >= 2047); }

enum lzw_step : int32_t {
    // encoder
    enc_start,
    enc_flush,  // write the queued code's whole bytes, then go to `after`
    enc_read,
    enc_add,
    enc_clear_after_full,
    enc_reset,
    enc_end,
    enc_eoi,
    enc_pad,
    // both
    done,
    // decoder
    dec_code,
    dec_output,
};

struct lzw_entry {
    const u8 *str;
    int32_t len;
};

struct lzw_state {
    int32_t step = enc_start;
    int32_t after = 0;        // step that follows a code's flush
    int32_t next = first_free;
    int32_t width = 9;
    int32_t cur = code_clear; // encoder: code of the current string; decoder: code just read
    int32_t prev = -1;        // decoder: previous code, -1 when none since the last Clear
    int32_t strlen = 0;       // encoder: length of the current string
    int32_t failed = 0;       // a sticky out-of-memory failure
    u8 lastbyte = 0;          // encoder: the byte that ended the current string
    // decoder: table strings in pool blocks, and the string being written out
    lzw_entry table[table_size];
    void *pool = nullptr;     // newest block; each block starts with a link to the previous one
    size_t pool_left = 0;
    u8 *pool_free = nullptr;
    const u8 *pending = nullptr;
    int32_t pending_len = 0;
    // encoder: table as (prefix code, last byte), found through a hash table
    uint16_t prefix[table_size];
    u8 suffix[table_size];
    int32_t *hash = nullptr;

    lzw_state() { reset(); }
    ~lzw_state()
    {
        free_pool();
        qvfree(hash);
    }

    void free_pool()
    {
        while (pool) {
            void *link;
            std::memcpy(&link, pool, sizeof link);
            qvfree(pool);
            pool = link;
        }
        pool_left = 0;
        pool_free = nullptr;
    }

    // Table reset: the 256 single bytes, next free 258, 9-bit codes, no previous code.
    void reset()
    {
        free_pool();
        if (hash) std::memset(hash, 0, sizeof(int32_t) * hash_slots);
        for (int i = 0; i < 256; ++i) table[i] = {single_bytes.v + i, 1};
        for (int i = 256; i < table_size; ++i) table[i] = {nullptr, 0};
        next = first_free;
        width = 9;
        prev = -1;
    }

    // n bytes from the string pool; null when memory runs out.
    u8 *salloc(size_t n)
    {
        if (n > pool_room) return nullptr;
        if (pool_left < n) {
            void *blk = qvmalloc(pool_block);
            if (!blk) return nullptr;
            std::memcpy(blk, &pool, sizeof pool);
            pool = blk;
            pool_free = static_cast<u8 *>(blk) + sizeof(void *);
            pool_left = pool_room;
        }
        u8 *p = pool_free;
        pool_free += n;
        pool_left -= n;
        return p;
    }

    // Encoder dictionary: the slot of (prefix code, byte), holding 0 when absent.
    int32_t *slot(int32_t code, u8 byte)
    {
        uint32_t h = (static_cast<uint32_t>(code) << 8 | byte) * 2654435761u;
        uint32_t i = (h >> 7) % hash_slots;
        for (;;) {
            int32_t c = hash[i];
            if (c == 0 || (prefix[c] == code && suffix[c] == byte)) return hash + i;
            if (++i == hash_slots) i = 0;
        }
    }
};

// Queues a code at the current width and arranges for its bytes to be written.
inline void emit(lzw_state *s, stage_cursor *out, int32_t code, int32_t then)
{
    stage::put_bits(out, static_cast<uint32_t>(code), s->width);
    s->step = enc_flush;
    s->after = then;
}

int encode(lzw_state *s, stage_cursor *in, stage_cursor *out)
{
    if (s->failed) return s->failed;
    for (;;) {
        switch (s->step) {
        case enc_start:
            s->hash = static_cast<int32_t *>(qvmallocz(sizeof(int32_t) * hash_slots));
            if (!s->hash) return s->failed = QV_ENOMEM;
            s->cur = code_clear;
            s->strlen = 0;
            emit(s, out, code_clear, enc_read);
            continue;
        case enc_flush:
            if (!stage::flush_bits(out)) return 0;
            s->step = s->after;
            continue;
        case enc_read: {
            u8 c;
            for (;;) {
                if (!stage::get_byte(in, c)) {
                    if (!stage::final_input(in)) return 0;
                    s->step = enc_end;
                    break;
                }
                if (s->strlen == 0) {
                    s->cur = c;
                    s->strlen = 1;
                    continue;
                }
                int32_t *slot = s->slot(s->cur, c);
                if (*slot) {
                    s->cur = *slot;
                    ++s->strlen;
                    continue;
                }
                // Not in the table: write the code of the string without c, then add it.
                s->lastbyte = c;
                emit(s, out, s->cur, enc_add);
                break;
            }
            continue;
        }
        case enc_add: {
            const u8 c = s->lastbyte;
            *s->slot(s->cur, c) = s->next;
            s->prefix[s->next] = static_cast<uint16_t>(s->cur);
            s->suffix[s->next] = c;
            ++s->next;
            s->cur = c;
            s->strlen = 1;
            s->width = encoder_width(s->next);
            if (s->next == table_size - 2)
                emit(s, out, s->cur, enc_clear_after_full);  // the last byte, still 12 bits
            else
                s->step = enc_read;
            continue;
        }
        case enc_clear_after_full:
            emit(s, out, code_clear, enc_reset);
            continue;
        case enc_reset:
            s->reset();
            s->strlen = 0;
            s->cur = code_clear;
            s->step = enc_read;
            continue;
        case enc_end:
            emit(s, out, s->cur, enc_eoi);
            continue;
        case enc_eoi:
            // The decoder adds the entry of the last code before it reads End of
            // Information, so it may already read one bit wider: write it at that width.
            s->width = decoder_width(s->next);
            emit(s, out, code_eoi, enc_pad);
            continue;
        case enc_pad:
            if (!stage::flush_bits_final(out)) return 0;
            s->step = done;
            continue;
        case done:
            return 1;
        default:
            return QV_ESTATE;
        }
    }
}

int decode(lzw_state *s, stage_cursor *in, stage_cursor *out)
{
    if (s->failed) return s->failed;
    if (s->step == enc_start) s->step = dec_code;
    for (;;) {
        switch (s->step) {
        case dec_code: {
            if (!stage::available(out)) return 0;
            uint32_t v;
            if (!stage::get_bits(in, s->width, v)) return stage::final_input(in) ? QV_EARG : 0;
            const int32_t code = static_cast<int32_t>(v);
            if (code == code_eoi) {
                s->step = done;
                return 1;
            }
            if (code == code_clear) {
                s->reset();
                continue;
            }
            if (s->prev < 0) {
                // First code of a table: only a single byte can stand here.
                if (code >= first_free) return QV_EDATA;
                s->pending = s->table[code].str;
                s->pending_len = 1;
                s->prev = code;
                s->step = dec_output;
                continue;
            }
            if (code > s->next || s->next >= table_size) return QV_EDATA;
            const lzw_entry &p = s->table[s->prev];
            const u8 first = code < s->next ? s->table[code].str[0] : p.str[0];
            u8 *str = s->salloc(static_cast<size_t>(p.len) + 1);
            if (!str) return s->failed = QV_ENOMEM;
            std::memcpy(str, p.str, static_cast<size_t>(p.len));
            str[p.len] = first;
            s->table[s->next] = {str, p.len + 1};
            ++s->next;
            s->width = decoder_width(s->next);
            s->pending = s->table[code].str;
            s->pending_len = s->table[code].len;
            s->prev = code;
            s->step = dec_output;
            continue;
        }
        case dec_output: {
            size_t k = stage::write_bytes(out, s->pending, static_cast<size_t>(s->pending_len));
            s->pending += k;
            s->pending_len -= static_cast<int32_t>(k);
            if (s->pending_len) return 0;
            s->step = dec_code;
            continue;
        }
        case done:
            return 1;
        default:
            return QV_ESTATE;
        }
    }
}

}  // namespace
}  // namespace qv

QV_EXPORT int ptiflzw_stateinit(void **state, const void *)
{
    if (int rc = qv::stage::check_stateinit(state, nullptr, false); rc != QV_OK) return rc;
    auto *s = qv::stage::create_state<qv::lzw_state>();
    if (!s) return QV_ENOMEM;
    *state = s;
    return QV_OK;
}

QV_EXPORT int ptiflzw_encode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    auto *s = static_cast<qv::lzw_state *>(state);
    if (s->step >= qv::dec_code) return QV_EARG;  // a decoding state
    return qv::encode(s, in, out);
}

QV_EXPORT int ptiflzw_decode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    auto *s = static_cast<qv::lzw_state *>(state);
    if (s->step != qv::enc_start && s->step != qv::done && s->step < qv::dec_code) return QV_EARG;
    return qv::decode(s, in, out);
}

QV_EXPORT void ptiflzw_statedone(void **state) { qv::stage::destroy_state<qv::lzw_state>(state); }
