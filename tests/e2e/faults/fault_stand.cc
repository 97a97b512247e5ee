#include "fault_stand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "core/run_state.h"
#include "e2e/server_save.h"
#include "jobs/script_generation.h"
#include "jobs/job_state.h"
#include "text/text_utils.h"

namespace zov::faults {

namespace {

const std::vector<std::string> node_names{"srv", "mh", "app"};

// The variables the in-process Save needs to reach the agent.
const char* const borrowed_variables[] = {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

std::string lowered(std::string text) {
    to_lower(text);
    return text;
}

// The part of `sansim show` that tells what the host holds, not what the
// array presents or the last rescan saw.
std::string host_devices(const std::string& show) {
    const std::size_t disks = show.find("Disks:\n");
    return disks == std::string::npos ? show : show.substr(disks);
}

// zov.mnt's slot lines (eight words) that hold something.
std::string held_slots(const std::string& mnt) {
    std::istringstream lines(mnt);
    std::string held;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 8 && w[3] != "free") held += line + "\n";
    }
    return held;
}

}  // namespace

FaultStand::FaultStand() {
    const std::string scenario = test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/e2e/faults/faults.scn");
    san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, node_names);
}

FaultStand::~FaultStand() {
    for (const char* name : borrowed_variables) unsetenv(name);
}

std::string FaultStand::start() {
    if (!san->start()) return "sansim: " + san->output();
    network = std::make_unique<test::NodeNetwork>(dir / "nodes", node_names, san.get());
    srv = std::make_unique<test::Node>(
        *network, "srv", "server srv\nstor1 srv sub9\nzarn " + san->agent_dir() + "\nnoupdateservices\n");
    mh = std::make_unique<test::Node>(*network, "mh", "server srv\nnoupdateservices\n");
    std::filesystem::copy_file(test::built_program("zovfs"), mh->installation().program("zovfs"));
    // At the network's time scale the 300 s that a freeze may be held would
    // last 3 s, which a loaded machine's job can outrun between its suspend
    // and its resume.
    app = std::make_unique<test::Node>(*network, "app", "server srv\nnoupdateservices\nfreeze_limit 3000\n");
    database = std::make_unique<test::QuiexStand>(dir / "db", std::vector<std::string>{"Sales"},
                                                  app->installation().bin());
    if (!database->start_server()) return "the database server did not start";
    app->env() = database->env();
    app->env().erase("ZOV_TIME_SCALE");         // the network's scale
    app->env()["ZOV_QUIEX_PASSWORD"] = "secret";  // the job line says "-"
    if (!srv->start()) return "srv: " + srv->output();
    for (test::Node* client : {mh.get(), app.get()}) {
        if (!client->start()) return client->name() + ": " + client->output();
    }
    for (test::Node* client : {mh.get(), app.get()}) {
        if (!client->wait_for("executing: srv " + client->name() + " clientstart")) {
            return client->name() + " not greeted: " + client->log();
        }
    }
    if (!settled_down()) return "srv passes no request: " + srv->log();
    return "";
}

bool FaultStand::settled_down() { return run("delay 0") == "Job complete!\n"; }

JobDefinition FaultStand::save(const JobSpec& spec, std::string& error) {
    test::act_as_server({srv->installation().bin(), san->agent_dir(), "sub9", dir / "save.log", san->env()});
    max_lun = 99;
    JobDefinition job;
    job.owner = job.drive_letters = job.pre_selected = job.post_selected = "None";
    job.mount_selected = job.bu_app_name = "None";
    job.clone_unit_selected = spec.units;
    job.clone_snap_peer = spec.method;
    job.source_selected = "srv";
    mount_connection = "none";
    if (!spec.letter.empty()) {
        // What the selection's check fixes for a mount host behind MH1.
        job.mount_selected = "mh";
        job.drive_letters = spec.letter;
        job.offset = 0;
        job.port_num = "2";
        job.conn_cont = "this";
        job.unit_count = static_cast<int>(words(spec.units).size());
        mount_connection = "MH1";
    }
    if (spec.quiex) {
        job.source_selected = "app";
        job.pre_selected = "./quiex SUSPEND2000 sa - Sales";
        job.post_selected = "./quiex RESUME2000";
    }
    error = test::save_job(spec.name, job);
    if (!error.empty()) return {};
    JobDefinition written;
    load_job_lines(test::read_file(jobs(spec.job() + ".zoj")), written);
    return written;
}

std::string FaultStand::run(test::Node& node, const std::string& request) {
    const std::string stem = node.installation().bin() + "jobs/zov0";
    std::remove((stem + ".sta").c_str());
    test::write_file(stem + ".new", request + "\n");
    std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
    test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); });
    return test::read_file(stem + ".sta");
}

Picture FaultStand::picture() const {
    san->cli("sim settle");  // members put back finish their copy
    Picture p;
    p.array = san->cli("sim config");
    std::string shown;
    test::run_program({test::built_program("sansim"), "show", san->san(), "host", "mh"}, &shown, san->env());
    p.devices = host_devices(shown);
    p.slots = held_slots(mount_slots());
    return p;
}

std::string FaultStand::data(const std::string& unit) const {
    std::string output;
    test::run_program({test::built_program("sansim"), "data", san->san(), unit}, &output, san->env());
    return output;
}

std::string FaultStand::letter_data(const std::string& letter) const {
    std::string output;
    const int code =
        test::run_program({test::built_program("sansim"), "cat", san->san(), "mh", letter}, &output, san->env());
    return code == 0 ? output : "";
}

int FaultStand::unthawed() const {
    return static_cast<int>(database->events("freeze", "Sales").size()) -
           static_cast<int>(database->events("thaw", "Sales").size());
}

std::string FaultStand::logs() const {
    std::string text;
    for (const test::Node* node : {srv.get(), mh.get(), app.get()}) {
        if (node != nullptr) text += "\n--- " + node->name() + " log:\n" + node->log();
    }
    if (database) text += "\n--- quiex.log:\n" + database->log();
    return text;
}

bool FaultStand::restart_san() {
    // Its output file still holds the earlier starts.
    const int starts = test::occurrences(san->output(), "agent listening");
    return san->start() &&
           test::eventually([&] { return test::occurrences(san->output(), "agent listening") > starts; });
}

bool FaultStand::restart_server() {
    // A Save counts container names on the run counter that also numbers
    // the logs; the test's Node finds its run's log by its count of starts.
    test::write_file(srv->installation().bin() + "zov.seq", std::to_string(srv->run()) + "\n");
    const auto greeting = [](const test::Node& client) { return "executing: srv " + client.name() + " clientstart"; };
    const int mh_greetings = mh->count(greeting(*mh)), app_greetings = app->count(greeting(*app));
    return srv->start() && mh->wait_for(greeting(*mh), mh_greetings + 1) &&
           app->wait_for(greeting(*app), app_greetings + 1) && settled_down();
}

bool FaultStand::restart_client(test::Node& client) {
    return client.start() && client.wait_for("executing: srv " + client.name() + " clientstart") && settled_down();
}

void FaultStand::hold_rescans() {
    const std::string zovfs = mh->installation().program("zovfs");
    std::filesystem::rename(zovfs, zovfs + ".real");
    test::write_file(zovfs,
                     "#!/bin/sh\n"
                     "touch \"$0.held\"\n"
                     "while [ ! -e \"$0.release\" ]; do sleep 0.02; done\n");
    std::filesystem::permissions(zovfs, std::filesystem::perms::owner_all);
}

bool FaultStand::rescan_held() const {
    return test::file_exists(mh->installation().program("zovfs") + ".held");
}

void FaultStand::release_rescans() {
    const std::string zovfs = mh->installation().program("zovfs");
    test::write_file(zovfs + ".release", "");
    std::filesystem::rename(zovfs + ".real", zovfs);
}

std::vector<ControllerLine> controller_lines(const std::string& script, const std::string& agent) {
    std::vector<ControllerLine> found;
    std::string captured;  // the mirrorset whose policy was captured last
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = words(line);
        if (w.size() < 3 || w[0] != agent) continue;
        if (w[1] == "cli") {
            std::string command = line.substr(line.find(" cli ") + 5);
            trim_trailing_blanks(command);  // the agent gets the command without them
            found.push_back({line, command});
        } else if (w[1] == "waitnormal") {
            found.push_back({line, "show " + w[2]});
        } else if (w[1] == "capture" && w.size() >= 4 && w[2] == "policy") {
            captured = w[3];
            found.push_back({line, "show " + w[3]});
        } else if (w[1] == "restore" && !captured.empty()) {
            found.push_back({line, "set " + captured + " policy"});
        }
    }
    return found;
}

int earlier_matches(const std::vector<ControllerLine>& lines, std::size_t index) {
    const std::string prefix = lowered(lines[index].command);
    int n = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (lowered(lines[i].command).rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace zov::faults
