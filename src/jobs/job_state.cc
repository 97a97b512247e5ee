#include "jobs/job_state.h"

namespace zov {

JobDefinition current_job;
std::mutex job_mutex;

JobDefinition current_job_copy() {
    std::lock_guard lock(job_mutex);
    return current_job;
}

std::string job_validity_list;

std::mutex job_catalog_mutex;
std::string jobv_created;
std::string jobv_name;
std::string jobv_owner;
std::string jobv_valid;
std::string jobv_summary;

}  // namespace zov
