/*
 * Turns an input path into a descriptor that libsndfile can read, copying the data to a temporary
 * file when it can neither be seeked nor streamed. openInput drives the rest: it refuses folders,
 * returns seekable inputs as they are, peeks at the header of others and spools what is left
 * through anonymousFile and copyAll. Failures in the copy helpers come back as results with errno
 * set, and openInput turns them into exceptions.
 */
#include "host/pipe_io.h"

#include "host/errors.h"
#include "host/pending_file.h"
#include "host/signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Whether a pipe starts with a header that libsndfile reads without
// seeking. tee() looks at the bytes and leaves them in the pipe.
bool streamsFromPipe(int fd) {
    int look[2];
    if (pipe(look) != 0) return false;
    Descriptor from(look[0]), to(look[1]);
    char magic[4] = {};
    // Waits until the pipe holds data or its writers have closed it. The read below then drains
    // only the duplicate, so the decoder still gets the header.
    ssize_t n = tee(fd, to.get(), sizeof magic, 0);
    if (n > 0) n = ::read(from.get(), magic, std::size_t(n));
    if (n == 0) return true;  // empty: libsndfile says so
    // A failed tee (-1) or a first piece of, say, 2 bytes ends here too; the input is then
    // spooled, which works for any format.
    if (n != sizeof magic) return false;
    for (const char* m : {"RIFF", "RIFX", "FORM", ".snd", "OggS"})
        if (std::memcmp(magic, m, sizeof magic) == 0) return true;
    return false;
}

// A TMPDIR that is set but empty counts as unset.
std::string spoolFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

std::string spoolPlace() { return "$TMPDIR (" + spoolFolder() + ")"; }

Descriptor anonymousFile(const std::string& shown) {
    const std::string folder = spoolFolder();
    Descriptor fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {  // a file system without O_TMPFILE
        std::string name = folder + "/.quillox-spool-XXXXXX";
        // Spans both mkstemp and unlink, the only stretch in which the file has a name.
        SignalsHeld held;
        fd.reset(mkstemp(name.data()));
        if (fd) unlink(name.c_str());
    }
    if (!fd) throw HostError(shown + ": cannot create a temporary file in " + folder + ": " + std::strerror(errno));
    return fd;
}

// Partial writes are resumed: with 10 bytes left and 4 taken, the next round writes 6 from p + 4.
bool writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no reason given
        if (n <= 0) return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

Copied copyAll(int from, int to) {
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Copied::ReadFailed;
        if (n == 0) return Copied::All;
        if (!writeAll(to, chunk, std::size_t(n))) return Copied::WriteFailed;
    }
}

namespace {

void refuseFolder(const struct stat& st, const std::string& shown) {
    if (S_ISDIR(st.st_mode)) throw RefusedError(shown + ": is a directory, not an audio file");
}

}  // namespace

// A path that stat cannot examine passes silently; openInput reports it when opening fails.
void refuseFolderInput(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) refuseFolder(st, path);
}

Descriptor openInput(const std::string& path, const std::string& shown, bool& streamed) {
    // Standard input is duplicated so that the result is a descriptor of its own, apart from 0,
    // but both share one file offset.
    Descriptor fd(isStandardStream(path) ? fcntl(0, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw HostError(shown + ": cannot read: " + std::strerror(errno));
    struct stat st {};
    fstat(fd.get(), &st);
    refuseFolder(st, shown);
    streamed = false;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || lseek(fd.get(), 0, SEEK_CUR) >= 0) return fd;
    if (streamsFromPipe(fd.get())) {
        streamed = true;
        return fd;
    }
    Descriptor spool = anonymousFile(shown);
    switch (copyAll(fd.get(), spool.get())) {
        case Copied::ReadFailed: throw HostError(shown + ": cannot read: " + std::strerror(errno));
        case Copied::WriteFailed:
            throw HostError("cannot spool " + shown + " in " + spoolPlace() + ": " + std::strerror(errno));
        case Copied::All: break;
    }
    // The copy leaves the offset at the end of the spool, so without this rewind the reader would
    // find no data.
    if (lseek(spool.get(), 0, SEEK_SET) != 0) throw HostError(shown + ": cannot read: " + std::strerror(errno));
    return spool;
}
