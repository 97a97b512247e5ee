#include "service/service_entry.h"

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "support/recording_clock.h"

namespace zov {
namespace {

using platform::ServiceState;

// A service manager that records what the service tells it.
class RecordingManager : public platform::ServiceControl {
public:
    bool open_manager() override { return true; }
    bool create_service(const std::string&, const std::string&) override { return true; }
    bool open_service(const std::string&) override { return true; }
    bool send_stop(const std::string&) override { return stop_accepted; }
    ServiceState query_state(const std::string&) override {
        if (pending_queries > 0) {
            --pending_queries;
            return ServiceState::stop_pending;
        }
        return final_state;
    }
    bool delete_service(const std::string&) override { return true; }
    bool run_dispatcher(const std::string&, const std::function<void()>& main) override {
        main();
        return true;
    }
    bool register_control_handler(const std::string&, std::function<void(int)>) override { return true; }
    bool set_status(const platform::ServiceStatus& status) override {
        reports.push_back(status);
        return true;
    }

    bool stop_accepted = true;
    int pending_queries = 0;
    ServiceState final_state = ServiceState::stopped;
    std::vector<platform::ServiceStatus> reports;
};

class ServiceEntry : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_service_control(&manager);
        console_mode = false;
        log_path = "/dev/null";
    }
    void TearDown() override {
        platform::set_service_control(nullptr);
        stop_requested = false;
    }
    RecordingManager manager;
    test::RecordingClock clock;
};

TEST_F(ServiceEntry, CheckPointsCountPendingReportsOnly) {
    report_status(ServiceState::start_pending, 0, 3000);
    report_status(ServiceState::running, 0, 0);
    service_control_handler(platform::control_stop);  // stop pending twice, then the stop
    report_status(ServiceState::stopped, 0, 10000);
    ASSERT_EQ(manager.reports.size(), 5u);
    const std::uint32_t first = manager.reports[0].check_point;  // the counter is never reset
    EXPECT_GE(first, 1u);
    const std::pair<ServiceState, std::uint32_t> expected[] = {{ServiceState::start_pending, first},
                                                               {ServiceState::running, 0},
                                                               {ServiceState::stop_pending, first + 1},
                                                               {ServiceState::stop_pending, first + 2},
                                                               {ServiceState::stopped, 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(manager.reports[i].state, expected[i].first) << i;
        EXPECT_EQ(manager.reports[i].check_point, expected[i].second) << i;
    }
    EXPECT_FALSE(manager.reports[0].accepts_stop);
    EXPECT_TRUE(manager.reports[1].accepts_stop);
    EXPECT_EQ(manager.reports[2].wait_hint_ms, 0u);
    EXPECT_EQ(manager.reports[3].wait_hint_ms, 10000u);
    EXPECT_TRUE(stop_requested);
}

TEST_F(ServiceEntry, ConsoleModeReportsNothing) {
    console_mode = true;
    EXPECT_TRUE(report_status(ServiceState::running, 0, 0));
    EXPECT_TRUE(manager.reports.empty());
    console_mode = false;
}

TEST_F(ServiceEntry, RemoveWaitsForTheStop) {
    struct Case {
        bool accepted;
        int pending;
        ServiceState final_state;
        std::string expected;
    } cases[] = {
        {true, 2, ServiceState::stopped, "Stopping ZOV...\nZOV stopped.\nZOV removed.\n"},
        {true, 0, ServiceState::running, "Stopping ZOV.\nZOV failed to stop.\nZOV removed.\n"},
        {false, 0, ServiceState::running, "ZOV removed.\n"},
    };
    for (const Case& c : cases) {
        manager.stop_accepted = c.accepted;
        manager.pending_queries = c.pending;
        manager.final_state = c.final_state;
        testing::internal::CaptureStdout();
        remove_service();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

}  // namespace
}  // namespace zov
