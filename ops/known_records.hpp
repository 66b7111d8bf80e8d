// Calls between two memory images whose records an earlier call found fit: the
// key made of the values of both records, the process-wide table of such keys,
// and the set-up with which a call that finds its key reaches both images'
// rows without the frame (the transposing nearest copy, the reversing copy,
// the converting copy).
//
// What the frame does with a record follows from its values alone: windows,
// extents, kind, data description, facts and hints. Never from the addresses
// of its pixels, which the record's private bytes hold, nor from its slots,
// which the kind sets by the mode of its transfers. So a key holds those
// values and nothing else: no address, no slot, nothing of the caller's
// memory. Two calls with equal keys are taken alike by the frame, whatever
// memory their pixels lie in; what depends on the memory (where the rows lie,
// whether they overlap, whether their elements are whole) is found anew at
// every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ops/frame.hpp"
#include "ops/pitched_rows.hpp"
#include "primitives/seq_entries.hpp"

namespace qv::frame {

constexpr std::size_t kRecordHead = offsetof(qvimage, priv);                              // windows, extents, kind
constexpr std::size_t kRecordValues = offsetof(qvimage, ioread) - offsetof(qvimage, data);  // data, facts, hints

// A key in words of 8 bytes: the values of both records, then Extra words of
// the operation's own (its form, its rule). Copied and compared word by word
// (a copy of a packed record's bytes of a size known only as bytes went
// through a string move, slow to start).
static_assert(kRecordHead % 8 == 0 && kRecordValues % 8 == 0, "the record's values are whole words");
constexpr std::size_t kRecordWords = (kRecordHead + kRecordValues) / 8;

template <std::size_t Extra>
struct records_key {
    static constexpr std::size_t words = 2 * kRecordWords + Extra;
    std::uint64_t w[words];  // the source's window first: keys of other sizes differ at once
    std::uint64_t *extra() { return w + 2 * kRecordWords; }
};

template <std::size_t Bytes>
inline void put_words(std::uint64_t *&out, const void *from)
{
    const auto *p = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < Bytes; i += 8, ++out) std::memcpy(out, p + i, 8);
}

// The records' values into the key (its extra words are the caller's to set).
template <std::size_t Extra>
inline void put_records(const qvimage *src, const qvimage *dst, records_key<Extra> &k)
{
    std::uint64_t *out = k.w;
    for (const qvimage *img : {src, dst}) {
        put_words<kRecordHead>(out, img);
        put_words<kRecordValues>(out, &img->data);
    }
}

// Keys whose presence is the answer ("the frame took both records as they
// are, and their rows at one pitch"). Process-wide and bounded: the oldest of
// its 8 entries makes room for a new key, and a key pushed out is only a miss
// (the call takes the frame, which keeps its key again). Look-ups write no
// shared memory and take no lock (entries under sequence numbers,
// primitives/seq_entries.hpp: an entry being written, or read torn, counts as
// absent), so calls in many threads find their keys as fast as in one, and a
// thread that misses while another keeps takes the frame and gets the same
// bytes. A keeper that finds another at work leaves its key unkept: it is kept
// at a later call.
template <std::size_t Extra>
class known_records {
public:
    bool find(const records_key<Extra> &k) const
    {
        std::uint64_t v[1];
        return entries_.find(k.w, v);
    }
    void keep(const records_key<Extra> &k)
    {
        const std::uint64_t v[1] = {1};
        entries_.keep(k.w, v);
    }

private:
    kept_entries<records_key<Extra>::words, 1, 8> entries_;
};

// The memory image's kind name, compared as one word.
inline bool memory_image(const qvimage *img)
{
    static constexpr char kind[8] = {'Q', 'V', 'I', 'M', 'M', 'E', 'M', 0};
    return std::memcmp(img->tag, kind, 8) == 0;
}

// The window's sides.
inline i64 window_width(const qvimage *img) { return i64{img->window.se.x} - img->window.nw.x; }
inline i64 window_height(const qvimage *img) { return i64{img->window.se.y} - img->window.nw.y; }

// Sets up the maps of two known records as the frame sets up a record it
// takes as it is: in its own stored form (the source's pixel type, 0x200),
// every pixie, plain row order. False where either refuses (the frame then
// runs, and finds the same).
inline bool map_known(qvimage *src, qvimage *dst)
{
    const u32 mask = all_pixies_of(src);
    const u32 dt = (static_cast<u32>(src->data.pixtype) & 0xFF) | 0x200u;
    for (qvimage *img : {src, dst}) {
        const int ms = img->imapset(img, 0, dt, mask);
        if (ms <= 0 || !(ms & 1)) return false;
    }
    return true;
}

}  // namespace qv::frame
