// The logged-in session with the storage agent: one TCP connection (service
// "kelpd") on which every controller CLI command goes out as a request and
// comes back as the agent's reply, ended by "<EoM>". Opened once at start-up
// and kept for the run; used from the main thread only, one request at a time.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "controller/reply_watch.h"
#include "net/client_socket.h"

namespace zov {

// When the storage agent last answered a request whole (seconds since the
// epoch; 0: never in this run). Any thread reads it.
extern std::atomic<long long> last_agent_answer;
// Whether the agent answered the last request whole.
extern std::atomic<bool> agent_answered_last;

// Marks the end of every agent reply.
inline const std::string agent_end_of_message = "<EoM>";
// The reply text when the connection gives nothing (closed or failed).
inline const std::string no_agent_response = "no response from agent";

class AgentSession {
public:
    // Connects to the agent on `host` (this node) and logs in at `level`
    // (1: no password; 2: the password of `host` from the agent's
    // agent_dir/bin/kelpa.cfg, proven with password_digest). `connect_timeout`
    // is in seconds, retried every 2 s. Never fails loudly: logged_in() tells;
    // with `verbose` each refusal is printed. The password is never printed or
    // logged, and is not kept after the login.
    AgentSession(const std::string& host, const std::string& agent_dir, int level, bool verbose,
                 int connect_timeout);
    ~AgentSession() = default;  // the socket closes itself
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    bool logged_in() const { return logged_in_; }

    // Sends `text` as it is and puts the agent's reply in `answer`: the
    // chunks received until one holds "<EoM>", with the last "<EoM>" removed
    // (text after it stays). A connection that closes or fails first, a
    // reply that grows past max_reply_size without the marker, a reply not
    // complete within agent_reply_timeout seconds, and a stop requested while
    // waiting all give exactly "no response from agent" and leave the
    // connection broken. A session that had logged in and whose connection
    // broke connects and logs in again (one connect attempt, the password
    // read anew; "agent session re-opened" logged) before sending; while
    // that fails, or once a stop is requested, the answer is "no response
    // from agent".
    void request(const std::string& text, std::string& answer);

    static constexpr std::size_t max_reply_size = 16 * 1024 * 1024;

private:
    void exchange(const std::string& text, std::string& answer);
    void receive_reply(std::string& answer);
    bool receive_until_marker(std::string& answer);
    void log_in(const std::string& host, const std::string& agent_dir);
    void reopen();
    void say(const std::string& text) const;

    bool connected_ = false;  // before socket_: the socket's constructor sets it
    ClientSocket socket_;
    ReplyWatch watch_{[this] { socket_.close(); }};  // after socket_: it closes it
    bool logged_in_ = false;
    bool ever_logged_in_ = false;
    bool broken_ = false;  // the connection failed since the last login
    std::string host_;
    std::string agent_dir_;
    int level_;
    bool verbose_;
};

// Reads the agent's password file agent_dir + "/bin/kelpa.cfg" (up to 5
// attempts a second apart, "file open retry ZARN kelpa.cfg\n" after each
// failure and "Could not open kelpa.cfg from %s\n" at the end, printed when
// `verbose`): the first word of its third line is stored under `host` when
// both are non-empty. `opened` tells whether the file could be read at all.
// True when `passwords` is not empty afterwards.
bool read_agent_password(const std::string& host, const std::string& agent_dir,
                         std::map<std::string, std::string>& passwords, bool verbose, bool& opened);

}  // namespace zov
