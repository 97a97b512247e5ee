// Job names as they arrive from outside (the console, the external command
// file, node-link messages) become parts of file paths in the jobs directory.
// Every component that builds such a path checks the name here first.
#pragma once

#include <string>

namespace zov {

// "" when `name` can safely name files in the jobs directory, otherwise
// "invalid job name: " + name (control bytes shown as "?"). Refused: the empty
// name, "/" or "\" anywhere, "..", and control bytes (below 0x20 and 0x7F).
// Any thread.
std::string check_job_name(const std::string& name);
bool valid_job_name(const std::string& name);

// program_dir + "jobs/" + `job` + `suffix` (".zoj", ".zov", ".zox"). The
// caller has checked `job` with check_job_name.
std::string job_path(const std::string& job, const std::string& suffix);

// The name of `job` as the jobs directory spells it for its file with
// `suffix`. A name that came through the request file or the node link is
// lower-cased, while a job keeps the case it was saved with: when nothing
// stands under job + suffix, the one regular file whose name is a job name
// matching `job` without regard to case, followed by `suffix` as it is,
// gives `spelled`; with no match `spelled` is `job`.
// "" or, when several files match, "job name " + job + " matches several
// job files: " + their names (`spelled` is then `job`). Main thread.
std::string find_job_file(const std::string& job, const std::string& suffix, std::string& spelled);

// Whether a regular file of `job` with `suffix` stands in the jobs
// directory under any spelling of the name: a name that arrives lower-cased
// must not find another job's file. Main thread.
bool job_file_in_any_case(const std::string& job, const std::string& suffix);

}  // namespace zov
