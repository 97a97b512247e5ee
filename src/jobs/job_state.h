// The job subsystem's process-wide state: the one current job, the validity
// tokens of the listed jobs and the catalog texts that the console's job
// page outputs.
#pragma once

#include <mutex>
#include <string>

#include "jobs/job_definition.h"

namespace zov {

// The current job. The main thread loads and rewrites it; the console's
// request threads fill it from a form and read it for pages. Whoever uses it
// while another thread may do so holds job_mutex (read_job_file and
// refresh_job_catalog take it themselves).
extern JobDefinition current_job;
extern std::mutex job_mutex;

// A copy of current_job taken under job_mutex.
JobDefinition current_job_copy();

// Tokens of tag + catalog name + one blank, tags "val" (valid), "nva" (not
// valid) and "unk" (unknown): "unkstor1_a valundo_stor1_a ". Main thread only.
extern std::string job_validity_list;

// One JavaScript array assignment per listed job each, rebuilt by
// refresh_job_catalog. The main thread replaces all five under
// job_catalog_mutex in one step; other threads read them under it.
extern std::mutex job_catalog_mutex;
extern std::string jobv_created;
extern std::string jobv_name;
extern std::string jobv_owner;
extern std::string jobv_valid;
extern std::string jobv_summary;

}  // namespace zov
