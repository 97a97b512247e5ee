#include "jobs/job_definition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "platform/disk_devices.h"
#include "platform/safe_file.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// The job file has always been read in pieces of at most 254 bytes.
constexpr std::size_t line_limit = 254;

struct Field {
    const char* key;
    std::string JobDefinition::* text;
    int JobDefinition::* number;
};

// The file's line order.
const Field fields[] = {
    {"creation_date", &JobDefinition::creation_date, nullptr},
    {"owner", &JobDefinition::owner, nullptr},
    {"drive_letters", &JobDefinition::drive_letters, nullptr},
    {"mount_units", &JobDefinition::mount_units, nullptr},
    {"mount_luns", &JobDefinition::mount_luns, nullptr},
    {"mount_sizes", &JobDefinition::mount_sizes, nullptr},
    {"offset", nullptr, &JobDefinition::offset},
    {"stor_selected", &JobDefinition::stor_selected, nullptr},
    {"clone_unit_selected", &JobDefinition::clone_unit_selected, nullptr},
    {"unit_count", nullptr, &JobDefinition::unit_count},
    {"clone_snap_peer", &JobDefinition::clone_snap_peer, nullptr},
    {"pre_selected", &JobDefinition::pre_selected, nullptr},
    {"pre_file_return", &JobDefinition::pre_file_return, nullptr},
    {"post_selected", &JobDefinition::post_selected, nullptr},
    {"post_file_return", &JobDefinition::post_file_return, nullptr},
    {"source_selected", &JobDefinition::source_selected, nullptr},
    {"mount_selected", &JobDefinition::mount_selected, nullptr},
    {"port_num", &JobDefinition::port_num, nullptr},
    {"conn_cont", &JobDefinition::conn_cont, nullptr},
    {"bu_app_name", &JobDefinition::bu_app_name, nullptr},
    {"backup_return", &JobDefinition::backup_return, nullptr},
};

// A signed decimal at the start of `value` ("%d"); 0 when there is none or
// it does not fit, rather than whatever happened to be in the variable.
int number_in(const std::string& value) {
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || errno == ERANGE || number < INT_MIN || number > INT_MAX) return 0;
    return static_cast<int>(number);
}

void apply_line(const std::string& line, JobDefinition& job) {
    int cursor = 0;
    std::string key;
    next_word(1, line, cursor, key);
    if (key.empty()) return;
    for (const Field& field : fields) {
        if (key != field.key) continue;
        std::string value;
        rest_of_line(line, cursor, value);
        if (field.text != nullptr) {
            job.*field.text = value;
        } else {
            job.*field.number = number_in(value);
        }
        return;
    }
}

// A job file holds 21 lines of at most 254 bytes; whatever lies beyond this
// much is not part of one and is not read.
constexpr std::size_t job_file_limit = 16 * 1024;

// Reads the job file at `path` (bounded, only a regular file, no final
// symbolic link), retrying a missing one. "" or the refusal, logged with
// the path.
std::string read_job_content(const std::string& path, std::string& content) {
    std::string error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        error = platform::read_regular_file(path, job_file_limit, content);
        if (error != platform::file_missing) break;
        if (trace_enabled) std::printf("file open retry (rjf):%s:\n", path.c_str());
        sleep_seconds(1);
    }
    if (!error.empty() && error != platform::file_missing) {
        write_log(log_path, "refused job file " + path + ": " + error);
    }
    return error;
}

}  // namespace

std::string job_file_text(const JobDefinition& job) {
    std::string text;
    for (const Field& field : fields) {
        std::string value =
            field.text != nullptr ? job.*field.text : std::to_string(job.*field.number);
        replace_all(value, "\n", "", 1);
        text += field.key;
        text += ' ';
        text += value;
        text += '\n';
    }
    return text;
}

std::string field_too_long(const JobDefinition& job) {
    const std::string text = job_file_text(job);
    std::size_t at = 0;
    for (const Field& field : fields) {
        const std::size_t end = text.find('\n', at);
        if (end - at > line_limit) return field.key;
        at = end + 1;
    }
    return "";
}

void load_job_lines(const std::string& content, JobDefinition& job) {
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t feed = content.find('\n', start);
        const std::size_t stop = feed == std::string::npos ? content.size() : feed;
        std::string line = content.substr(start, stop - start);
        // A file carried over from a text-mode writer ends its lines in CR LF.
        while (feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > line_limit) line.resize(line_limit);
        apply_line(line, job);
        start = feed == std::string::npos ? content.size() : feed + 1;
    }
}

std::string read_job_file(const std::string& job) {
    if (std::string refusal = check_job_name(job); !refusal.empty()) {
        write_log(log_path, refusal);
        return refusal;
    }
    std::string spelled;
    if (std::string ambiguous = find_job_file(job, ".zoj", spelled); !ambiguous.empty()) {
        write_log(log_path, ambiguous);
        return ambiguous;
    }
    const std::string path = job_path(spelled, ".zoj");
    std::string content;
    if (!read_job_content(path, content).empty()) {
        const std::string error = "cannot open job file " + path;
        write_log(log_path, error);
        return error;
    }
    std::lock_guard lock(job_mutex);
    load_job_lines(content, current_job);
    return "";
}

std::string write_job_file(const std::string& job, const JobDefinition& definition) {
    if (std::string refusal = check_job_name(job); !refusal.empty()) return refusal;
    const std::string path = job_path(job, ".zoj");
    std::string error;
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        fd = platform::open_regular_for_writing(path, job_file_mode, error);
        if (fd >= 0) {
            ::fchmod(fd, job_file_mode);  // also a file an older version left readable to all
            break;
        }
        // A link or a FIFO under the name stays what it is: no retry.
        if (error == platform::file_is_link || error == platform::file_not_regular) {
            write_log(log_path, "refused job file " + path + ": " + error);
            break;
        }
        sleep_seconds(1);
    }
    if (fd < 0) return "cannot create job file " + path;
    const bool written = platform::write_all(fd, job_file_text(definition)).empty();
    if (::close(fd) != 0 || !written) return "cannot write job file " + path;
    return "";
}

std::string drive_letters_refused(const std::string& drive_letters) {
    std::string seen;
    int cursor = 0;
    std::string word;
    for (next_word(1, drive_letters, cursor, word); !word.empty(); next_word(1, drive_letters, cursor, word)) {
        if (word == "None") continue;
        std::string letter = word;
        to_lower(letter);
        const std::string shown = word.substr(0, 8);
        if (!platform::is_drive_letter(letter)) return "- NOT A DRIVE LETTER: " + shown;
        if (letter <= "c") return "- DRIVE LETTER " + shown + " CANNOT TAKE A MOUNT";
        if (seen.find(letter) != std::string::npos) return "- DRIVE LETTER " + shown + " GIVEN TWICE";
        seen += letter;
    }
    return "";
}

}  // namespace zov
