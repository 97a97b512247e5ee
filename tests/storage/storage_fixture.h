// A storage host's view of a simulated array for tests: `sansim serve` with
// a scenario of tests/storage/scenarios/, an agent session logged in to it,
// the one CliParser with the installed rules, and the run state that the
// inventory, identity and eligibility code reads, set as on a storage host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "support/test_support.h"

namespace zov::test {

class StorageHost : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts a new array from scenarios/`scenario` (named `subsystem` there)
    // and logs in, replacing the array of an earlier start. False (with a
    // failure) when either did not work.
    bool start(const std::string& scenario, const std::string& subsystem);
    // The same with the scenario's text.
    bool start_text(const std::string& text, const std::string& subsystem);
    // A `sim` directive or CLI command applied to the live array.
    std::string sim(const std::string& command) { return san->cli(command); }
    // The unit row named `name` in the parser's unit table, -1 when none.
    int unit_row(const std::string& name) const;

    TempDir dir;
    int starts = 0;
    std::unique_ptr<SimulatedSan> san;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<CliParser> parser;
};

}  // namespace zov::test
