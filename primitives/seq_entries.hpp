// Entries of process-wide tables keyed by value, read by any number of threads at once
// without a lock and without writing shared memory, so that look-ups that hit cost the same
// in one thread or many (a lock word taken on every look-up moves its cache line from core
// to core at each call, and costs a small call several times its work with four threads).
//
// An entry holds a key of K words and a value of V words under a sequence number that is
// odd while a writer is at work and advances by two with each write. A reader reads the
// number, the words, then the number again, and takes the entry as absent when the number
// was odd or changed: what it read may then be torn, and it is not used. Every word is an
// atomic read and written with relaxed order between the fences of the sequence number
// (the usual sequence lock), so a reader that meets a writer never races with it. Writers
// are kept one at a time by the table's `try_writer`: a writer that finds another at work
// leaves the keeping to it (the entry is found or kept at a later call).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv {

template <std::size_t K, std::size_t V>
class seq_entry {
public:
    static constexpr std::size_t key_words = K, value_words = V;

    // True, with the first n words of the value in v, when the entry holds key k whole.
    bool find(const std::uint64_t *k, std::uint64_t *v, std::size_t n = V) const noexcept
    {
        const std::uint64_t s = seq_.load(std::memory_order_acquire);
        if (s == 0 || (s & 1) != 0) return false;  // never written, or being written
        for (std::size_t i = 0; i < K; ++i)
            if (key_[i].load(std::memory_order_relaxed) != k[i]) return false;
        for (std::size_t i = 0; i < n; ++i) v[i] = value_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return seq_.load(std::memory_order_relaxed) == s;
    }

    // Whether the entry holds key k; for the writer only (no other writer at work).
    bool holds(const std::uint64_t *k) const noexcept
    {
        if (seq_.load(std::memory_order_relaxed) == 0) return false;
        for (std::size_t i = 0; i < K; ++i)
            if (key_[i].load(std::memory_order_relaxed) != k[i]) return false;
        return true;
    }

    // Replaces key and value (the first n words of the value); for the writer only.
    void store(const std::uint64_t *k, const std::uint64_t *v, std::size_t n = V) noexcept
    {
        const std::uint64_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < K; ++i) key_[i].store(k[i], std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) value_[i].store(v[i], std::memory_order_relaxed);
        seq_.store(s + 2, std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> seq_{0};
    std::atomic<std::uint64_t> key_[K]{};
    std::atomic<std::uint64_t> value_[V]{};
};

// The writers' turn of a table (or of a part of one): taken only if free, never waited for.
class try_writer {
public:
    bool try_lock() noexcept
    {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// A bounded table of N such entries, the oldest replaced first: look-ups by any number of
// threads at once without a lock, keeping by one writer at a time (a writer that finds another
// at work leaves its key unkept; it is kept at a later call). A table that needs no value
// keeps one word of it anyway (a key's presence is its answer).
template <std::size_t K, std::size_t V, unsigned N>
class kept_entries {
public:
    // True, with the value in v, when an entry holds key k whole.
    bool find(const std::uint64_t *k, std::uint64_t *v) const noexcept
    {
        for (const entry &e : entries_)
            if (e.find(k, v)) return true;
        return false;
    }
    void keep(const std::uint64_t *k, const std::uint64_t *v) noexcept
    {
        if (!writer_.try_lock()) return;
        bool held = false;
        for (const entry &e : entries_) held = held || e.holds(k);
        if (!held) {
            entries_[next_].store(k, v);
            next_ = (next_ + 1) % N;
        }
        writer_.unlock();
    }

private:
    using entry = seq_entry<K, V>;
    // The writers' words on a line of their own: a keep never moves the
    // entries' lines away from the cores reading them.
    alignas(64) try_writer writer_;
    unsigned next_ = 0;
    alignas(64) entry entries_[N] = {};
};

}  // namespace qv
