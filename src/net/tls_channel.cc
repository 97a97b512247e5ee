#include "net/tls_channel.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/tls_socket.h"

namespace zov {

namespace {

using Clock = std::chrono::steady_clock;

// The one cipher suite both ends offer: its hash must be the one the
// pre-shared key is used with.
const char* const cipher_suite = "TLS_AES_128_GCM_SHA256";
const unsigned char cipher_id[2] = {0x13, 0x01};

// What the handshake's callbacks see of the key while it runs.
struct Offer {
    const std::string& psk;
    const std::string& identity;
};

SSL_SESSION* psk_session(SSL* ssl, const Offer& offer) {
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, cipher_id);
    SSL_SESSION* session = SSL_SESSION_new();
    if (cipher == nullptr || session == nullptr ||
        SSL_SESSION_set1_master_key(session, reinterpret_cast<const unsigned char*>(offer.psk.data()),
                                    offer.psk.size()) != 1 ||
        SSL_SESSION_set_cipher(session, cipher) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

// Server: the session of the one identity the nodes use; any other gets
// none, and a handshake without the key cannot go on (there is no
// certificate to fall back on).
int find_session(SSL* ssl, const unsigned char* identity, std::size_t length, SSL_SESSION** session) {
    const Offer& offer = *static_cast<const Offer*>(SSL_get_app_data(ssl));
    *session = nullptr;
    if (length != offer.identity.size() || std::memcmp(identity, offer.identity.data(), length) != 0) return 1;
    *session = psk_session(ssl, offer);
    return *session != nullptr ? 1 : 0;
}

// Client: offers the key under the nodes' identity.
int use_session(SSL* ssl, const EVP_MD* md, const unsigned char** identity, std::size_t* length,
                SSL_SESSION** session) {
    const Offer& offer = *static_cast<const Offer*>(SSL_get_app_data(ssl));
    SSL_SESSION* made = psk_session(ssl, offer);
    if (made == nullptr) return 0;
    if (md != nullptr && md != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(made))) {
        SSL_SESSION_free(made);
        return 0;
    }
    *session = made;
    *identity = reinterpret_cast<const unsigned char*>(offer.identity.data());
    *length = offer.identity.size();
    return 1;
}

SSL_CTX* make_context(TlsChannel::Role role) {
    SSL_CTX* context = SSL_CTX_new(role == TlsChannel::Role::client ? TLS_client_method() : TLS_server_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context, cipher_suite);
    // Every connection is a fresh handshake with the key: no tickets, no
    // resumption, no early data that a recorder could send again.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (role == TlsChannel::Role::client) {
        // No certificate is trusted: a server that does not use the key
        // cannot make up for it with one.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_psk_use_session_callback(context, use_session);
    } else {
        SSL_CTX_set_psk_find_session_callback(context, find_session);
    }
    return context;
}

// One context per role for the whole process; SSL_CTX is safe to share.
SSL_CTX* context_for(TlsChannel::Role role) {
    static SSL_CTX* const client = make_context(TlsChannel::Role::client);
    static SSL_CTX* const server = make_context(TlsChannel::Role::server);
    return role == TlsChannel::Role::client ? client : server;
}

// The library's last error in words, "" when there is none.
std::string library_reason() {
    const unsigned long error = ERR_peek_last_error();
    if (error == 0) return "";
    const char* text = ERR_reason_error_string(error);
    return text != nullptr ? text : "error " + std::to_string(ERR_GET_REASON(error));
}

bool is_alert(unsigned long error) {
    const int reason = ERR_GET_REASON(error);
    return ERR_GET_LIB(error) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256;
}

// Waits until `socket` is ready for `events`; `timeout_ms` < 0 waits as long
// as it takes (a shut-down socket ends the wait). False on a timeout.
bool wait_ready(int socket, short events, int timeout_ms) {
    for (;;) {
        pollfd waiting = {socket, events, 0};
        const int ready = poll(&waiting, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;
    }
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TlsChannel::TlsChannel(int socket, Role role) : socket_(socket), role_(role) {
    flags_ = fcntl(socket_, F_GETFL, 0);
    if (flags_ >= 0) fcntl(socket_, F_SETFL, flags_ | O_NONBLOCK);
    if (SSL_CTX* context = context_for(role_)) ssl_ = SSL_new(context);
    if (ssl_ != nullptr && !platform::attach_socket(ssl_, socket_)) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

TlsChannel::~TlsChannel() {
    SSL_free(ssl_);
    if (flags_ >= 0) fcntl(socket_, F_SETFL, flags_);
}

bool TlsChannel::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ssl_ != nullptr && SSL_pending(ssl_) > 0;
}

std::string TlsChannel::handshake(const std::string& psk, const std::string& identity,
                                  std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ssl_ == nullptr) return "no TLS library";
    const Offer offer{psk, identity};
    SSL_set_app_data(ssl_, const_cast<Offer*>(&offer));
    const Clock::time_point deadline = Clock::now() + limit;
    std::string error;
    for (;;) {
        ERR_clear_error();
        const int result = role_ == Role::client ? SSL_connect(ssl_) : SSL_accept(ssl_);
        if (result == 1) break;
        const int reason = SSL_get_error(ssl_, result);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            const int left = remaining_ms(deadline);
            if (left == 0 || !wait_ready(socket_, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left)) {
                error = "no answer in time";
                break;
            }
            continue;
        }
        const unsigned long last = ERR_peek_last_error();
        if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && last == 0)) {
            error = "connection closed during the handshake";
        } else if (ERR_GET_REASON(last) == SSL_R_BINDER_DOES_NOT_VERIFY) {
            error = "wrong node key";
        } else if (is_alert(last)) {
            // A peer that holds another key says no more than this.
            error = "refused by the peer (" + library_reason() + ")";
        } else {
            const std::string why = library_reason();
            error = "TLS handshake failed: " + (why.empty() ? std::string(std::strerror(errno)) : why);
        }
        break;
    }
    // Only a handshake that used the key counts (there is no other, but a
    // change of the library's defaults must not open one).
    if (error.empty() && SSL_session_reused(ssl_) != 1) error = "the peer did not use the node key";
    SSL_set_app_data(ssl_, nullptr);
    ERR_clear_error();
    if (!error.empty()) {
        ending_ = Ending::failed;
        reason_ = error;
    }
    return error;
}

void TlsChannel::end(Ending how, const std::string& why) {
    if (ending_ != Ending::none) return;
    ending_ = how;
    reason_ = why;
}

int TlsChannel::read(char* buffer, int size) {
    if (size <= 0 || ssl_ == nullptr) return -1;
    std::size_t total = 0;
    for (;;) {
        int reason;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_ != Ending::none) {
                if (total > 0) return static_cast<int>(total);
                return ending_ == Ending::closed ? 0 : -1;
            }
            ERR_clear_error();
            std::size_t n = 0;
            errno = 0;
            if (SSL_read_ex(ssl_, buffer + total, static_cast<std::size_t>(size) - total, &n) == 1) {
                total += n;
                // What else has arrived comes along, as a plain receive takes
                // every byte there is.
                if (total < static_cast<std::size_t>(size)) continue;
                return static_cast<int>(total);
            }
            reason = SSL_get_error(ssl_, 0);
            if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
                const unsigned long last = ERR_peek_last_error();
                if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && last == 0 &&
                                                        (errno == 0 || errno == ECONNRESET || errno == EPIPE))) {
                    end(Ending::closed, "");
                } else if (reason == SSL_ERROR_SYSCALL) {
                    end(Ending::failed, std::strerror(errno));
                } else if (is_alert(last)) {
                    end(Ending::alert, library_reason());
                } else {
                    end(Ending::damaged, library_reason());
                }
                ERR_clear_error();
                continue;
            }
        }
        if (total > 0) return static_cast<int>(total);
        wait_ready(socket_, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1);
    }
}

int TlsChannel::write(const std::string& text) {
    if (ssl_ == nullptr) return -1;
    std::size_t sent = 0;
    while (sent < text.size()) {
        int reason;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_ != Ending::none) return -1;
            ERR_clear_error();
            std::size_t n = 0;
            errno = 0;
            if (SSL_write_ex(ssl_, text.data() + sent, text.size() - sent, &n) == 1) {
                sent += n;
                continue;
            }
            reason = SSL_get_error(ssl_, 0);
            if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
                if (reason == SSL_ERROR_SSL) {
                    end(Ending::failed, library_reason());
                } else {
                    end(Ending::closed, "");
                }
                ERR_clear_error();
                return -1;
            }
        }
        wait_ready(socket_, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1);
    }
    return static_cast<int>(text.size());
}

TlsChannel::Ending TlsChannel::ending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_;
}

std::string TlsChannel::reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

}  // namespace zov
