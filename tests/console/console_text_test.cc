// The console's texts without a SAN: form fields, the escaping of page
// variables, the storage view lines, the connection names in them, the
// navigation tree, the selection rules on plan rows set by hand, the login
// and the hand-off of a request to the main loop.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "console/console_access.h"
#include "console/console_users.h"
#include "console/form_actions.h"
#include "console/network_tree.h"
#include "console/page_data.h"
#include "console/page_escape.h"
#include "console/page_variables.h"
#include "console/selection_validation.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "platform/http_server.h"
#include "scripts/script_state.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace zov {
namespace {

// Whole-second waits of this process (the hand-off's polls) are short.
const bool scaled_time = (setenv("ZOV_TIME_SCALE", "0.01", 1), true);

TEST(FormFields, ValuesAndButtons) {
    struct Case {
        const char* data;
        const char* key;
        const char* value;
    } values[] = {
        {"clone_units=D1&clone_units=D2 ", "clone_units=", "D1 D2"},
        {"job_name=my+job&owner=a%27b ", "owner=", "a%27b"},
        {"job_name=x\r\n", "job_name=", "x"},
        {"a=1&b=2 ", "c=", ""},
    };
    for (const Case& c : values) EXPECT_EQ(form_value(c.data, c.key), c.value) << c.data;
    EXPECT_EQ(form_button("stor1_payroll=Detail ", "Detail"), "stor1_payroll");
    EXPECT_EQ(form_button("stor1_payroll=Detail ", "Delete"), "");
    EXPECT_EQ(form_button("Execute=Execute+Job&exec=Execute+Job ", "Execute+Job"), "Execute");
    EXPECT_EQ(form_button("Cancel=Cancel&exec=Execute+Job ", "Execute+Job"), "Cancel");
}

TEST(PageEscape, EveryPlaceGetsItsOwnEscaping) {
    const std::string attack = "a'b\"</script><img src=x onerror=alert(1)>\\";
    EXPECT_EQ(html_escape(attack), "a&#39;b&quot;&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;\\");
    const std::string js = js_string_escape(attack);
    EXPECT_EQ(js.find_first_of("'\"<>\\\n"), js.find("\\x"));  // only the escapes' own backslashes
    EXPECT_EQ(js, "a\\x27b\\x22\\x3c/script\\x3e\\x3cimg src=x onerror=alert(1)\\x3e\\x5c");
    EXPECT_EQ(js_array_lines("job_owner[0] = 'Bob </script>'\nselect_clone_units[1]=' d1 '\n"),
              "job_owner[0] = 'Bob \\x3c/script\\x3e';\nselect_clone_units[1] = ' d1 ';\n");
    EXPECT_EQ(js_array_lines(" <font color=\"#FF0000\">JOB CURRENTLY RUNNING</font>"),
              "zov_notes.push(' \\x3cfont color=\\x22#FF0000\\x22\\x3eJOB CURRENTLY RUNNING\\x3c/font\\x3e');\n");
    std::string raw = "<b>";
    EXPECT_FALSE(encode_page_variable("raw", "sel_job_name", raw));
    EXPECT_FALSE(encode_page_variable("css", "sel_job_name", raw));
    std::string meta = "<meta>";
    EXPECT_TRUE(encode_page_variable("raw", "monitor_refresh_meta", meta));
    EXPECT_EQ(meta, "<meta>");
}

TEST(PageEscape, MarkersAreFilledOnlyForKnownVariables) {
    static std::string value;
    static const platform::PageVariable table[] = {
        {"owner", [](void* context, platform::PageWrite write) { write(context, value); return 1; }},
        {nullptr, nullptr},
    };
    value = "<x>";
    EXPECT_EQ(platform::fill_page_variables("[{{owner}}|{{js:owner}}|{{nope}}|{{raw:owner}}|{{owner", table,
                                            encode_page_variable),
              "[&lt;x&gt;|\\x3cx\\x3e|{{nope}}||{{owner");
}

TEST(PageEscape, DocumentTreePathsStayInside) {
    EXPECT_EQ(platform::translate_path("/h/html", "/qf_mon.htm"), "/h/html/qf_mon.htm");
    EXPECT_EQ(platform::translate_path("/h/html", "/help/whstart.htm"), "/h/html/help/whstart.htm");
    for (const char* bad : {"/../bin/zov.users", "/help/../../x", "/a\\b", "/", "", "/a//b", "/help/"}) {
        EXPECT_EQ(platform::translate_path("/h/html", bad), "") << bad;
    }
}

class StorageViewText : public ::testing::Test {
protected:
    void SetUp() override {
        for (UnitPlan& plan : unit_plans) plan = UnitPlan{};
        for (UnitState& state : unit_states) state = UnitState{};
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        for (std::string& entry : san_connections) entry.clear();
    }
};

TEST_F(StorageViewText, LinesOfAMirrorsetAConcatsetAndTwoConnections) {
    UnitPlan& d1 = unit_plans[0];
    d1.unit_name = "d1";
    d1.container_type = mirrorset;
    d1.members = "disk10000 disk20000 ";
    d1.member_text = "m1 2 disk10000 disk20000";
    d1.size = 4194304;
    d1.access = "all ";
    bool replicable = false;
    EXPECT_EQ(storage_view_lines(0, 0, "clone_snap", replicable),
              "subsys1_unit_members[0] = 'D1_RAID-1 - 2.00GB - m1_disk10000,disk20000,'\n"
              "subsys1_state_access[0] = 'online <br>to:all '\n"
              "subsys1_clone_snap_peer[0] = 'yes_yes_no:FW does not support peer-to-peer'\n");
    EXPECT_TRUE(replicable);

    UnitPlan& d2 = unit_plans[1];
    d2.unit_name = "d2";
    d2.container_type = concat;
    d2.members = "disk1 disk2 ";
    d2.member_text = "c1 disk1 1 disk2 1";
    d2.size = 2097152;
    d2.access = "con1 con2 ";
    d2.reason_tags = "(concatset)";
    unit_states[1].drm_target = 1;
    std::string lines = storage_view_lines(3, 1, "clone_snap", replicable);
    EXPECT_NE(lines.find("subsys1_unit_members[3] = 'D2_PPRC CONCATSET - 1.00GB - c1_ddisk1,disk2,'"), std::string::npos);
    EXPECT_NE(lines.find("subsys1_state_access[3] = 'online <br>to:con1 <br>to:con2 '"), std::string::npos);
    EXPECT_FALSE(replicable);

    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        san_connections[0] = "stor1 pair con1 winnt 000 10000000c9400001 t hosta p1";
        san_connections[1] = "stor1 pair con2 winnt 000 10000000c9400002 o";  // no owner: stays
    }
    replace_connection_names(lines);
    EXPECT_NE(lines.find("'online <br>to:hosta <br>to:con2 '"), std::string::npos) << lines;
}

TEST(SanConnections, NodesShareConnectionsAndOwnTheirAdapters) {
    SanEntries entries{};
    int k = 0;
    // The storage host sees two connections; a client reports the first
    // again and owns its adapter.
    add_san_connections("stor", "stor pair c1_winnt_000_w1_t&c2_winnt_100_w2_o& w9_p9&", entries, k);
    add_san_connections("cli", "cli pair c1_winnt_000_w1_t& w1_p1&", entries, k);
    // A node without storage access owns the second connection's adapter.
    add_san_connections("nas", "nas none none_none_000_0_none w2_p2&", entries, k);
    fill_san_owners(entries);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(entries[0], "stor pair c1 winnt 000 w1 t cli p1");
    EXPECT_EQ(entries[1], "stor pair c2 winnt 100 w2 o nas p2");
    EXPECT_EQ(entries[2], "none none none none 000 w2 none nas p2");
    EXPECT_EQ(entries[3], "");
}

TEST_F(StorageViewText, NavigationTree) {
    test::TempDir dir;
    home_dir = dir.path() + "/";
    std::filesystem::create_directories(home_dir + "html");
    server_name = "srv";
    storage_host_entry = "srv sub1 pair1 label clone";
    subsys_units = "d3(raid-3/5) d4(nopreferred) d5(bcv)(disks/size) d6 ";
    {
        std::lock_guard<std::mutex> lock(job_catalog_mutex);
        jobv_name = "job_name[0] = 'stor1_pay'\njob_name[1] = 'undo_stor1_pay'\n";
    }
    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        san_connections[0] = "srv pair1 c1 winnt 000 w1 t cli1 p1";
        san_connections[1] = "srv pair1 c2 winnt 000 w2 t cli1 p2";
        san_connections[2] = "srv other c3 winnt 000 w3 t cli2 p3";
    }
    build_network_tree();
    const std::string tree = test::read_file(home_dir + "html/ftdata.js");
    EXPECT_NE(tree.find("insDoc(aux2, gLnk(\"stor1_pay\", \"\")) \ninsDoc(aux2, gLnk(\"undo_stor1_pay\", \"\")) \n"),
              std::string::npos);
    EXPECT_NE(tree.find("gFld(\"ZOV Nodes\", \"\")) \ninsDoc(aux2, gLnk(\"srv (Server)\", \"\")) \n"
                        "insDoc(aux2, gLnk(\"cli1 (Client)\", \"\")) \naux2"),
              std::string::npos)
        << tree;
    EXPECT_EQ(tree.find("cli2"), std::string::npos);
    for (const char* unit : {"\"d3(raid-3/5)\"", "\"d4\"", "\"d5(bcv)\"", "\"d6\""}) {
        EXPECT_NE(tree.find(unit), std::string::npos) << unit;
    }
    storage_host_entry = "srv sub1 pair1 label clone_snap";
    EXPECT_NE(network_tree_text().find("\"d3(snapshot-only)\""), std::string::npos);
    EXPECT_NE(network_tree_text().find("\"d4(clone-only)\""), std::string::npos);

    storage_host_entry.clear();
    const std::string bare = network_tree_text();
    EXPECT_EQ(bare.find("Stor1"), std::string::npos);
    EXPECT_NE(bare.find("gLnk(\"Help\", \"help/whstart.htm\")) \n"), std::string::npos);
    EXPECT_NE(bare.find("gLnk(\"Tervan Home Page\", \"\"))\n"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(job_catalog_mutex);
        jobv_name = "job_name[0] = 'stor1_\"+alert(1)+\"'\n";
    }
    storage_host_entry = "srv sub1 pair1 label clone";
    EXPECT_NE(network_tree_text().find("gLnk(\"stor1_\\x22+alert(1)+\\x22\""), std::string::npos);
}

// A page fetched while the tree is rewritten finds it whole, old or new:
// never missing, never cut short.
TEST_F(StorageViewText, TheTreeFileIsNeverMissingNorHalfWritten) {
    test::TempDir dir;
    home_dir = dir.path() + "/";
    std::filesystem::create_directories(home_dir + "html");
    storage_host_entry = "srv sub1 pair1 label clone";
    subsys_units = "d1 d2 ";
    build_network_tree();
    std::atomic<bool> done{false};
    int bad = 0, reads = 0;
    std::thread reader([&] {
        while (!done) {
            const std::string tree = test::read_file(home_dir + "html/ftdata.js");
            reads += 1;
            if (tree.find("gLnk(\"Help\", \"help/whstart.htm\")) \n") == std::string::npos ||
                tree.find("gFld(\"ZOV Jobs\"") == std::string::npos) {
                bad += 1;
            }
        }
    });
    for (int i = 0; i < 200; ++i) build_network_tree();
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    storage_host_entry.clear();
    subsys_units.clear();
}

// The tree's temporary name in html/ is never followed: a link planted
// there (to a file the service must not overwrite, or to nowhere) or a FIFO
// is removed and the tree written all the same; what the link named is
// left as it was.
TEST_F(StorageViewText, TheTreeIsNotWrittenThroughAPlantedLink) {
    test::TempDir dir;
    home_dir = dir.path() + "/";
    std::filesystem::create_directories(home_dir + "html");
    const std::string temporary = home_dir + "html/ftdata.xx";
    const std::string victim = dir.path() + "/victim";
    const std::function<void()> plants[] = {
        [&] { std::filesystem::create_symlink(victim, temporary); },
        [&] { std::filesystem::create_symlink(dir.path() + "/nowhere", temporary); },
        [&] { ASSERT_EQ(mkfifo(temporary.c_str(), 0600), 0); },
    };
    for (std::size_t i = 0; i < std::size(plants); ++i) {
        SCOPED_TRACE(i);
        test::write_file(victim, "keep me\n");
        plants[i]();
        build_network_tree();
        EXPECT_EQ(test::read_file(victim), "keep me\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nowhere"));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(home_dir + "html/ftdata.js")));
        EXPECT_NE(test::read_file(home_dir + "html/ftdata.js").find("help/whstart.htm"), std::string::npos);
        std::filesystem::remove(home_dir + "html/ftdata.js");
    }
}

TEST(ConsoleUsers, AddChangeCheckRemove) {
    test::TempDir dir;
    const std::string path = dir / "zov.users";
    EXPECT_EQ(set_console_user(path, "alice", "first"), "");
    EXPECT_EQ(set_console_user(path, "bob", "other"), "");
    EXPECT_TRUE(check_console_password(path, "alice", "first"));
    EXPECT_EQ(set_console_user(path, "alice", "second"), "");
    EXPECT_FALSE(check_console_password(path, "alice", "first"));
    EXPECT_TRUE(check_console_password(path, "alice", "second"));
    EXPECT_TRUE(check_console_password(path, "bob", "other"));
    const std::string text = test::read_file(path);
    EXPECT_EQ(text.find("second"), std::string::npos) << "only a hash is stored";
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
    EXPECT_NE(set_console_user(path, "a:b", "x"), "");
    EXPECT_NE(set_console_user(path, "carol", ""), "");
    EXPECT_EQ(remove_console_user(path, "alice"), "");
    EXPECT_FALSE(check_console_password(path, "alice", "second"));
    EXPECT_EQ(remove_console_user(path, "alice"), "no such user: alice");
}

// Roles live in the users file beside the hash; a line written before
// roles existed stays a valid login, as an admin's.
TEST(ConsoleUsers, RolesKeepTheOldLinesValid) {
    test::TempDir dir;
    const std::string path = dir / "zov.users";
    ASSERT_EQ(set_console_user(path, "old", "pw"), "");
    // The line as earlier versions wrote it: no role field.
    std::string text = test::read_file(path);
    const std::string record = console_user_record(path, "old");
    ASSERT_EQ(record.substr(record.rfind(':')), ":admin");
    test::write_file(path, "old:" + record.substr(0, record.rfind(':')) + "\n");
    EXPECT_TRUE(check_console_password(path, "old", "pw"));
    EXPECT_EQ(console_user_role(path, "old"), role_admin);

    EXPECT_EQ(set_console_user(path, "vic", "pw2", "viewer"), "");
    EXPECT_EQ(set_console_user(path, "opa", "pw3", "operator"), "");
    EXPECT_EQ(console_user_role(path, "vic"), role_viewer);
    EXPECT_EQ(console_user_role(path, "opa"), role_operator);
    EXPECT_EQ(console_user_role(path, "nobody"), role_viewer);
    EXPECT_NE(set_console_user(path, "eve", "pw", "root"), "");
    EXPECT_EQ(console_user_record(path, "eve"), "");

    // A role change keeps the password and ends the user's sessions (its
    // record changes); a password change keeps the role.
    const std::string before = console_user_record(path, "vic");
    EXPECT_EQ(set_console_role(path, "vic", "operator"), "");
    EXPECT_NE(console_user_record(path, "vic"), before);
    EXPECT_TRUE(check_console_password(path, "vic", "pw2"));
    EXPECT_EQ(console_user_role(path, "vic"), role_operator);
    EXPECT_EQ(set_console_user(path, "vic", "pw4"), "");
    EXPECT_EQ(console_user_role(path, "vic"), role_operator);
    EXPECT_TRUE(check_console_password(path, "vic", "pw4"));
    EXPECT_EQ(set_console_role(path, "old", "viewer"), "");
    EXPECT_EQ(console_user_role(path, "old"), role_viewer);
    EXPECT_TRUE(check_console_password(path, "old", "pw"));
    EXPECT_EQ(set_console_role(path, "nobody", "admin"), "no such user: nobody");
    // A role this version does not know may only look.
    const std::string opa = console_user_record(path, "opa");
    test::write_file(path, "opa:" + opa.substr(0, opa.rfind(':')) + ":superuser\n");
    EXPECT_EQ(console_user_role(path, "opa"), role_viewer);
}

TEST(ConsoleAccess, SessionsBasicAndSameSite) {
    test::TempDir dir;
    const std::string path = dir / "zov.users";
    ASSERT_EQ(set_console_user(path, "op", "pw"), "");
    reset_console_access();
    platform::HttpRequest request;
    EXPECT_EQ(authenticated_user(request, path), "");
    const std::string token = start_console_session("op", path);
    EXPECT_EQ(token.size(), 64u);
    const std::string cookie = session_cookie(token);
    for (const char* flag : {"HttpOnly", "SameSite=Strict", "Max-Age=", "Path=/zov"}) {
        EXPECT_NE(cookie.find(flag), std::string::npos) << flag;
    }
    request.headers = {{"cookie", "a=b; zov_session=" + token}};
    EXPECT_EQ(authenticated_user(request, path), "op");
    end_console_session(request);
    EXPECT_EQ(authenticated_user(request, path), "");
    request.headers = {{"authorization", "Basic b3A6cHc="}};  // op:pw
    EXPECT_EQ(authenticated_user(request, path), "op");
    request.headers = {{"authorization", "Basic b3A6cHg="}};  // op:px
    EXPECT_EQ(authenticated_user(request, path), "");

    // A user removed, or given a new password, is logged out at once: the
    // session and the remembered Basic login end with the old entry.
    const std::string second = start_console_session("op", path);
    ASSERT_EQ(set_console_user(path, "ann", "pw2"), "");
    const std::string ann = start_console_session("ann", path);
    request.headers = {{"cookie", "zov_session=" + second}};
    EXPECT_EQ(authenticated_user(request, path), "op");
    request.headers = {{"authorization", "Basic b3A6cHc="}};  // op:pw, remembered from above
    ASSERT_EQ(set_console_user(path, "op", "new"), "");
    EXPECT_EQ(authenticated_user(request, path), "") << "the old password is refused";
    request.headers = {{"cookie", "zov_session=" + second}};
    EXPECT_EQ(authenticated_user(request, path), "") << "the session of the old password ended";
    request.headers = {{"cookie", "zov_session=" + ann}};
    EXPECT_EQ(authenticated_user(request, path), "ann");
    ASSERT_EQ(remove_console_user(path, "ann"), "");
    EXPECT_EQ(authenticated_user(request, path), "");
    EXPECT_EQ(start_console_session("ann", path), "") << "no session for a user the file does not list";

    set_console_sites(console_sites("127.0.0.1", 8080, {}));
    request.headers = {{"host", "127.0.0.1:8080"}};
    EXPECT_TRUE(same_site(request)) << "tools send neither Origin nor Referer";
    request.headers = {{"host", "127.0.0.1:8080"}, {"origin", "http://127.0.0.1:8080"}};
    EXPECT_TRUE(same_site(request));
    request.headers = {{"host", "127.0.0.1:8080"}, {"origin", "http://evil.example"}};
    EXPECT_FALSE(same_site(request));
    request.headers = {{"host", "127.0.0.1:8080"}, {"origin", "null"}};
    EXPECT_FALSE(same_site(request));
    request.headers = {{"host", "127.0.0.1:8080"}, {"referer", "http://127.0.0.1:8081/zov/x.htm"}};
    EXPECT_FALSE(same_site(request));
}

// The request thread hands a form over and waits; the main loop (here the
// test's thread) runs the action and lets it go.
TEST(RequestHandOff, FieldsReachTheMainLoopAndTheWaitEnds) {
    script_state = 0;
    web_action_pending = false;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = JobDefinition{};
    }
    const ConsoleCaller ann{"ann", "192.0.2.7", role_operator};
    std::thread request([&ann] {
        hand_off_request("POST", "job_name=pay&clone_units=D1&clone_units=D2&owner=Jane&dl=E%3A&mount_on=srv", ann);
    });
    ASSERT_TRUE(test::eventually([] { return web_action_pending.load(); }));
    {
        // The job's fields travel with the request: the current job takes
        // them only when the Save may run.
        std::lock_guard<std::mutex> lock(request_mutex);
        EXPECT_EQ(web_request.kind, form_action);
        EXPECT_EQ(web_request.form_job_name, "pay");
        EXPECT_TRUE(web_request.has_job_fields);
        EXPECT_EQ(web_request.job_fields.clone_unit_selected, "D1 D2");
        EXPECT_EQ(web_request.job_fields.owner, "Jane");
        EXPECT_EQ(web_request.caller.user, "ann");
        EXPECT_EQ(web_request.caller.peer, "192.0.2.7");
        EXPECT_EQ(web_request.caller.role, role_operator);
        // The main loop's answer for this request.
        finished_sequence = web_request.sequence;
        finished_notice = "refused";
        web_request = ConsoleRequest{};
    }
    EXPECT_EQ(current_job_copy().owner, "");
    web_action_pending = false;
    request.join();

    std::thread confirm([] { hand_off_request("POST", "job_name=&owner=Mallory&save_conf=Save&confirm_job=my%2Bjob+1"); });
    ASSERT_TRUE(test::eventually([] { return web_action_pending.load(); }));
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        EXPECT_FALSE(web_request.has_job_fields);
        EXPECT_EQ(web_request.form_save_confirm, "Save");
        EXPECT_EQ(web_request.form_confirm_job, "my+job 1");
        EXPECT_EQ(web_request.caller.role, role_viewer) << "a caller not named is a viewer";
    }
    web_action_pending = false;
    confirm.join();

    // While a job runs: the abort of an operator marks every unit; a
    // viewer's is refused, and any other post is no action, its page told
    // that a job runs.
    script_state = 1;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.unit_count = 2;
    }
    hand_off_request("POST", "abort=ABORT", ConsoleCaller{"vic", "192.0.2.8", role_viewer});
    EXPECT_FALSE(abort_requested);
    EXPECT_NE(request_notice().find("- A viewer MAY NOT ABORT A JOB"), std::string::npos) << request_notice();
    hand_off_request("POST", "abort=ABORT", ann);
    EXPECT_TRUE(abort_requested);
    EXPECT_FALSE(web_action_pending);
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(monitor_state_array, "state[0] = 'job failure_job aborting'\nstate[1] = 'job failure_job aborting'\n");
    }
    // Once the job's end is on show, an abort comes too late: refused, the
    // rows keep the end they show.
    abort_requested = false;
    run_end_on_show = true;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_state_array = "state[0] = 'job complete'\n";
    }
    hand_off_request("POST", "abort=ABORT", ann);
    EXPECT_FALSE(abort_requested);
    EXPECT_NE(request_notice().find("- THE JOB HAS ENDED: NOTHING TO ABORT"), std::string::npos) << request_notice();
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(monitor_state_array, "state[0] = 'job complete'\n");
    }
    run_end_on_show = false;
    hand_off_request("POST", "job_name=x", ann);
    EXPECT_EQ(request_notice(), " <font color=\"#FF0000\" face=\"Arial\">JOB CURRENTLY RUNNING</font>");
    EXPECT_EQ(page_variable_text("action_notice"), request_notice());
    EXPECT_EQ(page_variable_text("select_clone_units_array"),
              " <font color=\"#FF0000\" face=\"Arial\">JOB CURRENTLY RUNNING</font>");
    script_state = 0;
    abort_requested = false;
}

// The Execute page's confirmation is its own hidden field; "Execute Job"
// as any other field's value (a job's owner) is plain text.
TEST(RequestHandOff, OnlyTheExecutePageConfirmsAnExecute) {
    script_state = 0;
    web_action_pending = false;
    struct Case {
        const char* data;
        const char* confirm;
    } cases[] = {
        {"Execute=Execute+Job&exec=Execute+Job&confirm_job=stor1_a", "Execute"},
        {"Cancel=Cancel&exec=Execute+Job&confirm_job=stor1_a", "Cancel"},
        {"job_name=pay&owner=Execute+Job&clone_units=D1", ""},
        {"job_name=pay&owner=x&post_file=Execute+Job", ""},
        {"job_name=pay&post_exec=Execute+Job", ""},
    };
    for (const Case& c : cases) {
        std::thread request([&c] { hand_off_request("POST", c.data); });
        ASSERT_TRUE(test::eventually([] { return web_action_pending.load(); })) << c.data;
        {
            std::lock_guard<std::mutex> lock(request_mutex);
            EXPECT_EQ(web_request.form_execute_confirm, c.confirm) << c.data;
            web_request = ConsoleRequest{};
        }
        web_action_pending = false;
        request.join();
    }
}

// A job list button names its action in its value: a job whose name holds
// another button's word asks only for the button pressed.
TEST(RequestHandOff, AButtonIsTheFieldsValueNotAWordInTheJobName) {
    script_state = 0;
    web_action_pending = false;
    std::thread request([] { hand_off_request("GET", "stor1_Validate_db=Detail"); });
    ASSERT_TRUE(test::eventually([] { return web_action_pending.load(); }));
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        EXPECT_EQ(web_request.button_detail, "stor1_Validate_db");
        EXPECT_EQ(web_request.button_validate, "");
        EXPECT_EQ(web_request.button_delete, "");
        web_request = ConsoleRequest{};
    }
    web_action_pending = false;
    request.join();
}

// A form that waited behind an Execute confirmation finds the job running
// when its turn comes: it is no action and leaves the job's fields alone.
TEST(RequestHandOff, AFormQueuedBehindAJobStartIsNoAction) {
    script_state = 0;
    web_action_pending = false;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = JobDefinition{};
    }
    std::thread first([] { hand_off_request("POST", "Execute=Execute+Job&exec=Execute+Job"); });
    ASSERT_TRUE(test::eventually([] { return web_action_pending.load(); }));
    std::thread second([] { hand_off_request("POST", "job_name=late&owner=Mallory&clone_units=D9"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second waits for its turn
    // The main loop: the confirmation starts the job and answers at once.
    script_state = 1;
    web_action_pending.store(false, std::memory_order_release);
    first.join();
    second.join();
    EXPECT_FALSE(web_action_pending);
    EXPECT_EQ(current_job_copy().owner, "");
    EXPECT_EQ(current_job_copy().clone_unit_selected, "");
    script_state = 0;
}

TEST(RequestHandOff, PageWithoutDataWaitsOnlyWhileARefreshRuns) {
    in_refresh = true;
    const auto start = std::chrono::steady_clock::now();
    hand_off_request("GET", "");  // 200 polls of 10 ms, then in_refresh is forced off
    EXPECT_FALSE(in_refresh);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    hand_off_request("GET", "");
}

}  // namespace
}  // namespace zov
