#include "service/external_command.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "scripts/command_executor.h"
#include "scripts/external_status.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

void check_external_command(int& silence_counter, CliParser& parser, ClientSocket& link, AgentSession& session) {
    const std::string request = external_job_stem() + ".ext";
    FILE* file = std::fopen(request.c_str(), "r");
    if (file == nullptr) return;
    write_log(log_path, "zov0.ext exists");
    silence_counter = 0;
    std::remove((external_job_stem() + ".sta").c_str());

    std::string result;
    int executed = ran_here;
    char first[255];
    if (std::fgets(first, sizeof first, file) != nullptr) {
        std::string line = host_name + " " + host_name + " " + first;
        to_lower(line);
        replace_all(line, "\n", "", 1);
        replace_all(line, "\r", "", 1);  // a request written with CR LF line ends
        write_log(log_path, "external command: " + line);
        int reply_kind = 0, timeout = 0;
        executed = execute_command(link, parser, session, line, reply_kind, timeout, result);
    }
    std::fclose(file);
    write_log(log_path, "deleting:" + request);
    std::remove(request.c_str());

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

}  // namespace zov
