#include "service/node_key_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text_utils.h"

namespace zov {

namespace {

constexpr int key_bytes = 32;

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string make_node_key_if_missing(const std::string& path) {
    if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) return "";
    unsigned char random[key_bytes];
    if (RAND_bytes(random, key_bytes) != 1) return "cannot make a node key: no random bytes";
    std::string text = hex_text(random, key_bytes) + "\n";
    OPENSSL_cleanse(random, sizeof random);
    // O_EXCL: a file that appeared meanwhile is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::string result;
    if (fd < 0) {
        result = "cannot make a node key: " + path + ": " + std::strerror(errno);
    } else {
        const bool written = write_all(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        if (written) {
            result = "made a new node key: " + path + " (every node of the site needs the same key: copy the server's)";
        } else {
            ::unlink(path.c_str());
            result = "cannot make a node key: " + path + ": not written";
        }
    }
    OPENSSL_cleanse(text.data(), text.size());
    return result;
}

}  // namespace zov
