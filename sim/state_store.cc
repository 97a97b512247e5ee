#include "state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "block_layout.h"
#include "fabric.h"
#include "host_presentation.h"
#include "image_store.h"
#include "platform/safe_file.h"
#include "state_journal.h"

namespace zov::sim {

namespace fs = std::filesystem;

SanDir::SanDir(std::string dir) : dir_(std::move(dir)) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string SanDir::create() const {
    std::error_code error;
    fs::create_directories(dir_ + "/hosts", error);
    if (error) return "cannot create " + dir_ + ": " + error.message();
    return "";
}

bool SanDir::has_state() const { return fs::exists(state_path()); }

namespace {

// The text an object held when every disk kept a text: a mirrorset its
// first normal member's, any other storageset its members' joined.
std::string legacy_text(const Subsystem& s, const std::string& name, int depth = 0) {
    if (depth > 8) return "";
    for (const auto& [disk, text] : s.legacy_texts) {
        if (disk == name) return text;
    }
    for (const Container& c : s.containers) {
        if (c.name != name) continue;
        std::string text;
        for (const Member& m : c.members) {
            if (c.type == "mirrorset" && m.reconstructing) continue;
            text += legacy_text(s, m.name, depth + 1);
            if (c.type == "mirrorset") break;
        }
        return text;
    }
    return "";
}

// A SAN directory from before the images: each holder's image gets the
// text its disks held.
std::string adopt_legacy_texts(const std::string& dir, Subsystem& s) {
    Subsystem writes = s;
    writes.image_actions.clear();
    std::vector<std::string> holders;
    for (const Disk& d : s.disks) holders.push_back(d.name);
    for (const Container& c : s.containers) holders.push_back(c.name);
    for (const std::string& name : holders) {
        if (!s.user_of(name).empty() && s.find_unit(s.user_of(name)) == nullptr) continue;  // a member
        const std::string text = legacy_text(s, name);
        if (!text.empty()) record_write(writes, name, text);
    }
    s.legacy_texts.clear();
    return ImageStore(dir).apply(writes.image_actions);
}

}  // namespace

namespace {

// The journal may grow to this many times the state file, and to the floor
// however small the state is: a whole write (a rename, which some
// filesystems flush) then comes once in hundreds of changes, while reading
// the journal back stays a few times the cost of reading the state.
constexpr std::size_t journal_times_state = 4;
constexpr std::size_t journal_floor_bytes = 256 * 1024;

// Unique to one whole write of the state: its journal lines name it.
std::string new_generation() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
           std::to_string(::getpid());
}

bool read_whole_file(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

// What the commands since the last save did to the blocks; "" or the failure.
std::string carry_out_image_actions(const std::string& dir, Subsystem& subsystem) {
    if (subsystem.image_actions.empty()) return "";
    std::string failed = ImageStore(dir).apply(subsystem.image_actions);
    subsystem.image_actions.clear();
    return failed;
}

// Applies the journal's lines of `stamp.generation` to the state's JSON;
// "" or what is wrong with which line.
std::string replay_journal(const std::string& path, nlohmann::json& subsystem, StateStamp& stamp) {
    std::string text;
    if (!read_whole_file(path, text)) return "";  // no journal: nothing changed since the state file
    stamp.journal_bytes = text.size();
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {  // cut short by a kill: that change was never answered
            stamp.journal_clean = false;
            break;
        }
        const std::string error = apply_change_record(subsystem, text.substr(at, end - at), stamp.generation);
        if (error == other_generation) {
            stamp.journal_clean = false;
        } else if (!error.empty()) {
            return "bad state journal " + path + " line " + std::to_string(number) + ": " + error;
        }
        at = end + 1;
    }
    return "";
}

}  // namespace

std::string SanDir::load(Subsystem& subsystem, StateStamp* stamp) const {
    StateStamp seen;
    std::string text;
    if (!read_whole_file(state_path(), text)) return "cannot read " + state_path();
    seen.state_bytes = text.size();
    try {
        nlohmann::json j = nlohmann::json::parse(text);
        seen.generation = j.value("generation", std::string());
        nlohmann::json& stored = j.at("subsystem");
        std::string error = replay_journal(journal_path(), stored, seen);
        if (!error.empty()) return error;
        subsystem = Subsystem{};
        from_json(stored, subsystem);
    } catch (const std::exception& e) {
        return "bad state file " + state_path() + ": " + e.what();
    }
    if (stamp != nullptr) *stamp = seen;
    if (!subsystem.legacy_texts.empty()) {
        if (fs::exists(dir_ + "/images")) {
            subsystem.legacy_texts.clear();
        } else {
            return adopt_legacy_texts(dir_, subsystem);
        }
    }
    return "";
}

std::string SanDir::save(Subsystem& subsystem, StateStamp* stamp) const {
    if (std::string failed = carry_out_image_actions(dir_, subsystem); !failed.empty()) return failed;
    StateStamp written;
    written.generation = new_generation();
    nlohmann::json j;
    j["version"] = 1;
    j["generation"] = written.generation;
    to_json(j["subsystem"], subsystem);
    std::string text;
    try {
        // Every stored text is checked to be ASCII; replacing stray bytes keeps a save from failing outright.
        text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
        return std::string("cannot encode the state: ") + e.what();
    }
    std::string error = write_file_atomically(state_path(), text);
    if (!error.empty()) return error;
    // Should this removal not happen (a kill), the journal's lines name the
    // older generation and are never applied to this state.
    if (::unlink(journal_path().c_str()) != 0 && errno != ENOENT) {
        return "cannot remove " + journal_path() + ": " + std::strerror(errno);
    }
    written.state_bytes = text.size();
    if (stamp != nullptr) *stamp = written;
    return write_hosts_view(subsystem);
}

std::string SanDir::save_change(Subsystem& after, const Subsystem& before, StateStamp& stamp) const {
    const std::string record = change_record(before, after, stamp.generation);
    const bool outgrown =
        stamp.journal_bytes + record.size() > std::max(journal_times_state * stamp.state_bytes, journal_floor_bytes);
    if (stamp.generation.empty() || !stamp.journal_clean || outgrown) return save(after, &stamp);
    if (std::string failed = carry_out_image_actions(dir_, after); !failed.empty()) return failed;
    if (record.empty()) return "";
    std::string error = platform::append_regular_file(journal_path(), record, 0644);
    if (!error.empty()) return "cannot append to " + journal_path() + ": " + error;
    stamp.journal_bytes += record.size();
    return same_presentation(before, after) ? "" : write_hosts_view(after);
}

std::string SanDir::write_hosts_view(const Subsystem& subsystem) const {
    std::string error = write_file_atomically(fabric_path(), fabric_json(subsystem));
    return error.empty() ? write_host_presentation(dir_, subsystem) : error;
}

std::string SanDir::ensure_password_file(const std::string& password) const {
    if (password.empty() && fs::exists(password_path())) return "";
    std::error_code error;
    fs::create_directories(agent_dir() + "/bin", error);
    if (error) return "cannot create " + agent_dir() + "/bin: " + error.message();
    std::string word = password;
    if (word.empty()) {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> length(8, 16);
        std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
        for (int n = length(random); n > 0; --n) word += alphabet[pick(random)];
    }
    return write_file_atomically(password_path(),
                                 "# storage agent configuration\nlevel 2\n" + word + "\n");
}

std::string SanDir::read_password() const {
    std::ifstream file(password_path());
    std::string line;
    for (int i = 0; i < 3; ++i) {
        if (!std::getline(file, line)) return "";
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

StateLock::StateLock(const SanDir& dir) {
    fd_ = ::open((dir.dir() + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

StateLock::~StateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string write_file_atomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
    std::string failed = platform::write_all(fd, content);
    ::close(fd);
    if (!failed.empty()) {
        ::unlink(temporary.c_str());
        return "cannot write " + temporary + ": " + failed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string error = "cannot rename " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return error;
    }
    return "";
}

}  // namespace zov::sim
