#include "host/pending_file.h"

#include "host/errors.h"
#include "host/messages.h"
#include "host/pipe_io.h"
#include "host/signals.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// "dir/" of "dir/name", empty for a bare name.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder as a message names it.
std::string shownFolder(const std::string& folder) {
    if (folder.empty()) return ".";
    if (folder.size() > 1 && folder.back() == '/') return folder.substr(0, folder.size() - 1);
    return folder;
}

// Asks on the terminal whether to replace `output`; no when nobody can
// answer (stdin or stderr not a terminal) or the answer is not yes.
bool askedToReplace(const std::string& output) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
    std::fprintf(stderr, "quillox: replace %s? [y/N] ", printable(output).c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fputc('\n', stderr);
        return false;
    }
    return std::strcmp(answer, "y\n") == 0 || std::strcmp(answer, "Y\n") == 0 || std::strcmp(answer, "yes\n") == 0;
}

// Copies what extended attributes (user attributes, ACLs) of `from` the
// process may read onto the new file `to`; each one it may not set is left.
void copyAttributes(const std::string& from, int to) {
    std::string names(1024, '\0');
    ssize_t length;
    while ((length = listxattr(from.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 2);
    std::string value;
    for (std::size_t at = 0; length > 0 && at < std::size_t(length); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        // The kernel drops file capabilities when a file's contents change.
        if (std::strcmp(name, "security.capability") == 0) continue;
        ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        value.resize(std::size_t(size));
        size = getxattr(from.c_str(), name, value.data(), value.size());
        if (size >= 0) fsetxattr(to, name, value.data(), std::size_t(size), 0);
    }
}

// Refuses an existing output the process may not write, or may not rename
// over: in a sticky folder (/tmp) only the owner of a file, or of the
// folder, may replace it.
void refuseProtected(const std::string& output, const struct stat& target) {
    if (faccessat(AT_FDCWD, output.c_str(), W_OK, AT_EACCESS) != 0) {
        const char* outcome = S_ISREG(target.st_mode) ? "not replaced" : "not written";
        if (errno == EACCES) throw RefusedError(output + ": Permission denied (write-protected; " + outcome + ")");
        throw RefusedError(output + ": " + std::strerror(errno) + "; " + outcome);
    }
    if (!S_ISREG(target.st_mode) || geteuid() == 0 || target.st_uid == geteuid()) return;
    const std::string dir = folderOf(followLinks(output));
    struct stat folder {};
    if (stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid())
        throw RefusedError(output + ": Permission denied (another user's file in a sticky folder; not replaced)");
}

// A failure to make the temporary that lies in the request (a folder
// missing, locked or read-only, a name the file system cannot hold) is a
// refusal; one of the moment (a full disk, no descriptors left) a failure.
bool refusedCause(int cause) {
    return cause == EACCES || cause == EPERM || cause == EROFS || cause == ENOENT || cause == ENOTDIR ||
           cause == ENAMETOOLONG || cause == ELOOP;
}

// The flags chattr sets on a file or folder; none where the file system
// keeps none or the path does not open.
int inodeFlags(const std::string& path, int kind) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind));
    int flags = 0;
    if (!fd || ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;
    return flags;
}

// Refuses a target the rename at the end could not put in place: a file
// marked immutable or append-only (chattr +i, +a), or one in a folder so
// marked, where no name may be removed, so that neither the rename nor the
// temporary's removal would go through.
void refuseUnrenamable(const std::string& output, bool exists) {
    const std::string final = followLinks(output);
    const char* outcome = exists ? "not replaced" : "not written";
    const int own = exists ? inodeFlags(final, 0) : 0;
    if (own & FS_IMMUTABLE_FL) throw RefusedError(output + ": is immutable (chattr +i); " + outcome);
    if (own & FS_APPEND_FL) throw RefusedError(output + ": is append-only (chattr +a); " + outcome);
    const std::string folder = shownFolder(folderOf(final));
    const int its = inodeFlags(folder, O_DIRECTORY);
    if (its & FS_IMMUTABLE_FL)
        throw RefusedError(output + ": its folder " + folder + " is immutable (chattr +i); " + outcome);
    if (its & FS_APPEND_FL)
        throw RefusedError(output + ": its folder " + folder +
                           " is append-only (chattr +a): nothing can be renamed into place there; " + outcome);
}

}  // namespace

std::string followLinks(const std::string& path) {
    std::string p = path;
    for (int depth = 0; depth < 40; ++depth) {  // the kernel's own limit
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(std::size_t(PATH_MAX), '\0');
        ssize_t n = readlink(p.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) return p;  // let the open say why
        link.resize(std::size_t(n));
        p = link.front() == '/' ? link : folderOf(p) + link;
    }
    throw HostError(path + ": " + std::strerror(ELOOP));
}

std::string temporaryName(const std::string& base, std::size_t nameMax) {
    static const std::string suffix = ".quillox-XXXXXX";
    const std::size_t room = nameMax > suffix.size() + 2 ? nameMax - suffix.size() - 1 : 1;
    std::size_t keep = std::min(base.size(), room);
    // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (keep > 1 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    std::string name(1, '.');  // built by appending: GCC 12 misreads "x" + string&&
    return name.append(base, 0, keep).append(suffix);
}

PendingFile::PendingFile(const std::string& targetPath, bool refuseExisting)
    : target_(targetPath), replaced_(followLinks(targetPath)), noClobber_(refuseExisting) {
    const std::string dir = folderOf(replaced_);
    const std::string base = replaced_.substr(dir.size());
    if (base.empty()) throw RefusedError(target_ + ": names a directory, not a file");
    struct stat old {};
    existed_ = stat(replaced_.c_str(), &old) == 0;
    if (existed_ && S_ISDIR(old.st_mode)) throw RefusedError(target_ + ": is a directory; name a file to write");
    const long limit = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? std::size_t(limit) : 255;
    // The temporary's name is cut to fit; the target's own must fit as it is.
    if (base.size() > nameMax || dir.size() + base.size() >= MaxPendingName)
        throw RefusedError(target_ + ": cannot write: " + std::strerror(ENAMETOOLONG));
    temporary_ = dir + temporaryName(base, nameMax);
    {
        SignalsHeld held;
        descriptor_.reset(mkstemp(temporary_.data()));
        if (descriptor_) setPendingName(temporary_);
    }
    if (!descriptor_) {
        int cause = errno;
        temporary_.clear();
        const std::string message = target_ + ": cannot create in " + shownFolder(dir) + ": " + std::strerror(cause);
        if (refusedCause(cause)) throw RefusedError(message);
        throw HostError(message);
    }
    if (existed_) {
        // The owner first: changing it may clear set-id bits of the mode.
        // Where the process may not give the file away, it keeps its group
        // if the process belongs to it, else the process's own.
        if (fchown(descriptor_.get(), old.st_uid, old.st_gid) != 0 &&
            fchown(descriptor_.get(), uid_t(-1), old.st_gid) != 0) {
        }
        fchmod(descriptor_.get(), old.st_mode & 07777);
        copyAttributes(replaced_, descriptor_.get());
    } else {
        // mkstemp makes the file private; give it the mode a new file gets.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor_.get(), 0666 & ~mask);
    }
}

PendingFile::~PendingFile() {
    descriptor_.reset();
    if (!temporary_.empty()) {
        SignalsHeld held;
        unlink(temporary_.c_str());
        clearPendingName();
    }
}

void PendingFile::commit() {
    // On the disk before the rename, and a file system that tells of a
    // failed write only at the sync or the close is heard.
    if (descriptor_ && (fsync(descriptor_.get()) != 0 || descriptor_.close() != 0))
        throw HostError(target_ + ": cannot write: " + std::strerror(errno));
    SignalsHeld held;
    int status;
    if (noClobber_) {
        status = renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, replaced_.c_str(), RENAME_NOREPLACE);
        if (status != 0 && (errno == EINVAL || errno == ENOSYS) &&
            (status = link(temporary_.c_str(), replaced_.c_str())) == 0)
            unlink(temporary_.c_str());
        if (status != 0 && errno == EEXIST)
            throw RefusedError(target_ + ": appeared while it was written; not replaced");
    } else {
        status = rename(temporary_.c_str(), replaced_.c_str());
    }
    if (status != 0)
        throw HostError(target_ + (existed_ ? ": cannot replace: " : ": cannot write: ") + std::strerror(errno));
    clearPendingName();
    temporary_.clear();
}

bool namesStandardStream(const std::string& path, int stream) {
    if (isStandardStream(path)) return true;
    struct stat named = {}, opened = {};
    return stat(path.c_str(), &named) == 0 && fstat(stream, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

void refuseSameFile(const std::string& input, const std::string& output, const char* what) {
    // "-" is the standard stream on its side where that is a file: stdout
    // appended to the input would grow it while it is read.
    auto identify = [](const std::string& path, int stream, struct stat& st) {
        return isStandardStream(path) ? fstat(stream, &st) == 0 && S_ISREG(st.st_mode) : stat(path.c_str(), &st) == 0;
    };
    struct stat in = {}, out = {};
    if (identify(input, STDIN_FILENO, in) && identify(output, STDOUT_FILENO, out) && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        throw RefusedError((isStandardStream(output) ? std::string("stdout") : output) + ": is " + what +
                           "; give another output");
}

namespace {

// Refuses an output that is neither a file nor written into.
void refuseOddKind(const std::string& output, const struct stat& st) {
    if (S_ISBLK(st.st_mode)) throw RefusedError(output + ": is a block device; not written");
    if (S_ISSOCK(st.st_mode)) throw RefusedError(output + ": is a socket; not written");
}

}  // namespace

Descriptor openWrittenInto(const std::string& output) {
    struct stat st {};
    if (isStandardStream(output) || stat(output.c_str(), &st) != 0) return {};
    refuseOddKind(output, st);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return {};
    // As the standard output is: never truncated, never created. A FIFO
    // waits here for its reader.
    Descriptor sink(open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!sink) throw HostError(output + ": cannot write: " + std::strerror(errno));
    // What was opened may have been put in the place of what was checked.
    if (fstat(sink.get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        throw RefusedError(output + ": changed while it was opened; not written");
    return sink;
}

bool checkOutputTarget(const std::string& output, Existing existing, bool outdirHelps) {
    if (isStandardStream(output)) return false;
    struct stat st {};
    if (lstat(output.c_str(), &st) != 0) {
        // A name the file system cannot hold is told here, not at the
        // rename; the temporary's creation names the other causes.
        if (errno == ENAMETOOLONG) throw RefusedError(output + ": cannot write: " + std::strerror(errno));
        if (errno == ELOOP) throw RefusedError(output + ": a loop of symbolic links lies on its path; not written");
        refuseUnrenamable(output, false);
        return false;
    }
    if (stat(output.c_str(), &st) != 0) {
        // Not written through, as cp does not: the file it would create is
        // seldom the one meant.
        if (errno == ENOENT)
            throw RefusedError(output + ": is a symbolic link to " + followLinks(output) +
                               ", which does not exist; not written through it: name the file itself");
        if (errno == ELOOP) throw RefusedError(output + ": is a loop of symbolic links; not written");
        throw RefusedError(output + ": cannot write: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw RefusedError(output + ": is a directory; name a file to write");
    refuseOddKind(output, st);
    if (S_ISREG(st.st_mode)) refuseUnrenamable(output, true);
    refuseProtected(output, st);
    // Written into, as the standard output is: nothing is replaced.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return false;
    switch (existing) {
        case Existing::Replace: return true;
        case Existing::Keep: throw RefusedError(output + ": exists; not replaced (--no-clobber)");
        case Existing::Ask:
            if (askedToReplace(output)) return true;
            throw RefusedError(output + ": exists; not replaced: give -y to replace it, or " +
                               (outdirHelps ? "--outdir DIR to write elsewhere" : "another name to write elsewhere"));
    }
    return false;
}

TextFile::TextFile(const std::string& target, bool mayReplace) : target_(target), sink_(openWrittenInto(target)) {
    if (!sink_) pending_ = std::make_unique<PendingFile>(target, !mayReplace);
}

void TextFile::write(const std::string& text) {
    Descriptor& out = pending_ ? pending_->descriptor() : sink_;
    if (!writeAll(out.get(), text.data(), text.size()) || (!pending_ && out.close() != 0))
        throw HostError(target_ + ": cannot write: " + std::strerror(errno));
    if (pending_) pending_->commit();
}
