#include "quiex/freeze_record.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zov::quiex {

namespace {

const char* state_word(FreezeRecord::State state) {
    switch (state) {
        case FreezeRecord::State::frozen: return "frozen";
        case FreezeRecord::State::held: return "held";
        case FreezeRecord::State::lost: return "lost";
    }
    return "lost";
}

std::string one_field(const std::string& text) {
    std::string field;
    for (char c : text) field += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return field;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos) return fields;
        begin = tab + 1;
    }
}

bool parse_number(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

std::string record_path(const std::string& dir) { return dir + freeze_record_file; }

}  // namespace

long long wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_freeze_record(const FreezeRecord& r) {
    std::ostringstream line;
    line << state_word(r.state) << '\t' << r.holder << '\t' << r.holder_start << '\t' << r.made_ms << '\t'
         << r.ended_ms << '\t' << one_field(r.what) << '\t' << one_field(r.reason);
    if (r.reported) line << "\treported";
    return line.str();
}

std::optional<FreezeRecord> parse_freeze_record(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() != 7 && !(f.size() == 8 && f[7] == "reported")) return std::nullopt;
    FreezeRecord r;
    if (f[0] == "frozen") {
        r.state = FreezeRecord::State::frozen;
    } else if (f[0] == "held") {
        r.state = FreezeRecord::State::held;
    } else if (f[0] == "lost") {
        r.state = FreezeRecord::State::lost;
    } else {
        return std::nullopt;
    }
    long long holder = 0, start = 0;
    if (!parse_number(f[1], holder) || !parse_number(f[2], start) || !parse_number(f[3], r.made_ms) ||
        !parse_number(f[4], r.ended_ms) || holder <= 0 || start < 0) {
        return std::nullopt;
    }
    r.holder = static_cast<pid_t>(holder);
    r.holder_start = static_cast<unsigned long long>(start);
    r.what = f[5];
    r.reason = f[6];
    r.reported = f.size() == 8;
    return r;
}

std::optional<FreezeRecord> read_freeze_record(const std::string& dir) {
    std::ifstream file(record_path(dir));
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return parse_freeze_record(line);
}

bool write_freeze_record(const std::string& dir, const FreezeRecord& record) {
    const std::string path = record_path(dir);
    const std::string draft = path + ".new" + std::to_string(::getpid());
    std::FILE* file = std::fopen(draft.c_str(), "w");
    if (file == nullptr) return false;
    const std::string line = format_freeze_record(record) + "\n";
    bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(draft.c_str(), path.c_str()) == 0) return true;
    std::remove(draft.c_str());
    return false;
}

void remove_freeze_record(const std::string& dir) { std::remove(record_path(dir).c_str()); }

unsigned long long process_start(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!file || !std::getline(file, stat)) return 0;
    // The name in parentheses may hold blanks: the fields after it count from its end.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    char state = 0;
    rest >> state;
    if (state == 'Z' || state == 'X') return 0;
    for (int i = 4; i < 22 && rest >> field; ++i) {
    }
    unsigned long long start = 0;
    return rest >> start ? start : 0;
}

FreezeRecord own_freeze_record(const std::string& what) {
    FreezeRecord record;
    record.holder = ::getpid();
    record.holder_start = process_start(record.holder);
    record.made_ms = wall_clock_ms();
    record.what = what;
    return record;
}

bool holder_running(const FreezeRecord& record) {
    const unsigned long long start = process_start(record.holder);
    return start != 0 && (record.holder_start == 0 || start == record.holder_start);
}

void mark_lost(FreezeRecord& record, const std::string& reason) {
    record.state = FreezeRecord::State::lost;
    record.ended_ms = wall_clock_ms();
    record.reason = reason;
}

bool end_freeze_holder(const std::string& dir, FreezeRecord record, const std::string& reason, int wait_ms) {
    // Recorded first: a resume that looks meanwhile reads this reason, not a holder gone without a word.
    const FreezeRecord holder = record;
    mark_lost(record, reason);
    write_freeze_record(dir, record);
    if (holder_running(holder)) ::kill(holder.holder, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (holder_running(holder) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !holder_running(holder);
}

}  // namespace zov::quiex
