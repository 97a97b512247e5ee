#include "nodelink/peer_auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/run_state.h"
#include "net/client_socket.h"
#include "nodelink/connection_registry.h"
#include "platform/clock.h"

namespace zov {

namespace {

constexpr std::size_t longest_key_file = 4096;
constexpr std::size_t psk_size = 32;
const std::string psk_label = "zov node link tls13 psk";

}  // namespace

const char* const node_link_identity = "zov node link";

std::string node_key_path() { return program_dir + "zov.key"; }

bool read_node_key(const std::string& path, std::string& key, std::string& error) {
    key.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "no node key: " + path;
        return false;
    }
    struct stat status = {};
    std::string content;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "node key is not a plain file: " + path;
    } else if ((status.st_mode & 077) != 0) {
        error = "node key readable by group or others, not used: " + path;
    } else {
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "no node key: " + path;
                break;
            }
            if (n == 0) break;
            content.append(chunk, static_cast<std::size_t>(n));
            if (content.size() > longest_key_file) {
                error = "node key file too long: " + path;
                break;
            }
        }
        OPENSSL_cleanse(chunk, sizeof chunk);
    }
    ::close(fd);
    if (error.empty()) {
        key = content.substr(0, content.find('\n'));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) key.pop_back();
        if (key.size() < node_key_min_size) {
            error = "node key too short: " + path;
            OPENSSL_cleanse(key.data(), key.size());
            key.clear();
        }
    }
    OPENSSL_cleanse(content.data(), content.size());
    return error.empty();
}

std::string node_link_psk(const std::string& key) {
    unsigned char derived[psk_size];
    std::size_t length = sizeof derived;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const bool made =
        context != nullptr && EVP_PKEY_derive_init(context) > 0 &&
        EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) > 0 &&
        EVP_PKEY_CTX_set1_hkdf_key(context, reinterpret_cast<const unsigned char*>(key.data()),
                                   static_cast<int>(key.size())) > 0 &&
        EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(psk_label.data()),
                                    static_cast<int>(psk_label.size())) > 0 &&
        EVP_PKEY_derive(context, derived, &length) > 0 && length == sizeof derived;
    EVP_PKEY_CTX_free(context);
    std::string psk = made ? std::string(reinterpret_cast<const char*>(derived), sizeof derived) : "";
    OPENSSL_cleanse(derived, sizeof derived);
    return psk;
}

namespace {

// Runs `handshake` with the pre-shared key of `key`, which is wiped after.
template <typename Handshake>
std::string with_psk(const std::string& key, Handshake handshake) {
    if (key.size() < node_key_min_size) return "no node key";
    std::string psk = node_link_psk(key);
    if (psk.empty()) return "no key for TLS";
    const std::string error = handshake(psk);
    OPENSSL_cleanse(psk.data(), psk.size());
    return error;
}

}  // namespace

std::string server_handshake(Connection& connection, const std::string& key, int timeout_ms) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::limit(std::chrono::milliseconds(timeout_ms)));
    return with_psk(key, [&](const std::string& psk) { return connection.start_tls(psk, node_link_identity, limit); });
}

std::string client_handshake(ClientSocket& socket, const std::string& key, int timeout_ms) {
    return with_psk(key,
                    [&](const std::string& psk) { return socket.start_tls(psk, node_link_identity, timeout_ms); });
}

std::string tls_ending_text(TlsChannel::Ending ending, const std::string& reason, const std::string& address) {
    switch (ending) {
        case TlsChannel::Ending::damaged:
            return "damaged or injected data from " + address + ", connection closed (" + reason + ")";
        case TlsChannel::Ending::alert:
            return "link with " + address + " ended by the peer (" + reason + ")";
        case TlsChannel::Ending::failed:
            return "link with " + address + " failed (" + reason + ")";
        case TlsChannel::Ending::none:
        case TlsChannel::Ending::closed:
            break;
    }
    return "";
}

}  // namespace zov
