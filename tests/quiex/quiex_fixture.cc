#include "quiex_fixture.h"

#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zov::test {

namespace fs = std::filesystem;

long long now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QuiexStand::QuiexStand(const std::string& dir, const std::vector<std::string>& databases, const std::string& bin)
    : dir_(dir), bin_(bin.empty() ? dir + "/bin/" : bin) {
    for (const char* sub : {"/db", "/vd"}) fs::create_directories(dir_ + sub);
    fs::create_directories(bin_);
    fs::copy_file(built_program("quiex"), quiex(), fs::copy_options::overwrite_existing);
    if (bin.empty()) write_file(bin_ + "zov.ini", "server srv\n");
    std::string names;
    for (const std::string& name : databases) names += name + "\n";
    write_file(db_dir() + "/databases", names);
    write_file(db_dir() + "/logins", "sa secret\n");
    env_ = {{"ZOV_QUIEX_SQL", "sim:" + db_dir() + "/sql.sock"},
            {"ZOV_VD_DIR", vd_dir()},
            {"ZOV_TIME_SCALE", "0.01"}};
}

QuiexStand::~QuiexStand() = default;

bool QuiexStand::start_server() {
    server_ = std::make_unique<Process>(
        std::vector<std::string>{built_program("dbserver/dbserver"), "serve", "--dir", db_dir()},
        std::map<std::string, std::string>{{"ZOV_VD_DIR", vd_dir()}});
    return eventually([&] { return file_exists(db_dir() + "/sql.sock"); });
}

void QuiexStand::stop_server() {
    if (server_ == nullptr) return;
    server_->signal(SIGKILL);
    server_->wait();
}

int QuiexStand::run(const std::vector<std::string>& args, std::string* output, const std::string& input) {
    std::vector<std::string> argv = {quiex()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!input.empty()) {
        // The console answers come from a file given as standard input.
        write_file(dir_ + "/console.txt", input);
        std::string line = "exec \"$0\"";
        for (std::size_t i = 1; i < argv.size(); ++i) line += " \"$" + std::to_string(i) + "\"";
        line += " < '" + dir_ + "/console.txt'";
        std::vector<std::string> shell = {"/bin/sh", "-c", line};
        shell.insert(shell.end(), argv.begin(), argv.end());
        argv = shell;
    }
    return run_program(argv, output, env_);
}

std::unique_ptr<Process> QuiexStand::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {quiex()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, env_);
}

std::vector<JournalEntry> QuiexStand::journal() const {
    std::vector<JournalEntry> entries;
    std::istringstream lines(read_file(db_dir() + "/journal"));
    std::string line;
    while (std::getline(lines, line)) {
        JournalEntry e;
        std::istringstream words(line);
        words >> e.micros >> e.event;
        std::getline(words, e.name);
        if (!e.name.empty() && e.name[0] == ' ') e.name.erase(0, 1);
        entries.push_back(e);
    }
    return entries;
}

std::vector<JournalEntry> QuiexStand::events(const std::string& event, const std::string& name) const {
    std::vector<JournalEntry> found;
    for (const JournalEntry& e : journal()) {
        if (e.event == event && e.name == name) found.push_back(e);
    }
    return found;
}

}  // namespace zov::test
