// Entries under sequence numbers: a reader never takes a key with a value that
// was not stored with it, while a writer replaces the entry over and over, and
// readers hold nothing: a look-up writes no shared memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "primitives/seq_entries.hpp"

namespace {

constexpr size_t kKey = 6, kValue = 32;
using entry = qv::seq_entry<kKey, kValue>;

// Keys that differ in their last word only (a reader that met a writer half-way
// through the key compares equal on the words already replaced), and values
// that tell which key they were stored with in every word.
void key_of(uint64_t which, uint64_t (&k)[kKey])
{
    for (size_t i = 0; i < kKey; ++i) k[i] = 0x1111111111111111ull * (i + 1);
    k[kKey - 1] ^= which;
}
void value_of(uint64_t which, uint64_t (&v)[kValue])
{
    for (size_t i = 0; i < kValue; ++i) v[i] = which * 0x9E3779B97F4A7C15ull + i;
}

}  // namespace

TEST(SeqEntries, EmptyEntryAndWholeKeys)
{
    entry e;
    uint64_t k1[kKey], k2[kKey], v1[kValue], v2[kValue], got[kValue] = {};
    key_of(1, k1);
    key_of(2, k2);
    value_of(1, v1);
    value_of(2, v2);
    EXPECT_FALSE(e.find(k1, got));
    EXPECT_FALSE(e.holds(k1));
    e.store(k1, v1);
    EXPECT_TRUE(e.holds(k1));
    EXPECT_FALSE(e.holds(k2));
    EXPECT_FALSE(e.find(k2, got));
    ASSERT_TRUE(e.find(k1, got));
    for (size_t i = 0; i < kValue; ++i) EXPECT_EQ(got[i], v1[i]);
    // A value stored in part is read in part: the words past n stay as they were.
    e.store(k2, v2, 2);
    uint64_t part[kValue] = {};
    ASSERT_TRUE(e.find(k2, part, 2));
    EXPECT_EQ(part[0], v2[0]);
    EXPECT_EQ(part[1], v2[1]);
    EXPECT_EQ(part[2], 0u);
    EXPECT_FALSE(e.find(k1, got));

    qv::try_writer w;
    EXPECT_TRUE(w.try_lock());
    EXPECT_FALSE(w.try_lock());
    w.unlock();
    EXPECT_TRUE(w.try_lock());
    w.unlock();
}

// One writer stores keys 1..4 in turn into one entry as fast as it can while
// three readers look for each key: every hit must carry the value stored with
// its key, and the readers must meet the writer (hits and misses both seen).
TEST(SeqEntries, ReadersMeetingAWriterNeverPairAKeyWithAnotherValue)
{
    entry e;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<long> wrong{0}, hits{0}, misses{0};
    constexpr int kReaders = 3;
    constexpr long kLookups = 200000;
    std::thread writer([&] {
        uint64_t k[kKey], v[kValue];
        started.fetch_add(1);
        for (uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            const uint64_t which = 1 + n % 4;
            key_of(which, k);
            value_of(which, v);
            e.store(k, v);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            started.fetch_add(1);
            while (started.load() < kReaders + 1) std::this_thread::yield();
            uint64_t k[kKey], v[kValue], got[kValue];
            long h = 0, m = 0, bad = 0;
            for (long i = 0; i < kLookups; ++i) {
                const uint64_t which = 1 + (static_cast<uint64_t>(i) + static_cast<uint64_t>(r)) % 4;
                key_of(which, k);
                value_of(which, v);
                if (!e.find(k, got)) {
                    ++m;
                    continue;
                }
                ++h;
                for (size_t j = 0; j < kValue; ++j) bad += got[j] != v[j];
            }
            hits.fetch_add(h);
            misses.fetch_add(m);
            wrong.fetch_add(bad);
        });
    for (std::thread &t : readers) t.join();
    stop.store(true);
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hits.load(), 0);
    EXPECT_GT(misses.load(), 0);
}
