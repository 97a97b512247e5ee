#include "scripts/saved_policies.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/safe_file.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Far more than a subsystem's containers, a line each.
constexpr std::size_t policy_file_limit = 256 * 1024;

struct Line {
    std::string text, container, policy, job;
};

std::vector<Line> read_lines() {
    std::string content;
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        error = platform::read_regular_file(policy_file_path(), policy_file_limit, content);
        if (error.empty() || error == platform::file_missing) break;
    }
    if (!error.empty() && error != platform::file_missing) write_log(log_path, "zov.pol not read: " + error);
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t end = std::min(content.find('\n', at), content.size());
        Line line{content.substr(at, end - at), "", "", ""};
        int cursor = 0;
        next_word(1, line.text, cursor, line.container);
        next_word(1, line.text, cursor, line.policy);
        next_word(1, line.text, cursor, line.job);
        if (!line.container.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Job names reach the agent host in lower case, as every script line does.
std::string lower(std::string text) {
    to_lower(text);
    return text;
}

bool belongs_to(const Line& line, const std::string& job) {
    return job.empty() || line.job.empty() || lower(line.job) == lower(job);
}

}  // namespace

std::string policy_file_path() { return program_dir + "zov.pol"; }

std::string save_policy(const std::string& container, const std::string& policy, const std::string& job) {
    std::string line = container + " " + policy;
    if (!job.empty()) line += " " + lower(job);
    std::string error;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        error = platform::append_regular_file(policy_file_path(), line + "\n", 0644);
        if (error.empty() || error == platform::file_is_link || error == platform::file_not_regular) break;
    }
    if (!error.empty()) write_log(log_path, "cannot append to zov.pol file: " + error);
    return error;
}

std::vector<SavedPolicy> saved_policies(const std::string& job) {
    std::vector<SavedPolicy> policies;
    for (const Line& line : read_lines()) {
        const bool policy = line.policy.find('=') == std::string::npos;  // not a unit's other setting
        if (policy && belongs_to(line, job)) policies.push_back({line.container, line.policy});
    }
    return policies;
}

std::string save_setting(const std::string& unit, const std::string& kind, const std::string& value,
                         const std::string& job) {
    return save_policy(unit, kind + "=" + value, job);
}

std::string saved_setting(const std::string& unit, const std::string& kind, const std::string& job) {
    std::string value;
    for (const Line& line : read_lines()) {
        if (lower(line.container) != lower(unit) || job.empty() || line.job.empty() || !belongs_to(line, job)) {
            continue;
        }
        if (line.policy.rfind(kind + "=", 0) == 0) value = line.policy.substr(kind.size() + 1);
    }
    return value;
}

void forget_policies(const std::string& job) {
    if (job.empty()) {
        std::remove(policy_file_path().c_str());
        return;
    }
    std::string kept;
    bool changed = false;
    for (const Line& line : read_lines()) {
        // Lines of no job are kept: an older job's undo may still need them.
        if (!line.job.empty() && lower(line.job) == lower(job)) {
            changed = true;
            continue;
        }
        kept += line.text + "\n";
    }
    if (!changed) return;
    const std::string temporary = policy_file_path() + ".new";
    std::remove(temporary.c_str());
    const std::string error = platform::write_regular_file(temporary, kept, 0644);
    if (!error.empty() || std::rename(temporary.c_str(), policy_file_path().c_str()) != 0) {
        std::remove(temporary.c_str());
        write_log(log_path, "cannot rewrite zov.pol file");
    }
}

}  // namespace zov
