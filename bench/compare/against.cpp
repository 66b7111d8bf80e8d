// Times the comparison rows of two libqv builds against each other and the
// peer, single-threaded:
//
//   qv_against NEW_LIBQV NEW_ROWS_DIR OLD_LIBQV OLD_ROWS_DIR OLD_LABEL [FILTER...]
//
// Each rows directory holds one plugin per rows_*.cpp file (plugin.cpp), built
// against that side's headers and libqv. Both libqv files carry the same
// soname and symbols, so each side runs in a process of its own: this one
// loads the new side's plugins, and a child forked before anything is loaded
// (the old side's worker) loads the old side's and runs their cases on request
// over a pair of pipes, timing each call itself. Either process is an
// ordinary one, so a plugin's set-up may call anything (OpenCV's thread pool
// included), and the peers run alike on both sides. Each plugin is asked which
// libqv its calls reach, which must be its side's.
// A plugin missing from the old directory (its rows did not build against the
// old headers) leaves its rows without an old column; a case the old plugin
// does not have likewise. Each case is timed in rounds of ours-new, ours-old
// and peer (the peer of the new side), the order rotating every round and
// reversed every third, so drift of the machine hits all three alike; only one
// of the two processes runs at a time. Prints the medians and the medians of
// the per-round ratios new/old and new/peer.
// FILTERs keep only the cases whose name contains one of them; the plugins
// holding none are loaded on neither side (each plugin builds its images when
// it is loaded, so a child process lists the names first).
// QV_COMPARE_ROUNDS sets the number of rounds (15 by default).
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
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

std::string real(const std::string &path)
{
    std::error_code ec;
    const fs::path r = fs::canonical(path, ec);
    if (ec) fail(path + ": " + ec.message());
    return r.string();
}

// Loads a plugin into this process, checks that its calls reach `lib` (the
// canonical path of its side's libqv) and makes its peers run one thread.
Plugin load(const std::string &lib, const std::string &file)
{
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) fail(std::string("cannot load ") + file + ": " + dlerror());
    Plugin p;
    p.file = file;
    entry(h, "qv_compare_rows_init", p.init, file);
    entry(h, "qv_compare_rows_count", p.count, file);
    entry(h, "qv_compare_rows_name", p.name, file);
    entry(h, "qv_compare_rows_run", p.run, file);
    entry(h, "qv_compare_rows_agree", p.agree, file);
    entry(h, "qv_compare_rows_libqv", p.libqv, file);
    const std::string reached = real(p.libqv());
    if (reached != lib) fail(file + " calls " + reached + ", not " + lib);
    if (p.init() != 0) fail(file + ": cannot make OpenCV run one thread");
    return p;
}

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
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        Plugin p = load(lib, plugin);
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

double time_ms(const Plugin &p, int i, int side)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = p.run(i, side);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) fail(std::string("case failed: ") + p.name(i));
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Whole reads and writes on a pipe; false at its end or on an error.
bool put(int fd, const void *data, size_t n)
{
    const char *b = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t k = write(fd, b, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool get(int fd, void *data, size_t n)
{
    char *b = static_cast<char *>(data);
    while (n > 0) {
        const ssize_t k = read(fd, b, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool put_string(int fd, const std::string &s)
{
    const uint32_t n = static_cast<uint32_t>(s.size());
    return put(fd, &n, sizeof n) && put(fd, s.data(), n);
}

bool get_string(int fd, std::string &s)
{
    uint32_t n = 0;
    if (!get(fd, &n, sizeof n)) return false;
    s.resize(n);
    return get(fd, s.data(), n);
}

// The requests to the old side's worker, each answered in full before the next:
//   'L' file          load a plugin: its index and case count, then the names
//   'R' plugin case   run case `case` of plugin `plugin` once (ours): milliseconds, NaN on failure
// The worker ends when its request pipe closes.
[[noreturn]] void serve(const std::string &lib, int in, int out)
{
    std::vector<Plugin> plugins;
    for (;;) {
        char op = 0;
        if (!get(in, &op, 1)) _exit(0);
        if (op == 'L') {
            std::string file;
            if (!get_string(in, file)) _exit(2);
            plugins.push_back(load(lib, file));
            const Plugin &p = plugins.back();
            const int32_t head[2] = {static_cast<int32_t>(plugins.size() - 1), p.count()};
            if (!put(out, head, sizeof head)) _exit(2);
            for (int i = 0; i < head[1]; ++i)
                if (!put_string(out, p.name(i))) _exit(2);
        } else if (op == 'R') {
            int32_t at[2];
            if (!get(in, at, sizeof at)) _exit(2);
            double ms = std::numeric_limits<double>::quiet_NaN();
            if (at[0] >= 0 && static_cast<size_t>(at[0]) < plugins.size()) {
                const Plugin &p = plugins[static_cast<size_t>(at[0])];
                const auto t0 = std::chrono::steady_clock::now();
                const int rc = p.run(at[1], 0);
                const auto t1 = std::chrono::steady_clock::now();
                if (rc == 0) ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            }
            if (!put(out, &ms, sizeof ms)) _exit(2);
        } else {
            _exit(2);
        }
    }
}

// The parent's end of the old side's worker.
class Worker {
public:
    Worker(const std::string &lib)
    {
        int req[2], rep[2];
        if (pipe(req) != 0 || pipe(rep) != 0) fail("pipe failed");
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = fork();
        if (pid_ < 0) fail("fork failed");
        if (pid_ == 0) {
            close(req[1]);
            close(rep[0]);
            serve(lib, req[0], rep[1]);
        }
        close(req[0]);
        close(rep[1]);
        to_ = req[1];
        from_ = rep[0];
    }

    // Loads a plugin there; its index, the names of its cases filled in.
    int load(const std::string &file, std::vector<std::string> &names)
    {
        const char op = 'L';
        int32_t head[2];
        if (!put(to_, &op, 1) || !put_string(to_, file) || !get(from_, head, sizeof head)) died("loading " + file);
        names.resize(static_cast<size_t>(head[1]));
        for (std::string &n : names)
            if (!get_string(from_, n)) died("listing " + file);
        return head[0];
    }

    double time_ms(int plugin, int i, const std::string &name)
    {
        const char op = 'R';
        const int32_t at[2] = {plugin, i};
        double ms = 0;
        if (!put(to_, &op, 1) || !put(to_, at, sizeof at) || !get(from_, &ms, sizeof ms)) died("running " + name);
        if (std::isnan(ms)) fail("case failed on the old side: " + name);
        return ms;
    }

    // Closes the requests; the worker leaves.
    void finish()
    {
        close(to_);
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    [[noreturn]] void died(const std::string &what)
    {
        int status = 0;
        std::string how = "ended";
        if (waitpid(pid_, &status, 0) == pid_) {
            if (WIFSIGNALED(status)) how = "was killed by signal " + std::to_string(WTERMSIG(status));
            else if (WIFEXITED(status)) how = "exited with " + std::to_string(WEXITSTATUS(status));
        }
        fail("the old side's process " + how + " while " + what);
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

struct Row {
    std::string name;
    const Plugin *fresh;
    int fi;
    int old_plugin;  // -1: no old column
    int oi;
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: qv_against NEW_LIBQV NEW_ROWS_DIR OLD_LIBQV OLD_ROWS_DIR OLD_LABEL [FILTER...]\n");
        return 2;
    }
    const std::string new_dir = argv[2], old_dir = argv[4], label = argv[5];
    std::vector<std::string> filters(argv + 6, argv + argc);
    const std::string new_lib = real(argv[1]), old_lib = real(argv[3]);
    if (new_lib == old_lib) fail("both sides are " + new_lib);

    const std::vector<std::string> files = plugins_in(new_dir), old_files = plugins_in(old_dir);
    if (files.empty()) fail("no rows plugins in " + new_dir);
    if (old_files.empty()) fail("no rows plugins in " + old_dir + ": nothing built against " + label);

    std::printf("new: %s\nold: %s (%s)\n", new_lib.c_str(), old_lib.c_str(), label.c_str());
    // Both children before this process loads anything: neither inherits a libqv.
    std::vector<std::string> wanted;
    for (const std::string &f : files)
        if (filters.empty() || holds_wanted(new_lib, (fs::path(new_dir) / f).string(), filters)) wanted.push_back(f);
    Worker old(old_lib);

    std::vector<Plugin> plugins;  // addresses are kept in rows: reserve
    plugins.reserve(wanted.size());
    std::vector<Row> rows;
    for (const std::string &f : wanted) {
        const std::string np = (fs::path(new_dir) / f).string(), op = (fs::path(old_dir) / f).string();
        plugins.push_back(load(new_lib, np));
        const Plugin *n = &plugins.back();
        int o = -1;
        std::map<std::string, int> old_index;
        if (fs::exists(op)) {
            std::vector<std::string> names;
            o = old.load(op, names);
            for (size_t i = 0; i < names.size(); ++i) old_index[names[i]] = static_cast<int>(i);
        } else {
            std::printf("(%s did not build against %s: its rows have no old column)\n", f.c_str(), label.c_str());
        }
        for (int i = 0, c = n->count(); i < c; ++i) {
            const char *name = n->name(i);
            bool keep = filters.empty();
            for (const std::string &flt : filters) keep = keep || std::strstr(name, flt.c_str());
            if (!keep) continue;
            const auto it = old_index.find(name);
            const bool has_old = it != old_index.end();
            rows.push_back(Row{name, n, i, has_old ? o : -1, has_old ? it->second : -1});
        }
    }
    if (rows.empty()) fail("no case matches");

    std::printf("%-66s %9s %9s %9s %7s %8s\n", "case (one thread)", "new ms", "old ms", "peer ms", "new/old",
                "new/peer");
    bool all_agree = true;
    const int n = rounds();
    for (const Row &r : rows) {
        const bool has_old = r.old_plugin >= 0;
        auto run_old = [&] { return old.time_ms(r.old_plugin, r.oi, r.name); };
        // Warm the caches and page in the buffers of every side.
        time_ms(*r.fresh, r.fi, 0);
        if (has_old) run_old();
        time_ms(*r.fresh, r.fi, 1);
        const int sides = has_old ? 3 : 2;  // 0 new, 1 peer, 2 old
        std::vector<double> t[3], new_old, new_peer;
        for (int k = 0; k < n; ++k) {
            double ms[3] = {0, 0, 0};
            for (int j = 0; j < sides; ++j) {
                int s = (k + j) % sides;
                if ((k / sides) % 2) s = sides - 1 - s;
                ms[s] = s == 0 ? time_ms(*r.fresh, r.fi, 0) : s == 1 ? time_ms(*r.fresh, r.fi, 1) : run_old();
            }
            for (int s = 0; s < sides; ++s) t[s].push_back(ms[s]);
            new_peer.push_back(ms[0] / ms[1]);
            if (has_old) new_old.push_back(ms[0] / ms[2]);
        }
        std::string note;
        const int a = r.fresh->agree(r.fi);
        if (a == 0) {
            note += "  RESULTS DIFFER";
            all_agree = false;
        }
        char old_ms[32] = "-", ratio[32] = "-";
        if (has_old) {
            std::snprintf(old_ms, sizeof old_ms, "%.3f", median(t[2]));
            std::snprintf(ratio, sizeof ratio, "%.2f", median(new_old));
        }
        std::printf("%-66s %9.3f %9s %9.3f %7s %8.2f%s\n", r.name.c_str(), median(t[0]), old_ms, median(t[1]), ratio,
                    median(new_peer), note.c_str());
        std::fflush(stdout);
    }
    std::printf("results agree: %s\n", all_agree ? "yes" : "NO");
    old.finish();
    // Leave without running the exit handlers: the peers' libraries, loaded
    // and never closed, need not be taken down.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(all_agree ? 0 : 1);
}
