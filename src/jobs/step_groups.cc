#include "jobs/step_groups.h"

#include "text/text_utils.h"

namespace zov {

bool is_quiesce_tool(const std::string& command) {
    int cursor = 0;
    std::string first;
    next_word(1, command, cursor, first);
    to_lower(first);
    return (first + " ").find("quiex ") != std::string::npos;
}

void write_make_mirror(ScriptText& s, const std::string& d, int n, const std::string& t, const std::string& m) {
    s.agent_undo("cli errorok unmirror " + d);
    s.agent_line("cli mirror " + d + " " + m);
    s.agent_line("cli set " + m + " nopolicy");
    s.agent_undo("cli errorok set " + m + " members=" + std::to_string(n));
    s.agent_line("cli set " + m + " members=" + std::to_string(n + 1));
    s.line(s.own + " status Normalizing clone");
    s.agent_line("cli init " + t);
    s.agent_undo("cli errorok reduce " + t);
    s.agent_undo("waitnormal errorok " + m + " 45 50000");
    s.agent_line("cli set " + m + " replace=" + t);
}

void write_add_member(ScriptText& s, const std::string& m, int n, const std::string& t) {
    s.agent_line(s.of_job("capture policy " + m));
    s.agent_line("cli set " + m + " nopolicy");
    // Run after the reduce of `t` (the undo runs backwards): the membership
    // cannot drop below the members present. After the split it is `n`
    // again already.
    s.agent_undo("cli errorok set " + m + " members=" + std::to_string(n));
    s.agent_line("cli set " + m + " members=" + std::to_string(n + 1));
    s.line(s.own + " status Normalizing clone");
    s.agent_line("cli init " + t);
    s.agent_undo("cli errorok reduce " + t);
    s.agent_line("cli set " + m + " replace=" + t);
    s.agent_line(s.of_job("restore policy"));
}

void write_wait_normal(ScriptText& s, const std::string& m) { s.agent_line("waitnormal " + m + " 45 50000"); }

void write_add_snapshot(ScriptText& s, const std::string& nu, const std::string& c, const std::string& u) {
    // The source's preferred path may change here and after the snapshot
    // (preferthis): the undo sets it back to what it was.
    s.agent_undo(s.of_job("restore prefer " + u));
    s.agent_line(s.of_job("capture prefer " + u));
    s.agent_line("preferonline " + u);
    s.agent_undo("cli errorok del " + nu);
    s.agent_undo("preferonline " + u);
    s.agent_line("cli add snap " + nu + " " + c + " " + u);
    s.agent_line("cli show units");
}

void write_suspend_application(ScriptText& s, const std::string& h) {
    const JobDefinition& job = s.job;
    if (job.pre_selected == "None") return;
    s.line(s.own + " status Suspending user application");
    s.undo(h + " spawnthaw " + job.post_selected);
    s.undo(h + " # freeze");
    const bool wait = job.pre_file_return == "wait" && !is_quiesce_tool(job.pre_selected);
    s.line(h + (wait ? " spawnwait " : " spawn ") + job.pre_selected);
}

void write_resume_application(ScriptText& s, const std::string& h) {
    const JobDefinition& job = s.job;
    if (job.post_selected == "None") return;
    s.line(s.own + " status Continuing user application");
    const bool wait = job.post_file_return == "wait" || is_quiesce_tool(job.post_selected);
    s.line(h + (wait ? " spawnwait " : " spawn ") + job.post_selected);
    s.undo(h + " # thaw");
}

void write_split_member(ScriptText& s, const std::string& d, const std::string& c, bool init,
                        const std::string& mir, int n) {
    s.line(s.own + " status Splitting off clone");
    if (!mir.empty()) {
        s.agent_undo(s.of_job("restore policy"));
        s.agent_undo("cli errorok set " + mir + " replace=" + d);
        s.agent_undo("cli errorok set " + mir + " members=" + std::to_string(n));
        s.agent_undo("cli errorok set " + mir + " nopolicy");
        s.agent_undo(s.of_job("capture policy " + mir));
        s.agent_undo("cli errorok init " + d);
    }
    s.agent_line("cli reduce " + d);
    s.agent_undo("cli errorok del " + c);
    s.agent_line("cli add mirror " + c + " " + d);
    if (init) s.agent_line("cli init " + c + " nodestroy");
}

void write_wrap_split_disk(ScriptText& s, const std::string& d, const std::string& c, bool init) {
    s.line(s.own + " status Splitting off clone");
    s.agent_undo("cli errorok del " + c);
    s.agent_line("cli add mirror " + c + " " + d);
    if (init) s.agent_line("cli init " + c + " nodestroy");
}

void write_add_unit(ScriptText& s, const std::string& u, const std::string& c) {
    s.agent_undo("cli errorok del " + u);
    s.agent_line("cli add unit " + u + " " + c);
    s.agent_line("cli show units");
}

void write_add_stripe(ScriptText& s, const std::string& st, const std::string& ms, const std::string& o) {
    s.agent_undo("cli errorok del " + st);
    s.agent_line("cli add stripe " + st + " " + ms);
    s.agent_line("cli init " + st + " " + o);
}

void write_mount_replica(ScriptText& s, const std::string& mh, const std::string& tag, const std::string& dl,
                         int lun, long long size) {
    if (mh == "None") return;
    s.line(s.own + " status Mounting clone on " + mh);
    s.line(s.own + " monitor mounting");
    s.undo(mh + " dismount " + tag);
    s.line(mh + " mount " + tag + " " + dl + " " + std::to_string(lun) + " " + std::to_string(size));
}

void write_start_backup(ScriptText& s, const std::string& mh) {
    const JobDefinition& job = s.job;
    if (job.bu_app_name == "None") return;
    s.line(s.own + " status Initiating backup application");
    s.line(s.own + " monitor backup initiated");
    s.line(mh + (job.backup_return == "wait" ? " spawnwait " : " spawn ") + job.bu_app_name);
}

}  // namespace zov
