#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace text {

bool readWholeFile(const char* path, std::string& text, int& cause) {
    text.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        cause = errno;
        return false;
    }
    char chunk[16384];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            cause = n < 0 ? errno : 0;  // a directory opens but does not read
            close(fd);
            return n == 0;
        }
        text.append(chunk, std::size_t(n));
    }
}

}  // namespace text
