#include "scripts/command_and_response.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/run_state.h"
#include "nodelink/client_greeting.h"
#include "nodelink/client_link.h"
#include "nodelink/link_state.h"
#include "nodelink/lost_node_watch.h"
#include "platform/shown_command.h"
#include "scripts/command_executor.h"
#include "scripts/command_line.h"
#include "text/text_utils.h"

namespace zov {

namespace {

std::unique_lock<RecursiveTimedMutex> lock_inbox(int ms) { return lock_node_link(std::chrono::milliseconds(ms)); }

// The oldest non-empty inbox slot (the one after inbox_position first), or -1.
int oldest_slot() {
    for (int step = 1; step <= inbox_slots; ++step) {
        const int slot = (inbox_position + step) % inbox_slots;
        if (!inbox[static_cast<std::size_t>(slot)].empty()) return slot;
    }
    return -1;
}

void trace(const char* format, const std::string& a = "", const std::string& b = "", const std::string& c = "") {
    if (trace_enabled) std::printf(format, a.c_str(), b.c_str(), c.c_str());
}

// One cycle of a wait for answers: every waiting frame is handled as the
// main loop would handle it, oldest first, and `answered` is told of each
// frame that is the expected answer of a peer still waited for (its
// handler has just run); the scan ends when `answered` returns true. Each
// frame looked at is the one do_quillfox takes next, the oldest: an answer
// found in another slot would end the wait before it was handled (a
// "cloneable failure" counting as success, a plan not yet rebuilt).
void scan_for_answers(const std::string& expected, const std::function<bool(const std::string& sender, std::string& result, std::string& detail)>& answered,
                      CliParser& parser, ClientSocket& link, AgentSession& session) {
    auto lock = lock_inbox(1500);
    if (!lock.owns_lock()) return;
    for (int pass = 0; pass < inbox_slots; ++pass) {
        const int slot = oldest_slot();
        if (slot < 0) break;
        std::string copy = inbox[static_cast<std::size_t>(slot)];
        to_lower(copy);
        int at = 0;
        std::string sender, word, detail, result;
        next_word(1, copy, at, sender);
        next_word(2, copy, at, word);
        rest_of_line(copy, at, detail);
        if (trace_enabled) std::printf("\nCAR got :%s:%s:%s: ", sender.c_str(), word.c_str(), expected.c_str());
        int own_counter = 0;
        do_quillfox(result, new_client_hosts, own_counter, parser, link, session);
        if (word == expected && answered(sender, result, detail)) return;
    }
}

// Waits for the answers of `peers` (time_limit seconds waited at most, a
// stop request, a lost peer's grace), as command_and_response describes;
// `seen` is the inbox signal's count taken before the commands went.
void await_answers(std::vector<PeerExchange>& peers, const std::string& expected_word, int& time_limit,
                   std::uint64_t seen, const std::function<void(PeerExchange&)>& on_answer, CliParser& parser,
                   ClientSocket& link, AgentSession& session) {
    std::vector<PeerExchange*> waiting;
    std::vector<LostNodeWatch> lost;
    for (PeerExchange& p : peers) {
        if (p.answered || !p.result.empty()) continue;
        waiting.push_back(&p);
        lost.push_back(p.losses_before < 0 ? LostNodeWatch(p.peer) : LostNodeWatch(p.peer, p.losses_before));
    }
    const auto answered = [&](const std::string& sender, std::string& result, std::string& detail) {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i]->peer != sender) continue;
            PeerExchange& p = *waiting[i];
            p.answered = true;
            p.result = result;
            p.detail = detail;
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(i));
            if (on_answer) on_answer(p);
            break;
        }
        return waiting.empty();
    };
    std::string ended;  // why the wait ended before its limit
    // The limit's cycles are seconds of waiting: a cycle ends as soon as a
    // frame comes in, and time_limit counts down once per whole second
    // waited. Every peer was asked at the same moment, so each one's limit
    // ends with the common count.
    std::chrono::milliseconds waited{0};
    while (!waiting.empty()) {
        const std::chrono::milliseconds pass = wait_for_frame(seen, std::chrono::seconds(1));
        for (LostNodeWatch& watch : lost) watch.add(pass);
        for (waited += pass; waited >= std::chrono::seconds(1); waited -= std::chrono::seconds(1)) time_limit -= 1;
        seen = inbox_signal.count();
        scan_for_answers(expected_word, answered, parser, link, session);
        greet_returning_clients();
        if (waiting.empty() || time_limit <= 0) break;
        if (stop_requested) {
            ended = stopping_answer;
            break;
        }
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (!lost[i].grace_over()) continue;
            waiting[i]->result = lost[i].failure();
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (PeerExchange* p : waiting) p->result = ended.empty() ? "- Timeout waiting for response" : ended;
}

}  // namespace

std::string do_quillfox(std::string& result, std::string& new_client_hosts, int& silence_counter,
                        CliParser& parser, ClientSocket& link, AgentSession& session) {
    result.clear();
    std::string frame;
    int slot = -1;
    {
        auto lock = lock_inbox(2500);
        if (!lock.owns_lock()) return "";
        slot = oldest_slot();
        if (slot < 0) return "";
        frame = inbox[static_cast<std::size_t>(slot)];
    }
    silence_counter = 0;  // any frame from the peer is a sign of life
    fold_line(frame);
    {
        auto lock = lock_inbox(10000);
        inbox[static_cast<std::size_t>(slot)].clear();
    }
    int cursor = 0;
    std::string sender, destination, command;
    next_word(1, frame, cursor, sender);
    next_word(1, frame, cursor, destination);
    next_word(1, frame, cursor, command);
    if (command != "ping") trace("in do_quillfox\n");

    if (is_server && sender != host_name && !is_correspondent(sender)) {
        new_client_hosts += sender + " ";
        trace("new correspondent :%s:\n", new_client_hosts);
    }
    if (destination == host_name) {
        // The server sends a client its next command only after the report
        // of the last one came in: that report must not go again after a
        // reconnection, where it would end the server's wait for this one.
        if (!is_server && command != "ping") pending_message.clear();
        int reply_kind = 0, timeout = 0;
        execute_command(link, parser, session, frame, reply_kind, timeout, result);
        if (reply_kind == reply_done) send_node_message(link, sender, "done " + command + " " + result);
    }
    return command;
}

void command_and_response(const std::string& command_line, const std::string& expected_word,
                          const std::string& peer, int& time_limit, std::string& result, std::string& detail,
                          CliParser& parser, ClientSocket& link, AgentSession& session) {
    trace("in command_and_response\n");
    result.clear();
    detail.clear();
    trace("CAR :%s:%s:%s:\n", platform::without_quiex_password(command_line), peer, expected_word);

    int cursor = 0;
    std::string own, target;
    next_word(1, command_line, cursor, own);
    next_word(1, command_line, cursor, target);
    if (target.empty() || !is_correspondent(target) || peer.empty() || !is_correspondent(peer)) {
        result = "host is not online";
        trace("CAR done\n");
        return;
    }
    trace("CAR exec_cmd:%s:\n", platform::without_quiex_password(command_line));
    int reply_kind = 0, timeout = 0;
    // Kept before the command goes, so that an answer quicker than the
    // first wait is not waited for.
    std::uint64_t seen = inbox_signal.count();
    const long losses = client_losses(peer);
    const int executed = execute_command(link, parser, session, command_line, reply_kind, timeout, result);

    if (peer != host_name && executed != target_offline) {
        std::vector<PeerExchange> peers{PeerExchange(peer)};
        peers.front().losses_before = losses;
        await_answers(peers, expected_word, time_limit, seen, nullptr, parser, link, session);
        result = peers.front().result;
        detail = peers.front().detail;
    }
    trace("CAR done\n");
}

void commands_and_responses(const std::string& command, const std::string& expected_word,
                            std::vector<PeerExchange>& peers, int time_limit,
                            const std::function<void(PeerExchange&)>& on_answer, CliParser& parser,
                            ClientSocket& link, AgentSession& session) {
    trace("CAR all :%s:%s:\n", platform::without_quiex_password(command), expected_word);
    // Kept before the first command goes, so that no answer is missed.
    const std::uint64_t seen = inbox_signal.count();
    bool sent = false;
    for (PeerExchange& p : peers) {
        p.result.clear();
        p.detail.clear();
        p.answered = false;
        if (p.peer.empty() || p.peer == host_name || !is_correspondent(p.peer)) {
            p.result = "host is not online";
            continue;
        }
        int reply_kind = 0, timeout = 0;
        p.losses_before = client_losses(p.peer);
        const int executed =
            execute_command(link, parser, session, host_name + " " + p.peer + " " + command, reply_kind, timeout, p.result);
        if (executed == target_offline && p.result.empty()) p.result = "host is not online";
        if (executed != target_offline) p.result.clear();
        sent = sent || executed == sent_to_target;
    }
    if (sent) await_answers(peers, expected_word, time_limit, seen, on_answer, parser, link, session);
    trace("CAR all done\n");
}

}  // namespace zov
