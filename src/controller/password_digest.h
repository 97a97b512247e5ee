// The agent login proof: the digest of the agent password and the session's
// challenge. The service and the storage agent compute it the same way, so
// both must use the same padding character (platform::agent_digest_padding).
#pragma once

#include <cstdint>
#include <string>

namespace zov {

// The 32 lower-case hexadecimal digits of the proof: the password (its first
// 16 bytes) over a 16-byte block of the padding character, read as four
// big-endian 32-bit words, each multiplied by itself modulo the challenge
// (32-bit arithmetic). REQUIRES challenge != 0 and a password of at most 16
// bytes; callers refuse both before asking (a longer password is cut here).
std::string password_digest(const std::string& password, std::uint32_t challenge);

}  // namespace zov
