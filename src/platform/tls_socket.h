// TLS over a socket whose writes never raise SIGPIPE. OpenSSL's own socket
// layer writes with write(2): a peer gone away in the middle of a write (a
// node that died, a browser closing its tab) would end the whole service.
// This one sends with MSG_NOSIGNAL, so a lost peer fails that write alone.
#pragma once

struct ssl_st;

namespace zov::platform {

// SSL_set_fd(tls, fd) through such a layer, for reading and writing; the
// socket stays the caller's to close. False when it could not be made.
bool attach_socket(ssl_st* tls, int fd);

}  // namespace zov::platform
