// LZW strip codec (TIFF Compression 5, the 6.0 form with early change), a resumable
// stage over stage cursors. Codes are written most significant bit first; 256 is Clear,
// 257 End of Information, new strings get codes from 258 on. Codes are 9 bits wide after
// every Clear; the encoder widens when its next free code reaches 512, 1024, 2048 and
// emits Clear at 4094; the decoder, one entry behind, widens at 511, 1023, 2047.
//
// Both directions work on the cursors' buffers in bulk with the bit buffer in a local
// 64-bit word. Near the end of the output room the encoder goes on a byte at a time and
// the decoder writes the string that does not fit through a spill buffer, so a call may
// stop anywhere and the next continues there.
//
// Decoder table: each code keeps its string as a chain of 8-byte blocks. The entry holds
// the string's last block (1 to 8 bytes, at the string's 8-byte boundary), its length,
// its first byte, and the code of its prefix that ends at the block's start; a string is
// written back to front a block per step. A new entry (previous string plus one byte)
// fills the previous entry's last block or starts a new one.
//
// Encoder table: an open-addressing hash from (prefix code, byte) to code, each slot one
// 32-bit word (key in the top 20 bits, code in the low 12), probed linearly from a slot
// computed from the byte and the prefix's own slot, and emptied after a Clear through
// the list of slots filled since.
//
// A state holds the decoder tables (about 52 KB) in itself and the encoder's hash (about
// 136 KB) in a block of its own that the first encode call allocates, so a state that
// only decodes, one per strip, stays small.
#include "qv_tiff_codecs.h"

#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

constexpr int32_t code_clear = 256;
constexpr int32_t code_eoi = 257;
constexpr int32_t first_free = 258;
constexpr int32_t table_size = 4096;
constexpr int hash_bits = 15;
constexpr u32 hash_slots = 1u << hash_bits;
constexpr int32_t max_string = table_size - 256;  // the longest string a table can hold
// Room the bulk encoder keeps: a step writes at most three codes, each as an 8-byte store.
constexpr ptrdiff_t encode_margin = 16;

// Code width of the encoder and of the decoder for a given next free code.
inline int encoder_width(int32_t next) { return 9 + (next >= 512) + (next >= 1024) + (next >= 2048); }
inline int decoder_width(int32_t next) { return 9 + (next >= 511) + (next >= 1023) + (next >= 2047); }

// First slot probed for (string, byte). A string is named by its place: a single byte by
// itself, a longer string by 256 plus the slot holding it. The place of a string just
// found is known as soon as its slot is, so the next probe need not wait for the slot's
// contents.
constexpr struct byte_spread {
    uint16_t v[256];
    constexpr byte_spread() : v()
    {
        for (u32 c = 0; c < 256; ++c) v[c] = static_cast<uint16_t>((c * 0x85EBCA77u) >> (32 - hash_bits));
    }
} spread;
inline u32 first_slot(u32 place, u32 c) { return ((place * 2654435761u) >> (32 - hash_bits)) ^ spread.v[c]; }

// Decoder entry fields packed in one word: length (12 bits), link (12), first byte (8).
inline u32 meta_pack(u32 len, u32 link, u32 first) { return len | link << 12 | first << 24; }
inline u32 meta_len(u32 m) { return m & 0xFFF; }
inline u32 meta_link(u32 m) { return (m >> 12) & 0xFFF; }
inline u32 meta_first(u32 m) { return m >> 24; }

enum lzw_role : int32_t { role_encode = 1, role_decode = 2 };

struct lzw_encoder_tables {
    u32 hash[hash_slots];
    uint16_t slot_of[table_size];  // hash slot of each code made since the last Clear
};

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
};

struct lzw_state {
    int32_t step = enc_start;
    int32_t after = 0;        // encoder: step that follows a code's flush
    int32_t next = first_free;
    int32_t width = 9;
    int32_t cur = code_clear; // encoder: code of the open string
    int32_t prev = -1;        // decoder: previous code, -1 when none since the last Clear
    int32_t open = 0;         // encoder: a string is open
    int32_t failed = 0;       // decoder: a sticky failure
    int32_t role = 0;         // 0 unused, else the direction the state serves
    u8 lastbyte = 0;          // encoder: the byte that ended the open string
    // decoder: the part of a string that did not fit the output
    int32_t spill_at = 0;
    int32_t spill_left = 0;
    // Encoder tables, allocated by the first encode call.
    qv::block<lzw_encoder_tables> enc;
    lzw_encoder_tables *e = nullptr;
    // Decoder tables; only the entries a decoder has made are ever read.
    struct {
        u64 block[table_size];
        u32 meta[table_size];
        u8 spill[max_string + 8];
    } d;

    lzw_state() {}

    // Encoder: allocates the tables, zeroed; false without memory. A zeroed block this
    // large comes from fresh pages, which the system zeroes as they are first touched, so
    // a short strip touches a few pages of the hash instead of writing all of it.
    bool init_encoder()
    {
        if (!enc.allocate(1, true)) return false;
        e = enc.get();
        return true;
    }

    // Decoder table: the 256 one-byte strings; they never change.
    void init_decoder()
    {
        for (u32 i = 0; i < 256; ++i) {
            d.block[i] = i;
            d.meta[i] = meta_pack(1, 0, i);
        }
        d.block[code_clear] = d.block[code_eoi] = 0;
        d.meta[code_clear] = d.meta[code_eoi] = 0;
    }

    // Table reset after Clear: next free 258, 9-bit codes; the encoder empties the hash
    // slots it filled, the decoder forgets its previous code.
    void inittable()
    {
        if (role == role_encode) {
            for (int32_t c = first_free; c < next; ++c) e->hash[e->slot_of[c]] = 0;
        }
        next = first_free;
        width = 9;
        prev = -1;
    }

    // Encoder: the place of a string's code (see first_slot).
    u32 place_of(u32 code) const { return code < 256 ? code : 256 + e->slot_of[code]; }
    // Encoder: the slot holding (code, byte), or the empty slot where it would go.
    u32 find(u32 code, u32 c, u32 &v) const
    {
        const u32 key = code << 8 | c;
        u32 i = first_slot(place_of(code), c);
        for (;;) {
            v = e->hash[i];
            if (v == 0 || v >> 12 == key) return i;
            i = (i + 1) & (hash_slots - 1);
        }
    }
    void enter(u32 i, u32 key)
    {
        e->hash[i] = key << 12 | static_cast<u32>(next);
        e->slot_of[next] = static_cast<uint16_t>(i);
    }
};

// ---- encoder -----------------------------------------------------------------------

// Queues a code at the current width and arranges for its bytes to be written.
inline void emit(lzw_state *s, stage_cursor *out, int32_t code, int32_t then)
{
    stage::put_bits(out, static_cast<uint32_t>(code), s->width);
    s->step = enc_flush;
    s->after = then;
}

// Codes bytes while the output has room for a whole step; the open string, the table
// and the pending bits (fewer than 8, in the cursor) are left as the byte-wise path
// keeps them.
void encode_bulk(lzw_state *s, stage_cursor *in, stage_cursor *out)
{
    const u8 *ip = in->cur;
    const u8 *const iend = in->end;
    u8 *op = out->cur;
    u8 *const olimit = out->end - encode_margin;
    u32 *const hash = s->e->hash;
    uint16_t *const slot_of = s->e->slot_of;
    // Pending bits at the top of buf, written 8 bytes at a time as they come.
    int nacc = out->bitcount;
    u64 buf = nacc ? u64{out->bitbuf} << (64 - nacc) : 0;
    auto put = [&](u32 code, int w) {
        buf |= u64{code} << (64 - nacc - w);
        nacc += w;
        store_at<u64>(op, __builtin_bswap64(buf));
        op += nacc >> 3;
        buf <<= nacc & ~7;
        nacc &= 7;
    };
    u32 cur = static_cast<u32>(s->cur);
    u32 next = static_cast<u32>(s->next);
    int width = s->width;
    if (!s->open) {
        cur = *ip++;
        s->open = 1;
    }
    u32 place = s->place_of(cur);
    while (ip < iend) {
        const u32 c = *ip;
        const u32 key = cur << 8 | c;
        u32 i = first_slot(place, c), v;
        for (;;) {
            v = hash[i];
            if (v == 0 || v >> 12 == key) break;
            i = (i + 1) & (hash_slots - 1);
        }
        if (v) {
            cur = v & 0xFFF;
            place = 256 + i;
            ++ip;
            continue;
        }
        if (op > olimit) break;
        ++ip;
        put(cur, width);
        hash[i] = key << 12 | next;
        slot_of[next] = static_cast<uint16_t>(i);
        ++next;
        cur = place = c;
        if (next >= 512) {
            width = encoder_width(static_cast<int32_t>(next));
            if (next == table_size - 2) {
                // The byte that ended the string, then Clear, both still 12 bits wide.
                put(cur, width);
                put(code_clear, width);
                for (u32 k = first_free; k < next; ++k) hash[slot_of[k]] = 0;
                next = first_free;
                width = 9;
                if (ip == iend) {
                    s->open = 0;
                    cur = code_clear;
                    break;
                }
                cur = place = *ip++;
            }
        }
    }
    out->bitbuf = nacc ? static_cast<u32>(buf >> (64 - nacc)) : 0;
    out->bitcount = nacc;
    stage::advance(out, static_cast<size_t>(op - out->cur));
    stage::advance(in, static_cast<size_t>(ip - in->cur));
    s->cur = static_cast<int32_t>(cur);
    s->next = static_cast<int32_t>(next);
    s->width = width;
}

int encode(lzw_state *s, stage_cursor *in, stage_cursor *out)
{
    for (;;) {
        switch (s->step) {
        case enc_start:  // once per state, whose hash init_encoder has just allocated empty
            s->cur = code_clear;
            s->open = 0;
            emit(s, out, code_clear, enc_read);
            continue;
        case enc_flush:
            if (!stage::flush_bits(out)) return 0;
            s->step = s->after;
            continue;
        case enc_read: {
            for (;;) {
                if (stage::available(in) && out->bitcount < 8 && out->cur && out->end - out->cur > encode_margin) {
                    encode_bulk(s, in, out);
                }
                u8 c;
                if (!stage::get_byte(in, c)) {
                    if (!stage::final_input(in)) return 0;
                    s->step = enc_end;
                    break;
                }
                if (!s->open) {
                    s->cur = c;
                    s->open = 1;
                    continue;
                }
                u32 v;
                s->find(static_cast<u32>(s->cur), c, v);
                if (v) {
                    s->cur = static_cast<int32_t>(v & 0xFFF);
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
            u32 v;
            s->enter(s->find(static_cast<u32>(s->cur), c, v), static_cast<u32>(s->cur) << 8 | c);
            ++s->next;
            s->cur = c;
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
            s->inittable();
            s->open = 0;
            s->cur = code_clear;
            s->step = enc_read;
            continue;
        case enc_end:
            emit(s, out, s->open ? s->cur : code_clear, enc_eoi);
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

// ---- decoder -----------------------------------------------------------------------

// Writes the string of code c (length len) back to front from dst, a block per step.
// Up to 7 bytes past the string's end are written with its last block.
inline void put_string(const lzw_state *s, u8 *dst, u32 c, u32 len)
{
    u8 *p = dst + ((len - 1) & ~u32{7});
    store_at<u64>(p, s->d.block[c]);
    while (p != dst) {
        c = meta_link(s->d.meta[c]);
        p -= 8;
        store_at<u64>(p, s->d.block[c]);
    }
}

int decode(lzw_state *s, stage_cursor *in, stage_cursor *out)
{
    if (s->failed) return s->failed;
    if (in->bitcount < 0 || in->bitcount > 32) return QV_EARG;
    u8 *op = out->cur;
    u8 *const oend = (op && out->end > op) ? out->end : op;
    if (s->step == done) return 1;

    // The rest of a string that did not fit the output before.
    if (s->spill_left) {
        const size_t k = stage::write_bytes(out, s->d.spill + s->spill_at, static_cast<size_t>(s->spill_left));
        s->spill_at += static_cast<int32_t>(k);
        s->spill_left -= static_cast<int32_t>(k);
        if (s->spill_left) return 0;
        op = out->cur;
    }

    const u8 *ip = in->cur;
    const u8 *const iend = (ip && in->end > ip) ? in->end : ip;
    const u8 *const ip0 = ip;
    u8 *const op0 = op;
    u64 bits = in->bitbuf;
    int nbits = in->bitcount;
    int32_t next = s->next, prev = s->prev;
    int width = s->width;
    int rc = 0;

    for (;;) {
        // The next code, taking 6 or 7 input bytes at once where 8 can be read.
        if (nbits < width) {
            if (iend - ip >= 8) {
                const int k = (63 - nbits) >> 3;
                bits = bits << (8 * k) | __builtin_bswap64(load_at<u64>(ip)) >> (64 - 8 * k);
                ip += k;
                nbits += 8 * k;
            } else {
                while (nbits < width && ip < iend) {
                    bits = bits << 8 | *ip++;
                    nbits += 8;
                }
                if (nbits < width) {
                    // Input exhausted inside or before a code.
                    rc = (op == oend || !stage::final_input(in)) ? 0 : QV_EARG;
                    break;
                }
            }
        }
        const u32 code = static_cast<u32>(bits >> (nbits - width)) & ((1u << width) - 1);
        if (code == static_cast<u32>(code_eoi)) {
            // The stream ends here, whatever room the output has left: a caller that asked
            // for more bytes than the stream holds learns how many it got from the cursor.
            nbits -= width;
            s->step = done;
            rc = 1;
            break;
        }
        if (code == static_cast<u32>(code_clear)) {
            nbits -= width;
            next = first_free;
            width = 9;
            prev = -1;
            continue;
        }
        // Without room a code that writes waits for the next call.
        if (op == oend) break;
        nbits -= width;
        if (prev < 0) {
            // First code of a table: only a single byte can stand here.
            if (code >= static_cast<u32>(first_free)) {
                rc = s->failed = QV_EDATA;
                break;
            }
            *op++ = static_cast<u8>(code);
            prev = static_cast<int32_t>(code);
            continue;
        }
        if (code > static_cast<u32>(next) || next >= table_size) {
            rc = s->failed = QV_EDATA;
            break;
        }
        // New entry: the previous string and the first byte of this code's string (of
        // the previous string itself when the code is the entry being made).
        const u32 pm = s->d.meta[prev];
        const u32 plen = meta_len(pm);
        const u32 first = meta_first(code < static_cast<u32>(next) ? s->d.meta[code] : pm);
        const u32 used = ((plen - 1) & 7) + 1;  // bytes in the previous string's last block
        if (used < 8) {
            s->d.block[next] = s->d.block[prev] | u64{first} << (8 * used);
            s->d.meta[next] = meta_pack(plen + 1, meta_link(pm), meta_first(pm));
        } else {
            s->d.block[next] = first;
            s->d.meta[next] = meta_pack(plen + 1, static_cast<u32>(prev), meta_first(pm));
        }
        ++next;
        width = decoder_width(next);
        prev = static_cast<int32_t>(code);

        const u32 len = meta_len(s->d.meta[code]);
        const size_t room = static_cast<size_t>(oend - op);
        if (room >= ((len + 7) & ~u32{7})) {
            put_string(s, op, code, len);
            op += len;
            continue;
        }
        // Near the end of the room: through the spill buffer, keeping what does not fit.
        put_string(s, s->d.spill, code, len);
        const size_t k = room < len ? room : len;
        std::memcpy(op, s->d.spill, k);
        op += k;
        if (k < len) {
            s->spill_at = static_cast<int32_t>(k);
            s->spill_left = static_cast<int32_t>(len - k);
            break;
        }
    }

    // Pending bits go back to the cursor; whole bytes beyond 32 bits are handed back to
    // the input (they were all read in this call).
    if (nbits > 32) {
        const int back = (nbits - 32 + 7) >> 3;
        ip -= back;
        bits >>= 8 * back;
        nbits -= 8 * back;
    }
    in->bitbuf = static_cast<u32>(bits & ((u64{1} << nbits) - 1));
    in->bitcount = nbits;
    stage::advance(in, static_cast<size_t>(ip - ip0));
    stage::advance(out, static_cast<size_t>(op - op0));
    s->next = next;
    s->prev = prev;
    s->width = width;
    return rc;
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
    if (s->role == 0) {
        if (!s->init_encoder()) return QV_ENOMEM;
        s->role = qv::role_encode;
    }
    if (s->role != qv::role_encode) return QV_EARG;
    return qv::encode(s, in, out);
}

QV_EXPORT int ptiflzw_decode(void *state, stage_cursor *in, stage_cursor *out)
{
    if (!state || !in || !out) return QV_EARG;
    auto *s = static_cast<qv::lzw_state *>(state);
    if (s->role == 0) {
        s->role = qv::role_decode;
        s->init_decoder();
        s->step = qv::dec_code;
    }
    if (s->role != qv::role_decode) return QV_EARG;
    return qv::decode(s, in, out);
}

QV_EXPORT void ptiflzw_statedone(void **state) { qv::stage::destroy_state<qv::lzw_state>(state); }
