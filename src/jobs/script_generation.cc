#include "jobs/script_generation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/run_records.h"
#include "core/run_state.h"
#include "jobs/job_catalog.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "jobs/step_groups.h"
#include "platform/safe_file.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

std::string mount_connection = "none";
std::function<void(const std::string& method, const std::string& units)> plan_selection;

namespace {

void log(const std::string& text) { write_log(log_path, text); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The words of `text` one after another, as the tokeniser yields them.
class Words {
public:
    explicit Words(const std::string& text) : text_(text + " ") {}
    std::string next() {
        std::string word;
        next_word(1, text_, cursor_, word);
        return word;
    }

private:
    std::string text_;
    int cursor_ = 0;
};

std::string word_of(const std::string& text, int n) {
    Words words(text);
    std::string word;
    for (int i = 0; i < n; ++i) word = words.next();
    return word;
}

// The number of a unit name ("D101" -> 101): lower-cased, every "d" removed.
int unit_number(std::string name) {
    to_lower(name);
    replace_all(name, "d", "", 1);
    return std::atoi(name.c_str());
}

// Whole-word test: mirror M1 is not taken for M10.
bool listed(const std::string& list, const std::string& name) { return contains(" " + list, " " + name + " "); }

// A script file is created or emptied only where a regular file (or none)
// stands: a link or FIFO planted in the jobs directory is refused at once.
FILE* open_for_writing(const std::string& path) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        std::string error;
        const int fd = platform::open_regular_for_writing(path, job_file_mode, error);
        if (fd >= 0) {
            ::fchmod(fd, job_file_mode);
            if (FILE* file = fdopen(fd, "w")) return file;
            close(fd);
            continue;
        }
        if (error == platform::file_is_link || error == platform::file_not_regular) break;
    }
    return nullptr;
}

bool write_and_close(FILE* file, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    return date;
}

// The free disks of the plan that the script writes into its commands. A
// clone of a mirror of three or more splits one of its own members, and a
// stripe of mirrors only adds members to its mirrors of fewer than three,
// each its own disk (the plan reserves one a mirror, in order); the disks
// that the plan names for those stay free for the other units. A peer copy
// and a raidset's clone write no replication command.
std::string disks_used(const UnitPlan& plan, const std::string& method) {
    if (method == "peer") return "";
    if (method != "clone") return plan.target_disks;
    if (plan.container_type == mirrorset) {
        return std::atoi(word_of(plan.member_text, 3).c_str()) >= 3 ? "" : plan.target_disks;
    }
    if (plan.container_type == raidset) return "";
    if (plan.container_type != stripemirror) return plan.target_disks;
    std::string used;
    Words members(plan.member_text), targets(plan.target_disks);
    members.next();
    for (std::string mk = members.next(); !mk.empty(); mk = members.next()) {
        const int k = std::atoi(members.next().c_str());
        for (int i = 0; i < k; ++i) members.next();
        const std::string x = targets.next();
        if (k < 3) used += x + " ";
    }
    return used;
}

// The plan rows to script: those of the units the job selected, each with
// free disks of its own.
std::vector<int> selected_rows(const std::string& selection, const std::string& method, std::string& error) {
    std::string wanted = selection;
    to_lower(wanted);
    strip_reason_tags(wanted);
    std::vector<int> rows;
    std::string disks;
    for (int r = 0; r < max_units; ++r) {
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(r)];
        if (plan.unit_name.empty()) continue;
        std::string name = plan.unit_name;
        to_lower(name);
        strip_reason_tags(name);
        if (!listed(wanted + " ", name)) continue;
        rows.push_back(r);
        Words targets(disks_used(plan, method));
        for (std::string t = targets.next(); !t.empty(); t = targets.next()) {
            if (listed(disks, t)) error = "replication plan does not match the selection: save the job again";
            disks += t + " ";
        }
    }
    if (static_cast<int>(rows.size()) != count_words(wanted)) {
        error = "replication plan does not match the selection: save the job again";
    }
    return rows;
}

// Offset of a job without a mount host: 100 when its first unit is D100 or above.
int offset_without_mount(const std::vector<int>& rows) {
    if (rows.empty()) return 0;
    return unit_number(unit_plans[static_cast<std::size_t>(rows.front())].unit_name) >= 100 ? 100 : 0;
}

// The unit numbers a replica may take: from the job's offset (past the
// command console LUN) up to the highest LUN the mount host takes, or 99
// numbers on from the offset without a mount host.
struct NumberRange {
    int first;
    int last;
};
NumberRange replica_numbers(const JobDefinition& job) {
    return {job.offset + (ccl_required ? 1 : 0), job.offset + (job.mount_selected == "None" ? 99 : max_lun)};
}

bool unit_number_taken(int number) { return contains(unit_list, " d" + std::to_string(number) + " "); }

// The first line of `text` longer than a script line may be ("" when none).
std::string overlong_line(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > max_script_line) return text.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

// One run of create_script.
class Generator {
public:
    Generator(const std::string& name, JobDefinition& job, const std::vector<int>& rows, RunNumbers& names)
        : name_(name), job_(job), rows_(rows), names_(names),
          s_{host_name, word_of(storage_host_entry, 1), job, "", job.stor_selected + "_" + name} {}

    void header();
    void prepare_units();
    void wait_for_members();
    void number_and_split_units();
    void mount_replicas();
    void suspend_application() { write_suspend_application(s_, job_.source_selected); }
    void resume_application() { write_resume_application(s_, job_.source_selected); }
    void closing_lines() {
        s_.line(s_.own + " status complete");
        s_.undo(s_.own + " monitor undo initiated");
    }
    const std::string& text() const { return s_.text; }
    // True when a selected unit found no free unit number for its replica.
    bool ran_out_of_numbers() const { return out_of_numbers_; }

private:
    UnitPlan& plan(int row) { return unit_plans[static_cast<std::size_t>(row)]; }
    std::string& cname(int row) { return container_names_[static_cast<std::size_t>(row)]; }
    void prepare_clone(UnitPlan& p, std::string& cname);
    void prepare_snapshot(const UnitPlan& p);
    std::string next_new_unit();
    // A new container's name, numbered by the run counter.
    std::string sequence_name(const std::string& prefix) { return names_.take(prefix); }
    void split_clone(UnitPlan& p, const std::string& new_unit);
    void split_snapshot(UnitPlan& p, const std::string& new_unit);

    // After the split, the plain disks of the unit's stripe that were mirrored
    // for the copy take their place in the stripe again.
    void unmirror_plain_members(const UnitPlan& p) {
        Words words(p.member_text);
        words.next();
        for (std::string mk = words.next(); !mk.empty(); mk = words.next()) {
            const int k = std::atoi(words.next().c_str());
            for (int i = 0; i < k; ++i) words.next();
            if (listed(plain_members_, mk)) s_.agent_line("cli unmirror " + mk);
        }
    }

    const std::string& name_;
    JobDefinition& job_;
    const std::vector<int>& rows_;
    RunNumbers& names_;
    ScriptText s_;
    std::vector<std::string> container_names_ = std::vector<std::string>(max_units);
    std::string full_mirrors_;
    std::string plain_members_;  // plain disks of stripes of mirrors, mirrored for the copy
    std::string new_units_;
    int next_unit_number_ = 0;
    bool out_of_numbers_ = false;
};

void Generator::header() {
    const std::string& own = s_.own;
    s_.line(own + " status Script " + name_ + " created by ZOV " + version_text);
    s_.undo(own + " # agent_host " + s_.agent + " Script undo_" + name_);
    if (job_.clone_snap_peer == "clone") s_.line(own + " monitor clone initiated_0");
    if (job_.clone_snap_peer == "snap") s_.line(own + " monitor snapshot initiated");
    if (job_.clone_snap_peer == "peer") s_.line(own + " monitor p-p copy initiated");
    s_.agent_line(s_.of_job("capture erase"));
}

void Generator::prepare_units() {
    static const char* const type_names[] = {"", "JBOD", "Mirror", "Stripe", "StripeMirror", "Raid"};
    for (int row : rows_) {
        UnitPlan& p = plan(row);
        log("cloning/snapshoting " + p.unit_name);
        job_.mount_sizes += std::to_string(p.size) + " ";
        if (p.container_type < jbod || p.container_type > raidset) continue;
        if (trace_enabled) std::printf("type %s\n", type_names[p.container_type]);
        if (job_.clone_snap_peer == "clone") prepare_clone(p, cname(row));
        if (job_.clone_snap_peer == "snap") prepare_snapshot(p);
    }
}

void Generator::prepare_clone(UnitPlan& p, std::string& cname) {
    const std::string w2 = word_of(p.member_text, 2);
    const int n = std::atoi(word_of(p.member_text, 3).c_str());
    switch (p.container_type) {
        case jbod:
            s_.line(s_.own + " status Cloning JBOD unit " + p.unit_name);
            cname = sequence_name("j!s!");
            write_make_mirror(s_, w2, 1, p.target_disks, cname);
            break;
        case mirrorset:
            s_.line(s_.own + " status Cloning Mirror unit " + p.unit_name);
            if (n >= 3) {
                p.target_disks = word_of(p.member_text, 4);
                full_mirrors_ += w2 + " ";
            } else {
                write_add_member(s_, w2, n, p.target_disks);
            }
            cname = w2;
            break;
        case stripeset: {
            s_.line(s_.own + " status Cloning Stripe unit " + p.unit_name);
            cname.clear();
            Words members(p.member_text), targets(p.target_disks);
            members.next();
            for (std::string d = members.next(); !d.empty(); d = members.next()) {
                members.next();  // the member's count word
                const std::string m = sequence_name("m!s!");
                cname += " " + m;
                write_make_mirror(s_, d, 1, targets.next(), m);
            }
            break;
        }
        case stripemirror: {
            s_.line(s_.own + " status Cloning StripeMirror unit " + p.unit_name);
            cname.clear();
            std::string split;
            Words members(p.member_text), targets(p.target_disks);
            members.next();
            for (std::string mk = members.next(); !mk.empty(); mk = members.next()) {
                const int k = std::atoi(members.next().c_str());
                std::string last;
                for (int i = 0; i < k; ++i) last = members.next();
                // The plan picked one disk a mirror, sized for it.
                const std::string x = targets.next();
                if (k == 1 && last == mk) {
                    // A plain disk among the mirrors (a stripe clone stopped
                    // halfway): mirrored for the copy as a stripeset's disk is,
                    // and put back after the split.
                    const std::string m = sequence_name("m!s!");
                    cname += " " + m;
                    write_make_mirror(s_, mk, 1, x, m);
                    split += " " + x;
                    plain_members_ += mk + " ";
                    continue;
                }
                cname += " " + mk;
                if (k < 3) {
                    write_add_member(s_, mk, k, x);
                    split += " " + x;
                } else {
                    split += " " + last;
                    full_mirrors_ += mk + " ";
                }
            }
            if (!split.empty()) p.target_disks = split;
            break;
        }
        default:
            break;
    }
}

void Generator::prepare_snapshot(const UnitPlan& p) {
    static const char* const kinds[] = {"", "JBOD", "Mirror", "Stripe", "StripeMirror", "RAID"};
    s_.line(s_.own + " status Snapshoting " + kinds[p.container_type] + " unit " + p.unit_name);
    if (p.container_type == jbod || p.container_type == mirrorset) {
        s_.agent_line("cli init " + p.target_disks);
        return;
    }
    Words targets(p.target_disks);
    for (std::string t = targets.next(); !t.empty(); t = targets.next()) s_.agent_line("cli init " + t);
}

void Generator::wait_for_members() {
    if (job_.clone_snap_peer != "clone") return;
    for (int row : rows_) {
        const int type = plan(row).container_type;
        if (type == jbod || type == mirrorset) write_wait_normal(s_, cname(row));
        if (type == stripeset || type == stripemirror) {
            Words names(cname(row));
            for (std::string w = names.next(); !w.empty(); w = names.next()) write_wait_normal(s_, w);
        }
    }
}

std::string Generator::next_new_unit() {
    const int limit = replica_numbers(job_).last;
    while (next_unit_number_ <= limit) {
        const std::string number = std::to_string(next_unit_number_);
        if (!unit_number_taken(next_unit_number_)) {
            const std::string unit = "d" + number;
            unit_list += unit + " ";
            job_.mount_units += unit + " ";
            job_.mount_luns += std::to_string(next_unit_number_ - job_.offset) + " ";
            return unit;
        }
        ++next_unit_number_;
    }
    out_of_numbers_ = true;
    return "";
}

void Generator::number_and_split_units() {
    new_units_.clear();
    next_unit_number_ = replica_numbers(job_).first;
    log("minimum LUN+offset: " + std::to_string(next_unit_number_));
    log("existing units: " + unit_list);
    for (int row : rows_) {
        UnitPlan& p = plan(row);
        const std::string new_unit = next_new_unit();
        log("new unit: " + new_unit);
        s_.line(s_.own + " monitor separating");
        s_.line(s_.own + " logtime Splitting off replicated data within 5 seconds");
        if (job_.clone_snap_peer == "clone") {
            split_clone(p, new_unit);
        } else if (job_.clone_snap_peer == "snap") {
            split_snapshot(p, new_unit);
        } else if (p.container_type == stripeset || p.container_type == stripemirror) {
            sequence_name("s!s!");  // taken by every method
        }
        if (job_.clone_snap_peer == "peer") {
            // The peer copy is the array's and stays: its undo gives it back the access it had.
            s_.agent_undo(s_.of_job("restore access " + new_unit));
            s_.agent_line(s_.of_job("capture access " + new_unit));
        }
        s_.agent_line("cli set " + new_unit + " disable_access=all");
        new_units_ += new_unit + " ";
    }
}

void Generator::split_clone(UnitPlan& p, const std::string& new_unit) {
    const std::string w2 = word_of(p.member_text, 2);
    const int n = std::atoi(word_of(p.member_text, 3).c_str());
    switch (p.container_type) {
        case jbod: {
            const std::string c = sequence_name("j!s!");
            write_split_member(s_, p.target_disks, c, true, "", 0);
            write_add_unit(s_, new_unit, c);
            s_.agent_line("cli unmirror " + w2);
            break;
        }
        case mirrorset: {
            const std::string c = sequence_name("m!s!");
            const bool full = listed(full_mirrors_, w2);
            write_split_member(s_, p.target_disks, c, true, full ? w2 : "", n);
            write_add_unit(s_, new_unit, c);
            break;
        }
        case stripeset: {
            const std::string st = sequence_name("s!s!");
            std::string members;
            Words member_words(p.member_text), targets(p.target_disks);
            member_words.next();
            for (std::string t = targets.next(); !t.empty(); t = targets.next()) {
                const std::string m = sequence_name("m!s!");
                write_split_member(s_, t, m, false, "", 0);
                members += " " + m;
                s_.agent_line("cli unmirror " + member_words.next());
                member_words.next();
            }
            write_add_stripe(s_, st, members, "nodestroy");
            write_add_unit(s_, new_unit, st);
            break;
        }
        case stripemirror: {
            const std::string st = sequence_name("s!s!");
            Words member_words(p.member_text), split(p.target_disks);
            member_words.next();
            for (std::string mk = member_words.next(); !mk.empty(); mk = member_words.next()) {
                const std::string k = member_words.next();
                for (int i = 0, count = std::atoi(k.c_str()); i < count; ++i) member_words.next();
                const std::string x = split.next();
                if (!listed(full_mirrors_, mk)) continue;
                s_.agent_undo(s_.of_job("restore policy"));
                s_.agent_undo("cli errorok set " + mk + " replace=" + x);
                s_.agent_undo("cli errorok set " + mk + " members=" + k);
                s_.agent_undo("cli errorok set " + mk + " nopolicy");
                s_.agent_undo(s_.of_job("capture policy " + mk));
                s_.agent_undo("cli errorok init " + x);
            }
            s_.agent_line("cli reduce " + p.target_disks);
            std::string members;
            Words targets(p.target_disks);
            for (std::string t = targets.next(); !t.empty(); t = targets.next()) {
                const std::string m = sequence_name("m!s!");
                write_wrap_split_disk(s_, t, m, false);
                members += " " + m;
            }
            unmirror_plain_members(p);
            write_add_stripe(s_, st, members, "nodestroy");
            write_add_unit(s_, new_unit, st);
            break;
        }
        default:
            break;
    }
}

void Generator::split_snapshot(UnitPlan& p, const std::string& new_unit) {
    if (p.container_type == jbod || p.container_type == mirrorset) {
        write_add_snapshot(s_, new_unit, p.target_disks, p.unit_name);
        return;
    }
    if (p.container_type < stripeset || p.container_type > raidset) return;
    const std::string st = sequence_name("s!s!");
    write_add_stripe(s_, st, p.target_disks, "");
    write_add_snapshot(s_, new_unit, st, p.unit_name);
}

void Generator::mount_replicas() {
    const std::string& mount = job_.mount_selected;
    if (mount == "None") return;
    Words units(new_units_), letters(job_.drive_letters);
    for (int row : rows_) {
        const std::string u = units.next();
        const std::string dl = letters.next();
        if (mount_connection != "none") {
            // A clone's or snapshot's undo deletes the unit; a peer copy stays,
            // so its undo takes the mount host's access away again (else the
            // copy stays presented and the undo's bus rescan waits for it).
            if (job_.clone_snap_peer == "peer") {
                s_.agent_undo("cli errorok set " + u + " disable_access=" + mount_connection);
            }
            s_.agent_line("cli set " + u + " enable_access=" + mount_connection);
        }
        if (trace_enabled) std::printf("mount:%s:%s: letter:%s:\n", mount.c_str(), u.c_str(), dl.c_str());
        if (dl.empty()) continue;
        write_mount_replica(s_, mount, job_.stor_selected + "_" + name_, dl, unit_number(u) - job_.offset,
                            plan(row).size);
    }
    write_start_backup(s_, mount);
}

// Steps of the script in their order; the job's computed fields are set on
// `job`. `error` tells why the text cannot be a script: a replica without a
// unit number, or a line longer than the interpreter reads as one.
std::string script_text(const std::string& name, JobDefinition& job, const std::vector<int>& rows, RunNumbers& names,
                        std::string& error) {
    if (job.mount_selected == "None") job.offset = offset_without_mount(rows);
    Generator g(name, job, rows, names);
    g.header();
    g.prepare_units();
    g.wait_for_members();
    g.suspend_application();
    g.number_and_split_units();
    unit_list.clear();
    update_unit_list(subsys_units, unit_list);
    g.resume_application();
    g.mount_replicas();
    g.closing_lines();
    if (g.ran_out_of_numbers()) {
        const NumberRange range = replica_numbers(job);
        error = "no free unit number left for a replica in D" + std::to_string(range.first) + " to D" +
                std::to_string(range.last);
    } else if (const std::string line = overlong_line(g.text()); !line.empty()) {
        error = "a script line would be " + std::to_string(line.size()) + " bytes, more than " +
                std::to_string(max_script_line) + ": " + line.substr(0, 60) + "...";
    }
    return g.text();
}

}  // namespace

std::string check_replica_numbers(JobDefinition job) {
    std::string error;
    const std::vector<int> rows = selected_rows(job.clone_unit_selected, job.clone_snap_peer, error);
    if (!error.empty()) return "";  // the plan's own refusal comes from the check of the selection
    if (job.mount_selected == "None") job.offset = offset_without_mount(rows);
    const NumberRange range = replica_numbers(job);
    std::size_t free = 0;
    for (int number = range.first; number <= range.last && free < rows.size(); ++number) {
        if (!unit_number_taken(number)) ++free;
    }
    if (free >= rows.size()) return "";
    return "- NO FREE UNIT NUMBER FOR " + std::to_string(rows.size() - free) + " OF " +
           std::to_string(rows.size()) + " REPLICAS IN D" + std::to_string(range.first) + " TO D" +
           std::to_string(range.last);
}

void create_script(const std::string& name, std::string& error) {
    error.clear();
    if (trace_enabled) std::printf("in create_script\n");
    JobDefinition job = current_job_copy();
    if (plan_selection) plan_selection(job.clone_snap_peer, job.clone_unit_selected);
    job.mount_units.clear();
    job.mount_luns.clear();
    job.mount_sizes.clear();
    job.stor_selected = "stor1";
    unit_list.clear();
    update_unit_list(subsys_units, unit_list);
    const std::string job_name = job.stor_selected + "_" + name;
    const std::vector<int> rows = selected_rows(job.clone_unit_selected, job.clone_snap_peer, error);
    if (error.empty()) error = check_job_name(job_name);
    std::string text;
    RunNumbers names;
    if (error.empty()) {
        log("Creating script " + name);
        text = script_text(name, job, rows, names, error);
    }
    job.creation_date = today();
    JobDefinition recorded = job;
    recorded.unit_count = static_cast<int>(rows.size());
    if (const std::string field = field_too_long(recorded); error.empty() && !field.empty()) {
        error = "the job file cannot hold " + field + " whole (254 bytes a line)";
    }
    // Nothing is written of a job that could not run whole.
    if (!error.empty()) {
        log(error);
        refresh_job_catalog();
        return;
    }
    // The script's names are in zov.seq before the script is: a crash in
    // between skips them, and none of them is ever handed out again.
    if (!names.store()) {
        error = "cannot write zov.seq";
        refresh_job_catalog();
        return;
    }
    FILE* script_file = open_for_writing(job_path(job_name, ".zov"));
    FILE* job_file = script_file ? open_for_writing(job_path(job_name, ".zoj")) : nullptr;
    if (!job_file) {
        if (script_file) std::fclose(script_file);
        error = "cannot create script file(s)";
        log(error);
        refresh_job_catalog();
        return;
    }
    const std::string job_lines = job_file_text(recorded);
    if (!write_and_close(job_file, job_lines)) log("cannot write job file " + job_path(job_name, ".zoj"));
    const std::string undo_path = job_path("undo_" + job_name, ".zoj");
    if (FILE* undo_file = open_for_writing(undo_path)) {
        write_and_close(undo_file, job_lines);
    } else {
        log("cannot create undo job file: " + undo_path);
    }
    if (!write_and_close(script_file, text)) log("cannot write script file " + job_path(job_name, ".zov"));
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.stor_selected = job.stor_selected;
        current_job.mount_units = job.mount_units;
        current_job.mount_luns = job.mount_luns;
        current_job.mount_sizes = job.mount_sizes;
        current_job.creation_date = job.creation_date;
        current_job.offset = job.offset;
    }
    refresh_job_catalog();
}

}  // namespace zov
