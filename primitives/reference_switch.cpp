// The reference switches, read from the environment once per process (see
// reference_switch.hpp). Every switch the library knows is read together at the
// first question; a name outside the list gets a slot of its own at its first
// question. A question afterwards compares names (by address first: the names
// are the library's own constants) and loads a byte.
#include "primitives/reference_switch.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/once.hpp"

namespace qv {
namespace {

constexpr const char *known[] = {
    "QV_TURN_REFERENCE",     "QV_CONVERT_REFERENCE", "QV_DIVIDE_REFERENCE",    "QV_COLOUR_REFERENCE",
    "QV_DRAW_REFERENCE",     "QV_BILINEAR_REFERENCE", "QV_BILINEAR_LANES",     "QV_AREA_REFERENCE",
    "QV_CODEC_REFERENCE",    "QV_MORPH_REFERENCE",   "QV_GROW_REFERENCE",      "QV_CONV_REFERENCE",
    "QV_WARP_REFERENCE",     "QV_SEPARABLE_REFERENCE", "QV_OPEN_REFERENCE",    "QV_ROTATE_REFERENCE",
    "QV_HISTFIT_REFERENCE",  "QV_FFT_REFERENCE",     "QV_RUNS_REFERENCE",      "QV_DISPLAY_REFERENCE",
    "QV_FFT_LANES_BASELINE",
};
constexpr int n_known = sizeof known / sizeof known[0];
constexpr int n_slots = n_known + 16;  // room for names outside the list
constexpr std::size_t value_room = 24;  // a value's text kept (longer ones are cut)

struct slot {
    std::atomic<bool> on{false};
    std::atomic<bool> set{false};
    char value[value_room] = {};
    char owned[48] = {};            // the copy of a name outside the list
    constexpr slot() = default;
};

struct table {
    // The names apart from the slots, side by side, so that a question's scan
    // reads a few cache lines rather than one a slot.
    const char *names[n_slots] = {};  // the list's constants, or a copy of the caller's
    slot slots[n_slots];
    std::atomic<int> count{0};
    std::atomic<bool> busy{false};  // held while a slot is added or the switches are read again
    void lock()
    {
        while (busy.exchange(true, std::memory_order_acquire)) {
        }
    }
    void unlock() { busy.store(false, std::memory_order_release); }
    constexpr table() = default;
    void read_first()
    {
        for (int i = 0; i < n_known; ++i) names[i] = known[i];
        read_range(0, n_known);
        count.store(n_known, std::memory_order_release);
    }
    // Reads one variable. Called only when the switches are first read (once per process,
    // under switches_read), when a name not in `known` is first asked for (once for that
    // name, under the lock), and from the tests' qvinternal_reread_switches: never on a
    // call's ordinary path, so a call's cost does not grow with the environment.
    void read_one(int i)
    {
        slot &s = slots[i];
        // The one read of the environment for this switch (see above): once per
        // process, never per call.
        const char *v = std::getenv(names[i]);
        if (v) {
            std::strncpy(s.value, v, value_room - 1);
            s.value[value_room - 1] = '\0';
        } else {
            s.value[0] = '\0';
        }
        s.set.store(v != nullptr, std::memory_order_relaxed);
        s.on.store(v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0'), std::memory_order_relaxed);
    }
    void read_range(int from, int to)
    {
        for (int i = from; i < to; ++i) read_one(i);
    }
    slot *find(const char *name)
    {
        const int n = count.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i)
            if (names[i] == name) return &slots[i];
        for (int i = 0; i < n; ++i)
            if (std::strcmp(names[i], name) == 0) return &slots[i];
        return nullptr;
    }
    slot *find_or_add(const char *name)
    {
        if (slot *s = find(name)) return s;
        if (std::strlen(name) >= sizeof slots[0].owned) return nullptr;
        lock();
        slot *found = find(name);
        const int n = count.load(std::memory_order_relaxed);
        if (!found && n < n_slots) {
            slot &s = slots[n];
            std::strcpy(s.owned, name);
            names[n] = s.owned;
            read_one(n);
            count.store(n + 1, std::memory_order_release);
            found = &s;
        }
        unlock();
        return found;
    }
};

constinit table the_switches;
once switches_read;

table &switches()
{
    // Read at the first question, once, whichever thread asks.
    switches_read.run([] { the_switches.read_first(); });
    return the_switches;
}

}  // namespace

bool reference_switch(const char *name)
{
    const slot *s = switches().find_or_add(name);
    return s ? s->on.load(std::memory_order_relaxed) : false;
}

const char *reference_value(const char *name)
{
    const slot *s = switches().find_or_add(name);
    return s && s->set.load(std::memory_order_relaxed) ? s->value : nullptr;
}

}  // namespace qv

// Reads every switch from the environment again: for the library's tests, which
// change the variables between calls. Not for programs: it reads the environment,
// which is only safe where no other thread changes it at the time.
QV_EXPORT void qvinternal_reread_switches(void)
{
    qv::table &t = qv::switches();
    t.lock();
    t.read_range(0, t.count.load(std::memory_order_relaxed));
    t.unlock();
}
