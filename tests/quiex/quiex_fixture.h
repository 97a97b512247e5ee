// A quiex installation next to a simulated database server for tests: the
// tool in DIR/bin (with zov.ini), the server's files in DIR/db, both using
// the device sets of DIR/vd, waits shortened by ZOV_TIME_SCALE.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zov::test {

// One line of the server's journal.
struct JournalEntry {
    long long micros;  // since 1970
    std::string event;
    std::string name;
};

class QuiexStand {
public:
    // `databases`: the names the server knows; login "sa" / "secret".
    // With `bin`, quiex goes into that directory of an installation (which
    // has its own zov.ini) instead of DIR/bin.
    explicit QuiexStand(const std::string& dir, const std::vector<std::string>& databases = {"Sales"},
                        const std::string& bin = "");
    ~QuiexStand();
    QuiexStand(const QuiexStand&) = delete;
    QuiexStand& operator=(const QuiexStand&) = delete;

    bool start_server();  // false when its socket did not appear
    void stop_server();   // kills it: its sessions end at once
    std::string bin() const { return bin_; }
    std::string vd_dir() const { return dir_ + "/vd"; }
    std::string quiex() const { return bin() + "quiex"; }
    std::string db_dir() const { return dir_ + "/db"; }
    // ZOV_QUIEX_SQL, ZOV_VD_DIR and ZOV_TIME_SCALE for quiex.
    std::map<std::string, std::string>& env() { return env_; }

    // Runs quiex to its end with `input` on its console; exit code, `output`.
    int run(const std::vector<std::string>& args, std::string* output = nullptr, const std::string& input = "");
    // Starts quiex in the background.
    std::unique_ptr<Process> start(const std::vector<std::string>& args);

    std::string log() const { return read_file(bin() + "quiex.log"); }
    std::vector<JournalEntry> journal() const;
    // The journal's entries of `event` for `name`.
    std::vector<JournalEntry> events(const std::string& event, const std::string& name) const;

private:
    std::string dir_;
    std::string bin_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Process> server_;
};

long long now_micros();

}  // namespace zov::test
