// Work done once per process at first use, without the C++ runtime's guarded
// statics (the library links no part of the runtime that brings exceptions in):
// the first caller does the work while later ones wait, and every caller
// returns only after it is done.
#pragma once

#include <atomic>

namespace qv {

class once {
public:
    constexpr once() = default;
    template <typename F>
    void run(F work)
    {
        if (state_.load(std::memory_order_acquire) == done) return;
        int expect = idle;
        if (state_.compare_exchange_strong(expect, busy, std::memory_order_acquire)) {
            work();
            state_.store(done, std::memory_order_release);
            return;
        }
        while (state_.load(std::memory_order_acquire) != done) {
        }
    }

private:
    enum : int { idle, busy, done };
    std::atomic<int> state_{idle};
};

}  // namespace qv
