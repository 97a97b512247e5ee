// A whole installation for one fault case: the simulated array of
// faults.scn, the server "srv" (its own storage host), the mount host "mh"
// and the application server "app" with the database Sales behind quiex.
// A case saves a job as the console does, injects its fault, runs the job
// and its undo through the server's external command file, and compares
// what it sees with the picture taken before the job.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/job_definition.h"
#include "quiex_fixture.h"
#include "support/test_support.h"

namespace zov::faults {

// What a case's job replicates and where.
struct JobSpec {
    std::string name;              // the plain name: the job is stor1_NAME
    std::string units;             // source units, "D1"
    std::string method = "clone";  // or "snap"
    std::string letter;            // "E:" mounts the replica on mh, "" mounts nothing
    bool quiex = false;            // Sales on app is suspended around the split
    std::string job() const { return "stor1_" + name; }
};

// What a job must give back whole: the array's configuration with every
// copy finished, what the mount host holds (disks, volumes, DOS names,
// letters) and the slots its zov.mnt holds (boot disks, reservations,
// mounts; not the free ones, which keep their last LUN).
struct Picture {
    std::string array;
    std::string devices;
    std::string slots;
};

class FaultStand {
public:
    FaultStand();
    ~FaultStand();
    FaultStand(const FaultStand&) = delete;
    FaultStand& operator=(const FaultStand&) = delete;

    // Starts the SAN, the database server and the three nodes, and waits
    // until the server has greeted both clients and looked at the array
    // again; "" or what did not come up.
    std::string start();

    // The console's Save of `spec` on the server's array and jobs
    // directory: the plan of the selection, then the script. The job file
    // written, or its error in `error`.
    JobDefinition save(const JobSpec& spec, std::string& error);

    // `node` runs `request` from its external command file; the status it leaves.
    std::string run(test::Node& node, const std::string& request);
    std::string run(const std::string& request) { return run(*srv, request); }
    // True once the server's main loop has run a request: whatever it did
    // before (a refresh after greeting a client uses the agent too) is over,
    // so that a fault injected now waits for the job.
    bool settled_down();

    Picture picture() const;
    std::string cli(const std::string& command) const { return san->cli(command); }
    std::string faults_pending() const { return san->cli("sim faults"); }
    std::string script(const JobSpec& spec) const { return test::read_file(jobs(spec.job() + ".zov")); }
    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }
    std::string mount_slots() const { return test::read_file(mh->installation().bin() + "zov.mnt"); }
    std::string data(const std::string& unit) const;               // `sansim data`
    std::string letter_data(const std::string& letter) const;      // `sansim cat` on mh, "" when unreadable
    // Freezes of Sales without their thaw in the database's journal.
    int unthawed() const;
    // The logs of the three nodes and quiex's, for a failure's message.
    std::string logs() const;

    // Starts the agent again on the same SAN after san->kill().
    bool restart_san();
    // Starts the server again (after a kill or a stop) and waits until both
    // clients are back with it and it passes requests again.
    bool restart_server();
    // Starts a client again and waits until the server has greeted it.
    bool restart_client(test::Node& client);

    // The mount host's bus rescans wait, from now on, until release_rescans():
    // a mount then stays in its rescan for as long as a test needs. A held
    // rescan that is let go ends without scanning, as on a host gone down.
    void hold_rescans();
    bool rescan_held() const;  // a rescan waits
    void release_rescans();    // the held one ends; later ones are real again

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv, mh, app;
    std::unique_ptr<test::QuiexStand> database;
};

// Controller commands and the lines of a script that send them.
struct ControllerLine {
    std::string line;     // the script line
    std::string command;  // the first controller command it sends, as the agent gets it
};

// The lines of `script` that the storage host `agent` runs through the
// agent, in their order, each with the first command it sends: "cli X"
// sends X, "waitnormal M" and "capture policy M" send "show M", "restore
// policy" sets the policy of the mirrorset captured last.
std::vector<ControllerLine> controller_lines(const std::string& script, const std::string& agent = "srv");

// How many of `lines` before `index` send a command that starts with the
// command of line `index` (compared without regard to case): those a fault
// on that command must let pass first.
int earlier_matches(const std::vector<ControllerLine>& lines, std::size_t index);

}  // namespace zov::faults
