// The status file of the external command interface: other programs on the
// node that asked for a command through jobs/zov0.ext read its outcome in
// jobs/zov0.sta ("Job complete!" or "Job error: " + the error).
#pragma once

#include <string>

namespace zov {

// program_dir + "jobs/zov0": the stem of the request and status files.
std::string external_job_stem();

// Writes the status file for the executor's `result` ("" success) and
// rewrites `result` to the text written ("" or "Job error: ..."); a file
// that cannot be created in 5 attempts a second apart makes `result`
// "cannot create status file: " + path. On a client the script is over.
void finish_external_job(std::string& result);

}  // namespace zov
