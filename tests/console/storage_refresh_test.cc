// The storage refresh as the console's clients and pages meet it: every
// client is asked for its connections at once and the refresh waits as long
// as the slowest, and a page served while a refresh runs shows the last
// complete picture at once, with when it was taken. The passes of the waits
// are counted by a recording clock; nothing here waits for real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "console/page_data.h"
#include "console/page_escape.h"
#include "console/page_variables.h"
#include "console/storage_picture.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "platform/http_server.h"
#include "storage/storage_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::vector<std::string> clients = {"c1", "c2", "c3"};

// A connection text of client `name`: one connection on its own adapter.
std::string connection_text(const std::string& name, int n) {
    const std::string wwid = "10000000c940000" + std::to_string(n);
    return name + " pair1 con" + std::to_string(n) + "_winnt_000_" + wwid + "_t& " + wwid + "_p" +
           std::to_string(n) + "&";
}

std::string san_entry(const std::string& name, int n) {
    const std::string wwid = "10000000c940000" + std::to_string(n);
    return name + " pair1 con" + std::to_string(n) + " winnt 000 " + wwid + " t " + name + " p" + std::to_string(n);
}

// A server "srv" with the clients c1, c2 and c3 online; the server itself
// is not among the nodes asked (it has no agent here).
class SanRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir = dir.path() + "/";
        log_path = dir / "zov1.log";
        host_name = "srv";
        server_name = "srv";
        is_server = true;
        stop_requested = false;
        trace_enabled = false;
        reset_node_link_state();
        correspondent_hosts = " c1 c2 c3 ";
        for (const std::string& c : clients) count_client_link(c, +1);
        storage_host_entry.clear();
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        for (std::string& entry : san_connections) entry.clear();
    }
    void TearDown() override {
        detach_console();
        reset_node_link_state();
        correspondent_hosts.clear();
        stop_requested = false;
        lost_node_grace = default_lost_node_grace;
        log_path.clear();
        is_server = false;
    }

    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        std::vector<std::string> listed;
        for (const std::string& entry : san_connections) {
            if (!entry.empty()) listed.push_back(entry);
        }
        return listed;
    }

    test::TempDir dir;
    bool connected = false;
    ClientSocket link{"", "fake", connected, false, 0};
    CliParser parser{dir.path() + "/", "show this"};
    AgentSession session{"srv", "", 2, false, 1};
};

// Each client answers a few passes after it was asked, but only once every
// client has been asked: a refresh that asked them one after another would
// hear from none of them. The refresh lasts as long as its slowest client;
// a silent client costs its own limit, a lost one its grace, and a stop
// ends the wait of all at once.
TEST_F(SanRefresh, AllClientsAreAskedAtOnceAndTheRefreshLastsAsLongAsTheSlowest) {
    struct Case {
        const char* behaviour;
        int answers_at[3];  // the pass at which c1, c2, c3 answer; 0: never
        int lost_at, stop_at;  // c2's link is lost / a stop comes at this pass; 0: never
        std::size_t passes;
        const char* logged;  // what the log says of the clients that gave nothing
        int listed[3];       // which clients' connections the SAN list holds
    } cases[] = {
        {"three clients, the slowest answers at the 5th pass", {3, 5, 2}, 0, 0, 5, nullptr, {1, 1, 1}},
        {"a silent client costs its own limit of 30 s", {2, 0, 4}, 0, 0, 30, "- Timeout waiting for response",
         {1, 0, 1}},
        {"a lost client its grace", {2, 0, 2}, 1, 0, 1 + 3, "connection lost with c2", {1, 0, 1}},
        {"a stop ends the wait at once", {0, 0, 9}, 0, 2, 2, "service stopping", {0, 0, 0}},
    };
    attach_console(link, parser, session);
    lost_node_grace = 3;
    for (const Case& c : cases) {
        SetUp();
        std::filesystem::remove(log_path);
        test::RecordingClock clock;
        bool all_asked_at_first = false;
        // What happens at each pass: at the first, the look at what was
        // asked; then the answers that are due, and the stop.
        for (int pass = 1; pass <= 40; ++pass) {
            clock.on_wait(static_cast<std::size_t>(pass), [&, pass] {
                if (pass == 1) {
                    const std::vector<std::string> bodies = test::outbox_bodies();
                    all_asked_at_first = bodies.size() == clients.size() &&
                                         std::all_of(bodies.begin(), bodies.end(), [](const std::string& b) {
                                             return b.find(" getconnections") != std::string::npos;
                                         });
                }
                if (pass == c.lost_at) count_client_link("c2", -1);
                if (pass == c.stop_at) stop_requested = true;
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    if (c.answers_at[i] != pass || !all_asked_at_first) continue;
                    store_in_inbox(clients[i] + " srv connections ok " + connection_text(clients[i], int(i) + 1));
                }
            });
        }
        refresh_san();
        stop_requested = false;

        EXPECT_TRUE(all_asked_at_first) << c.behaviour;
        EXPECT_EQ(clock.waits().size(), c.passes) << c.behaviour;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (c.listed[i] != 0) expected.push_back(san_entry(clients[i], int(i) + 1));
        }
        EXPECT_EQ(entries(), expected) << c.behaviour;
        const std::string log = test::read_file(log_path);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.behaviour << "\n" << log;
        }
    }
}

// The page's picture: texts of a refresh that ran to its end.
class PagePictures : public ::testing::Test {
protected:
    void SetUp() override {
        home_dir = dir.path() + "/";
        program_dir = home_dir;
        log_path = dir / "zov1.log";
        std::filesystem::create_directories(home_dir + "html");
        forget_storage_picture();
        in_refresh = false;
        stop_requested = false;
        correspondent_hosts.clear();
        detach_console();
        for (UnitPlan& plan : unit_plans) plan = UnitPlan{};
        std::lock_guard<std::mutex> lock(page_data_mutex);
        view_subsys.clear();
        storv_subsys1.clear();
        sanv_subsys1.clear();
        cspp.clear();
    }
    void TearDown() override {
        forget_storage_picture();
        in_refresh = false;
        storage_host_entry.clear();
        log_path.clear();
    }
    static void set_working(const std::string& label, const std::string& storage, const std::string& support) {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        view_subsys = label;
        storv_subsys1 = storage;
        cspp = support;
    }

    test::TempDir dir;
};

TEST_F(PagePictures, APageDuringARefreshAnswersAtOnceWithTheLastCompletePictureAndItsTime) {
    set_working("subsys[0] = 'old'\n", "subsys1_unit_members[0] = 'D1_RAID-1'\n", "clone");
    publish_storage_picture();
    // The next refresh is half way: the label cleared, the units rebuilt.
    in_refresh = true;
    set_working("", "subsys1_unit_members[0] = 'D9_JBOD'\n", "none");

    test::RecordingClock clock;
    hand_off_request("GET", "");
    EXPECT_TRUE(clock.waits().empty()) << "the page waited for the refresh";
    EXPECT_EQ(page_variable_text("view_subsys"), "subsys[0] = 'old'\n");
    EXPECT_EQ(page_variable_text("storv_subsys1"), "subsys1_unit_members[0] = 'D1_RAID-1'\n");
    EXPECT_EQ(page_variable_text("cspp"), "clone");
    EXPECT_EQ(page_variable_text("in_refresh"), "true");
    const std::string taken = page_variable_text("storage_taken");
    EXPECT_TRUE(std::regex_match(taken, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"))) << taken;

    // The refresh completes: the next page has its picture.
    in_refresh = false;
    set_working("subsys[0] = 'new'\n", "subsys1_unit_members[0] = 'D9_JBOD'\n", "none");
    publish_storage_picture();
    EXPECT_EQ(page_variable_text("view_subsys"), "subsys[0] = 'new'\n");
    EXPECT_EQ(page_variable_text("cspp"), "none");
}

// Before the first picture there is nothing older to show: the page waits
// for the refresh that runs, as long as it runs (and no longer than its
// limit), and not a pass longer.
TEST_F(PagePictures, TheFirstPageWaitsForTheFirstRefreshToComplete) {
    in_refresh = true;
    set_working("subsys[0] = 'first'\n", "", "clone");
    EXPECT_EQ(page_variable_text("storage_taken"), "");
    test::RecordingClock clock;
    clock.on_wait(3, [] { publish_storage_picture(); });
    hand_off_request("GET", "");
    EXPECT_EQ(clock.waits().size(), 3u);
    EXPECT_TRUE(in_refresh);  // not forced off: the refresh completed in time
    EXPECT_EQ(page_variable_text("view_subsys"), "subsys[0] = 'first'\n");
}

// Pages read while refresh after refresh runs each show one whole refresh:
// the subsystem label and the storage view always of the same one.
TEST_F(PagePictures, NoPageShowsAHalfBuiltPicture) {
    const auto refresh = [](int n) {
        storage_host_entry = "srv none pair label&" + std::to_string(n) + " clone";
        unit_plans[0].unit_name = "d" + std::to_string(n);
        unit_plans[0].access = "all ";
        refresh_storage("any");
    };
    refresh(0);
    std::atomic<bool> done{false};
    std::atomic<int> pages{0};
    std::string mixed;
    std::thread reader([&] {
        const std::regex label(R"(subsys\[0\] = 'label (\d+)'\n)");
        const std::regex unit(R"(subsys1_unit_members\[0\] = 'D(\d+)_)");
        while (!done || pages < 50) {
            std::string page;
            {
                const PagePicture one_picture;
                page = platform::fill_page_variables("{{view_subsys}}|{{storv_subsys1}}", page_variable_table(),
                                                     nullptr);
            }
            pages += 1;
            std::smatch l, u;
            const std::string storage = page.substr(page.find('|') + 1);
            if (!std::regex_search(page, l, label) || !std::regex_search(storage, u, unit) || l[1] != u[1]) {
                mixed = page;
                return;
            }
        }
    });
    for (int n = 1; n <= 200 && mixed.empty(); ++n) refresh(n);
    done = true;
    reader.join();
    EXPECT_EQ(mixed, "") << "a page showed the texts of two refreshes, or of one half built";
    EXPECT_GE(pages.load(), 50);
}

// The escaped text of a variable is kept while its value stays: the next
// page copies it, and any change of the value (one character, or back to
// an earlier one) is escaped anew for the next page.
TEST_F(PagePictures, AVariableIsEscapedOncePerChangeOfItsValue) {
    const std::string page = "{{lines:storv_subsys1}}#{{html:storv_subsys1}}";
    const auto fill = [&] { return platform::fill_page_variables(page, page_variable_table(), encode_page_variable); };
    std::string units;
    for (int i = 0; i < 20; ++i) units += "subsys1_unit_members[" + std::to_string(i) + "] = 'D" + std::to_string(i) + "_<x>'\n";
    set_working("", units, "");

    const long long before = page_texts_escaped();
    const std::string first = fill();
    EXPECT_EQ(page_texts_escaped(), before + 2);  // once for each place
    EXPECT_NE(first.find("subsys1_unit_members[3] = 'D3_\\x3cx\\x3e';"), std::string::npos) << first;
    EXPECT_NE(first.find("D3_&lt;x&gt;"), std::string::npos);
    EXPECT_EQ(fill(), first);
    EXPECT_EQ(fill(), first);
    EXPECT_EQ(page_texts_escaped(), before + 2);

    std::string changed = units;
    changed[changed.find("D7_") + 1] = '8';  // the same length, one character other
    set_working("", changed, "");
    const std::string second = fill();
    EXPECT_NE(second.find("subsys1_unit_members[7] = 'D8_\\x3cx\\x3e';"), std::string::npos);
    EXPECT_EQ(second.find("subsys1_unit_members[7] = 'D7_"), std::string::npos);
    EXPECT_EQ(page_texts_escaped(), before + 4);
    set_working("", units, "");
    EXPECT_EQ(fill(), first);

    // The published picture's text is the page's from then on.
    set_working("", changed, "");
    publish_storage_picture();
    set_working("", units, "");
    EXPECT_EQ(fill(), second);
}

// Request threads fill pages together while the value changes under them:
// each page holds the escaped text of one value, whole, never another
// value's escape kept for it.
TEST_F(PagePictures, PagesFilledTogetherEachShowOneValueWhole) {
    std::string first, second;
    for (int i = 0; i < 20; ++i) {
        first += "subsys1_unit_members[" + std::to_string(i) + "] = 'D" + std::to_string(i) + "_<a>'\n";
        second += "subsys1_unit_members[" + std::to_string(i) + "] = 'D" + std::to_string(i) + "_<b>'\n";
    }
    const std::string encoded_first = js_array_lines(first), encoded_second = js_array_lines(second);
    set_working("", first, "");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, pages{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done || pages < 200) {
                const std::string page = platform::fill_page_variables("{{lines:storv_subsys1}}", page_variable_table(),
                                                                       encode_page_variable);
                if (page != encoded_first && page != encoded_second) wrong += 1;
                pages += 1;
            }
        });
    }
    for (int n = 0; n < 400; ++n) set_working("", n % 2 == 0 ? second : first, "");
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zov
