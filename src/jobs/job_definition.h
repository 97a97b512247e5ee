// The job record and its file: one job's units, method, application, mount
// host and backup, stored as jobs/JOB.zoj, one "key value" line per field in
// the order of the record. Names of jobs are catalog names ("stor1_payroll",
// "undo_stor1_payroll").
#pragma once

#include <string>

namespace zov {

struct JobDefinition {
    std::string creation_date;        // "MM/DD/YY" of the script's generation
    std::string owner;                // "None" when not given
    std::string drive_letters;        // one word per replica; "None" when not given
    std::string mount_units;          // "dNNN " per replica
    std::string mount_luns;           // "N " per replica
    std::string mount_sizes;          // "N " per source unit
    int offset = 0;                   // unit-number offset of the mount connection
    std::string stor_selected;        // "stor1"
    std::string clone_unit_selected;  // source units, blank separated
    int unit_count = 0;
    std::string clone_snap_peer;   // "clone", "snap" or "peer"
    std::string pre_selected;      // command before the split; "None" = none
    std::string pre_file_return;   // "wait" = wait for it
    std::string post_selected;     // command after the split; "None" = none
    std::string post_file_return;  // "wait" = wait for it
    std::string source_selected;   // application host
    std::string mount_selected;    // mount host; "None" = nothing is mounted
    std::string port_num;          // host port of the mount connection
    std::string conn_cont;         // controller of the mount connection
    std::string bu_app_name;       // backup command on the mount host; "None" = none
    std::string backup_return;     // "wait" = wait for it

    bool operator==(const JobDefinition&) const = default;
};

// Job files and scripts hold the application's command lines, passwords
// among them: readable by the service's user only.
inline constexpr unsigned job_file_mode = 0600;

// "" when `drive_letters` (the form's words, "None" or blank separated,
// colons and commas already blanks) can all be mount letters: each one
// letter d to z, none given twice. A, B (the floppies) and C (the system
// drive) never can. Else the console's refusal naming the word.
std::string drive_letters_refused(const std::string& drive_letters);

// The 21 lines of the job file for `job`: key, one blank, value, line feed;
// the two numbers in decimal. Line feeds inside a value are left out, since
// each would start a line of its own when the file is read back.
std::string job_file_text(const JobDefinition& job);

// The key of the first field whose line in job_file_text(job) is longer than
// a reader takes whole (254 bytes), "" when the file holds every field.
std::string field_too_long(const JobDefinition& job);

// Applies the lines of a job file's `content` to `job`: only fields whose
// keys occur change, a later line wins, unknown keys and lines without a
// word are ignored. A line is cut after 254 bytes and the rest of it is
// dropped, so that no part of a long value can pass for a line of its own.
// A number field without a number becomes 0.
void load_job_lines(const std::string& content, JobDefinition& job);

// Loads jobs/JOB.zoj into current_job (job_state.h) under job_mutex, which
// the caller must not hold; a JOB lower-cased on its way finds the file
// spelled with capitals (find_job_file). Only a regular file is read, never
// through a final symbolic link, and only its first 16 KiB. "" on success;
// otherwise the record is unchanged and the answer, which is also logged, is
// the name's refusal (check_job_name), find_job_file's refusal of a name
// that matches several files, or "cannot open job file " + path (a missing
// file after 5 attempts a second apart; a link, FIFO or device at once,
// logged as "refused job file " + path + ": " + why). Main thread.
std::string read_job_file(const std::string& job);

// Writes `definition` as jobs/JOB.zoj, replacing the file. "" on success,
// else the name's refusal (nothing is touched), "cannot create job file " +
// path after 5 attempts a second apart (at once, and logged as refused, for
// a symbolic link or anything not a regular file: what it names is left
// alone), or "cannot write job file " + path.
// Not logged: the caller words its own report. Main thread.
std::string write_job_file(const std::string& job, const JobDefinition& definition);

}  // namespace zov
