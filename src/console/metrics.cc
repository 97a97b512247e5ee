#include "console/metrics.h"

#include <mutex>
#include <sstream>

#include "controller/agent_session.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "nodelink/link_state.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

std::atomic<long long> console_requests{0};

namespace {

void family(std::ostringstream& out, const char* name, const char* type, const char* help) {
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

void run_metrics(std::ostringstream& out) {
    family(out, "zov_runs_total", "counter", "Runs of jobs and undo jobs that ended, by job and result.");
    for (const RunCount& c : run_history().counts()) {
        out << "zov_runs_total{job=\"" << metric_label(c.job) << "\",result=\"" << metric_label(c.result) << "\"} "
            << c.count << "\n";
    }
    const std::vector<LastRun> last = run_history().last_runs();
    family(out, "zov_last_run_duration_seconds", "gauge", "Duration of each job's latest ended run.");
    for (const LastRun& r : last) {
        out << "zov_last_run_duration_seconds{job=\"" << metric_label(r.job) << "\"} " << (r.ended - r.started)
            << "\n";
    }
    family(out, "zov_last_run_end_time_seconds", "gauge", "When each job's latest run ended (Unix time).");
    for (const LastRun& r : last) {
        out << "zov_last_run_end_time_seconds{job=\"" << metric_label(r.job) << "\"} " << r.ended << "\n";
    }
    family(out, "zov_last_run_success", "gauge", "1 when each job's latest run ended complete.");
    for (const LastRun& r : last) {
        out << "zov_last_run_success{job=\"" << metric_label(r.job) << "\"} " << (r.result == "complete" ? 1 : 0)
            << "\n";
    }
}

void running_job(std::ostringstream& out) {
    std::string job;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        job = monitor_job_name;
    }
    family(out, "zov_job_running", "gauge", "1 while a job runs, labelled with its name.");
    if (job.empty()) {
        out << "zov_job_running{job=\"\"} 0\n";
    } else {
        out << "zov_job_running{job=\"" << metric_label(job) << "\"} 1\n";
    }
}

int nodes_online() {
    int count = 0;
    std::istringstream hosts(correspondent_hosts_copy());
    for (std::string host; hosts >> host;) count += host == host_name ? 0 : 1;
    return count;
}

}  // namespace

std::string metric_label(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string metrics_text() {
    std::ostringstream out;
    run_metrics(out);
    running_job(out);
    family(out, "zov_nodes_online", "gauge", "Client nodes connected to the server.");
    out << "zov_nodes_online " << nodes_online() << "\n";
    family(out, "zov_agent_reachable", "gauge", "1 when the storage agent answered its last request whole.");
    out << "zov_agent_reachable " << (agent_answered_last ? 1 : 0) << "\n";
    family(out, "zov_agent_last_answer_time_seconds", "gauge", "When the storage agent last answered (Unix time).");
    out << "zov_agent_last_answer_time_seconds " << last_agent_answer.load(std::memory_order_relaxed) << "\n";
    family(out, "zov_console_requests_total", "counter", "Requests the console has answered.");
    out << "zov_console_requests_total " << console_requests.load(std::memory_order_relaxed) << "\n";
    return out.str();
}

}  // namespace zov
