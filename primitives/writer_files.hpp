// The rules every file writer follows, whatever floor it stands on: the file a
// path leads to (symbolic links resolved once), what a failed or dropped write
// may do to it (remove a file the call made, cut an appended one back, put
// remembered bytes back), and cutting a bufio file to a length.
#pragma once

#include <climits>

#include "qv_bufio.h"
#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"

namespace qv::fileimage {

// Cuts the file to len bytes. A dirty window is written back first, without
// the bytes at or beyond len; the window is dropped so that nothing past the
// cut comes back. A failed truncation sets the error flag.
void cut_file(bufio *io, u64 len);

// The file at a writer's path before the writer opens it with the caller's
// mode, and what a failed write (or one stopped by a negative answer) may do
// to it. A file the call makes goes again, as does a regular file a "w" mode
// truncated (its bytes are gone anyway). A file opened with a mode that keeps
// its bytes ("r+", "a") is never removed; with an "a" mode every write lands
// at the end of the file, so the bytes that were there are never written over
// and cutting the file back to its old length puts it back as it was.
// Anything but a regular file (a device, a pipe) is neither removed nor cut.
//
// A path whose last component is a symbolic link names the file the link
// leads to: the writer opens the path (the system follows the link, also the
// special links of /proc/self/fd and /dev/stdout), every rule above applies to
// the file reached, and clean-up acts on that file, resolved once by look, so a
// link is never removed and the file behind it is never left half written. A
// dangling link leads to the file its target names (through further links),
// which the write creates and a failure removes again, leaving the link as it
// was. A name that does not lead to the file written (a link to a pipe, a
// memory file, a deleted file) is never removed.
struct prior_file {
    char file[PATH_MAX] = {};  // the name of the file written; empty when it could not be formed
    bool existed = false;    // something was at the path (links followed)
    bool regular = false;    // ... a regular file
    bool truncates = false;  // the mode begins with 'w'
    bool appends = false;    // the mode begins with 'a'
    u64 length = 0;          // the regular file's length
    // Looks at what path leads to and resolves the name of that file; call it
    // right before opening target(path) with mode.
    void look(const char *path, const char *mode);
    // The name to open: path itself (the system follows its links).
    const char *target(const char *path) const { return path; }
    // A failed write may remove the file when the call made it (made: the
    // writer laid the file out from its start) and nothing of value was there.
    bool may_remove(bool made) const { return (made || !existed) && (!existed || (regular && truncates)); }
    // The file is an earlier one appended to: undoing the write cuts it back.
    bool cut_back() const { return existed && regular && appends; }
    // A regular file that was there and whose bytes the mode kept ("r+"): a
    // write that lays a whole file out from its start cuts off what is left
    // of the old bytes after its own.
    bool overwritten_in_place() const { return existed && regular && !truncates && !appends; }
    // Undoes the write on an appended file (still open as io): cut back to
    // the old length, a dirty window written back first.
    void undo(bufio *io) const;
    // After closing: when result < 0 and may_remove(made), removes the file
    // written (never a link at path), provided the resolved name still leads
    // to the file that path reaches. A null path removes nothing.
    void remove_failed(const char *path, int result, bool made) const;
};

// The first bytes of a file that a write lays out in place from its start
// (an "r+" mode over a regular file that was there), kept while the write may
// still be dropped whole: a write that leaves no image behind (stopped or
// failed before its first row) puts them back and cuts the file to its old
// length, so the file is byte for byte as it was. The writer keeps at least
// the bytes it writes from offset 0 before that point; whatever it writes
// there beyond the old length goes with the cut.
struct kept_head {
    qv::block<unsigned char> bytes;
    u64 size = 0;       // bytes kept (at most the old length)
    u64 length = 0;     // the file's length before the write
    bool held = false;  // put_back has something to do
    // Keeps the first n bytes of the file open as io when prior says the
    // write lays it out in place; does nothing otherwise. QV_ENOMEM when they
    // cannot be kept, or the read error.
    int keep(bufio *io, const prior_file &prior, u64 n);
    // The file as it was: cut to its old length, the kept bytes written back.
    void put_back(bufio *io) const;
    // The write has gone past the point of no return (its first row is out).
    void release();
};

// A file a writer opens: created (and removed on failure) or updated in place.
// An update that appends remembers what the file held (remember), so that a
// failed or dropped write can put the file back byte for byte. A file opened
// with an "a" mode counts as appended to from its old end (start remembers
// its length), whatever the writer asked: created is false, and dropping the
// write cuts it back (see prior_file).
struct writer_file {
    bufio io{};
    prior_file prior;
    bool open = false;
    bool created = false;
    bool kept = false;           // remember succeeded: the fields below are valid
    u64 length = 0;              // the file's length before the write
    u64 savedpos = 0;            // first byte the write may overwrite
    qv::block<unsigned char> saved;  // the bytes [savedpos, length) as they were
    kept_head head;              // the first bytes of a file laid out in place
    // bufio_init of the file at path (a final symbolic link followed, see
    // prior_file) with mode (or defmode when null); creates tells whether
    // this call lays the file out from its first byte (it is removed again
    // by finish on failure, and cut to what was written on success).
    int start(const char *path, const char *mode, const char *defmode, int shift, bool creates);
    // Remembers the file's length and its bytes from `from` to the end, which
    // a write starting at `from` overwrites. QV_ENOMEM when they cannot be kept.
    int remember(u64 from);
    // Keeps the first n bytes (at least what the writer puts there before its
    // first row) of a file this call lays out in place ("r+" over a file that
    // was there), so that a write dropped before its first row leaves the
    // file as it was; nothing for other files. QV_ENOMEM or a read error.
    int keep_head(u64 n) { return head.keep(&io, prior, created ? n : 0); }
    // The first row is going out: a later failure no longer puts the head back.
    void release_head() { head.release(); }
    // Drops what was written at and after `from`: the file is cut to
    // max(from, remembered length) and remembered bytes at or after `from`
    // are put back. A created file (nothing remembered) is cut to `from`.
    // The position is left at the file's new end.
    void restore_from(u64 from);
    // Closes the file; answers the bufio error of the closed record when it is
    // negative and below result, else result. When the answer is negative a
    // created file is removed and a remembered file is put back as it was
    // (path null: nothing is removed). When it is not, a created file that
    // was there and kept its bytes ("r+") ends at the position: the writer
    // laid its file out from the first byte up to there, and old bytes past
    // it would contradict the new file's header.
    int finish(const char *path, int result);
    // Closes the file as a failed write does, whatever was written: a created
    // file is removed (path null: nothing is removed), a remembered file is
    // put back as it was, and so is a file laid out in place whose head is
    // still kept (see keep_head). Answers the file's error (putting it back can fail),
    // else QV_OK.
    int drop(const char *path);
};

}  // namespace qv::fileimage
