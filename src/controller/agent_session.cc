#include "controller/agent_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "controller/controller_state.h"
#include "controller/password_digest.h"
#include "core/log.h"
#include "core/run_state.h"
#include "text/text_utils.h"

namespace zov {

std::atomic<long long> last_agent_answer{0};
std::atomic<bool> agent_answered_last{false};

namespace {

constexpr std::size_t max_password_length = 16;

// Overwrites a password before its memory is given back.
void forget(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

bool read_agent_password(const std::string& host, const std::string& agent_dir,
                         std::map<std::string, std::string>& passwords, bool verbose, bool& opened) {
    const std::string path = agent_dir + "/bin/kelpa.cfg";
    opened = false;
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 5 && file == nullptr; ++attempt) {
        file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            if (verbose) std::printf("file open retry ZARN kelpa.cfg\n");
            sleep_seconds(1);
        }
    }
    if (file == nullptr) {
        if (verbose) std::printf("Could not open kelpa.cfg from %s\n", path.c_str());
        return false;
    }
    opened = true;
    // Lines are read in pieces of at most 127 characters, the third piece
    // holding the password; the first two are the agent's own.
    char line[128];
    bool third_read = true;
    for (int i = 0; i < 3 && third_read; ++i) third_read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string password;
    if (third_read) {
        char word[128] = {};
        if (std::sscanf(line, "%127s", word) == 1) password = word;
        std::memset(line, 0, sizeof line);
        std::memset(word, 0, sizeof word);
    }
    if (!host.empty() && !password.empty()) passwords[host] = password;
    forget(password);
    return !passwords.empty();
}

AgentSession::AgentSession(const std::string& host, const std::string& agent_dir, int level,
                           bool verbose, int connect_timeout)
    : socket_(host, "kelpd", connected_, verbose, connect_timeout),
      host_(host),
      agent_dir_(agent_dir),
      level_(level),
      verbose_(verbose) {
    logged_in_ = connected_;
    log_in(host, agent_dir);
    ever_logged_in_ = logged_in_;
}

void AgentSession::say(const std::string& text) const {
    if (!verbose_) return;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void AgentSession::log_in(const std::string& host, const std::string& agent_dir) {
    if (agent_dir.empty() || !connected_) {
        logged_in_ = false;
        return;
    }
    logged_in_ = false;
    std::string reply;
    receive_reply(reply);
    long long authorised = 0;
    long long challenge_read = 0;
    if (std::sscanf(reply.c_str(), "GENERAL: %lli %lli", &authorised, &challenge_read) != 2) {
        say("unexpected from agent: " + reply + "\n");
        return;
    }
    if (level_ > authorised) {
        say("from agent: requested level less than authorized\n");
        return;
    }
    std::string proof;
    if (level_ == 1) {
        proof = "1 NOPWD";
    } else if (level_ == 2) {
        std::map<std::string, std::string> passwords;
        bool opened = false;
        read_agent_password(host, agent_dir, passwords, verbose_, opened);
        if (!opened) return;
        auto found = passwords.find(host);
        if (found == passwords.end()) {
            say("no ZARN password found\n");
            return;
        }
        std::string password = found->second;
        for (auto& entry : passwords) forget(entry.second);
        // The digest works on a 16-byte block and divides by the challenge:
        // neither a longer password nor a zero challenge can be proven.
        const auto challenge = static_cast<std::uint32_t>(challenge_read);
        if (password.size() > max_password_length) {
            forget(password);
            say("ZARN password longer than 16 characters\n");
            return;
        }
        if (challenge == 0) {
            forget(password);
            say("unusable challenge from agent\n");
            return;
        }
        proof = "2 " + password_digest(password, challenge);
        forget(password);
    } else {
        say("illegal value for agent command level\n");
        return;
    }
    exchange(proof, reply);
    if (reply.find("Validation successful") == std::string::npos) {
        say("unexpected from agent: " + reply + "\n");
        return;
    }
    logged_in_ = true;
}

// The agent was restarted, or its connection dropped: an operator expects
// the service to find it again without a restart of its own.
void AgentSession::reopen() {
    // One attempt: a request must not wait out the start-up connect time-out.
    socket_.connect_by_service(host_, "kelpd", connected_, verbose_, 1);
    broken_ = false;
    logged_in_ = connected_;
    log_in(host_, agent_dir_);
    if (!logged_in_) {
        socket_.close();
        broken_ = true;
        return;
    }
    write_log(log_path, "agent session re-opened");
}

void AgentSession::request(const std::string& text, std::string& answer) {
    agent_answered_last = false;  // until its answer has come whole
    if (broken_ && ever_logged_in_ && !stop_requested) reopen();
    // Once stopping, no request starts: an inventory of a slow agent would
    // otherwise go on for minutes after the stop.
    if (broken_ || stop_requested) {
        answer = no_agent_response;
        return;
    }
    exchange(text, answer);
}

void AgentSession::exchange(const std::string& text, std::string& answer) {
    if (socket_.write(text) < 0) {
        broken_ = true;
        answer = no_agent_response;
        return;
    }
    receive_reply(answer);
}

void AgentSession::receive_reply(std::string& answer) {
    answer.clear();
    watch_.begin(agent_reply_timeout);
    const bool complete = receive_until_marker(answer);
    const bool expired = watch_.end();
    if (complete && !expired) {
        answer.erase(answer.rfind(agent_end_of_message), agent_end_of_message.size());
        last_agent_answer.store(static_cast<long long>(std::time(nullptr)), std::memory_order_relaxed);
        agent_answered_last = true;
        return;
    }
    // What may still come of a reply cut off would be read as the next
    // reply's start: the connection is done with.
    socket_.close();
    broken_ = true;
    answer = no_agent_response;
}

bool AgentSession::receive_until_marker(std::string& answer) {
    std::string chunk;
    for (;;) {
        if (socket_.read(chunk) <= 0) return false;  // closed, failed, or closed by the watch
        if (answer.size() + chunk.size() > max_reply_size) return false;
        // The marker may straddle two chunks: look again from just before the new one.
        const std::size_t from =
            answer.size() >= agent_end_of_message.size() ? answer.size() - agent_end_of_message.size() + 1 : 0;
        answer += chunk;
        if (answer.find(agent_end_of_message, from) != std::string::npos) return true;
    }
}

}  // namespace zov
