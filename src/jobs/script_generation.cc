#include "jobs/script_generation.h"

#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_catalog.h"

namespace zov {

// Until the step groups exist no script is written; the caller hears why.
void create_script(const std::string& name, std::string& error) {
    error = "cannot create script file(s)";
    write_log(log_path, "create_script " + name + ": script generation is not built on this node");
    refresh_job_catalog();
}

}  // namespace zov
