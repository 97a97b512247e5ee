// "getcloneable any" asked of a storage host that is a client: the real
// storage host, logged in to a simulated SAN's agent, answers with its
// replication plan; the server's side of the exchange rebuilds the plan rows
// and subsys_units from that answer, which must equal what the storage host
// computes itself from the same array.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/run_state.h"
#include "e2e/stand_in_server.h"
#include "scripts/inventory_exchange.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "support/test_support.h"
#include "text/text_utils.h"

namespace zov {
namespace {

std::string lower(std::string text) {
    to_lower(text);
    return text;
}

// The plan rows that carry a unit, with every text as the server gets it
// (frames are handled in lower case).
std::vector<std::pair<int, UnitPlan>> planned_rows() {
    std::vector<std::pair<int, UnitPlan>> rows;
    for (int row = 0; row < max_units; ++row) {
        UnitPlan plan = unit_plans[static_cast<std::size_t>(row)];
        if (plan.unit_name.empty()) continue;
        for (std::string* text : {&plan.unit_name, &plan.access, &plan.members, &plan.member_text,
                                  &plan.target_disks, &plan.reason_tags}) {
            to_lower(*text);
        }
        rows.emplace_back(row, plan);
    }
    return rows;
}

void expect_same_rows(const std::vector<std::pair<int, UnitPlan>>& got,
                      const std::vector<std::pair<int, UnitPlan>>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const UnitPlan& g = got[i].second;
        const UnitPlan& e = expected[i].second;
        const std::string name = e.unit_name;
        EXPECT_EQ(got[i].first, expected[i].first) << name;
        EXPECT_EQ(g.unit_name, e.unit_name);
        EXPECT_EQ(g.reason_tags, e.reason_tags) << name;
        EXPECT_EQ(g.container_type, e.container_type) << name;
        EXPECT_EQ(g.size, e.size) << name;
        EXPECT_EQ(g.access, e.access) << name;
        EXPECT_EQ(g.online_this, e.online_this) << name;
        EXPECT_EQ(g.members, e.members) << name;
        EXPECT_EQ(g.member_text, e.member_text) << name;
        EXPECT_EQ(g.target_disks, e.target_disks) << name;
    }
}

class InventoryExchange : public ::testing::Test {
protected:
    // The storage host "stor", a client of "srv", greeted by a stand-in
    // server as the real one greets it (with the subsystem's name) and
    // then asked for its plan. Returns the body of its answer.
    std::string ask_storage_host(const std::string& scenario, const std::string& subsystem) {
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, std::vector<std::string>{"stor", "srv"});
        if (!san->start()) {
            ADD_FAILURE() << san->output();
            return "";
        }
        network = std::make_unique<test::NodeNetwork>(dir / "nodes", std::vector<std::string>{"srv", "stor"},
                                                      san.get());
        stor = std::make_unique<test::Node>(*network, "stor",
                                            "server srv\nzarn " + san->agent_dir() + "\nnoupdateservices\n");
        test::StandInServer server(network->port(), network->key());
        EXPECT_TRUE(stor->start()) << stor->output();
        EXPECT_TRUE(server.accept()) << stor->log();
        std::string body;
        EXPECT_TRUE(server.wait_for("client online", body)) << stor->log();
        server.send("srv stor clientstart V1.1a(60) " + subsystem + "\n");
        EXPECT_TRUE(stor->wait_for("executing: srv stor clientstart")) << stor->log();
        server.send("srv stor getcloneable any\n");
        EXPECT_TRUE(server.wait_for("cloneable", body)) << stor->log();
        EXPECT_EQ(server.damaged(), 0) << "the answer did not arrive whole";
        return body;
    }

    // The storage host's own computation, in this process, on the same
    // array: what it does on the greeting, then its plan message.
    std::string own_plan(const std::string& subsystem) {
        setenv("ZOV_SERVICES_FILE", network->env().at("ZOV_SERVICES_FILE").c_str(), 1);
        setenv("ZOV_HOSTS_FILE", network->env().at("ZOV_HOSTS_FILE").c_str(), 1);
        host_name = "stor";
        program_dir = stor->installation().bin();
        log_path = dir / "own.log";
        agent_dir = san->agent_dir();
        subsystem_name = lower(subsystem);  // as the greeting arrives
        is_server = false;
        ccl_required = true;
        AgentSession session(host_name, agent_dir, 2, false, 10);
        CliParser parser(program_dir, "show this");
        agent_seen = session.logged_in();
        EXPECT_TRUE(agent_seen);
        bool scsi3 = false, ccl = false;
        check_ccl(scsi3, ccl, parser, session);
        if (ccl_required && (!scsi3 || !ccl)) agent_seen = false;
        std::string error;
        check_firmware(error, parser, session);
        build_unit_list(parser, session);
        return agent_seen ? "cloneable ok " + cloneable_message() : "cloneable none";
    }

    // The server's side: the answer as its node link hands it on.
    std::string server_side(const std::string& body) {
        is_server = true;
        host_name = "srv";
        storage_host_entry = "stor sub";
        std::string answer;
        do_cloneable(lower(body), answer);
        EXPECT_EQ(answer, "");
        return subsys_units;
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> stor;
};

TEST_F(InventoryExchange, TheServerGetsThePlanTheStorageHostComputes) {
    if (!test::file_exists(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt")) {
        GTEST_SKIP() << "no rules file for the controllers' answers yet";
    }
    const std::string scenario = test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/mixed.scn");
    const std::string body = ask_storage_host(scenario, "SUB9");
    ASSERT_EQ(body.rfind("stor srv cloneable ok ", 0), 0) << body << "\n" << stor->log();

    const std::string message = own_plan("SUB9");
    EXPECT_EQ(body, "stor srv " + message);
    const std::vector<std::pair<int, UnitPlan>> expected = planned_rows();
    const std::string expected_units = lower(subsys_units);
    ASSERT_EQ(expected.size(), 4u) << message;  // D1, D101, D102, D103

    unit_plans = {};
    EXPECT_EQ(server_side(body), expected_units);
    expect_same_rows(planned_rows(), expected);
    EXPECT_NE(expected_units.find("d102(raid-3/5)"), std::string::npos) << expected_units;
    EXPECT_EQ(storage_host_entry.rfind("stor sub " + lower(subsystem_pair_id) + " ", 0), 0) << storage_host_entry;
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

TEST_F(InventoryExchange, AFullArraysPlanArrivesWhole) {
    if (!test::file_exists(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt")) {
        GTEST_SKIP() << "no rules file for the controllers' answers yet";
    }
    const std::string body = ask_storage_host(test::scenario_of_mirrors("SUB7", 128), "SUB7");
    ASSERT_EQ(body.rfind("stor srv cloneable ok ", 0), 0) << body.substr(0, 200) << "\n" << stor->log();
    EXPECT_GT(body.size(), 9999u);  // longer than a line the server used to take

    const std::string message = own_plan("SUB7");
    EXPECT_EQ(body, "stor srv " + message);
    const std::vector<std::pair<int, UnitPlan>> expected = planned_rows();
    const std::string expected_units = lower(subsys_units);
    ASSERT_EQ(expected.size(), 128u);

    unit_plans = {};
    EXPECT_EQ(server_side(body), expected_units);
    expect_same_rows(planned_rows(), expected);
}

}  // namespace
}  // namespace zov
