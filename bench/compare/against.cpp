// Times the comparison rows of two libqv builds against each other and the
// peer in one process, single-threaded:
//
//   qv_against NEW_LIBQV NEW_ROWS_DIR OLD_LIBQV OLD_ROWS_DIR OLD_LABEL [FILTER...]
//
// Each rows directory holds one plugin per rows_*.cpp file (plugin.cpp), built
// against that side's headers and libqv. Both libqv files carry the same
// soname and symbols, so each side is loaded into a link-map namespace of its
// own (dlmopen), its plugins finding their libqv by their run path; each
// plugin is asked which libqv its calls reach, which must be its side's.
// A plugin missing from the old directory (its rows did not build against the
// old headers) leaves its rows without an old column; a case the old plugin
// does not have likewise. Each case is timed in rounds of ours-new, ours-old
// and peer (the peer of the new side), the order rotating every round and
// reversed every third, so drift of the machine hits all three alike. Prints
// the medians and the medians of the per-round ratios new/old and new/peer.
// FILTERs keep only the cases whose name contains one of them; the plugins
// holding none are not loaded into the timing process (each plugin builds its
// images when it is loaded, so a child process lists the names first).
// QV_COMPARE_ROUNDS sets the number of rounds (15 by default).
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &msg)
{
    std::fprintf(stderr, "qv_against: %s\n", msg.c_str());
    std::exit(2);
}

int rounds()
{
    const char *e = std::getenv("QV_COMPARE_ROUNDS");
    const int r = e ? std::atoi(e) : 0;
    return r > 0 ? r : 15;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The entry points of one loaded plugin.
struct Plugin {
    std::string file;
    int (*init)() = nullptr;
    int (*count)() = nullptr;
    const char *(*name)(int) = nullptr;
    int (*run)(int, int) = nullptr;
    int (*agree)(int) = nullptr;
    const char *(*libqv)() = nullptr;
};

template <typename F>
void entry(void *h, const char *sym, F &out, const std::string &file)
{
    void *p = dlsym(h, sym);
    if (!p) fail(file + ": no entry point " + sym);
    out = reinterpret_cast<F>(p);
}

Plugin bind(void *h, const std::string &file)
{
    Plugin p;
    p.file = file;
    entry(h, "qv_compare_rows_init", p.init, file);
    entry(h, "qv_compare_rows_count", p.count, file);
    entry(h, "qv_compare_rows_name", p.name, file);
    entry(h, "qv_compare_rows_run", p.run, file);
    entry(h, "qv_compare_rows_agree", p.agree, file);
    entry(h, "qv_compare_rows_libqv", p.libqv, file);
    return p;
}

std::string real(const std::string &path)
{
    std::error_code ec;
    const fs::path r = fs::canonical(path, ec);
    if (ec) fail(path + ": " + ec.message());
    return r.string();
}

// One side: its plugins and the libqv they link, alone in a namespace.
struct Side {
    std::string lib;  // canonical path of its libqv
    bool peers;       // this side's peers are timed
    Lmid_t lmid = LM_ID_BASE;
    bool open = false;

    Side(const std::string &path, bool with_peers) : lib(real(path)), peers(with_peers) {}

    Plugin load(const std::string &plugin)
    {
        // The first plugin heads the namespace: every library in it looks its
        // symbols up there first, so the plugin's dlopen (plugin.cpp) serves them.
        void *h = dlmopen(open ? lmid : LM_ID_NEWLM, plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) fail(std::string("cannot load ") + plugin + ": " + dlerror());
        if (!open && dlinfo(h, RTLD_DI_LMID, &lmid) != 0) fail("no namespace for " + plugin);
        open = true;
        Plugin p = bind(h, plugin);
        const std::string reached = real(p.libqv());
        if (reached != lib) fail(plugin + " calls " + reached + ", not " + lib);
        // Only the new side's peers run. OpenCV's thread pool (TBB) cannot start in
        // a second namespace of the process, so the old side leaves it alone.
        if (peers && p.init() != 0) fail(plugin + ": cannot make OpenCV run one thread");
        return p;
    }
};

std::vector<std::string> plugins_in(const std::string &dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".so") v.push_back(e.path().filename().string());
    if (ec) fail(dir + ": " + ec.message());
    std::sort(v.begin(), v.end());
    return v;
}

// True when the plugin has a case that the filters keep, asked of a child process.
bool holds_wanted(const std::string &lib, const std::string &plugin, const std::vector<std::string> &filters)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        Side side(lib, false);
        Plugin p = side.load(plugin);
        for (int i = 0, n = p.count(); i < n; ++i)
            for (const std::string &f : filters)
                if (std::strstr(p.name(i), f.c_str())) _exit(0);
        _exit(3);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) fail("waitpid failed");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return false;
    fail("listing the rows of " + plugin + " failed");
}

struct Row {
    std::string name;
    const Plugin *fresh;
    int fi;
    const Plugin *old;  // null: no old column
    int oi;
};

double time_ms(const Plugin &p, int i, int side)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = p.run(i, side);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) fail(std::string("case failed: ") + p.name(i));
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: qv_against NEW_LIBQV NEW_ROWS_DIR OLD_LIBQV OLD_ROWS_DIR OLD_LABEL [FILTER...]\n");
        return 2;
    }
    const std::string new_dir = argv[2], old_dir = argv[4], label = argv[5];
    std::vector<std::string> filters(argv + 6, argv + argc);
    Side fresh(argv[1], true), old(argv[3], false);
    if (fresh.lib == old.lib) fail("both sides are " + fresh.lib);

    const std::vector<std::string> files = plugins_in(new_dir), old_files = plugins_in(old_dir);
    if (files.empty()) fail("no rows plugins in " + new_dir);
    if (old_files.empty()) fail("no rows plugins in " + old_dir + ": nothing built against " + label);

    std::printf("new: %s\nold: %s (%s)\n", fresh.lib.c_str(), old.lib.c_str(), label.c_str());
    std::vector<Plugin> plugins;  // addresses are kept in rows: reserve
    plugins.reserve(2 * files.size());
    std::vector<Row> rows;
    std::vector<std::string> wanted;  // listed before this process loads anything
    for (const std::string &f : files)
        if (filters.empty() || holds_wanted(fresh.lib, (fs::path(new_dir) / f).string(), filters)) wanted.push_back(f);
    for (const std::string &f : wanted) {
        const std::string np = (fs::path(new_dir) / f).string(), op = (fs::path(old_dir) / f).string();
        plugins.push_back(fresh.load(np));
        const Plugin *n = &plugins.back();
        const Plugin *o = nullptr;
        std::map<std::string, int> old_index;
        if (fs::exists(op)) {
            plugins.push_back(old.load(op));
            o = &plugins.back();
            for (int i = 0, c = o->count(); i < c; ++i) old_index[o->name(i)] = i;
        } else {
            std::printf("(%s did not build against %s: its rows have no old column)\n", f.c_str(), label.c_str());
        }
        for (int i = 0, c = n->count(); i < c; ++i) {
            const char *name = n->name(i);
            bool keep = filters.empty();
            for (const std::string &flt : filters) keep = keep || std::strstr(name, flt.c_str());
            if (!keep) continue;
            const auto it = old_index.find(name);
            rows.push_back(Row{name, n, i, it == old_index.end() ? nullptr : o, it == old_index.end() ? -1 : it->second});
        }
    }
    if (rows.empty()) fail("no case matches");

    std::printf("%-66s %9s %9s %9s %7s %8s\n", "case (one thread)", "new ms", "old ms", "peer ms", "new/old",
                "new/peer");
    bool all_agree = true;
    const int n = rounds();
    for (const Row &r : rows) {
        // Warm the caches and page in the buffers of every side.
        time_ms(*r.fresh, r.fi, 0);
        if (r.old) time_ms(*r.old, r.oi, 0);
        time_ms(*r.fresh, r.fi, 1);
        const int sides = r.old ? 3 : 2;  // 0 new, 1 peer, 2 old
        std::vector<double> t[3], new_old, new_peer;
        for (int k = 0; k < n; ++k) {
            double ms[3] = {0, 0, 0};
            for (int j = 0; j < sides; ++j) {
                int s = (k + j) % sides;
                if ((k / sides) % 2) s = sides - 1 - s;
                ms[s] = s == 0 ? time_ms(*r.fresh, r.fi, 0) : s == 1 ? time_ms(*r.fresh, r.fi, 1)
                                                                     : time_ms(*r.old, r.oi, 0);
            }
            for (int s = 0; s < sides; ++s) t[s].push_back(ms[s]);
            new_peer.push_back(ms[0] / ms[1]);
            if (r.old) new_old.push_back(ms[0] / ms[2]);
        }
        std::string note;
        const int a = r.fresh->agree(r.fi);
        if (a == 0) {
            note += "  RESULTS DIFFER";
            all_agree = false;
        }
        char old_ms[32] = "-", ratio[32] = "-";
        if (r.old) {
            std::snprintf(old_ms, sizeof old_ms, "%.3f", median(t[2]));
            std::snprintf(ratio, sizeof ratio, "%.2f", median(new_old));
        }
        std::printf("%-66s %9.3f %9s %9.3f %7s %8.2f%s\n", r.name.c_str(), median(t[0]), old_ms, median(t[1]), ratio,
                    median(new_peer), note.c_str());
        std::fflush(stdout);
    }
    std::printf("results agree: %s\n", all_agree ? "yes" : "NO");
    // Leave without running the exit handlers: the two namespaces' copies of the
    // peers' libraries do not take down well together.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(all_agree ? 0 : 1);
}
