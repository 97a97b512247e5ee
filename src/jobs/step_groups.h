// The step groups of a job script: each appends the fixed lines of one
// replication step (controller commands, status and monitor lines, and the
// undo lines that reverse the step in the opposite order) to the script
// text being written. Main thread only.
//
// A line that makes or grows something has its undo line written before
// it: the array may carry the command out and its answer be lost (agent or
// server gone), and the undo must then reverse it too. Reversing what was
// never done is what "errorok" is for.
#pragma once

#include <string>

#include "jobs/job_definition.h"

namespace zov {

// The script being written: `own` is this server's host name, `agent` the
// agent host that runs the controller commands; `job` gives the suspend,
// resume and backup commands; `name` is the job's catalog name, under which
// the agent host keeps the policies the job saves.
struct ScriptText {
    std::string own;
    std::string agent;
    const JobDefinition& job;
    std::string text;
    std::string name;

    void line(const std::string& l) { text += l + "\n"; }
    void undo(const std::string& l) { line(own + " undo " + l); }
    void agent_line(const std::string& l) { line(agent + " " + l); }
    void agent_undo(const std::string& l) { undo(agent + " " + l); }
    // `l` with the job's name after it, for the lines that save or restore its policies.
    std::string of_job(const std::string& l) const { return name.empty() ? l : l + " " + name; }
};

// True when the command line's first word ends in "quiex" (any case): the
// quiesce tool, started without waiting to suspend and waited for to resume.
bool is_quiesce_tool(const std::string& command);

// Turns the single disk `d` into the mirror `m` and adds `t` as a member.
void write_make_mirror(ScriptText& s, const std::string& d, int n, const std::string& t, const std::string& m);
// Adds `t` to the mirror `m` of `n` members, its policy saved meanwhile.
void write_add_member(ScriptText& s, const std::string& m, int n, const std::string& t);
void write_wait_normal(ScriptText& s, const std::string& m);
// The snapshot unit `nu` of the unit `u` on the container `c`.
void write_add_snapshot(ScriptText& s, const std::string& nu, const std::string& c, const std::string& u);
void write_suspend_application(ScriptText& s, const std::string& h);
void write_resume_application(ScriptText& s, const std::string& h);
// Splits `d` off its mirror into the new one-member mirror `c`; with `mir`
// (the mirror of `n` members `d` belonged to before the job) the undo puts
// it back there.
void write_split_member(ScriptText& s, const std::string& d, const std::string& c, bool init,
                        const std::string& mir, int n);
// Wraps the disk `d`, split off already, in the new mirror `c`.
void write_wrap_split_disk(ScriptText& s, const std::string& d, const std::string& c, bool init);
void write_add_unit(ScriptText& s, const std::string& u, const std::string& c);
void write_add_stripe(ScriptText& s, const std::string& st, const std::string& ms, const std::string& o);
void write_mount_replica(ScriptText& s, const std::string& mh, const std::string& tag, const std::string& dl,
                         int lun, long long size);
void write_start_backup(ScriptText& s, const std::string& mh);

}  // namespace zov
