#include "service/external_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/log.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "nodelink/link_state.h"
#include "platform/file_arrival_watch.h"
#include "platform/safe_file.h"
#include "scripts/command_executor.h"
#include "scripts/external_status.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Only the first line counts, and it holds at most 254 bytes; whatever else
// the file holds is never read.
constexpr std::size_t request_read_limit = 4096;
constexpr std::size_t request_line_limit = 254;

// A request file seen without a line feed: what it held and its stamp. A
// writer may be between two writes; the request counts as complete once a
// whole pass has left it unchanged.
struct PartialRequest {
    bool seen = false;
    std::string content;
    long long size = -1;
    long long modified_ns = -1;
    unsigned long long inode = 0;
    bool operator==(const PartialRequest&) const = default;
};
PartialRequest partial_request;  // main thread only

bool request_complete(const std::string& path, const std::string& content) {
    if (content.find('\n') != std::string::npos) {
        partial_request = {};
        return true;
    }
    PartialRequest now;
    now.seen = true;
    now.content = content;
    struct stat state = {};
    if (lstat(path.c_str(), &state) == 0) {
        now.size = state.st_size;
        now.modified_ns = static_cast<long long>(state.st_mtim.tv_sec) * 1000000000LL + state.st_mtim.tv_nsec;
        now.inode = state.st_ino;
    }
    if (now == partial_request) {
        partial_request = {};
        return true;
    }
    partial_request = now;
    return false;
}

// The first line of the request, cut to its limit; "" when there is none.
std::string first_line(const std::string& content) {
    std::string line = content.substr(0, content.find('\n'));
    if (line.size() > request_line_limit) line.resize(request_line_limit);
    return line;
}

// The request is taken out of the way before it runs: moved to a name of
// its own, so that a request written while it runs waits in zov0.ext for
// the next pass instead of being deleted with it, and a request that was
// running when the node went down is not found and run again at the start.
std::string taken_request_path() { return external_job_stem() + ".run"; }

void refuse_request(const std::string& path, const std::string& why) {
    write_log(log_path, "refused request file " + path + ": " + why);
    std::remove(path.c_str());
    std::remove((external_job_stem() + ".sta").c_str());
    std::string result = "request file refused: " + why;
    finish_external_job(result);
}

// Moves the request to taken_request_path() and reads what was moved: a
// request written over the file since it was looked at is the one that
// runs, and no other is deleted with it. "" or the text for the status.
std::string take_request(const std::string& request, std::string& content) {
    const std::string taken = taken_request_path();
    if (std::rename(request.c_str(), taken.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        write_log(log_path, "cannot take request file " + request + ": " + why);
        std::remove(request.c_str());
        return "cannot take request file: " + why;
    }
    // A rename moves a link planted in the meantime, never what it names;
    // what was moved is read only as a regular file, as the request was.
    const std::string refusal = platform::read_regular_file(taken, request_read_limit, content);
    if (refusal.empty()) return "";
    write_log(log_path, "refused request file " + taken + ": " + refusal);
    std::remove(taken.c_str());
    return "request file refused: " + refusal;
}

// Runs the first line of `content` as a command of this node to itself.
int run_request(const std::string& content, std::string& result, CliParser& parser, ClientSocket& link,
                AgentSession& session) {
    if (content.empty()) return ran_here;
    std::string line = host_name + " " + host_name + " " + first_line(content);
    to_lower(line);
    replace_all(line, "\r", "", 1);  // a request written with CR LF line ends
    write_log(log_path, "external command: " + line);
    int reply_kind = 0, timeout = 0;
    set_next_run_starter("request file");
    const int sent = execute_command(link, parser, session, line, reply_kind, timeout, result);
    set_next_run_starter("console");  // the request may have been no script
    return sent;
}

// A request file that comes in ends the main loop's wait for a frame (the
// inbox's signal), so that the request is taken at once and not at the end
// of the pass (a second at most); the pass's own look stays the rule. The
// watch follows the jobs directory of the installation the service runs.
void watch_for_requests() {
    static std::unique_ptr<platform::FileArrivalWatch> watch;
    static std::string watched;
    const std::string stem = external_job_stem();
    const std::size_t slash = stem.rfind('/');
    const std::string dir = stem.substr(0, slash + 1);
    if (watch && watched == dir) return;
    watch.reset();
    watched = dir;
    watch = std::make_unique<platform::FileArrivalWatch>(dir, stem.substr(slash + 1) + ".ext",
                                                         [] { inbox_signal.notify(); });
}

}  // namespace

void check_external_command(int& silence_counter, CliParser& parser, ClientSocket& link, AgentSession& session) {
    watch_for_requests();
    const std::string request = external_job_stem() + ".ext";
    std::string content;
    const std::string refusal = platform::read_regular_file(request, request_read_limit, content);
    if (refusal == platform::file_missing) {
        partial_request = {};
        return;
    }
    if (!refusal.empty()) {
        // A link, FIFO or device under the name is not read (it would block
        // the main loop, or put what it names into the log): it goes, and
        // the program that waits for the status learns why.
        partial_request = {};
        refuse_request(request, refusal);
        return;
    }
    if (!request_complete(request, content)) return;
    write_log(log_path, "zov0.ext exists");
    silence_counter = 0;
    // The old status goes before the request file: a program that waits for
    // the request to go and a status to be there never reads the old one.
    std::remove((external_job_stem() + ".sta").c_str());

    std::string result = take_request(request, content);
    int executed = ran_here;
    if (result.empty()) {
        executed = run_request(content, result, parser, link, session);
        write_log(log_path, "deleting:" + taken_request_path());
        std::remove(taken_request_path().c_str());
    }

    // Only a command that went to another node waits for that node's
    // completion report to write the status. A request that ran here, or
    // held nothing, is finished now also on a client: else the program
    // polling the status would wait for ever, and the client, taking itself
    // for busy, would ignore every later job.
    if (is_server || !result.empty() || executed != sent_to_target) {
        finish_external_job(result);
    } else {
        script_state = 1;  // handed on: the completion report writes the status
    }
}

void answer_cut_short_request() {
    const std::string taken = taken_request_path();
    struct stat state = {};
    if (lstat(taken.c_str(), &state) != 0) return;
    std::string content;
    const std::string refusal = platform::read_regular_file(taken, request_read_limit, content);
    std::string line = refusal.empty() ? first_line(content) : "(" + refusal + ")";
    replace_all(line, "\r", "", 1);
    std::remove(taken.c_str());
    std::remove((external_job_stem() + ".sta").c_str());
    std::string result = "request cut short by a restart, not run again: " + line;
    finish_external_job(result);  // logs it
}

}  // namespace zov
