#include "service/configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "controller/controller_state.h"
#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "platform/settings.h"
#include "scripts/freeze_watch.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Lines are read in pieces of at most 254 bytes, each piece a line of its own.
constexpr int line_piece = 255;

void set_defaults() {
    server_name.clear();
    is_server = false;
    storage_host_entry.clear();
    subsystem_name.clear();
    agent_dir.clear();
    agent_connect_timeout = 1;
    ccl_required = true;
    isapi_name.clear();
    prefer_this = false;
    snap_show = true;
    max_lun = 99;
    max_harddisk_volume = 255;
    allow_firmware.clear();
    allow_support.clear();
    snapset_prefer = "V85";
    tervan_home_url.clear();
    fabrix_home_url.clear();
    update_services = true;
    agent_reply_timeout = default_agent_reply_timeout;
    lost_node_grace = default_lost_node_grace;
    freeze_limit = default_freeze_limit;
    node_link_listen.clear();
    early_resume = true;
    copy_look_seconds = 0;
}

// The number at the start of `word` ("%d"), or `previous` when there is none.
int number_or(const std::string& word, int previous) {
    int value = previous;
    return std::sscanf(word.c_str(), "%d", &value) == 1 ? value : previous;
}

void apply_stor1(const std::string& line, int cursor) {
    std::string host, subsystem;
    next_word(1, line, cursor, host);
    next_word(1, line, cursor, subsystem);
    if (subsystem.empty()) subsystem = "none";
    if (host.empty()) host = host_name;
    // Only a "server" line above this one can have set is_server.
    if (host == host_name && is_server) subsystem_name = subsystem;
    storage_host_entry = host + " " + subsystem;
    replace_all(storage_host_entry, "\n", "", 1);
}

void apply_zarn(const std::string& line, int cursor) {
    rest_of_line(line, cursor, agent_dir);
    replace_all(agent_dir, "\n", "", 1);
    trim_trailing_blanks(agent_dir);
    if (!agent_dir.empty()) agent_connect_timeout = 60;
}

// The addresses as written; the node link checks each when it listens.
void apply_node_link_listen(const std::string& line, int cursor) {
    node_link_listen.clear();
    for (std::string address; next_word(1, line, cursor, address), !address.empty();) {
        if (static_cast<int>(node_link_listen.size()) == max_listen_addresses) {
            write_log(log_path, "node_link_listen: more than " + std::to_string(max_listen_addresses) +
                                    " addresses, the rest ignored");
            break;
        }
        node_link_listen.push_back(address);
    }
}

void apply_line(const std::string& original) {
    std::string line = original;
    to_lower(line);
    int cursor = 0;
    std::string key, value;
    next_word(1, line, cursor, key);
    const int after_key = cursor;
    next_word(1, line, cursor, value);

    if (key == "server") {
        server_name = value;
        is_server = server_name == host_name;
    } else if (key == "stor1") {
        apply_stor1(line, after_key);
    } else if (key == "zarn") {
        // A directory keeps its case: this file system tells the cases apart.
        apply_zarn(original, after_key);
    } else if (key == "isapi") {
        isapi_name = value;
    } else if (key == "noccl") {
        ccl_required = false;
    } else if (key == "preferthis") {
        prefer_this = true;
    } else if (key == "nosnapshow") {
        snap_show = false;
    } else if (key == "maxlun") {
        max_lun = std::min(99, std::max(7, number_or(value, max_lun)));
    } else if (key == "max_harddiskvolume") {
        max_harddisk_volume = std::min(99999, number_or(value, max_harddisk_volume));
    } else if (key == "allowfirmware") {
        allow_firmware = value;
        to_upper(allow_firmware);
    } else if (key == "allowsupport") {
        allow_support = value;
    } else if (key == "snapsetprefer") {
        snapset_prefer = value;
        to_upper(snapset_prefer);
    } else if (key == "noupdateservices") {
        update_services = false;
    } else if (key == "tervan_home") {
        tervan_home_url = value;
    } else if (key == "fabrix_home") {
        fabrix_home_url = value;
    } else if (key == "agent_reply_timeout") {
        // At least 10 s: controller commands on a busy array take seconds.
        agent_reply_timeout = std::min(86400, std::max(10, number_or(value, agent_reply_timeout)));
    } else if (key == "lost_node_grace") {
        lost_node_grace = std::min(86400, std::max(0, number_or(value, lost_node_grace)));
    } else if (key == "freeze_limit") {
        freeze_limit = std::min(86400, std::max(1, number_or(value, freeze_limit)));
    } else if (key == "node_link_listen") {
        apply_node_link_listen(line, after_key);
    } else if (key == "noearlyresume") {
        early_resume = false;
    } else if (key == "copy_look_seconds") {
        copy_look_seconds = std::min(45, std::max(1, number_or(value, 45)));
    }
}

}  // namespace

bool read_configuration() {
    set_defaults();
    const std::string path = program_dir + "zov.ini";
    FILE* file = std::fopen(path.c_str(), "r");
    // The node cannot do anything without its settings, so it waits for them;
    // a stop request ends the wait, or the service could never be stopped.
    while (file == nullptr && !stop_requested) {
        write_log(log_path, "cannot open zov.ini - retrying");
        sleep_seconds(5);
        file = std::fopen(path.c_str(), "r");
    }
    if (file == nullptr) return false;  // stopped while waiting: nothing to judge
    {
        char piece[line_piece];
        while (std::fgets(piece, sizeof piece, file) != nullptr) {
            std::string line = piece;
            replace_all(line, "\r\n", "\n", 2);  // text-mode reading of CR LF files
            apply_line(line);
        }
        std::fclose(file);
    }
    if (host_name != server_name) storage_host_entry = host_name;
    if (server_name.empty() || program_dir.empty() || storage_host_entry.empty()) {
        write_log(log_path, "missing/invalid info in zov.ini");
        return false;
    }
    write_log(log_path, "Server: " + server_name);
    return true;
}

namespace {

FILE* open_with_retries(const std::string& path, const char* mode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        if (FILE* file = std::fopen(path.c_str(), mode)) return file;
    }
    return nullptr;
}

bool is_node_link_entry(std::string line) {
    to_lower(line);
    replace_all(line, "\t", " ", 1);
    replace_all(line, "\r", " ", 1);  // a file edited with CR LF line ends
    replace_all(line, "\n", " ", 1);
    int cursor = 0;
    std::string name, port;
    next_word(1, line, cursor, name);
    next_word(1, line, cursor, port);
    return name == "zov" && port == "4990/tcp";
}

// The copy that replaces the services file is the file to every reader:
// it keeps the original's mode and owner, not those of a new file.
void keep_mode_and_owner(const struct stat& original, FILE* copy) {
    if (original.st_mode == 0) return;
    std::fflush(copy);
    const int fd = fileno(copy);
    if (fchown(fd, original.st_uid, original.st_gid) != 0) {
        // Only root may give a file away; the same owner needs no change.
    }
    fchmod(fd, original.st_mode & 07777);
}

}  // namespace

void update_services_file() {
    const std::string path = platform::services_file();
    const std::string temporary = path + ".tmp";
    FILE* input = open_with_retries(path, "r");
    if (input == nullptr) return;
    FILE* output = open_with_retries(temporary, "w");
    if (output == nullptr) {
        std::fclose(input);
        return;
    }
    struct stat input_state = {};
    const bool stated = fstat(fileno(input), &input_state) == 0;
    if (!stated) input_state.st_mode = 0;
    bool present = false;
    char piece[line_piece];
    while (std::fgets(piece, sizeof piece, input) != nullptr) {
        std::fputs(piece, output);
        present = present || is_node_link_entry(piece);
    }
    std::fclose(input);
    if (present) {
        std::fclose(output);
        std::remove(temporary.c_str());
        return;
    }
    std::fprintf(output, "\n%s\n", "zov  4990/tcp");
    keep_mode_and_owner(input_state, output);
    // The complete copy replaces the file in one step, so no reader ever
    // finds the services file missing or half written.
    if (std::fclose(output) == 0) std::rename(temporary.c_str(), path.c_str());
}

}  // namespace zov
