#include "console/console_users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "console/console_text.h"
#include "text/text_utils.h"

namespace zov {

namespace {

constexpr int hash_iterations = 120000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;
const std::string scheme = "pbkdf2-sha256";

struct UserLine {
    std::string name;
    std::string record;  // everything after "name:"
};

bool from_hex(const std::string& text, std::vector<unsigned char>& bytes) {
    std::string decoded;
    if (!bytes_of_hex(text, decoded)) return false;
    bytes.assign(decoded.begin(), decoded.end());
    return true;
}

bool derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, std::size_t out_size) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out_size),
                             out) == 1;
}

std::vector<UserLine> read_users(const std::string& path) {
    std::vector<UserLine> users;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        users.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    return users;
}

// Replaces the file as a whole: a new file beside it, readable by its owner
// only from the start, renamed over the old one.
std::string write_users(const std::string& path, const std::vector<UserLine>& users) {
    std::string text;
    for (const UserLine& user : users) text += user.name + ":" + user.record + "\n";
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return "cannot write " + temporary;
    fchmod(fd, 0600);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return "cannot write " + path;
    }
    return "";
}

// The record's fifth field, after scheme, iterations, salt and hash.
std::string record_role(const std::string& record) {
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = record.find(':', at);
        if (at == std::string::npos) return "";
        at += 1;
    }
    return record.substr(at);
}

// A record without a role is from before roles, when every user could do
// everything; one with a role this version does not know may only look.
ConsoleRole console_role_of(const std::string& record) {
    const std::string text = record_role(record);
    if (text.empty()) return role_admin;
    ConsoleRole role = role_viewer;
    return parse_role(text, role) ? role : role_viewer;
}

// The record with its role field set to `role`.
std::string with_role(const std::string& record, const std::string& role) {
    std::string kept = record;
    const std::string old = record_role(record);
    if (!old.empty() || (!kept.empty() && kept.back() == ':')) kept.erase(kept.size() - old.size() - 1);
    return kept + ":" + role;
}

std::string checked_role(const std::string& role) {
    ConsoleRole ignored;
    return parse_role(role, ignored) ? "" : "a role is viewer, operator or admin";
}

}  // namespace

std::string role_name(ConsoleRole role) {
    switch (role) {
        case role_viewer: return "viewer";
        case role_operator: return "operator";
        case role_admin: return "admin";
    }
    return "viewer";
}

bool parse_role(const std::string& text, ConsoleRole& role) {
    for (ConsoleRole r : {role_viewer, role_operator, role_admin}) {
        if (text == role_name(r)) {
            role = r;
            return true;
        }
    }
    return false;
}

std::string check_user_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return "a user name has 1 to 64 characters";
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return "a user name holds only letters, digits, \".\", \"_\" and \"-\"";
    }
    return "";
}

std::string set_console_user(const std::string& path, const std::string& name, const std::string& password,
                             const std::string& role) {
    if (std::string refused = check_user_name(name); !refused.empty()) return refused;
    if (!role.empty() && !checked_role(role).empty()) return checked_role(role);
    if (password.empty()) return "empty password";
    std::vector<unsigned char> salt(salt_bytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return "no random salt";
    unsigned char hash[hash_bytes];
    if (!derive(password, salt, hash_iterations, hash, sizeof hash)) return "cannot hash the password";
    const std::string record = scheme + ":" + std::to_string(hash_iterations) + ":" +
                               hex_text(salt.data(), salt.size()) + ":" + hex_text(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    std::vector<UserLine> users = read_users(path);
    bool changed = false;
    for (UserLine& user : users) {
        if (user.name == name) {
            user.record = with_role(record, role.empty() ? role_name(console_role_of(user.record)) : role);
            changed = true;
        }
    }
    if (!changed) users.push_back({name, with_role(record, role.empty() ? "admin" : role)});
    return write_users(path, users);
}

std::string set_console_role(const std::string& path, const std::string& name, const std::string& role) {
    if (std::string refused = checked_role(role); !refused.empty()) return refused;
    std::vector<UserLine> users = read_users(path);
    bool changed = false;
    for (UserLine& user : users) {
        if (user.name != name) continue;
        user.record = with_role(user.record, role);
        changed = true;
    }
    if (!changed) return "no such user: " + name;
    return write_users(path, users);
}

ConsoleRole console_user_role(const std::string& path, const std::string& name) {
    for (const UserLine& user : read_users(path)) {
        if (user.name == name) return console_role_of(user.record);
    }
    return role_viewer;
}

std::string remove_console_user(const std::string& path, const std::string& name) {
    std::vector<UserLine> users = read_users(path);
    std::vector<UserLine> kept;
    for (const UserLine& user : users) {
        if (user.name != name) kept.push_back(user);
    }
    if (kept.size() == users.size()) return "no such user: " + name;
    return write_users(path, kept);
}

bool check_console_password(const std::string& path, const std::string& name, const std::string& password) {
    for (const UserLine& user : read_users(path)) {
        if (user.name != name) continue;
        std::istringstream fields(user.record);
        std::string kind, iterations_text, salt_text, hash_text;
        std::getline(fields, kind, ':');
        std::getline(fields, iterations_text, ':');
        std::getline(fields, salt_text, ':');
        std::getline(fields, hash_text, ':');
        std::vector<unsigned char> salt, expected;
        const int iterations = std::atoi(iterations_text.c_str());
        if (kind != scheme || iterations < 1 || !from_hex(salt_text, salt) || !from_hex(hash_text, expected) ||
            expected.size() != hash_bytes) {
            return false;
        }
        unsigned char hash[hash_bytes];
        if (!derive(password, salt, iterations, hash, sizeof hash)) return false;
        const bool same = CRYPTO_memcmp(hash, expected.data(), hash_bytes) == 0;
        OPENSSL_cleanse(hash, sizeof hash);
        return same;
    }
    return false;
}

std::string console_user_record(const std::string& path, const std::string& name) {
    for (const UserLine& user : read_users(path)) {
        if (user.name == name) return user.record;
    }
    return "";
}

bool has_console_users(const std::string& path) { return !read_users(path).empty(); }

}  // namespace zov
