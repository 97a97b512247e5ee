#include "e2e/handwritten_job.h"

#include "jobs/job_definition.h"
#include "support/test_support.h"

namespace zov::test {

void write_handwritten_job(const std::string& jobs_dir, const std::string& name, const std::string& script) {
    JobDefinition definition;
    definition.owner = definition.drive_letters = definition.pre_selected = definition.post_selected = "None";
    definition.mount_selected = definition.bu_app_name = "None";
    definition.clone_snap_peer = "clone";
    definition.stor_selected = "stor1";
    definition.clone_unit_selected = "D1 ";
    definition.unit_count = 1;
    write_file(jobs_dir + name + ".zoj", job_file_text(definition));
    write_file(jobs_dir + "undo_" + name + ".zoj", job_file_text(definition));
    write_file(jobs_dir + name + ".zov", script);
}

}  // namespace zov::test
