// Small owners for library memory inside C++ code. Every block comes from
// qvmalloc (or qvmallocf16) and goes back through the matching release, so an
// allocation failure is a null pointer that the caller turns into QV_ENOMEM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "qv_memory.h"

namespace qv {

// Makes a block of qvmalloc's family grow to hold at least `need` bytes, its
// contents kept: asks qvrealloc for `roomy` bytes (at least `need`), and for
// `need` alone when that is refused. Returns the block, perhaps moved, and
// sets *got to the bytes it was asked to hold; null when both requests are
// refused, the block then untouched and still the caller's. The caller keeps
// the block's size itself (a record's allocsize): nothing here asks the C
// heap about a block, which a program's own allocation entries may have made.
// Growing by a fixed fraction of the size (roomy) is what makes a record
// grown by small steps cost amortised constant time for each step.
void *grow_block(void *block, size_t need, size_t roomy, size_t *got);

// Owns an array of T allocated with qvmalloc (or qvmallocf16 when F16 is true).
// T must be trivially constructible: the memory is handed out uninitialised
// (or zeroed when `zeroed` is asked for).
template <typename T, bool F16 = false>
class block {
public:
    block() = default;
    explicit block(size_t count, bool zeroed = false) { allocate(count, zeroed); }
    block(const block &) = delete;
    block &operator=(const block &) = delete;
    block(block &&o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    block &operator=(block &&o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
            n_ = std::exchange(o.n_, 0);
        }
        return *this;
    }
    ~block() { reset(); }

    // Returns false when the size overflows or memory is exhausted.
    bool allocate(size_t count, bool zeroed = false)
    {
        reset();
        if (count == 0 || count > SIZE_MAX / sizeof(T)) return false;
        size_t bytes = count * sizeof(T);
        void *m = F16 ? qvmallocf16(bytes) : (zeroed ? qvmallocz(bytes) : qvmalloc(bytes));
        if (!m) return false;
        if (F16 && zeroed) __builtin_memset(m, 0, bytes);
        p_ = static_cast<T *>(m);
        n_ = count;
        return true;
    }
    void reset()
    {
        if (p_) {
            if constexpr (F16) qvfreef16(p_); else qvfree(p_);
        }
        p_ = nullptr;
        n_ = 0;
    }
    // Gives up ownership; the caller releases through the matching family.
    T *release() { n_ = 0; return std::exchange(p_, nullptr); }

    T *get() const { return p_; }
    size_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }
    T &operator[](size_t i) const { return p_[i]; }

private:
    T *p_ = nullptr;
    size_t n_ = 0;
};

// A block whose first `Bytes` bytes live inside the owner: an array of up to
// that size (a small image's lists and lines) asks the heap for nothing, a
// larger one comes from qvmalloc as with block. T trivially constructible; the
// memory is uninitialised unless `zeroed` is asked for.
template <typename T, size_t Bytes>
class small_block {
public:
    explicit small_block(size_t count, bool zeroed = false)
    {
        if (count == 0 || count > SIZE_MAX / sizeof(T)) return;
        if (count * sizeof(T) <= Bytes) {
            p_ = reinterpret_cast<T *>(room_);
            if (zeroed) __builtin_memset(room_, 0, count * sizeof(T));
        } else if (heap_.allocate(count, zeroed)) {
            p_ = heap_.get();
        }
    }
    small_block(const small_block &) = delete;
    small_block &operator=(const small_block &) = delete;

    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T &operator[](size_t i) const { return p_[i]; }

private:
    alignas(alignof(T) > 16 ? alignof(T) : 16) unsigned char room_[Bytes];
    block<T> heap_;
    T *p_ = nullptr;
};

// A growing array of plain values in library memory (push reports a failed
// allocation instead of throwing).
template <typename T>
class pod_list {
public:
    pod_list() = default;
    pod_list(const pod_list &) = delete;
    pod_list &operator=(const pod_list &) = delete;
    ~pod_list() { qvfree(p_); }
    bool reserve(std::int64_t n)
    {
        if (n <= cap_) return true;
        if (n > (std::int64_t{1} << 40) / static_cast<std::int64_t>(sizeof(T))) return false;
        auto *q = static_cast<T *>(qvrealloc(p_, static_cast<size_t>(n) * sizeof(T)));
        if (!q) return false;
        p_ = q;
        cap_ = n;
        return true;
    }
    bool push(const T &v)
    {
        if (n_ == cap_ && !reserve(cap_ < 64 ? 128 : cap_ * 2)) return false;
        p_[n_++] = v;
        return true;
    }
    T *data() { return p_; }
    const T *data() const { return p_; }
    std::int64_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void resize(std::int64_t n) { n_ = n; }
    void clear() { n_ = 0; }
    // Frees the array.
    void reset()
    {
        qvfree(p_);
        p_ = nullptr;
        n_ = cap_ = 0;
    }
    T &operator[](std::int64_t i) { return p_[i]; }
    const T &operator[](std::int64_t i) const { return p_[i]; }
    T &back() { return p_[n_ - 1]; }
    // Hands the array over (to be freed with qvfree) and leaves the list empty.
    T *release()
    {
        n_ = cap_ = 0;
        return std::exchange(p_, nullptr);
    }

private:
    T *p_ = nullptr;
    std::int64_t n_ = 0, cap_ = 0;
};

}  // namespace qv
