// The image record: null slots, the null image, window exchange and setters.
#include <cstring>

#include "image/image_record.hpp"

// ---- Null slots (two dimensions) -------------------------------------------

QV_EXPORT uint32_t qvimnopio(qvimage *, uint32_t, void *, uint32_t, int, int) { return 0; }
// No transfer is ever pending behind these slots, so the wait answers at once, with 1 rather than
// the transfers' 0.
QV_EXPORT int qvimnopiowait(qvimage *) { return 1; }
// 0 is not an error code: a caller that tests only for negative answers goes on, and then sees
// every transfer move 0 pixels.
QV_EXPORT int qvimnopioset(qvimage *, uint32_t, uint32_t, uint32_t) { return 0; }
QV_EXPORT uint32_t qvimnopiolen(qvimage *, uint32_t, int, int) { return 0; }
QV_EXPORT int qvimnopbxts(qvimage *, uint32_t, uint32_t, uint32_t) { return 0; }
QV_EXPORT int qvimnopbxtp(qvimage *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvimnopbxta(qvimage *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvimnopbxtw(qvimage *, uint32_t, void *, void *) { return 1; }
// Unlike the null ioset and bxts, this one refuses with an error, so a caller learns at set time
// that mapping is not offered.
QV_EXPORT int qvimnopimapset(qvimage *, uint32_t, uint32_t, uint32_t) { return QV_ENOTOFFERED; }
QV_EXPORT int qvimnopimap(qvimage *, qvimap *map, int, int)
{
    // Cleared so that a caller who looks at the map instead of the answer finds no pixels in it,
    // whatever it held before.
    if (map) map->count = 0;
    return 0;
}
QV_EXPORT void qvimnopimapr(qvimage *, qvimap *map)
{
    if (map) map->count = 0;
}

// ---- Null slots (three dimensions) -----------------------------------------

QV_EXPORT uint32_t qvim3nopio(qvimage3 *, uint32_t, void *, uint32_t, int, int, int) { return 0; }
QV_EXPORT int qvim3nopiowait(qvimage3 *) { return 1; }
QV_EXPORT uint32_t qvim3nopiolen(qvimage3 *, uint32_t, int, int, int) { return 0; }
QV_EXPORT int qvim3nopbxts(qvimage3 *, uint32_t, uint32_t, uint32_t) { return 0; }
QV_EXPORT int qvim3nopbxtp(qvimage3 *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvim3nopbxta(qvimage3 *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvim3nopbxtw(qvimage3 *, uint32_t, void *, void *) { return 1; }
QV_EXPORT int qvim3nopimapset(qvimage3 *, uint32_t, uint32_t, uint32_t) { return QV_ENOTOFFERED; }
QV_EXPORT int qvim3nopimap(qvimage3 *, qvimap *map, int, int, int)
{
    if (map) map->count = 0;
    return 0;
}
QV_EXPORT void qvim3nopimapr(qvimage3 *, qvimap *map)
{
    if (map) map->count = 0;
}

namespace qv {
namespace {

// Reached only through the ioset slot of a three-dimensional record, hence not exported like its
// neighbours.
int nul3_ioset(qvimage3 *, uint32_t, uint32_t, uint32_t) { return 0; }

// Answers of the null aeiou: the batch size and the largest transfer.
template <typename Img>
uint32_t null_aeiou(Img *, uint32_t code, int, int, void *)
{
    if (code == 'B') return 0x15555555u;
    if (code == 'I') return 0xFFFFFFFFu;
    return 0;
}

// Null xwind: 's' checks and changes nothing; 'w' and 'i' copy out.
template <typename Img, typename W>
W *null_xwind(Img *img, W *w, int letter)
{
    switch (letter) {
    case 's': return &img->window;
    case 'w': if (w) *w = img->window; return &img->window;
    case 'i': if (w) *w = img->extent; return &img->extent;
    default: return nullptr;
    }
}

// with_query false leaves aeiou and xwind as they are: an image that lost its window must still
// answer queries and accept a new window.
void install_null_slots(qvimage *img, bool with_query)
{
    img->ioread = qvimnopio;
    img->iorite = qvimnopio;
    img->iowait = qvimnopiowait;
    img->ioset = qvimnopioset;
    img->iolen = qvimnopiolen;
    img->bxts = qvimnopbxts;
    img->bxtp = qvimnopbxtp;
    img->bxta = qvimnopbxta;
    img->bxtw = qvimnopbxtw;
    img->imapset = qvimnopimapset;
    img->imap = qvimnopimap;
    img->imapr = qvimnopimapr;
    if (with_query) {
        img->aeiou = null_aeiou<qvimage>;
        img->xwind = null_xwind<qvimage, qvxywind>;
    }
}

void install_null_slots(qvimage3 *img, bool with_query)
{
    img->ioread = qvim3nopio;
    img->iorite = qvim3nopio;
    img->iowait = qvim3nopiowait;
    img->ioset = nul3_ioset;
    img->iolen = qvim3nopiolen;
    img->bxts = qvim3nopbxts;
    img->bxtp = qvim3nopbxtp;
    img->bxta = qvim3nopbxta;
    img->bxtw = qvim3nopbxtw;
    img->imapset = qvim3nopimapset;
    img->imap = qvim3nopimap;
    img->imapr = qvim3nopimapr;
    if (with_query) {
        img->aeiou = null_aeiou<qvimage3>;
        img->xwind = null_xwind<qvimage3, qvxyzwind>;
    }
}

// Whatever the record pointed to is forgotten, not released, so owned resources must be freed
// separately, as qvimage_filedone does with its file. Clearing comes first because it also wipes
// the slots and the tag.
template <int N>
void defnull(typename dim_traits<N>::image *img)
{
    if (!img) return;
    std::memset(static_cast<void *>(img), 0, sizeof *img);
    install_null_slots(img, true);
    std::memcpy(img->tag, dim_traits<N>::nulltag, 8);
}

// Empties the window and disables the transfers, but keeps extent, data, facts, hints, tag and
// private state, so a later 's' can bring the image back.
template <int N>
void nullwind(typename dim_traits<N>::image *img)
{
    std::memset(&img->window, 0, sizeof img->window);
    install_null_slots(img, false);
}

// Overloads on the window type let the xwind template make one call for both dimensions.
int chkwindsub(const qvxywind *o, const qvxywind *i) { return qvimchkwindsub(o, i); }
int chkwindsub(const qvxyzwind *o, const qvxyzwind *i) { return qvim3chkwindsub(o, i); }

// pw is read and written, so it must not be null, though *pw may be. Only an accepted 's' answers
// 1; 'w' and 'i' answer 0 even though they succeed, and the result is then in *pw.
template <int N>
int xwind(typename dim_traits<N>::image *img, typename dim_traits<N>::wind **pw, int letter)
{
    using W = typename dim_traits<N>::wind;
    W *w = *pw;
    switch (letter) {
    case 's': {
        // No window given means the full extent.
        W want = w ? *w : img->extent;
        img->window = want;
        // An answer of 0 is accepted here, whereas viewkit::inside asks for more than 0.
        // Acceptance sets the window only; installing working slots is left to the caller.
        if (chkwindsub(&img->extent, &img->window) >= 0) {
            *pw = &img->window;
            return 1;
        }
        // The previous window is not restored: after a refusal the window is all zeros and the
        // line, batch and map slots do nothing.
        nullwind<N>(img);
        *pw = nullptr;
        return 0;
    }
    case 'w':
        if (w) *w = img->window;
        *pw = &img->window;
        return 0;
    case 'i':
        if (w) *w = img->extent;
        *pw = &img->extent;
        return 0;
    default:
        *pw = nullptr;
        return 0;
    }
}

}  // namespace
}  // namespace qv

QV_EXPORT void qvimage_defnull(qvimage *img) { qv::defnull<2>(img); }
QV_EXPORT void qvimage3_defnull(qvimage3 *img) { qv::defnull<3>(img); }
QV_EXPORT void qvimnullwind(qvimage *img) { qv::nullwind<2>(img); }
QV_EXPORT void qvim3nullwind(qvimage3 *img) { qv::nullwind<3>(img); }
QV_EXPORT int qvimxwind(qvimage *img, qvxywind **pw, int letter) { return qv::xwind<2>(img, pw, letter); }
QV_EXPORT int qvim3xwind(qvimage3 *img, qvxyzwind **pw, int letter) { return qv::xwind<3>(img, pw, letter); }

QV_EXPORT int qvimage_defnop(qvimage *img, const qvxy *dims, const qvimdata *d, const qvimhints *h)
{
    if (!img) return QV_EARG;
    qvimage_defnull(img);
    if (dims) {
        // Only the far corners are set; the near ones are 0 from the clearing above, so dims of
        // 640 x 480 give the window (0, 0) to (640, 480).
        img->extent.se = *dims;
        img->window.se = *dims;
    }
    if (d) {
        img->data = *d;
        // The facts are derived from the image's own copy of the descriptor, so that copy has to
        // be made first.
        qviminitfacts(&img->facts, &img->data);
    }
    if (h) img->hints = *h;
    return QV_OK;
}

QV_EXPORT int qvimage_setwind(qvimage *img, int nwx, int nwy, int sex, int sey)
{
    if (!img) return QV_EARG;
    // A negative far coordinate stands for the extent's edge: with an extent of 640 x 480, the
    // arguments 10, 20, -1, 100 ask for (10, 20) to (640, 100).
    qvxywind want{{nwx, nwy}, {sex < 0 ? img->extent.se.x : sex, sey < 0 ? img->extent.se.y : sey}};
    // Stored before the call because the null xwind copies nothing in; without this the comparison
    // below would fail on a null image.
    img->window = want;
    img->xwind(img, &img->window, 's');
    // The slot's own answer is not used. A refusal shows as a changed window: if (0, 0) to (700,
    // 480) is refused and cleared to zeros, it no longer equals want and QV_EARG results.
    return std::memcmp(&img->window, &want, sizeof want) == 0 ? QV_OK : QV_EARG;
}

QV_EXPORT int qvimage3_setwind(qvimage3 *img, int nwx, int nwy, int nwz, int sex, int sey, int sez)
{
    if (!img) return QV_EARG;
    // Each far coordinate is defaulted on its own, so sez = -1 with sex and sey given keeps the
    // full depth from nwz on.
    qvxyzwind want{{nwx, nwy, nwz},
                   {sex < 0 ? img->extent.se.x : sex, sey < 0 ? img->extent.se.y : sey,
                    sez < 0 ? img->extent.se.z : sez}};
    img->window = want;
    img->xwind(img, &img->window, 's');
    return std::memcmp(&img->window, &want, sizeof want) == 0 ? QV_OK : QV_EARG;
}
