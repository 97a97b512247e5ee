#include "scripts/volume_commands.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/client_link.h"
#include "scripts/command_executor.h"
#include "scripts/script_state.h"
#include "volumes/mount_commands.h"
#include "volumes/mount_slots.h"

namespace zov {

namespace {

std::string lower(std::string text) {
    to_lower(text);
    return text;
}

// The mount connection's port comes as the mount host's name for its
// adapter ("scsi3:", as the job's validation took it from the SAN
// connection list) or as a bare number; read as the slot table reads the
// adapter names, so a reservation's port matches its disks' port.
int port_number(const std::string& word) {
    const std::vector<int> ports = adapter_ports("port_" + word + "&");
    return ports.empty() ? 0 : ports.front();
}

// The words behind word `n`, read once.
std::vector<std::string> words_after(const CommandLine& c, int n) {
    const std::string rest = c.rest_after(n);
    std::vector<std::string> words;
    int cursor = 0;
    std::string word;
    for (next_word(1, rest, cursor, word); !word.empty(); next_word(1, rest, cursor, word)) words.push_back(word);
    return words;
}

}  // namespace

void handle_mountverify(const CommandLine& c, ClientSocket& link, int& reply_kind, std::string& answer) {
    MountVerifyRequest r;
    r.job = lower(c.word(4));
    r.offset = number_or_zero(c.word(5));
    r.port = port_number(c.word(6));
    r.controller = c.word(7);
    // A count of replicas names no more of them than the line holds.
    const std::vector<std::string> words = words_after(c, 8);
    const std::size_t count = static_cast<std::size_t>(std::max(0, number_or_zero(c.word(8))));
    const std::size_t luns = std::min(count, words.size());
    const std::size_t sizes = std::min(count, words.size() - luns);
    for (std::size_t i = 0; i < luns; ++i) r.mount_luns += words[i] + " ";
    for (std::size_t i = 0; i < sizes; ++i) r.mount_sizes += words[luns + i] + " ";
    r.units = luns + sizes < words.size() ? c.rest_after(static_cast<int>(8 + luns + sizes)) : "";
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.offset = r.offset;
        current_job.mount_luns = r.mount_luns;
        current_job.mount_sizes = r.mount_sizes;
    }
    answer = mount_verify(r, verified_units);
    if (c.origin == host_name) {
        reply_kind = reply_nothing;
        if (os_is_nt5 && !answer.empty()) verified_units.clear();
        return;
    }
    reply_kind = reply_sent;
    const std::string reply =
        answer.empty() ? "mountverified ok " + verified_units : "mountverified failure " + answer;
    if (os_is_nt5) {
        write_log(log_path, "mountverify:" + reply + ":");
    } else if (trace_enabled) {
        std::printf("mountverify:%s:\n", reply.c_str());
    }
    send_node_message(link, c.origin, reply);
}

void handle_mountverified(const CommandLine& c, std::string& answer) {
    const std::string status = c.word(4);
    if (status == "ok") verified_units = c.rest_after(4);
    if (status == "failure") answer = c.rest_after(4);
}

void handle_mount(const CommandLine& c, std::string& answer) {
    std::string letter = lower(c.word(5));
    replace_all(letter, ":", "", 1);
    answer = mount_replica(lower(c.word(4)), letter, number_or_zero(c.word(6)), number_or_zero(c.word(7)));
}

void handle_dismount(const CommandLine& c, std::string& answer) { answer = dismount_job(lower(c.word(4))); }

void handle_forcescan(std::string& answer) { answer = forcescan_deleted(); }

}  // namespace zov
