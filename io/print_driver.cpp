// qvio8_print: prints the window of a one-pixie image on one of ten printer models by
// pulling it, line by line, through a chain of stages (optional sharpening,
// resampling, halftoning, the printer's encoder) and handing the printer bytes to the
// caller's write callback in blocks of at most 512 bytes.
//
// Printers without a landscape mode print a landscape page from the image turned a
// quarter turn counter-clockwise: printed line k is window column width - 1 - k read
// top to bottom, so the caller's image is only read.
#include <cmath>
#include <cstring>

#include "qv_curves.h"
#include "qv_halftone.h"
#include "qv_memory.h"
#include "qv_print.h"
#include "io/print_stage_kit.hpp"
#include "ops/frame.hpp"

namespace qv::print {
namespace {

using u8 = uint8_t;
using i64 = int64_t;
using u64 = uint64_t;

// Output buffer size of the last stage, and so the upper limit on the bytes handed to one call of
// the write callback.
constexpr size_t sink_block = 512;
// print() adds at most four stages: sharpening, one resampler, one halftoner and the encoder.
// add_stage indexes the slots without checking, so a longer chain needs this raised first.
constexpr int max_slots = 10;

// The order is shared by printer_names and by the stage tables in print(). The four HPLJ entries
// must stay adjacent because print() indexes its model table with printer - HPLJ2.
enum printer_id { HPLJ2, HPLJ3, HPLJ4, HPLJ4000, EPSONGP, IBMGP, IBM4019, CCPM, ALDEN, POSTSCRIPT, PRINTERS };
const char *const printer_names[PRINTERS] = {"HPLJ2", "HPLJ3", "HPLJ4", "HPLJ4000", "epsongp",
                                              "ibmgp", "ibm4019", "ccpm", "alden", "PostScript"};
enum method_id { SCREEN, DITHER, THRESHOLD, METHODS };
const char *const method_names[METHODS] = {"screen", "dither", "threshold"};

// Folds ASCII letters alone, so the locale has no effect. Both strings must be non-null and
// terminated; a string that is a prefix of the other fails when its terminator meets a letter.
bool same_ignoring_case(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// Whole-line buffer size for lines of w bytes: four lines below 512, two below 1024,
// one from 1024 up.
u64 line_buffer(u64 w) { return w <= 511 ? 4 * w : (w <= 1023 ? 2 * w : w); }

// One stage of the chain. Its state and output buffer belong to it, while its input cursor
// normally points into the previous slot's output buffer, so bytes pass between stages without a
// copy.
struct slot {
    stage_cursor in{}, out{};
    void *state = nullptr;
    stage_encode_func encode = nullptr;
    stage_statedone_func done = nullptr;
    bool source = false, sink = false;
    // inbuf is allocated for the first slot alone, where source lines are read.
    block<u8> outbuf, inbuf;
};

// Everything one print owns or borrows. The image, callbacks and user pointer are the caller's;
// the frame, stage states and buffers are released by the destructor, so print() can return from
// any step.
struct print_job {
    qvabort *abort = nullptr;
    qvio8_print_writefunc write = nullptr;
    void *user = nullptr;
    qvip8state frame{};
    bool frame_live = false;
    qvimage *io = nullptr;
    bool turned = false;
    i64 winw = 0;        // window width (columns turned into lines)
    u64 sw = 0, sh = 0;  // source lines as printed
    u64 line = 0;        // next source line
    u8 gamma[256] = {};
    bool gamma_identity = false;  // the tone curve changes nothing: no mapping
    slot slots[max_slots];
    int nslots = 0;

    ~print_job()
    {
        // Goes over all slots, not just nslots of them; a slot that was never filled has a null
        // state and is skipped.
        for (auto &s : slots)
            if (s.state) s.done(&s.state);
        if (frame_live) qvip8initr(&frame);
    }
};

// Adds a stage to the chain; a refusal of its state init is returned.
template <typename P>
int add_stage(print_job &job, int (*init)(void **, const P *), const P *parms, stage_encode_func enc,
              stage_statedone_func done, u64 out_size)
{
    slot &s = job.slots[job.nslots];
    if (int r = init(&s.state, parms); r < 0) return r;
    s.encode = enc;
    // Set before the output buffer is allocated, so that if the allocation fails the destructor
    // can still release the state.
    s.done = done;
    ++job.nslots;
    if (out_size == 0 || !s.outbuf.allocate(static_cast<size_t>(out_size))) return QV_ENOMEM;
    s.out.start = s.out.cur = s.outbuf.get();
    s.out.end = s.out.start + out_size;
    s.out.size = static_cast<i64>(out_size);
    // Marks input as still to come although none is there yet. For the source slot, this is what
    // lets run() ask for the first line.
    s.in.more = 1;
    return 0;
}

// Reads the next source line into the first slot's input, mapped through the gamma
// table; at the end an empty input with more 0. Asks the abort callback before every
// eighth line.
int read_source(print_job &job, slot &s)
{
    u8 *b = s.inbuf.get();
    // The input is emptied first, so the return at the end of the image leaves a valid cursor with
    // nothing in it.
    s.in.start = s.in.cur = s.in.end = b;
    if (job.line >= job.sh) {
        s.in.more = 0;
        return 0;
    }
    if (job.abort && job.abort->f && job.line % 8 == 0)
        if (int a = job.abort->f(job.abort, static_cast<int>(job.line), static_cast<int>(job.sh))) return a;
    const uint32_t n = static_cast<uint32_t>(job.sw);
    const int k = static_cast<int>(job.line);
    uint32_t got = job.turned ? job.io->ioread(job.io, 0, b, n, static_cast<int>(job.winw - 1 - k), 0)
                              : job.io->ioread(job.io, 0, b, n, 0, k);
    // A short read is filled with zeros before the tone mapping, so the missing pixels print as
    // gamma[0], like real zero pixels.
    if (got < n) std::memset(b + got, 0, n - got);
    if (!job.gamma_identity)
        for (uint32_t i = 0; i < n; ++i) b[i] = job.gamma[b[i]];
    s.in.end = b + n;
    // Any positive value means that another call is allowed. The last line sets it as well; the
    // call after it finds no line left and sets 0.
    s.in.more = static_cast<int32_t>(n);
    ++job.line;
    return 0;
}

// run() and deliver() call each other, one slot further down each time, so the recursion is no
// deeper than the chain.
int run(print_job &job, int k);

// Hands slot k's output on: to the write callback, or to the next slot as its input
// (more 0 once slot k has finished); then empties the output.
int deliver(print_job &job, int k, bool last)
{
    slot &s = job.slots[k];
    // May be 0 when a stage finishes with its output already empty; the write callback is then
    // called with a length of 0.
    const size_t n = static_cast<size_t>(s.out.cur - s.out.start);
    int r;
    if (s.sink) {
        const int a = job.write(job.user, s.out.start, n);
        // A negative answer from the callback stops the print with that value; a positive one
        // counts as success.
        r = a < 0 ? a : 0;
    } else {
        slot &t = job.slots[k + 1];
        t.in.start = t.in.cur = s.out.start;
        t.in.end = s.out.cur;
        t.in.size = s.out.size;
        t.in.more = last ? 0 : 1;
        r = run(job, k + 1);
    }
    // The buffer can be reused here because the next slot's run() returns 0 only when it has used
    // up this input or has finished.
    s.out.cur = s.out.start;
    return r;
}

// Drives slot k until it needs more input from the slot before it (0), has finished
// and delivered everything (0), or fails.
int run(print_job &job, int k)
{
    slot &s = job.slots[k];
    for (;;) {
        // Negative is a failure, positive means the stage has finished, and 0 means it wants more
        // input, more room or simply another call.
        const int r = s.encode(s.state, &s.in, &s.out);
        if (r < 0) return r;
        if (r > 0) return deliver(job, k, true);
        // An empty input alone does not end the turn. If the output is full as well, the stage may
        // hold more bytes, so control falls through to deliver them and encode again.
        if (!qv::stage::available(&s.in)) {
            if (s.source) {
                if (s.in.more > 0) {
                    if (int a = read_source(job, s)) return a;
                } else if (qv::stage::available(&s.out)) {
                    // Without this return the loop would spin forever: no line is left to read and
                    // no output needs moving.
                    return QV_ESTATE;  // neither finished nor waiting for room
                }
            } else if (qv::stage::available(&s.out)) {
                return 0;
            }
        }
        if (!qv::stage::available(&s.out))
            if (int a = deliver(job, k, false)) return a;
    }
}

// Refusing NaN, infinities and negatives lets dots() round by truncation and keeps its cast to an
// integer defined.
bool finite_not_negative(float v) { return std::isfinite(v) && v >= 0; }

// Rounded dot count of a length in cm, or -1 beyond int32.
i64 dots(float cm, double per_cm)
{
    // One centimetre at 300 dots per inch is 118.11 dots; adding 0.5 gives 118.61, which truncates
    // to 118. The limit is tested before the cast because converting a larger value could be
    // undefined.
    const double v = static_cast<double>(cm) * per_cm + 0.5;
    return v < 2147483648.0 ? static_cast<i64>(v) : -1;
}

// Checks the request, opens the image, works out the page in dots, builds the chain and then pulls
// the page through it. Expects a fresh job; whatever it has set up by the time it fails is left to
// the job's destructor.
int print(print_job &job, qvimage *image, const print_parms &caller)
{
    // A private copy, since turning the page swaps fields and PostScript overrides the replication
    // counts.
    print_parms pp = caller;
    int printer = -1, nprinters = 0, nmethods = 0;
    bool method[METHODS] = {};
    for (int i = 0; i < PRINTERS; ++i)
        if (pp.printer && same_ignoring_case(pp.printer, printer_names[i])) {
            printer = i;
            ++nprinters;
        }
    for (int i = 0; i < METHODS; ++i)
        if (pp.method && same_ignoring_case(pp.method, method_names[i])) method[i] = true;
    // ALDEN gets no halftone stage whatever method is named. PostScript ignores dither and may run
    // with no method at all, while the other printers need exactly one.
    if (printer == ALDEN) method[SCREEN] = method[DITHER] = method[THRESHOLD] = false;
    if (printer == POSTSCRIPT) method[DITHER] = false;
    for (bool m : method) nmethods += m;
    if (nprinters != 1) return QV_EARG;
    if (printer != ALDEN && printer != POSTSCRIPT && nmethods != 1) return QV_EARG;
    // Sizes, margins and enlargements a page can have.
    if (pp.xrep < 0 || pp.yrep < 0 || !finite_not_negative(pp.width) || !finite_not_negative(pp.height) ||
        !finite_not_negative(pp.left) || !finite_not_negative(pp.top))
        return QV_EARG;

    const bool lands = printer == HPLJ3 || printer == HPLJ4 || printer == HPLJ4000 || printer == IBM4019;
    // Any orientation other than 'p' turns the page here. Horizontal and vertical settings trade
    // places with it: xrep 2 and yrep 3 become 3 and 2.
    if (pp.orientation != 'p' && !lands && printer != POSTSCRIPT) {
        job.turned = true;
        pp.orientation = 'p';
        std::swap(pp.xrep, pp.yrep);
        std::swap(pp.width, pp.height);
        std::swap(pp.left, pp.top);
        qv::frame::stage(job.abort, 1, 3);
        qv::frame::stage(job.abort, 2, 3);
    }
    if (int r = qvip8init(&job.frame, image, nullptr, nullptr, job.turned ? QVIP8_UINT8 | QVIP8_COLUMNS1 : QVIP8_UINT8,
                          0, QVIM_UINT8 | QVIM_DT_TOP, 1);
        r < 0)
        return r;
    // Set only after the init succeeded, because the destructor releases the frame on the strength
    // of this flag.
    job.frame_live = true;
    job.io = job.frame.block[0].ioimage;
    job.winw = job.frame.block[0].width;
    // A 640 by 480 window that is turned prints as 640 lines of 480 pixels.
    job.sw = static_cast<u64>(job.turned ? job.frame.block[0].height : job.frame.block[0].width);
    job.sh = static_cast<u64>(job.turned ? job.frame.block[0].width : job.frame.block[0].height);

    printer_parms pr{};
    double across = 0, down = 0;
    switch (printer) {
    case HPLJ2: case HPLJ3: case HPLJ4: case HPLJ4000: {
        static const int32_t model[4] = {QVPRINT_HPLJ2, QVPRINT_HPLJ3, QVPRINT_HPLJ4, QVPRINT_HPLJ4000};
        const int32_t r = pp.resolution;
        bool ok = r == 75 || r == 100 || r == 150 || r == 300 || r == 200 || r == 600 || r == 1200;
        // This leaves 75, 100, 150 and 300 for HPLJ2 and HPLJ3, adds 200 and 600 for HPLJ4, and
        // 1200 for HPLJ4000 alone.
        if ((printer == HPLJ2 || printer == HPLJ3) && (r == 200 || r == 600 || r == 1200)) ok = false;
        if (printer == HPLJ4 && r == 1200) ok = false;
        if (!ok) return QV_EARG;
        // The numbered words change meaning with the encoder: here they carry model, resolution
        // and landscape flag as integers, for PostScript sizes in cm as floats.
        pr.word9.i = model[printer - HPLJ2];
        pr.word7.i = r;
        pr.word8.i = pp.orientation == 'l';
        pr.copies = pp.copies;
        across = down = r / 2.54;
        break;
    }
    case EPSONGP: case IBMGP:
        across = 120 / 2.54;
        down = 72 / 2.54;
        // Both printers share one encoder, and this flag tells them apart.
        pr.word7.i = printer == EPSONGP ? 1 : 0;
        break;
    case IBM4019: {
        const int32_t r = pp.resolution;
        if (r != 75 && r != 100 && r != 150 && r != 300) return QV_EARG;
        pr.word7.i = r;
        pr.word8.i = pp.orientation == 'l';
        pr.copies = pp.copies;
        across = down = r / 2.54;
        break;
    }
    case CCPM:
        across = 80.0;
        down = 200 / 2.54;
        break;
    case ALDEN:
        across = down = 203 / 2.54;
        break;
    default:  // PostScript: the page is the source, placed and sized in cm by the encoder
        pr.word7.f = pp.width;
        pr.word8.f = pp.height;
        pr.word9.f = pp.left;
        pr.word10 = pp.top;
        pr.word11 = (method[THRESHOLD] || qv::used_bits(image) == 1) ? 1 : 8;
        // Replication by 1 makes the page equal the source, so no resampler is added. across and
        // down stay 0, so the dot margins come out as 0 and the encoder gets the margins in cm
        // instead.
        pp.xrep = pp.yrep = 1;
        break;
    }

    // Page size in dots.
    i64 pw, ph;
    // One replication count is enough to make width and height ignored, and a missing one counts
    // as 1: 200 pixels with xrep 3 and yrep 0 give 600 dots across and one dot per line down. The
    // 64-bit products cannot overflow before the range check below.
    if (pp.xrep || pp.yrep) {
        pw = static_cast<i64>(job.sw) * (pp.xrep ? pp.xrep : 1);
        ph = static_cast<i64>(job.sh) * (pp.yrep ? pp.yrep : 1);
    } else {
        pw = pp.width == 0 ? static_cast<i64>(job.sw) : dots(pp.width, across);
        ph = pp.height == 0 ? static_cast<i64>(job.sh) : dots(pp.height, down);
    }
    const i64 left = dots(pp.left, across), top = dots(pp.top, down);
    if (pw < 0 || ph < 0 || pw > INT32_MAX || ph > INT32_MAX || left < 0 || top < 0) return QV_EARG;
    pr.width = static_cast<int32_t>(pw);
    pr.height = static_cast<int32_t>(ph);
    pr.left = static_cast<int32_t>(left);
    pr.top = static_cast<int32_t>(top);
    pr.formfeed = static_cast<uint8_t>(pp.formfeed & 0xFF);
    pflut8_gamma(job.gamma, pp.gamma);
    job.gamma_identity = true;
    for (int i = 0; i < 256; ++i) job.gamma_identity = job.gamma_identity && job.gamma[i] == i;

    const u64 sw = job.sw, sh = job.sh, upw = static_cast<u64>(pw), uph = static_cast<u64>(ph);
    interp_parms ip{static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), static_cast<uint32_t>(pw),
                    static_cast<uint32_t>(ph), 0.0f, 0.0f, 'g'};
    halftone_parms hp{pr.width, pr.height, 0};

    // The chain.
    if (pp.sharpen != 0) {
        // The centre weight falls as sharpening rises, giving the four -1 neighbours more relative
        // weight: 1 gives 14, 10 and above give 5, negative values give 15. The weights therefore
        // sum to at least 1.
        const int32_t c = pp.sharpen > 10 ? 5 : 15 - (pp.sharpen > 0 ? pp.sharpen : 0);
        sharpen_parms sp{static_cast<uint32_t>(sw), {0, -1, 0, -1, c, -1, 0, -1, 0}};
        if (int r = add_stage(job, impcon3_stateinit, &sp, impcon3_encode, impcon3_statedone, line_buffer(sw)))
            return r;
    }
    if (upw == sw && uph == sh) {
        // the page is the source: nothing to resample (a 1:1 replication included)
    } else if (pp.xrep || pp.yrep) {
        if (int r = add_stage(job, interpreplic_stateinit, &ip, interpreplic_encode, interpreplic_statedone,
                              line_buffer(upw)))
            return r;
    } else if (static_cast<float>(upw) / static_cast<float>(sw) < 0.75f ||
               static_cast<float>(uph) / static_cast<float>(sh) < 0.75f) {
        // Taken when either axis shrinks below three quarters, even if the other grows: 1000
        // pixels to 700 dots is 0.7 and comes here, while 800 dots on both axes goes to the
        // bilinear stage.
        if (int r = add_stage(job, interparea_stateinit, &ip, interparea_encode, interparea_statedone,
                              line_buffer(upw)))
            return r;
    } else {
        if (int r = add_stage(job, interpbilinear_stateinit, &ip, interpbilinear_encode, interpbilinear_statedone,
                              line_buffer(upw)))
            return r;
    }
    // Tries the cell parameters 7, 8, 11, 12 and so on up to 127, 128 and keeps the one whose
    // screen frequency lies nearest the wanted one. On a tie the smaller stays, as the comparison
    // is strict.
    if (method[SCREEN]) {
        double best = 1.79769313486231570e308, wanted = pp.parameter;
        int32_t best_n = 0;
        // Replaces zero divisors by 1. This matters for PostScript, where across and down are 0
        // and the frequency is then measured per pixel instead of per cm.
        auto d = [](double v) { return v == 0 ? 1.0 : v; };
        for (int32_t n = 7; n <= 128; ++n) {
            if (n % 4 != 3 && n % 4 != 0) continue;
            hp.param = n;
            int32_t step[2];
            if (int r = i2tonep_config(&hp, step)) return r;
            // The step is turned from dots into cm on each axis, as the two densities can differ.
            // A step of 6 and 6 dots at 300 per inch is 0.0718 cm long, a frequency of about 13.9
            // per cm.
            const double f = 1 / d(std::hypot(step[0] / d(across), step[1] / d(down)));
            if (std::fabs(f - wanted) < best) {
                best = std::fabs(f - wanted);
                best_n = n;
            }
        }
        hp.param = best_n;
        int32_t step[2];
        if (int r = i2tonep_config(&hp, step)) return r;
        if (int r = add_stage(job, i2tonep_stateinit, &hp, i2tonep_encode, i2tonep_statedone, line_buffer(upw)))
            return r;
    } else if (method[DITHER] || method[THRESHOLD]) {
        hp.param = roundtoint(pp.parameter);
        const bool dither = method[DITHER];
        if (int r = add_stage(job, dither ? i2toned_stateinit : i2tonet_stateinit, &hp,
                              dither ? i2toned_encode : i2tonet_encode, dither ? i2toned_statedone : i2tonet_statedone,
                              line_buffer(upw)))
            return r;
    }
    using init_fn = int (*)(void **, const printer_parms *);
    // This table and the two after it are indexed by printer_id and must change together, or a
    // state would be handed to another stage's encode or release function.
    static const init_fn inits[PRINTERS] = {iprthp_stateinit,   iprthp_stateinit,   iprthp_stateinit,
                                            iprthp_stateinit,   iprtibm_stateinit,  iprtibm_stateinit,
                                            iprtibml_stateinit, iprtccpm_stateinit, iprtalden_stateinit,
                                            iprtps_stateinit};
    static const stage_encode_func encs[PRINTERS] = {iprthp_encode,   iprthp_encode,   iprthp_encode,
                                                      iprthp_encode,   iprtibm_encode,  iprtibm_encode,
                                                      iprtibml_encode, iprtccpm_encode, iprtalden_encode,
                                                      iprtps_encode};
    static const stage_statedone_func dones[PRINTERS] = {
        iprthp_statedone,  iprthp_statedone,  iprthp_statedone,    iprthp_statedone,    iprtibm_statedone,
        iprtibm_statedone, iprtibml_statedone, iprtccpm_statedone, iprtalden_statedone, iprtps_statedone};
    if (int r = add_stage(job, inits[printer], &pr, encs[printer], dones[printer], sink_block)) return r;

    // The ends are marked once the chain is complete. A chain of one stage, such as ALDEN at
    // source size, is source and sink at once.
    slot &first = job.slots[0];
    first.source = true;
    job.slots[job.nslots - 1].sink = true;
    const u64 in_size = line_buffer(sw);
    if (!first.inbuf.allocate(static_cast<size_t>(in_size))) return QV_ENOMEM;
    first.in.start = first.in.cur = first.in.end = first.inbuf.get();
    first.in.size = static_cast<i64>(in_size);
    return run(job, 0);
}

}  // namespace
}  // namespace qv::print

using namespace qv::print;

// Returns 0, a negative status, or the non-zero value with which the abort callback stopped the
// print. Bytes already passed to the write callback are not taken back on failure.
QV_EXPORT int qvio8_print(qvabort *abort, qvimage *image, const print_parms *parms, qvio8_print_writefunc write,
                          void *user)
{
    QV_ABORT_START(abort);
    if (!image || qvimchkimage(image) < 1 || !parms || !write) return QV_EARG;
    auto *job = qv::stage::create_state<print_job>();
    if (!job) return QV_ENOMEM;
    job->abort = abort;
    job->write = write;
    job->user = user;
    int r = print(*job, image, *parms);
    // Copied out because the job is destroyed before the last progress stage is reported; only
    // turned pages report stages here.
    const bool turned = job->turned;
    void *h = job;
    qv::stage::destroy_state<print_job>(&h);
    if (turned) qv::frame::stage(abort, 3, 3);
    return r;
}
