// The console's page texts and the job selection check on simulated arrays:
// the storage host (this test) takes its inventory through the agent, the
// console rebuilds its views from it and checks selections against them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "console/console_on_array.h"
#include "console/form_actions.h"
#include "console/page_data.h"
#include "console/web_request.h"
#include "console/page_variables.h"
#include "console/selection_validation.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "jobs/job_catalog.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "scripts/script_state.h"
#include "support/test_support.h"
#include "jobs/script_generation.h"
#include "nodelink/link_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "storage/storage_fixture.h"

namespace zov {
namespace {

using test::ConsoleOnArray;

TEST_F(ConsoleOnArray, StorageAndSanViews) {
    open("selection.scn", "SEL1");
    const std::string storage = page_variable_text("storv_subsys1");
    EXPECT_NE(storage.find("subsys1_unit_members[1] = 'D2_RAID-1 - 0.05GB - m1_disk10100,disk20100,'\n"),
              std::string::npos)
        << storage;
    EXPECT_NE(storage.find("subsys1_clone_snap_peer[2] = 'no:cannot clone raid-3/5_yes_no:FW does not support "
                           "peer-to-peer'\n"),
              std::string::npos);
    EXPECT_NE(storage.find("subsys1_state_access[0] = 'online <br>to:all '\n"), std::string::npos);
    EXPECT_EQ(page_variable_text("view_subsys"), "subsys[0] = 'sn:zg40000001 - sn:zg40000002_rqx - v86p'\n");
    EXPECT_EQ(page_variable_text("cspp"), "clone_snap");
    EXPECT_EQ(page_variable_text("sanv_subsys1"),
              "subsys1_node[0] = 'stor1'\nsubsys1_ip[0] = ''\nsubsys1_wwid[0] = 'D1,D2,D3,D5,D120'\n"
              "subsys1_node[1] = 'stor1'\nsubsys1_ip[1] = ''\nsubsys1_wwid[1] = 'D1,D2,D3,D5,D120'\n");
    // The offset-100 connection has no owning node: not in the SAN view, and
    // not offered as a mount host.
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    EXPECT_NE(san_connections[2].find("high1 winnt 100 10000000c9400003 t"), std::string::npos) << san_connections[2];
    EXPECT_NE(san_connections[0].find(" stor1 p1"), std::string::npos) << san_connections[0];
}

TEST_F(ConsoleOnArray, SelectionRules) {
    open("selection.scn", "SEL1");
    {
        // A mount host behind the offset-100 connection only.
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        san_connections[2] += " hostb p3";
    }
    struct Case {
        const char* name;
        const char* method;
        const char* units;
        const char* mount;
        const char* letters;
        const char* error;
    } cases[] = {
        {"no method", "", "D1", "None", "None", "- NO REPLICATION METHOD SELECTED"},
        {"no unit", "clone", "", "None", "None", "- NO CLONE UNIT SELECTED"},
        {"no unit for a mounted snapshot", "snap", "", "stor1", "None", "- NO CLONE UNIT SELECTED"},
        {"raidset cloned", "clone", "D3", "None", "None", "- CANNOT CLONE A RAID-3/5 UNIT"},
        {"snapshots of both controllers mounted", "snap", "D1+D2", "stor1", "E F",
         "- MOUNTING SNAP UNITS: ALL MUST BE ONLINE TO SAME CONTROLLER"},
        {"mount host without a connection", "clone", "D1", "nobody", "E", "- COULD NOT FIND USABLE MOUNT-ON CONNECTION"},
        {"low unit on an offset-100 connection", "snap", "D5", "hostb", "E",
         "- SNAPSHOT UNIT # MUST BE >99 FOR THIS CONNECTION"},
        {"high unit on an offset-0 connection", "snap", "D120", "stor1", "E",
         "- SNAPSHOT UNIT # MUST BE <100 FOR THIS CONNECTION"},
        {"letters short of units", "clone", "D1 D5", "stor1", "E", "- # OF SELECTED UNITS MUST MATCH # OF DRIVE LETTERS"},
        {"None is no letter", "clone", "D1 D5", "stor1", "E None F", ""},
        {"snapshots of one controller", "snap", "D1 D5", "stor1", "E F", ""},
        {"a unit the array does not have", "clone", "D9", "None", "None", "- NO SUCH UNIT: D9"},
        {"a lower-case raidset cloned", "clone", "d3", "None", "None", "- CANNOT CLONE A RAID-3/5 UNIT"},
        {"a lower-case unit is the array's unit", "clone", "d2", "stor1", "E", ""},
        {"tags on the unit words", "clone", "D2%28clone-only%29", "stor1", "E", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.method, c.units, c.mount, c.letters), c.error) << c.name;
    }
    // The mount-on connection of the last pass.
    EXPECT_EQ(mount_connection, "stor1a");
    const JobDefinition job = current_job_copy();
    EXPECT_EQ(job.clone_snap_peer, "clone");
    EXPECT_EQ(job.conn_cont, "t");
    EXPECT_EQ(job.port_num, "p1");
    EXPECT_EQ(job.unit_count, 1);
    EXPECT_EQ(job.clone_unit_selected, "D2(clone-only)");
    check("clone", "d2", "None", "None");
    EXPECT_EQ(current_job_copy().clone_unit_selected, "D2") << "scripted under the array's name";
}

// A selection that the plan cannot give free disks is refused with the
// plan's tags (it was saved, and validated, as valid and failed at its first
// controller line); the unit that still finds a disk is accepted.
TEST_F(ConsoleOnArray, ASelectionWithoutFreeDisksIsRefused) {
    open("selection.scn", "SEL1");
    sim("add stripe POOL DISK30100 DISK40100 DISK50100");  // one free disk left: DISK60200
    EXPECT_EQ(check("clone", "D1", "None", "None"), "");
    EXPECT_EQ(check("clone", "D1 D5", "None", "None"), "- CANNOT CLONE ALL SELECTED UNITS(clone-only)(disks/size)");
    EXPECT_EQ(check("snap", "D1 D5", "None", "None"), "- CANNOT CLONE ALL SELECTED UNITS(clone-only)(disks/size)");
}

// The access column names the nodes that own the connections, after a
// refresh of the units alone (the job form, Validate) as after a whole one.
TEST_F(ConsoleOnArray, AccessShowsNodesAfterEveryRefresh) {
    open("selection.scn", "SEL1");
    sim("set D2 disable_access=all");
    sim("set D2 enable_access=STOR1A");
    refresh_storage("now");
    EXPECT_NE(page_variable_text("storv_subsys1").find("subsys1_state_access[1] = 'online <br>to:stor1 '"),
              std::string::npos)
        << page_variable_text("storv_subsys1");
    refresh_subsystem_units("now");
    EXPECT_NE(page_variable_text("storv_subsys1").find("subsys1_state_access[1] = 'online <br>to:stor1 '"),
              std::string::npos)
        << page_variable_text("storv_subsys1");
}

TEST_F(ConsoleOnArray, UnitNumbersOfTheMountConnection) {
    open("selection.scn", "SEL1");
    // With max_lun 3 an offset-0 connection sees d0..d3: d1, d2 and d3 exist
    // and the command console LUN takes one more, so no number is left.
    max_lun = 3;
    ccl_required = true;
    EXPECT_EQ(check("clone", "D1", "stor1", "E"), "- (LUN > maxlun) CANNOT BE MOUNTED ON AN NT HOST");
    max_lun = 4;
    EXPECT_EQ(check("clone", "D1", "stor1", "E"), "");
}

TEST_F(ConsoleOnArray, JobFormChoices) {
    open("selection.scn", "SEL1");
    update_create_info();
    const std::string units = page_variable_text("select_clone_units_array");
    EXPECT_NE(units.find("]=' D3(snapshot-only) '\n"), std::string::npos) << units;
    EXPECT_NE(units.find("]=' D2 '\n"), std::string::npos) << units;
    EXPECT_EQ(page_variable_text("mount_on"), "<option>stor1 ");
    EXPECT_EQ(page_variable_text("sel_server_name"), "<option>stor1 ");
}

class FormActions : public ConsoleOnArray {
protected:
    void SetUp() override {
        open("selection.scn", "SEL1");
        std::filesystem::create_directories(program_dir + "jobs");
        job_validity_list.clear();
        plan_selection = plan_selected_units;  // as the main run hands it over
        // app1, a node of the SAN without storage access, serves applications.
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        for (std::string& entry : san_connections) {
            if (!entry.empty()) continue;
            entry = "none none none none 000 10000000c94000ff none app1 p9";
            break;
        }
    }
    void TearDown() override {
        plan_selection = nullptr;
        ConsoleOnArray::TearDown();
    }

    // Hands `request` to run_form_action as the request thread would, from
    // an admin unless the request names its caller.
    void run(ConsoleRequest request) {
        if (request.caller.user.empty()) request.caller = ConsoleCaller{"ann", "192.0.2.7", role_admin};
        {
            std::lock_guard<std::mutex> lock(request_mutex);
            web_request = request;
        }
        web_action_pending = true;
        run_form_action(*parser, link, *session);
        EXPECT_FALSE(web_action_pending);
    }

    void save(const std::string& name, const std::string& owner, const std::string& letters,
              const std::string& pre, const std::string& post, const std::string& source) {
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = JobDefinition{};
            current_job.stor_selected = "stor1";
            current_job.clone_unit_selected = "D2";
            current_job.mount_selected = "None";
            current_job.owner = owner;
            current_job.drive_letters = letters;
            current_job.pre_selected = pre;
            current_job.post_selected = post;
            current_job.bu_app_name = "Path+and+File+Name";
            current_job.source_selected = source;
        }
        ConsoleRequest request;
        request.kind = form_action;
        request.form_job_name = name;
        request.form_method = "clone";
        run(request);
    }

    std::string selected() {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        return sel_job_name;
    }
    static std::string refused(const std::string& name, const std::string& error) {
        return name + " <font color='#FF0000' face='Arial'>" + error + "</font>";
    }
    // A saved job of one "delay 0" line, opened for its Execute.
    void open_for_its_execute(const std::string& job, const std::string& owner) {
        test::write_file(job_path(job, ".zov"), host_name + " " + host_name + " delay 0\n");
        test::write_file(job_path(job, ".zoj"), "owner " + owner + "\nclone_unit_selected D2\nclone_snap_peer clone\n");
        ConsoleRequest execute;
        execute.kind = form_action;
        execute.button_execute = job;
        run(execute);
    }
    // The Execute confirmation of ann, as the console's request thread leaves it for the main loop
    // (which takes it once web_action_pending is set).
    static void leave_execute_confirmation_of_ann() {
        std::lock_guard<std::mutex> lock(request_mutex);
        web_request = ConsoleRequest{};
        web_request.kind = form_action;
        web_request.form_execute_confirm = "Execute";
        web_request.caller = ConsoleCaller{"ann", "192.0.2.7", role_operator};
    }
};

TEST_F(FormActions, SaveNormalisesAndRefuses) {
    save("Specify+a+Job+Name+Here", "Job+Owner", "Drive+Letters+OR+Mount+Points", "Path+and+File+Name",
         "Path+and+File+Name", "none");
    EXPECT_EQ(selected(), refused("", "- MISSING JOB NAME"));
    JobDefinition job = current_job_copy();
    for (const std::string* text : {&job.owner, &job.drive_letters, &job.bu_app_name, &job.pre_selected,
                                    &job.post_selected}) {
        EXPECT_EQ(*text, "None");
    }

    save("my+job%21", "Jane+O%27Neil%2Fx", "E%3A%2CF%3A", "None", "None", "none");
    EXPECT_EQ(selected(), "my_job_21");
    job = current_job_copy();
    EXPECT_EQ(job.owner, "Jane ONeilx");
    EXPECT_EQ(job.drive_letters, "E  F ");

    save("pay", "None", "None", "None", "C%3A%5Cresume.cmd", "None");
    EXPECT_EQ(selected(), refused("pay", "- NO APP. SERVER SELECTED FOR PRE/POST"));

    test::write_file(job_path("undo_stor1_used", ".zov"), "");
    save("used", "None", "None", "None", "None", "none");
    EXPECT_EQ(selected(), refused("used", "- JOB NAME ALREADY IN USE"));
    // A name that differs in case only: a request, which comes lower-cased, could not tell the two apart.
    test::write_file(job_path("stor1_Nightly", ".zov"), "");
    test::write_file(job_path("undo_stor1_Weekly", ".zov"), "");
    for (const std::string name : {"nightly", "NIGHTLY", "weekly"}) {
        save(name, "None", "None", "None", "None", "none");
        EXPECT_EQ(selected(), refused(name, "- JOB NAME ALREADY IN USE")) << name;
    }

    save("..", "None", "None", "None", "None", "none");
    EXPECT_EQ(selected(), refused("..", "- INVALID JOB NAME"));

    // quiex keeps the database frozen until a resume comes after the split.
    save("frozen", "None", "None", "quiex+SUSPEND2000+sa+-+Orders", "Path+and+File+Name", "app1");
    EXPECT_EQ(selected(), refused("frozen", "- SUSPEND WITHOUT RESUME: GIVE THE COMMAND THAT RESUMES THE "
                                            "APPLICATION AFTER THE SPLIT"));
    // The job file would cut the owner's line and drop its rest.
    save("wordy", std::string(250, 'o'), "None", "None", "None", "none");
    EXPECT_EQ(selected(), refused("wordy", "- ENTRY TOO LONG TO STORE: owner"));
}

TEST_F(FormActions, AConfirmedSaveThatCannotBeWrittenWholeIsRefusedOnThePage) {
    // The undo line "stor1 undo app1 spawnthaw " + the resume is longer than
    // a script line, though the job file holds the resume whole.
    const std::string resume(240, 'r');
    save("thaw", "None", "None", "suspend.sh", resume, "app1");
    ASSERT_EQ(selected(), "thaw");
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_save_confirm = "Save";
    run(confirm);
    EXPECT_EQ(selected(), refused("thaw", "- a script line would be 266 bytes, more than 254: stor1 undo app1 "
                                          "spawnthaw " + resume.substr(0, 34) + "..."));
    for (const char* job : {"stor1_thaw", "undo_stor1_thaw"}) {
        for (const char* suffix : {".zov", ".zoj"}) EXPECT_FALSE(test::file_exists(job_path(job, suffix))) << job << suffix;
    }
    EXPECT_NE(job_validity("stor1_thaw"), "valid");
}

TEST_F(FormActions, SaveConfirmationValidateAndDelete) {
    // A confirmation without a Save before it names no job: nothing written.
    ConsoleRequest stray;
    stray.kind = form_action;
    stray.form_save_confirm = "Save";
    run(stray);
    EXPECT_FALSE(test::file_exists(job_path("stor1_", ".zov")));

    save("pay", "Jane", "None", "None", "None", "none");
    ASSERT_EQ(selected(), "pay");
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_save_confirm = "Save";
    run(confirm);
    EXPECT_TRUE(test::file_exists(job_path("stor1_pay", ".zov")));
    EXPECT_EQ(job_validity("stor1_pay"), "valid");

    ConsoleRequest validate;
    validate.kind = form_action;
    validate.button_validate = "stor1_pay";
    run(validate);
    EXPECT_EQ(job_validity("stor1_pay"), "valid");

    // An undo job is loaded but neither checked nor written afresh.
    test::write_file(job_path("undo_stor1_pay", ".zov"), "undo script\n");
    test::write_file(job_path("undo_stor1_pay", ".zoj"), "owner Undo\nclone_unit_selected D3\nclone_snap_peer clone\n");
    validate.button_validate = "undo_stor1_pay";
    run(validate);
    EXPECT_EQ(test::read_file(job_path("undo_stor1_pay", ".zov")), "undo script\n");
    EXPECT_EQ(current_job_copy().owner, "Undo");
    std::filesystem::remove(job_path("undo_stor1_pay", ".zov"));  // the undo has run

    ConsoleRequest remove;
    remove.kind = form_action;
    remove.button_delete = "stor1_pay";
    run(remove);
    EXPECT_TRUE(test::file_exists(job_path("stor1_pay", ".zov"))) << "the first step only asks";
    remove = ConsoleRequest{};
    remove.kind = form_action;
    remove.form_delete_confirm = "Delete+Job";
    run(remove);
    for (const char* job : {"stor1_pay", "undo_stor1_pay"}) {
        for (const char* suffix : {".zov", ".zoj", ".zox"}) EXPECT_FALSE(test::file_exists(job_path(job, suffix))) << job << suffix;
    }
    EXPECT_EQ(job_validity_list, "");
    EXPECT_NE(test::read_file(log_path).find("console: delete of stor1_pay by ann (admin) from 192.0.2.7"),
              std::string::npos);
}

// A job that has run keeps its undo job until that has run: deleting either
// would leave the replicas presented and mounted with nothing to take them
// away. Both are refused on the page, at the Delete and at its
// confirmation (the job may have run since the Delete page was opened).
TEST_F(FormActions, AJobWithItsUndoOutstandingAndAnUndoJobAreNotDeleted) {
    const auto write_job = [](const std::string& job, const std::string& suffix) {
        test::write_file(job_path(job, suffix), suffix == ".zoj" ? "owner Someone\nclone_unit_selected D2\n" : "x\n");
    };
    write_job("stor1_ran", ".zoj");
    write_job("stor1_ran", ".zov");
    write_job("undo_stor1_ran", ".zoj");
    ConsoleRequest ask;
    ask.kind = form_action;
    ask.button_delete = "stor1_ran";
    run(ask);
    EXPECT_EQ(finished_notice, "") << "not run yet: may be deleted";
    // The job runs now (its script parked, its undo script written), and
    // the confirmation of the page opened before comes after.
    std::filesystem::rename(job_path("stor1_ran", ".zov"), job_path("stor1_ran", ".zox"));
    write_job("undo_stor1_ran", ".zov");
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_delete_confirm = "Delete+Job";
    confirm.form_confirm_job = "stor1_ran";
    run(confirm);
    const std::string ran = refused("", "- stor1_ran HAS RUN: RUN ITS UNDO JOB undo_stor1_ran FIRST");
    EXPECT_EQ(finished_notice, ran);
    for (const char* file : {"stor1_ran.zox", "stor1_ran.zoj", "undo_stor1_ran.zov", "undo_stor1_ran.zoj"}) {
        EXPECT_TRUE(test::file_exists(program_dir + "jobs/" + file)) << file;
    }
    run(ask);
    EXPECT_EQ(finished_notice, ran) << "the Delete page says so at once";

    ask.button_delete = "undo_stor1_ran";
    run(ask);
    confirm.form_confirm_job = "undo_stor1_ran";
    run(confirm);
    EXPECT_NE(finished_notice.find("- undo_stor1_ran IS AN UNDO JOB: RUN IT"), std::string::npos) << finished_notice;
    EXPECT_TRUE(test::file_exists(job_path("undo_stor1_ran", ".zov")));
    EXPECT_NE(test::read_file(log_path).find("console: delete of stor1_ran refused"), std::string::npos);
}

TEST_F(FormActions, TwoUnitsSavedAcrossAStorageRefreshScriptExactlyThem) {
    for (const char* name : {"pair", "again"}) {
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = JobDefinition{};
            current_job.stor_selected = "stor1";
            current_job.clone_unit_selected = "D1+D5";
            current_job.mount_selected = current_job.drive_letters = current_job.owner = "None";
            current_job.pre_selected = current_job.post_selected = current_job.bu_app_name = "None";
            current_job.source_selected = "none";
        }
        ConsoleRequest request;
        request.kind = form_action;
        request.form_job_name = name;
        request.form_method = "clone";
        run(request);
        ASSERT_EQ(selected(), name);
        // The check planned D1 and D5 together and marked the storage as
        // changed: the main loop's next refresh replans every unit, each
        // with all free disks, before the operator confirms.
        refresh_storage("any");
        ConsoleRequest confirm;
        confirm.kind = form_action;
        confirm.form_save_confirm = "Save";
        run(confirm);
        const std::string script = test::read_file(job_path(std::string("stor1_") + name, ".zov"));
        ASSERT_NE(script, "") << name << ": " << test::read_file(log_path);
        EXPECT_NE(script.find("status Cloning JBOD unit D1\n"), std::string::npos) << script;
        EXPECT_NE(script.find("status Cloning JBOD unit D5\n"), std::string::npos) << script;
        EXPECT_EQ(script.find("unit D2"), std::string::npos) << script;
        EXPECT_NE(script.find("cli init DISK30100 \n"), std::string::npos) << script;
        EXPECT_NE(script.find("cli init DISK40100 \n"), std::string::npos) << script;
        JobDefinition written;
        load_job_lines(test::read_file(job_path(std::string("stor1_") + name, ".zoj")), written);
        EXPECT_EQ(written.unit_count, 2);
    }
}

// A confirmation names the job its page showed. When another operator's
// request has moved the console on to another job meanwhile, the
// confirmation is refused instead of acting on a job nobody confirmed.
TEST_F(FormActions, AConfirmationOfAnotherJobThanTheCurrentOneIsRefused) {
    for (const char* job : {"stor1_a", "stor1_b"}) {
        test::write_file(job_path(job, ".zov"), host_name + " " + host_name + " delay 0\n");
        test::write_file(job_path(job, ".zoj"), "owner Someone\nclone_unit_selected D2\nclone_snap_peer clone\n");
    }
    ConsoleRequest step;
    step.kind = form_action;
    step.button_delete = "stor1_a";
    run(step);
    step = ConsoleRequest{};
    step.kind = form_action;
    step.button_detail = "stor1_b";
    run(step);
    const auto confirm_delete = [this](const std::string& shown) {
        ConsoleRequest request;
        request.kind = form_action;
        request.form_delete_confirm = "Delete+Job";
        request.form_confirm_job = shown;
        run(request);
    };
    confirm_delete("stor1_a");
    EXPECT_TRUE(test::file_exists(job_path("stor1_a", ".zov")));
    EXPECT_TRUE(test::file_exists(job_path("stor1_b", ".zov")));
    EXPECT_NE(test::read_file(log_path).find("console: delete of stor1_a refused: the console works on stor1_b now"),
              std::string::npos);
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_execute_confirm = "Execute";
    confirm.form_confirm_job = "stor1_a";
    is_server = true;
    run(confirm);
    is_server = false;
    EXPECT_EQ(script_state, 0) << "no job ran";
    EXPECT_TRUE(test::file_exists(job_path("stor1_b", ".zov")));
    confirm_delete("stor1_b");
    EXPECT_FALSE(test::file_exists(job_path("stor1_b", ".zov")));
    EXPECT_TRUE(test::file_exists(job_path("stor1_a", ".zov")));
}

// The Execute confirmation answers its request before the job runs; a
// request handed over once the job has ended, while the action is still
// finishing, stays pending for the main loop's next pass.
TEST_F(FormActions, ARequestHandedOverAsTheJobEndsIsKept) {
    is_server = true;
    open_for_its_execute("stor1_tiny", "Tiny");
    std::thread late([] {
        if (!test::eventually([] { return script_state == 2; })) return;
        hand_off_request("GET", "stor1_tiny=Detail");
    });
    leave_execute_confirmation_of_ann();
    web_action_pending = true;
    run_form_action(*parser, link, *session);
    EXPECT_TRUE(web_action_pending) << test::read_file(log_path);
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        EXPECT_EQ(web_request.button_detail, "stor1_tiny");
    }
    run_form_action(*parser, link, *session);
    EXPECT_FALSE(web_action_pending);
    late.join();
    EXPECT_EQ(selected(), "stor1_tiny");
    // The monitor names the job that ran and who started it, whatever job
    // the console loads since.
    test::write_file(job_path("stor1_other", ".zoj"), "owner Other\nsource_selected elsewhere\n");
    ConsoleRequest detail;
    detail.kind = form_action;
    detail.button_detail = "stor1_other";
    run(detail);
    EXPECT_EQ(page_variable_text("monitor_job_name"), "") << "no job runs";
    EXPECT_EQ(page_variable_text("monitor_last_job"), "stor1_tiny");
    EXPECT_EQ(page_variable_text("monitor_started_by"), "ann");
    EXPECT_EQ(page_variable_text("monitor_source_server"), "");
    EXPECT_NE(test::read_file(log_path).find("console: execute of stor1_tiny by ann (operator) from 192.0.2.7"),
              std::string::npos);
    is_server = false;
    script_state = 0;
}

// The Execute's answer is the monitor, drawn once the request is let go and
// before the main loop has begun the run: the last run's rows (here D9's
// "job complete") must not stand under the new job's name.
TEST_F(FormActions, TheMonitorNeverShowsTheLastRunsEndUnderAJobAboutToRun) {
    is_server = true;
    open_for_its_execute("stor1_tiny", "Tiny");
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_unit_name_array = "unit_name[0] = 'D9'\n";
        monitor_state_array = "state[0] = 'job complete'\n";
        mon_fail_msg = "the last run's status";
    }
    leave_execute_confirmation_of_ann();
    // The run's first step records it in the history: held here until the page is drawn, the
    // run cannot begin before it.
    const std::string history = program_dir + "jobs/history.db";
    ASSERT_EQ(run_history().open(history), "");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    web_action_pending = true;
    std::string units_shown, states_shown, status_shown;
    std::thread page([&] {
        // The page is drawn once the request is let go.
        test::eventually([] { return !web_action_pending; });
        {
            std::lock_guard<std::mutex> lock(monitor_mutex);
            units_shown = monitor_unit_name_array;
            states_shown = monitor_state_array;
            status_shown = mon_fail_msg;
        }
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    run_form_action(*parser, link, *session);
    page.join();
    sqlite3_close(holder);
    run_history().close();
    EXPECT_EQ(units_shown.find("D9"), std::string::npos) << units_shown;
    EXPECT_EQ(states_shown.find("job complete"), std::string::npos) << states_shown;
    EXPECT_EQ(status_shown, "");
    is_server = false;
    script_state = 0;
}

// Who may do what: a viewer looks, an operator runs saved jobs, an admin
// saves and deletes them. A refusal is logged with the user and the peer,
// shown on the page, and leaves the job as it was.
TEST_F(FormActions, RolesDecideWhoMayDoWhat) {
    save("pay", "Jane", "None", "None", "None", "none");
    ASSERT_EQ(selected(), "pay");
    const ConsoleCaller viewer{"vic", "192.0.2.8", role_viewer}, operator_{"opa", "192.0.2.9", role_operator};
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_save_confirm = "Save";
    confirm.form_confirm_job = "pay";
    for (const ConsoleCaller& caller : {viewer, operator_}) {
        confirm.caller = caller;
        run(confirm);
        EXPECT_NE(finished_notice.find("MAY NOT SAVE JOBS (admin ONLY)"), std::string::npos) << finished_notice;
    }
    EXPECT_FALSE(test::file_exists(job_path("stor1_pay", ".zov")));
    confirm.caller = ConsoleCaller{};
    run(confirm);
    ASSERT_TRUE(test::file_exists(job_path("stor1_pay", ".zov")));

    // A viewer's Save leaves the current job's fields alone.
    ConsoleRequest form;
    form.kind = form_action;
    form.form_job_name = "evil";
    form.form_method = "clone";
    form.has_job_fields = true;
    form.job_fields.owner = "Mallory";
    form.job_fields.clone_unit_selected = "D1";
    form.caller = viewer;
    run(form);
    EXPECT_EQ(current_job_copy().owner, "Jane");
    EXPECT_EQ(selected(), "pay");

    ConsoleRequest validate;
    validate.kind = form_action;
    validate.button_validate = "stor1_pay";
    validate.caller = viewer;
    run(validate);
    EXPECT_NE(finished_notice.find("- A viewer MAY NOT VALIDATE JOBS (operator ONLY)"), std::string::npos);
    validate.caller = operator_;
    run(validate);
    EXPECT_EQ(finished_notice, "");
    EXPECT_EQ(job_validity("stor1_pay"), "valid");

    ConsoleRequest remove;
    remove.kind = form_action;
    remove.button_delete = "stor1_pay";
    remove.caller = operator_;
    run(remove);
    EXPECT_NE(finished_notice.find("MAY NOT DELETE JOBS"), std::string::npos);
    remove = ConsoleRequest{};
    remove.kind = form_action;
    remove.form_delete_confirm = "Delete+Job";
    remove.caller = operator_;
    run(remove);
    EXPECT_TRUE(test::file_exists(job_path("stor1_pay", ".zov")));

    const std::string log = test::read_file(log_path);
    EXPECT_NE(log.find("console: save of stor1_pay by ann (admin) from 192.0.2.7"), std::string::npos) << log;
    EXPECT_NE(log.find("console: refused (needs admin): save jobs pay by vic (viewer) from 192.0.2.8"),
              std::string::npos);
    EXPECT_NE(log.find("console: validate of stor1_pay by opa (operator) from 192.0.2.9"), std::string::npos);
    EXPECT_NE(log.find("refused (needs admin): delete jobs stor1_pay by opa (operator) from 192.0.2.9"),
              std::string::npos);
}

// The application server runs the job's commands as root: it must be a node
// the console knows.
TEST_F(FormActions, TheApplicationServerIsANodeOfTheConsole) {
    save("pay", "None", "None", "suspend.sh", "resume.sh", "elsewhere.example");
    EXPECT_EQ(selected(), refused("pay", "- APPLICATION SERVER elsewhere.example IS NOT A NODE OF THIS CONSOLE"));
    save("pay", "None", "None", "suspend.sh", "resume.sh", host_name);
    EXPECT_EQ(selected(), "pay");
    save("pay", "None", "None", "suspend.sh", "resume.sh", "APP1");
    EXPECT_EQ(selected(), "pay") << "host names are held in lower case";
}

// The confirmation checks and plans the selection again: free disks taken
// since the Save refuse it on the page, and nothing is written.
TEST_F(FormActions, AConfirmationAfterTheFreeDisksWentIsRefused) {
    save("late", "None", "None", "None", "None", "none");
    ASSERT_EQ(selected(), "late");
    sim("add stripe POOL DISK30100 DISK40100 DISK50100 DISK60200");
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_save_confirm = "Save";
    confirm.form_confirm_job = "late";
    run(confirm);
    EXPECT_NE(finished_notice.find("- CANNOT CLONE ALL SELECTED UNITS"), std::string::npos) << finished_notice;
    EXPECT_NE(selected().find("late <font"), std::string::npos);
    for (const char* job : {"stor1_late", "undo_stor1_late"}) {
        for (const char* suffix : {".zov", ".zoj"}) EXPECT_FALSE(test::file_exists(job_path(job, suffix))) << job << suffix;
    }
}

// Only a Save that passed waits for its confirmation: a confirmation after
// the console loaded a saved job (a Save posted while a job ran, say) does
// not write that job again under a doubled name; one after another
// operator's Save is refused, and both say so on the page.
TEST_F(FormActions, OnlyTheSaveThatPassedIsConfirmed) {
    open_for_its_execute("stor1_orders", "Someone");
    ConsoleRequest confirm;
    confirm.kind = form_action;
    confirm.form_save_confirm = "Save";
    confirm.form_confirm_job = "stor1_orders";
    run(confirm);
    EXPECT_EQ(finished_notice, refused("", "- NOTHING TO SAVE: SAVE THE JOB AGAIN"));
    EXPECT_FALSE(test::file_exists(job_path("stor1_stor1_orders", ".zov")));

    save("first", "None", "None", "None", "None", "none");
    save("second", "None", "None", "None", "None", "none");
    confirm.form_confirm_job = "first";
    run(confirm);
    EXPECT_NE(finished_notice.find("- NOT DONE: THE CONSOLE HAS MOVED ON TO second SINCE YOUR PAGE SHOWED first"),
              std::string::npos)
        << finished_notice;
    EXPECT_FALSE(test::file_exists(job_path("stor1_first", ".zov")));
    confirm.form_confirm_job = "second";
    run(confirm);
    EXPECT_TRUE(test::file_exists(job_path("stor1_second", ".zov")));
    EXPECT_EQ(finished_notice, "");
}

}  // namespace
}  // namespace zov
