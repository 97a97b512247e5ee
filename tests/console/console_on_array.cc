#include "console/console_on_array.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "console/page_data.h"
#include "console/selection_validation.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"

namespace zov::test {

void ConsoleOnArray::open(const std::string& scenario, const std::string& subsystem) {
    ASSERT_TRUE(start("../../console/scenarios/" + scenario, subsystem));
    home_dir = dir.path() + "/";
    std::filesystem::create_directories(home_dir + "html");
    server_name = host_name;
    correspondent_hosts = " " + host_name + " ";
    host_wwids = "10000000c9400001_p1&10000000c9400002_p2&";
    max_lun = 7;
    std::string error;
    bool scsi3 = false, ccl = false;
    check_ccl(scsi3, ccl, *parser, *session);
    ccl_required = false;
    check_firmware(error, *parser, *session);
    build_unit_list(*parser, *session);
    attach_console(link, *parser, *session);
    refresh_storage("any");
}

void ConsoleOnArray::TearDown() {
    detach_console();
    StorageHost::TearDown();
}

std::string ConsoleOnArray::check(const std::string& method, const std::string& units, const std::string& mount,
                                  const std::string& letters) {
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = JobDefinition{};
        current_job.clone_unit_selected = units;
        current_job.mount_selected = mount;
        current_job.drive_letters = letters;
    }
    std::string error;
    validate_selection(error, method, *parser, *session, link);
    return error;
}

}  // namespace zov::test
