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

#include <atomic>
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
//
// A road whose frame costs little beside the keeping may also keep marks (a
// few words of both records mixed, mark_of): a filter of the marks of the
// last keys kept answers "surely not held" without a look-up or a key, and a
// key is kept only at its second miss within the last 8 misses not kept, so
// that more records in turn than the table holds (which would push one
// another out, every call a miss) pay neither the keeping nor the look-up.
// Marks decide only whether a look-up or a keeping is tried: a mark that
// two keys share, a filter bit lost or left by threads keeping at once, a
// miss not noted, cost a call the frame or a look-up, never a byte.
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

    // The mark of the key of two records: both windows' far corners and
    // extents and the source's pixel type and pixies, mixed; never 0.
    static std::uint64_t mark_of(const qvimage *src, const qvimage *dst)
    {
        auto word = [](const qvimage *img, std::size_t at) {
            std::uint64_t w;
            std::memcpy(&w, reinterpret_cast<const unsigned char *>(img) + at, 8);
            return w;
        };
        constexpr std::size_t se = offsetof(qvimage, window) + 8, ext = offsetof(qvimage, extent) + 8,
                              form = offsetof(qvimage, data);
        std::uint64_t h = word(src, se) * 0x9E3779B97F4A7C15u ^ word(src, ext) * 0xC2B2AE3D27D4EB4Fu ^
                          word(src, form) * 0x165667B19E3779F9u ^ word(dst, se) * 0x27D4EB2F165667C5u ^
                          word(dst, ext) * 0x94D049BB133111EBu;
        h ^= h >> 29;
        return h | 1;
    }
    // False when no key of mark m is held (true: one may be).
    bool may_hold(std::uint64_t m) const { return (filter_.load(std::memory_order_relaxed) >> (m >> 58)) & 1; }
    // After a miss of the key of mark m that the frame found fit: true when the
    // key is to be kept now (keep with its mark), false when the miss is noted.
    bool seen_before(std::uint64_t m)
    {
        for (const auto &seen : missed_)
            if (seen.load(std::memory_order_relaxed) == m) return true;
        const unsigned at = next_missed_.load(std::memory_order_relaxed) % kMarks;
        next_missed_.store(at + 1, std::memory_order_relaxed);
        missed_[at].store(m, std::memory_order_relaxed);
        return false;
    }
    // Keeps k, of mark m, and puts the mark in the filter (made anew from the
    // marks of the last 8 keys kept: the entries the table holds).
    void keep(const records_key<Extra> &k, std::uint64_t m)
    {
        keep(k);
        const unsigned at = next_kept_.load(std::memory_order_relaxed) % kMarks;
        next_kept_.store(at + 1, std::memory_order_relaxed);
        kept_[at].store(m, std::memory_order_relaxed);
        std::uint64_t f = 0;
        for (const auto &kept : kept_)
            if (const std::uint64_t km = kept.load(std::memory_order_relaxed)) f |= std::uint64_t{1} << (km >> 58);
        filter_.store(f, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned kMarks = 8;
    kept_entries<records_key<Extra>::words, 1, kMarks> entries_;
    // Read at every call that may go the known road: a line of its own.
    alignas(64) std::atomic<std::uint64_t> filter_{0};
    alignas(64) std::atomic<std::uint64_t> missed_[kMarks] = {}, kept_[kMarks] = {};
    std::atomic<unsigned> next_missed_{0}, next_kept_{0};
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
