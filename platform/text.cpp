/*
 * Loads a file through POSIX calls: the path form opens and closes the descriptor, the descriptor
 * form does the bounded reading.
 */
#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace text {

FileRead readWholeFile(const char* path, std::size_t limit, std::string& text, int& cause) {
    text.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        cause = errno;
        return FileRead::Failed;
    }
    const FileRead got = readWholeFrom(fd, limit, text, cause);
    // The read's errno is already in cause, so close cannot overwrite it.
    close(fd);
    return got;
}

FileRead readWholeFrom(int fd, std::size_t limit, std::string& text, int& cause) {
    text.clear();
    char chunk[16384];
    while (text.size() <= limit) {
        // With limit 10, a 10-byte file leaves room for one more byte, and reading 0 there proves
        // it whole.
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit + 1 - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            cause = n < 0 ? errno : 0;  // a directory opens but does not read
            return n == 0 ? FileRead::Whole : FileRead::Failed;
        }
        text.append(chunk, std::size_t(n));
    }
    return FileRead::TooLarge;
}

}  // namespace text
