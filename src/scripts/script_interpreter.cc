#include "scripts/script_interpreter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_catalog.h"
#include "jobs/job_definition.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "nodelink/client_greeting.h"
#include "nodelink/client_link.h"
#include "nodelink/link_state.h"
#include "nodelink/lost_node_watch.h"
#include "platform/clock.h"
#include "platform/kept_open_file.h"
#include "platform/safe_file.h"
#include "platform/shown_command.h"
#include "history/run_history.h"
#include "scripts/command_and_response.h"
#include "scripts/command_executor.h"
#include "scripts/command_line.h"
#include "scripts/console_hooks.h"
#include "scripts/controller_commands.h"
#include "scripts/saved_policies.h"
#include "scripts/monitor_text.h"
#include "scripts/owed_reports.h"
#include "scripts/program_spawning.h"
#include "scripts/run_marker.h"
#include "scripts/script_state.h"
#include "scripts/undo_outcome.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

constexpr std::size_t max_line_length = 254;
const std::string left_suspended = "application left suspended: run the undo job";
const std::string resumed_early = "application resumed";
// What is left of a wait that a stop request does not end (seconds): the
// stop stays well inside a service manager's patience (systemd's is 90 s).
constexpr int polls_left_in_a_stop = 60;

void log(const std::string& text) { write_log(log_path, text); }

// The undo script being built stays open from line to line of a run; it is
// closed when the run ends, and opened afresh whenever its name has come to
// name another file or none (a script parked or removed meanwhile).
platform::KeptOpenFile undo_script_file(job_file_mode, platform::KeptOpenFile::Opening::regular_only);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A line as the log may show it.
std::string shown(const std::string& line) {
    std::string text = platform::without_quiex_password(line);
    trim_trailing_blanks(text);
    return text;
}

std::string jobs_dir() { return program_dir + "jobs/"; }

// Scripts live in the jobs directory, where others may plant links or
// FIFOs: they are read as regular files only, and at most this much (a
// 128-unit job's script is about half a megabyte).
constexpr std::size_t script_read_limit = 16 * 1024 * 1024;

std::string read_whole(const std::string& path) {
    std::string content;
    const std::string refused = platform::read_regular_file(path, script_read_limit, content);
    if (!refused.empty() && refused != platform::file_missing) log("script file refused: " + path + " (" + refused + ")");
    return content;
}

bool readable(const std::string& path) {
    std::string nothing;
    return platform::read_regular_file(path, 0, nothing).empty();
}

bool open_with_retries(const std::string& path, int attempts, const char* trace_format) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        if (readable(path)) return true;
        if (trace_enabled) std::printf(trace_format, path.c_str());
    }
    return false;
}

// An abort request ends the run at the line that completes after it.
void take_abort(std::string& answer) {
    if (!abort_requested || !answer.empty()) return;
    answer = "Script aborted by user";
    abort_requested = false;
}

void set_monitor_failure(const std::string& text) {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    mon_fail_msg = text;
}

// The monitor's lists of source units and drive letters of the job.
void fill_unit_monitor(const JobDefinition& job) {
    std::string units, letters;
    for (int i = 0; i < job.unit_count; ++i) {
        std::string unit = nth_word(job.clone_unit_selected, i + 1);
        to_lower(unit);
        strip_reason_tags(unit);
        std::string letter = nth_word(job.drive_letters, i + 1);
        if (letter.empty() || letter == "None") letter = "(none)";
        char index[48];
        std::snprintf(index, sizeof index, "unit_name[%d] = '", i);
        units += index + unit + "'\n";
        std::snprintf(index, sizeof index, "drive_letter[%d] = '", i);
        letters += index + letter + "'\n";
    }
    std::lock_guard<std::mutex> lock(monitor_mutex);
    monitor_unit_name_array = units;
    monitor_drive_letter_array = letters;
}

// One run of do_script.
class ScriptRun {
public:
    ScriptRun(const std::string& job, const std::string& mount_override, ClientSocket& link, CliParser& parser,
              AgentSession& session)
        : override_(mount_override), link_(link), parser_(parser), session_(session) {
        name_job(job);
    }

    void run(std::string& answer);

private:
    void name_job(const std::string& job);
    std::string find_script();
    std::string start(std::vector<std::string>& lines);

    // A node link kept up through a stop request until this run has ended.
    NodeLinkHold link_hold_;

    // Runs `text` and, when it went to another node, waits for its report.
    int run_line(const std::string& text, std::string& answer, int polls = -1);
    void prescan(const std::vector<std::string>& lines);
    void run_lines(const std::vector<std::string>& lines, std::string& answer);
    void prepare_mount(std::string& answer);
    bool process(std::string line, std::string& answer);  // false: stop
    bool cut_by_stop(const std::string& where, std::string& answer);  // false
    void note_suspension(int result);
    bool is_resume_line(const std::string& text) const;
    void note_resume_line(const std::string& undo_line);
    bool left_suspended_now() const;
    void resume_after_early_end(std::string& answer);
    void run_resume(std::string& answer);
    void fail(std::string& answer);
    void tolerate(const std::string& text, std::string& answer);
    std::string rewrite_for_mount(std::string line) const;
    void snapshot_follow_ups(const std::string& text);
    void close_run(std::string& answer);
    void record_end(const std::string& answer);

    std::string job_, name_, override_;
    ClientSocket& link_;
    CliParser& parser_;
    AgentSession& session_;
    bool undo_ = false;
    JobDefinition definition_;
    std::string agent_;
    bool frozen_ = false, thawed_ = false;
    // Job scripts: the first line run after "# freeze" is the suspend line;
    // the resume line is the undo's "spawnthaw" line, run as "spawnwait".
    bool suspend_ran_ = false;
    std::string resume_line_;  // "host spawnwait command", lower case
    int line_number_ = 0;      // of the line in progress
    std::int64_t history_run_ = 0;  // the run's record in the run history
    bool line_ran_ = false;         // the line in progress sent a command
    std::string line_answer_;       // what it answered, tolerated or not
    bool stopped_ = false;     // a stop request cut the run short
    std::string stop_reason_;  // what the run's marker says then
    UndoFailures undo_failures_;
};

// A job's line for another node waits until that node has reported the
// commands an earlier wait gave up on, for a minute at most.
constexpr int owed_report_grace = 60;

void settle_with(const std::string& text) {
    const std::string target = nth_word(text, 2);
    if (!target.empty() && target != host_name) await_owed_reports(target, owed_report_grace);
}

int ScriptRun::run_line(const std::string& text, std::string& answer, int polls) {
    settle_with(text);
    int reply_kind = 0, timeout = 0;
    const long losses = losses_of_target(text);
    const int result = execute_command(link_, parser_, session_, text, reply_kind, timeout, answer);
    if (result == sent_to_target && answer.empty()) {
        wait_for_done(text, polls < 0 ? timeout : polls, answer, link_, OnStop::ends_wait, losses);
    }
    return result;
}

// The agent host an undo script names on its "# agent_host HOST" line: its
// first line, unless a mount reservation's release was recorded before it.
std::string undo_agent_host(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (nth_word(line, 2) == "#" && nth_word(line, 3) == "agent_host") return nth_word(line, 4);
    }
    return lines.empty() ? "" : nth_word(lines[0], 4);
}

void ScriptRun::prescan(const std::vector<std::string>& lines) {
    if (undo_ && !lines.empty()) {
        std::string ignored;
        run_line("script " + host_name + " monitor undo initiated", ignored);
        agent_ = undo_agent_host(lines);
        ignored.clear();
        run_line("script " + agent_ + " restore policy " + name_, ignored, 60);
    }
    if (!undo_ && lines.size() >= 2) agent_ = nth_word(lines[1], 6);
    script_state = 1;
    std::lock_guard<std::mutex> lock(monitor_mutex);
    mon_fail_msg.clear();
    sel_job_name = job_;
}

// A line longer than a script line may be is never cut into commands: the
// script does not run at all. "" when every line is whole.
std::string overlong_line_refusal(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() <= max_line_length) continue;
        return "script line " + std::to_string(i + 1) + " is longer than " + std::to_string(max_line_length) +
               " bytes: nothing run";
    }
    return "";
}

void ScriptRun::run_lines(const std::vector<std::string>& lines, std::string& answer) {
    jobs_since_restart += 1;
    log("Executing job " + job_ + " (job " + std::to_string(jobs_since_restart) + " since restart)");
    answer = overlong_line_refusal(lines);
    prescan(lines);
    if (!answer.empty()) {
        set_monitor_failure(answer);
        log(answer);
    }
    if (answer.empty() && !undo_ && definition_.mount_selected != "None") prepare_mount(answer);
    if (stop_requested && !answer.empty()) cut_by_stop("before its first line", answer);
    const int count = static_cast<int>(lines.size());
    if (answer.empty()) {
        for (int number = undo_ ? count : 1; number >= 1 && number <= count; number += undo_ ? -1 : 1) {
            const std::string& line = lines[static_cast<std::size_t>(number - 1)];
            line_number_ = number;
            line_ran_ = false;
            line_answer_.clear();
            const std::string started = history_time_now();
            // A stop starts no new line, not even an undo line's record.
            const bool going_on = stop_requested ? cut_by_stop("before line " + std::to_string(number) +
                                                                   " (" + shown(line) + ")", answer)
                                                 : process(line, answer);
            if (line_ran_) {
                run_history().record_line(history_run_, {number, shown(line), started, history_time_now(),
                                                         line_answer_.empty() ? answer : line_answer_});
            }
            if (!going_on) {
                fail(answer);
                break;
            }
            // The main loop does not run meanwhile: a node that is back
            // must be able to carry the next line.
            greet_returning_clients();
        }
    }
    if (answer.empty() && !undo_failures_.empty()) {
        answer = undo_failures_.text();
        set_monitor_failure(answer);
        log(answer);
    }
    close_run(answer);
}

void ScriptRun::prepare_mount(std::string& answer) {
    const std::string& mount = definition_.mount_selected;
    std::string detail;
    int polls = 200;
    command_and_response(host_name + " " + mount + " getcloneable any", "cloneable", mount, polls, answer, detail,
                         parser_, link_, session_);
    update_unit_list(subsys_units, unit_list);
    log("existing units: " + unit_list);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d %s %s %d ", definition_.offset, definition_.port_num.c_str(),
                  definition_.conn_cont.c_str(), definition_.unit_count);
    const std::string verify = host_name + " " + mount + " mountverify " + job_ + " " + numbers +
                               definition_.mount_luns + definition_.mount_sizes + unit_list;
    if (trace_enabled) std::printf("verify :%s:\n", verify.c_str());
    verified_units.clear();
    if (answer.empty()) {
        // The slots the mount host reserves now are given back by the undo
        // however early the job ends, not only once its mount line has run.
        append_undo(job_, mount + " dismount " + job_);
        polls = 300;
        command_and_response(verify, "mountverified", mount, polls, answer, detail, parser_, link_, session_);
    }
    log("verified " + verified_units);
    std::string units;
    for (int i = 0; i < definition_.unit_count; ++i) {
        const std::string lun = nth_word(verified_units, i + 1);
        if (lun.empty()) break;
        units += "d" + std::to_string(std::atoi(lun.c_str()) + definition_.offset) + " ";
    }
    verified_units = units;
}

std::string ScriptRun::rewrite_for_mount(std::string line) const {
    line = substitute_units(line, definition_.mount_units, verified_units);
    // The mount host may have moved a LUN (a Windows 2000 host always says
    // which it took): the mount line carries the LUN it verified, whatever
    // system this server runs.
    if (nth_word(line, 2) != "mount") return line;
    const std::string old_lun = nth_word(line, 5);
    const int offset = definition_.offset;
    // A blank in front: substitute_units finds a unit only with a blank on
    // each side.
    std::string unit = substitute_units(" d" + std::to_string(std::atoi(old_lun.c_str()) + offset),
                                        definition_.mount_units, verified_units);
    to_lower(unit);
    replace_all(unit, "d", "", 1);
    const std::string new_lun = std::to_string(std::atoi(unit.c_str()) - offset);
    const std::size_t at = line.find(" " + old_lun + " ");
    if (at != std::string::npos) line.replace(at, old_lun.size() + 2, " " + new_lun + " ");
    if (trace_enabled) std::printf("mount LUN modified:%s:\n", line.c_str());
    return line;
}

void ScriptRun::snapshot_follow_ups(const std::string& text) {
    if (!matches_words(text, "cli", "add", "snap", "dontcare")) return;
    if (prefer_this) {
        std::string ignored;
        run_line("script " + agent_ + " cli set " + nth_word(text, 8) + " prefer=this", ignored, 60);
    }
    if (snap_show) {
        for (int i = 0; i < 4; ++i) {
            std::string ignored;
            run_line("script " + agent_ + " cli show " + nth_word(text, 6), ignored, 60);
            sleep_seconds(1);
        }
    }
}

bool ScriptRun::process(std::string line, std::string& answer) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const bool mounting = definition_.mount_selected != "None";
    if (!undo_ && mounting) line = rewrite_for_mount(line);
    if (contains(line, "# freeze")) frozen_ = true;
    if (contains(line, "# thaw")) thawed_ = true;
    if (undo_ && contains(line, "spawnthaw")) {
        replace_all(line, "spawnthaw", frozen_ && !thawed_ ? "spawnwait" : "#", 9);
    }
    const std::string host = nth_word(line, 1);
    if (host == "#" || host.empty()) return true;
    std::string command = nth_word(line, 2);
    to_lower(command);
    int cursor = 0;
    std::string skipped, rest;
    next_word(2, line, cursor, skipped);
    rest_of_line(line, cursor, rest);
    if (command == "status") {
        set_monitor_failure(rest);
        log(rest);
        return true;
    }
    if (command == "logtime") {
        log(rest);
        return true;
    }
    if (command == "undo") {
        if (!undo_) note_resume_line(rest);
        append_undo(job_, rest);
        return true;
    }
    if (command == "#") return true;
    if (command == "mount" && !override_.empty()) line = host + " mount " + nth_word(line, 3) + " " + override_;

    std::string text = "script " + line;
    fold_line(text);
    const bool tolerant = contains(text, "errorok");
    replace_all(text, " errorok", "", 8);
    settle_with(text);
    int reply_kind = 0, timeout = 0;
    const bool resuming = left_suspended_now() && is_resume_line(text);
    line_ran_ = true;
    const long losses = losses_of_target(text);
    const int result = execute_command(link_, parser_, session_, text, reply_kind, timeout, answer);
    note_suspension(result);
    const std::string where = "at line " + std::to_string(line_number_) + " (" + shown(line) + ")";
    // Whatever a stop made of the line's answer, the stop ends the run;
    // no tolerance may take it for the line's own error.
    if (stop_requested && !answer.empty()) return cut_by_stop(where, answer);
    if (tolerant && !contains(answer, "client not online") && !contains(answer, "no response from agent")) {
        tolerate(text, answer);
    }
    const bool waits = answer.empty() && result == sent_to_target;
    take_abort(answer);
    if (waits && answer.empty()) {
        wait_for_done(text, timeout, answer, link_, OnStop::ends_wait, losses);
        if (stop_requested && !answer.empty()) return cut_by_stop(where, answer);
        if (tolerant && !contains(answer, "no response from agent")) tolerate(text, answer);
        // An abort met during the wait was passed on to the node; the run
        // ends here, before a later line (a waitnormal clears the request)
        // can lose it.
        take_abort(answer);
    }
    if (!stop_requested) snapshot_follow_ups(text);
    if (resuming && answer.empty()) thawed_ = true;  // its "# thaw" record follows
    if (left_suspended_now() && answer.rfind(quiex_suspend_failed, 0) == 0) {
        // quiex froze nothing: neither this run's end nor its undo may
        // resume (a resume could free another run's freeze).
        append_undo(job_, nth_word(text, 2) + " # thaw");
        thawed_ = true;
    }
    return answer.empty();
}

// The run ends `where` for a stop request: the job fails "service
// stopping", its undo stays offered, and its marker says what cut it short.
bool ScriptRun::cut_by_stop(const std::string& where, std::string& answer) {
    if (!answer.empty() && answer != stopping_answer) log("the stop ended a line that answered: " + answer);
    answer = stopping_answer;
    stopped_ = true;
    stop_reason_ = "a stop of the service " + where;
    log("stop requested: " + job_ + " ends " + where);
    return false;
}

// The suspend line is the first line run after the "# freeze" record: from
// then on until the resume line the application counts as suspended.
void ScriptRun::note_suspension(int result) {
    if (undo_ || !frozen_ || thawed_ || result == target_offline) return;
    suspend_ran_ = true;
}

// Whether `text` ("script host spawn[wait] command") runs the resume line.
bool ScriptRun::is_resume_line(const std::string& text) const {
    const std::string command = nth_word(text, 3);
    if (command != "spawn" && command != "spawnwait") return false;
    std::string as_resume = text.substr(std::string("script ").size());
    const std::size_t at = as_resume.find(" " + command + " ");
    if (at == std::string::npos) return false;
    as_resume.replace(at, command.size() + 2, " spawnwait ");
    trim_trailing_blanks(as_resume);
    return as_resume == resume_line_;
}

// The undo record "HOST spawnthaw COMMAND" names the job's resume line.
void ScriptRun::note_resume_line(const std::string& undo_line) {
    std::string line = undo_line;
    to_lower(line);
    if (nth_word(line, 2) != "spawnthaw") return;
    replace_all(line, " spawnthaw ", " spawnwait ", 11);
    trim_trailing_blanks(line);
    resume_line_ = line;
}

bool ScriptRun::left_suspended_now() const { return !undo_ && frozen_ && !thawed_ && suspend_ran_; }

void ScriptRun::fail(std::string& answer) {
    resume_after_early_end(answer);
    set_monitor_failure(answer);
    log(answer);
}

// A job that ends early while its application is suspended resumes it at
// once (unless zov.ini says "noearlyresume"): nobody else would before an
// operator ran the undo job. The undo's "# thaw" record then keeps the undo
// from resuming it a second time; a resume that failed leaves the undo's
// resume to do it.
void ScriptRun::resume_after_early_end(std::string& answer) {
    if (!left_suspended_now()) return;
    if (!early_resume || resume_line_.empty()) {
        answer += " - " + left_suspended;
        return;
    }
    set_monitor_failure(answer + " - resuming the application");
    log("resuming the application: " + shown(resume_line_));
    std::string resumed;
    run_resume(resumed);
    if (!resumed.empty()) {
        log("application not resumed: " + resumed);
        answer += " - " + left_suspended;
        return;
    }
    append_undo(job_, nth_word(resume_line_, 1) + " # thaw");
    thawed_ = true;
    log(resumed_early + ": " + shown(resume_line_));
    answer += " - " + resumed_early;
}

void ScriptRun::run_resume(std::string& answer) {
    const std::string text = "script " + resume_line_;
    int reply_kind = 0, timeout = 0;
    const long losses = losses_of_target(text);
    const int result = execute_command(link_, parser_, session_, text, reply_kind, timeout, answer);
    if (result != sent_to_target || !answer.empty()) return;
    // The node link stays up for it through a stop, for a while.
    wait_for_done(text, timeout, answer, link_, OnStop::gives_a_minute, losses);
    if (abort_requested && answer.empty()) answer = "resume aborted by user";
    abort_requested = false;
}

// An error-tolerant line goes on past its error. An undo keeps the errors
// that leave something not undone: with them it is not complete.
void ScriptRun::tolerate(const std::string& text, std::string& answer) {
    if (answer.empty()) return;
    std::string shown = platform::without_quiex_password(text);
    trim_trailing_blanks(shown);
    log("error tolerated: " + shown + ": " + answer);
    line_answer_ = "tolerated: " + answer;
    if (undo_ && !means_already_undone(text, answer)) undo_failures_.add(shown, answer);
    answer.clear();
}

// The run's end in the run history: complete with the replicas it made,
// cut short by a stop, or failed and why.
void ScriptRun::record_end(const std::string& answer) {
    if (stopped_) {
        run_history().end_run(history_run_, "cut short", stop_reason_, "");
    } else if (answer.empty()) {
        run_history().end_run(history_run_, "complete", "", undo_ ? "" : definition_.mount_units);
    } else {
        run_history().end_run(history_run_, "failure", answer, "");
    }
}

void ScriptRun::close_run(std::string& answer) {
    if (undo_ && definition_.mount_selected != "None") {
        std::string reply;
        if (!stop_requested) run_line(host_name + " " + definition_.mount_selected + " forcescan", reply);
        if (stop_requested && answer.empty()) cut_by_stop("before the mount host's rescan", reply);
        if (answer.empty()) answer = reply;
    }
    log("Script complete: " + job_);
    // The job's saved policies are spent once it or its undo ended whole.
    if (answer.empty()) forget_policies(name_);
    if (!undo_) append_undo(job_, host_name + " # Undo script created");
    if (undo_ && answer.empty()) {
        // The parked script keeps the job's spelling, which an undo script
        // written under a lower-cased name does not share.
        std::string parked;
        find_job_file(name_, ".zox", parked);
        std::rename(job_path(parked, ".zox").c_str(), job_path(parked, ".zov").c_str());
        std::remove(job_path(job_, ".zov").c_str());
    }
    // A stopping service shows no storage picture any more.
    if (is_server && !stop_requested) refresh_console_storage("any");
    record_end(answer);
    std::string ignored;
    run_line("script " + host_name + " monitor " + (answer.empty() ? "job complete" : "job failure_" + answer),
             ignored);
    if (stopped_) {
        mark_run_cut_short(job_, stop_reason_);
    } else {
        clear_run_mark(job_);
    }
    // The console's monitor shows the end a while; a stop does not wait.
    run_end_on_show = true;
    abort_requested = false;
    if (!stop_requested) sleep_seconds(12);
    script_state = 2;
    run_end_on_show = false;
}

void ScriptRun::name_job(const std::string& job) {
    job_ = job;
    std::string lower = job;
    to_lower(lower);
    undo_ = lower.rfind("undo_", 0) == 0;
    name_ = undo_ ? job.substr(5) : job;
}

// "" when the job's script is there, else why the job cannot start. The
// job takes the name its script spells: a name lower-cased on its way here
// still finds a job saved with capitals, and every file of the run keeps
// the job's own spelling.
std::string ScriptRun::find_script() {
    std::string spelled;
    if (std::string ambiguous = find_job_file(job_, ".zov", spelled); !ambiguous.empty()) return ambiguous;
    name_job(spelled);
    const std::string script = job_path(job_, ".zov");
    if (open_with_retries(script, 3, "file open retry (ds):%s:\n")) return "";
    // A job's script is parked while its undo job is outstanding.
    std::string parked;
    const bool has_run = !undo_ && find_job_file(job_, ".zox", parked).empty() && readable(job_path(parked, ".zox"));
    if (!has_run) return "cannot open script file " + script;
    name_job(parked);
    return "cannot open script file " + job_path(job_, ".zov") +
           ": the job has run, and runs again after its undo job undo_" + job_;
}

// Parks a job's script and starts its undo script, loads the job and reads
// the script's working copy into `lines`. "" or why the run cannot go on.
std::string ScriptRun::start(std::vector<std::string>& lines) {
    const std::string script = job_path(job_, ".zov");
    run_end_on_show = false;
    script_state = 1;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_state_array.clear();
        monitor_job_name = job_;
    }
    reset_copy_progress();
    std::string running = script;
    if (!undo_) {
        std::string old_undo;
        if (find_job_file("undo_" + job_, ".zov", old_undo).empty()) std::remove(job_path(old_undo, ".zov").c_str());
        running = job_path(job_, ".zox");
        std::rename(script.c_str(), running.c_str());
        append_undo(job_, "");
    }
    mark_run_started(job_);
    const std::string job_error = read_job_file(job_);
    definition_ = current_job_copy();
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_unit_name_array.clear();
        monitor_drive_letter_array.clear();
        monitor_state_array.clear();
        if (!job_error.empty()) sel_job_name = " <font color='#FF0000' face='Arial'>" + job_error + "</font>";
    }
    if (job_error.empty()) fill_unit_monitor(definition_);
    const std::string working_copy = jobs_dir() + "temp.job";
    std::error_code failed;
    std::filesystem::copy_file(running, working_copy, std::filesystem::copy_options::overwrite_existing, failed);
    const bool copied = !failed && open_with_retries(working_copy, 10, "file open retry :%s:\n");
    // The copy does not change while the script runs: one reading gives
    // every line as a fresh reading for each line would.
    if (copied) lines = script_lines(read_whole(working_copy));
    if (copied && job_error.empty()) return "";
    std::string answer = "cannot open script: ^" + working_copy + "^";
    if (!job_error.empty()) answer += ": " + job_error;
    log(answer);
    clear_run_mark(job_);
    return answer;
}

void ScriptRun::run(std::string& answer) {
    update_unit_list(subsys_units, unit_list);
    answer = find_script();
    history_run_ = run_history().begin_run(job_, take_next_run_starter());
    std::vector<std::string> lines;
    if (answer.empty()) answer = start(lines);
    if (answer.empty()) {
        run_lines(lines, answer);
    } else {
        show_start_failure(answer);
        record_end(answer);
    }
    if (script_state == 1) script_state = 0;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_job_name.clear();
    }
    undo_script_file.close();
    if (!stop_requested) sleep_seconds(1);
    refresh_job_catalog();
    if (trace_enabled) std::printf("leaving do_script\n");
}

}  // namespace

void do_script(const std::string& job, const std::string& mount_override, std::string& answer, ClientSocket& link,
               CliParser& parser, AgentSession& session) {
    ScriptRun(job, mount_override, link, parser, session).run(answer);
}

std::vector<std::string> script_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t end = content.find('\n', at);
        const std::size_t length = (end == std::string::npos ? content.size() : end) - at;
        lines.push_back(content.substr(at, length));
        at += length + 1;
    }
    return lines;
}

void append_undo(const std::string& job, const std::string& line) {
    if (trace_enabled) std::printf("append_undo:%s:\n", platform::without_quiex_password(line).c_str());
    const std::string path = job_path("undo_" + job, ".zov");
    const std::string text = line.empty() ? "" : line + "\n";
    std::string error;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) {
            if (trace_enabled) std::printf("file open retry :%s:\n", path.c_str());
            sleep_seconds(1);
        }
        error = undo_script_file.append(path, text);
        if (error.empty()) return;
        if (error == platform::file_is_link || error == platform::file_not_regular) break;
    }
    log("cannot append to undo script: " + path + " (" + error + ")");
}

std::string substitute_units(const std::string& text, const std::string& from, const std::string& to) {
    std::string result = text + " ";
    const std::string from_list = from + " ", to_list = to + " ";
    int from_cursor = 0, to_cursor = 0;
    for (;;) {
        std::string f, t;
        next_word(1, from_list, from_cursor, f);
        next_word(1, to_list, to_cursor, t);
        if (f.empty() || from_cursor == -1) break;
        if (t.empty()) break;  // no partner: the unit keeps its name
        if (f == t) continue;
        const std::size_t at = result.find(" " + f + " ");
        if (at == std::string::npos) continue;
        result.replace(at, f.size() + 2, " " + t + " ");
        break;
    }
    trim_trailing_blanks(result);
    return result;
}


long losses_of_target(const std::string& line) {
    std::string host = nth_word(line, 2);
    to_lower(host);
    return client_losses(host);
}

void wait_for_done(const std::string& line, int polls, std::string& answer, ClientSocket& link, OnStop on_stop,
                   long losses_before) {
    const std::string host = nth_word(line, 2);
    const std::string command = nth_word(line, 3);
    std::string reporter = host;
    to_lower(reporter);
    answer.clear();
    // The counts of one-second polls are seconds of waiting: a poll ends as
    // soon as a frame comes in, and each limit adds the time its polls
    // waited. The first poll looks at once; each limit ends its poll as the
    // count reaching it did: the poll limit after `polls` - 1 waits, the
    // quiet count after 299, the abort grace after 19.
    platform::WaitLimit limit(std::max(polls - 1, 0));
    platform::WaitLimit quiet(299);
    std::optional<platform::WaitLimit> aborting;  // the grace an abort leaves
    std::optional<platform::WaitLimit> stopping;  // the rest a stop leaves
    LostNodeWatch lost = losses_before < 0 ? LostNodeWatch(reporter) : LostNodeWatch(reporter, losses_before);
    // A report that came in before this wait began is looked for at once.
    std::uint64_t seen = inbox_signal.count();
    if (inbox_holds_frames()) seen -= 1;
    for (;;) {
        // A wait that gives up leaves the command to report later: that
        // report is owed, and ends no later command's wait.
        if (abort_requested && !aborting) aborting.emplace(19);
        if (aborting && abort_requested && aborting->reached()) {
            send_node_message(link, host, "abort");
            owe_report(reporter, command);
            return;
        }
        if (command == "waitnormal" && quiet.reached()) {
            answer = "remote host not responding";
            owe_report(reporter, command);
            return;
        }
        if (on_stop == OnStop::ends_wait && stop_requested) {
            answer = stopping_answer;
            return;
        }
        if (stop_requested && !stopping) stopping.emplace(polls_left_in_a_stop);
        if (limit.reached() || (stopping && stopping->reached())) {
            answer = "command timeout";
            owe_report(reporter, command);
            return;
        }
        if (lost.grace_over()) {
            answer = lost.failure();
            return;
        }
        greet_returning_clients();
        const std::chrono::milliseconds waited = wait_for_frame(seen, std::chrono::seconds(1));
        for (platform::WaitLimit* each : {&limit, &quiet}) each->add(waited);
        if (aborting) aborting->add(waited);
        if (stopping) stopping->add(waited);
        lost.add(waited);
        seen = inbox_signal.count();
        auto lock = lock_node_link(std::chrono::seconds(15));
        if (!lock.owns_lock()) continue;
        for (int i = 0, slot = inbox_position; i < inbox_slots; ++i, slot = slot == 0 ? inbox_slots - 1 : slot - 1) {
            std::string& message = inbox[static_cast<std::size_t>(slot)];
            if (message.empty()) continue;
            std::string lower = message;
            to_lower(lower);
            const std::string w2 = nth_word(lower, 2), w3 = nth_word(lower, 3), w4 = nth_word(lower, 4);
            // Only the node the command went to can report it done: a late
            // report of another node's command of the same word is not this one's.
            if (w2 == host_name && w4 == command && w3 == "done" && nth_word(lower, 1) == reporter) {
                message.clear();
                int cursor = 0;
                std::string skipped;
                next_word(4, lower, cursor, skipped);
                rest_of_line(lower, cursor, answer);
                trim_trailing_blanks(answer);
                if (!answer.empty() && answer.back() == '\n') answer.pop_back();
                return;
            }
            if (w3 == "percent") {
                quiet.restart();
                message.clear();
                if (trace_enabled) std::printf("percent %s\n", w4.c_str());
                percent_done = std::atoi(w4.c_str());
                show_percent_in_monitor(w4);
            }
        }
    }
}

}  // namespace zov
