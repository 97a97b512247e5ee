// A server node's jobs directory for running scripts in this process: the
// job file and script of a job, and the three objects do_script hands to
// the executor (none of them connected: lines for the controllers or for
// other nodes fail as they would without an agent or clients). The clock
// counts pauses instead of waiting them out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "jobs/job_definition.h"
#include "net/client_socket.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace zov::test {

class CountedClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override { slept += seconds; }
    long long slept = 0;
};

class ScriptServer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A job definition of `units` source units without mount host or
    // application.
    static JobDefinition job_of(int units);
    // Writes jobs/JOB.zoj and jobs/JOB.zov.
    void write_job(const std::string& job, const JobDefinition& definition, const std::string& script);
    // do_script's answer for `job`.
    std::string run(const std::string& job);
    std::string jobs(const std::string& file) const { return program_dir_ + "jobs/" + file; }
    std::string log() const { return read_file(dir / "zov1.log"); }
    // The log's "executing: " lines, in order, without the date.
    std::string executed() const;

    TempDir dir;
    CountedClock clock;
    std::string program_dir_;
    std::unique_ptr<ClientSocket> link;
    std::unique_ptr<CliParser> parser;
    std::unique_ptr<AgentSession> session;
};

}  // namespace zov::test
