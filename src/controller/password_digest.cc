#include "controller/password_digest.h"

#include <cstdio>

#include "platform/settings.h"

namespace zov {

std::string password_digest(const std::string& password, std::uint32_t challenge) {
    unsigned char block[16];
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(platform::agent_digest_padding());
    for (std::size_t i = 0; i < password.size() && i < sizeof block; ++i) {
        block[i] = static_cast<unsigned char>(password[i]);
    }
    std::string proof;
    for (int w = 0; w < 4; ++w) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b) word = (word << 8) | block[w * 4 + b];
        // A zero challenge would divide by zero; the caller refuses it, this keeps the digest defined.
        std::uint32_t factor = challenge != 0 ? word % challenge : word;
        word = static_cast<std::uint32_t>(word * factor);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(word));
        proof += hex;
    }
    return proof;
}

}  // namespace zov
