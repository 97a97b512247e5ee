// Sizes the controller cannot tell ("NOT AVAILABLE"): a replica must never
// be planned on a free disk of any size. The answers are a simulated
// array's, relayed by a fake agent that can rewrite them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "controller/fake_agent.h"
#include "core/run_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/inventory.h"
#include "storage/storage_fixture.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {
namespace {

class UnknownSizes : public test::StorageHost {
protected:
    void TearDown() override {
        session.reset();
        agent.reset();
        test::StorageHost::TearDown();
    }

    // Starts the array and puts a fake agent in front of it whose answers
    // pass through `rewrite`.
    bool start_relayed(const std::string& scenario) {
        if (!start(scenario, "SUB6")) return false;
        session.reset();
        const std::string agent_dir = dir / "relay";
        test::write_password_file(agent_dir, "a\nb\nSecret7\n");
        agent = std::make_unique<test::FakeAgent>(agent_dir);
        agent->on_request = [this](const std::string& request) {
            const std::size_t bar = request.find('|', request.find('|') + 1);
            const std::string command = bar == std::string::npos ? request : request.substr(bar + 1);
            std::string answer = san->cli(command);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (rewrite) rewrite(command, answer);
            }
            return test::AgentReply{answer + "<EoM>"};
        };
        agent->start();
        session = std::make_unique<AgentSession>(host_name, agent_dir, 2, false, 5);
        agent_seen = session->logged_in();
        if (!agent_seen) ADD_FAILURE() << "no login to the relaying agent";
        std::string error;
        check_firmware(error, *parser, *session);
        return agent_seen;
    }

    void set_rewrite(std::function<void(const std::string&, std::string&)> change) {
        std::lock_guard<std::mutex> lock(mutex);
        rewrite = std::move(change);
    }

    std::mutex mutex;
    std::function<void(const std::string&, std::string&)> rewrite;
    std::unique_ptr<test::FakeAgent> agent;
};

// "Size: 100000 blocks" of the container's own show as "NOT AVAILABLE".
void container_size_unknown(const std::string& command, std::string& answer) {
    if (command != "show M1") return;
    replace_all(answer, "Size:            100000 blocks", "Size:            NOT AVAILABLE", 30);
}

TEST_F(UnknownSizes, AMirrorOfUnknownSizeTakesNoDisk) {
    // The free disk that is too small is listed first.
    ASSERT_TRUE(start_relayed("mirror2_one_free.scn"));
    set_rewrite(container_size_unknown);
    get_basic(*parser, *session);
    const int d1 = unit_row("D1");
    ASSERT_GE(d1, 0);
    ASSERT_EQ(parser->units[static_cast<std::size_t>(d1)].container_type, 2);
    check_cloneable(d1, "clone", *parser, *session);
    const UnitPlan& plan = unit_plans[static_cast<std::size_t>(d1)];
    EXPECT_EQ(plan.target_disks.find("DISK30000"), std::string::npos) << plan.target_disks;
    // A mirror member holds the whole unit: the unit's size chooses.
    EXPECT_EQ(plan.target_disks, "DISK40000 ");
    EXPECT_EQ(plan.reason_tags, "");
}

}  // namespace
}  // namespace zov
