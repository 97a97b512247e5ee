#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "block_layout.h"
#include "controller_cli.h"
#include "fabric.h"

namespace zov::sim {

namespace {

bool parse_int(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 15) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::stoll(text);
    return value >= low && value <= high;
}

// A WWID with or without dashes -> 16 upper-case hex digits; "" when malformed.
std::string parse_wwid(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return hex.size() == 16 ? hex : "";
}

bool printable_word(const std::string& text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// key=value words after the fixed ones; "" or the complaint.
std::string key_values(const std::vector<std::string>& words, std::size_t first,
                       std::vector<std::pair<std::string, std::string>>& pairs) {
    for (std::size_t i = first; i < words.size(); ++i) {
        std::size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) return "expected KEY=VALUE, found \"" + words[i] + "\"";
        pairs.emplace_back(lower(words[i].substr(0, eq)), words[i].substr(eq + 1));
    }
    return "";
}

std::string yes_no(const std::string& key, const std::string& value, bool& flag) {
    const std::string v = lower(value);
    if (v == "yes" || v == "on" || v == "true") {
        flag = true;
    } else if (v == "no" || v == "off" || v == "false") {
        flag = false;
    } else {
        return key + " must be yes or no, not \"" + value + "\"";
    }
    return "";
}

std::string directive_controller(const std::vector<std::string>& w, Subsystem& s) {
    const std::string which = lower(w.size() > 2 ? w[2] : "");
    if (which != "this" && which != "other") return "sim controller needs this or other";
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error = key_values(w, 3, pairs);
    if (!error.empty()) return error;
    Controller& c = which == "this" ? s.this_controller : s.other_controller;
    for (const auto& [key, value] : pairs) {
        if (key == "serial") {
            if (!printable_word(value, 16)) return "serial must be 1 to 16 printable characters";
            c.serial = upper(value);
        } else if (key == "firmware") {
            if (!printable_word(value, 16)) return "firmware must be 1 to 16 printable characters";
            c.firmware = upper(value);
        } else if (key == "hardware") {
            if (!printable_word(value, 16)) return "hardware must be 1 to 16 printable characters";
            c.hardware = upper(value);
        } else if (key == "mode") {
            const std::string v = upper(value);
            if (v != "SCSI-3" && v != "SCSI-2") return "mode must be scsi-3 or scsi-2";
            s.scsi_mode = v;
        } else if (key == "ccl") {
            bool on = true;
            error = yes_no(key, value, on);
            if (!error.empty()) return error;
            s.ccl = on;
        } else if (key == "failover") {
            const std::string v = lower(value);
            if (v != "transparent" && v != "multibus") return "failover must be transparent or multibus";
            s.failover = v;
        } else if (key == "present") {
            bool present = true;
            error = yes_no(key, value, present);
            if (!error.empty()) return error;
            if (which == "this" && !present) return "this controller is always present";
            c.present = present;
        } else {
            return "unknown key \"" + key + "\" for sim controller";
        }
    }
    return "";
}

std::string directive_disk(const std::vector<std::string>& w, Subsystem& s) {
    if (w.size() < 4) return "sim disk NAME SIZE_BLOCKS [partitions=N] [misconfigured]";
    const std::string name = upper(w[2]);
    long long port = 0, target = 0, lun = 0, size = 0;
    if (name.size() != 9 || name.rfind("DISK", 0) != 0 || !parse_int(name.substr(4, 1), 1, 6, port) ||
        !parse_int(name.substr(5, 2), 0, 15, target) || !parse_int(name.substr(7, 2), 0, 7, lun)) {
        return "disk name \"" + w[2] + "\" is not DISKpttll (port 1-6, target 00-15, LUN 00-07)";
    }
    // Size 0 is a disk that reports no capacity: its units have size 0.
    // At most 2^35 blocks (16 TiB), the largest image file the usual file systems hold.
    if (!parse_int(w[3], 0, 1LL << 35, size)) {
        return "disk size \"" + w[3] + "\" is not a positive number of blocks up to 2^35 (or 0: no capacity)";
    }
    if (s.name_in_use(name)) return name + " already exists";
    for (const Disk& d : s.disks) {
        if (d.port == port && d.target == target && d.lun == lun) return name + " sits where " + d.name + " is";
    }
    Disk d;
    d.name = name;
    d.port = static_cast<int>(port);
    d.target = static_cast<int>(target);
    d.lun = static_cast<int>(lun);
    d.size = size;
    for (std::size_t i = 4; i < w.size(); ++i) {
        const std::string word = lower(w[i]);
        long long number = 0;
        if (word == "misconfigured") {
            d.misconfigured = true;
        } else if (word.rfind("partitions=", 0) == 0) {
            if (!parse_int(word.substr(11), 2, 8, number)) return "partitions must be 2 to 8";
            d.partitions = static_cast<int>(number);
            d.initialized = true;  // partitions are made on an initialized disk
        } else {
            return "unexpected \"" + w[i] + "\" for sim disk (partitions=N or misconfigured)";
        }
    }
    s.disks.push_back(d);
    record_create(s, d.name, d.size);
    return "";
}

std::string directive_connection(const std::vector<std::string>& w, Subsystem& s) {
    if (w.size() < 3) return "sim connection NAME os=OS controller=this|other port=P offset=N adapter=WWID";
    const std::string name = upper(w[2]);
    if (!printable_word(name, 29) || name.find('=') != std::string::npos) {
        return "connection name \"" + w[2] + "\" must be 1 to 29 printable characters";
    }
    if (s.name_in_use(name)) return name + " already exists";
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error = key_values(w, 3, pairs);
    if (!error.empty()) return error;
    Connection c;
    c.name = name;
    bool no_address = false;
    for (const auto& [key, value] : pairs) {
        long long number = 0;
        if (key == "os") {
            if (!printable_word(value, 14)) return "os must be 1 to 14 printable characters";
            c.os = upper(value);
        } else if (key == "controller") {
            const std::string v = lower(value);
            if (v != "this" && v != "other") return "controller must be this or other";
            c.controller = v;
        } else if (key == "port") {
            if (!parse_int(value, 1, 2, number)) return "port must be 1 or 2";
            c.port = static_cast<int>(number);
        } else if (key == "offset") {
            if (!parse_int(value, 0, 199, number)) return "offset must be 0 to 199";
            c.offset = static_cast<int>(number);
        } else if (key == "adapter") {
            c.adapter = parse_wwid(value);
            if (c.adapter.empty()) return "adapter \"" + value + "\" is not a WWID of 16 hexadecimal digits";
        } else if (key == "hostid") {
            c.host_id = parse_wwid(value);
            if (c.host_id.empty()) return "hostid \"" + value + "\" is not a WWID of 16 hexadecimal digits";
        } else if (key == "status") {
            const std::string v = lower(value);
            if (v != "online" && v != "offline") return "status must be online or offline";
            c.online = v == "online";
        } else if (key == "address") {
            if (lower(value) == "none") {
                no_address = true;  // online, but the address column stays blank
                continue;
            }
            if (!parse_int(value, 0, 999999, number) || value.size() != 6) return "address must be 6 digits or none";
            c.address = value;
        } else {
            return "unknown key \"" + key + "\" for sim connection";
        }
    }
    if (c.adapter.empty()) return "sim connection " + name + " needs adapter=WWID";
    if (no_address) {
        c.address.clear();
    } else if (c.address.empty()) {
        char address[16];
        std::snprintf(address, sizeof address, "01%d%d%02d", c.controller == "this" ? 1 : 2, c.port,
                      static_cast<int>(s.connections.size() % 100));
        c.address = address;
    }
    s.connections.push_back(c);
    return "";
}

std::string directive_host(const std::vector<std::string>& w, ScenarioEffects& effects) {
    if (w.size() < 3) {
        return "sim host NAME [os=nt4|nt5|linux] [adapter=WWID:PORT ...] [bootdisks=N] [boot=EPOCH|none] "
               "[sysfs=PATH]";
    }
    HostSpec host;
    host.name = lower(w[2]);
    if (!printable_word(host.name, 19) || host.name.find('/') != std::string::npos ||
        host.name.find('=') != std::string::npos || host.name[0] == '.') {
        return "host name \"" + w[2] + "\" must be 1 to 19 printable characters without / or =";
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error = key_values(w, 3, pairs);
    if (!error.empty()) return error;
    for (const auto& [key, value] : pairs) {
        long long number = 0;
        if (key == "os") {
            const std::string v = lower(value);
            if (v != "nt4" && v != "nt5" && v != "linux") return "os must be nt4, nt5 or linux";
            host.os = v;
        } else if (key == "sysfs") {
            std::error_code error;
            const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(value, error), error);
            if (value.empty() || error || root == "/" || root == "/sys" || root.string().rfind("/sys/", 0) == 0) {
                return "sysfs \"" + value + "\" must be a directory of our own, not the kernel's /sys";
            }
            host.sysfs = root.string();
        } else if (key == "adapter") {
            std::size_t colon = value.find(':');
            HostAdapter adapter;
            adapter.wwid = parse_wwid(value.substr(0, colon));
            if (adapter.wwid.empty()) return "adapter \"" + value + "\" is not WWID:PORT";
            if (colon != std::string::npos) {
                if (!parse_int(value.substr(colon + 1), 0, 31, number)) return "adapter port must be 0 to 31";
                adapter.port = static_cast<int>(number);
            } else {
                adapter.port = static_cast<int>(host.adapters.size()) + 1;
            }
            host.adapters.push_back(adapter);
        } else if (key == "bootdisks") {
            if (!parse_int(value, 0, 8, number)) return "bootdisks must be 0 to 8";
            host.boot_disks = static_cast<int>(number);
        } else if (key == "boot") {
            if (lower(value) == "none") {
                host.boot_record = false;
            } else if (parse_int(value, 1, 4102444800LL, number)) {
                host.boot_time = number;
            } else {
                return "boot must be a time in seconds since 1970 or none";
            }
        } else {
            return "unknown key \"" + key + "\" for sim host";
        }
    }
    for (const HostSpec& h : effects.hosts) {
        if (h.name == host.name) return "host " + host.name + " is already defined";
    }
    if (!host.sysfs.empty() && host.os != "linux") return "sysfs is for a host with os=linux";
    effects.hosts.push_back(host);
    return "";
}

std::string directive_fault(const std::vector<std::string>& w, Subsystem& s) {
    if (w.size() == 3 && lower(w[2]) == "clear") {
        s.faults.clear();
        return "";
    }
    Fault f;
    std::size_t next = 2;
    const std::string first = lower(w.size() > 2 ? w[2] : "");
    if (first == "agent" || first == "empty" || first == "drop" || first == "lost" || first == "split") {
        f.kind = first;
        next = 3;
    } else {
        f.kind = "error";
    }
    if (w.size() <= next || w[next].empty()) return "sim fault needs a command prefix";
    if (!std::all_of(w[next].begin(), w[next].end(), [](char c) { return c >= ' ' && c < 0x7F; })) {
        return "the fault's command prefix must be printable ASCII";
    }
    f.prefix = lower(w[next++]);
    if (f.kind == "error") {
        if (w.size() <= next) return "sim fault " + f.prefix + " needs an error code";
        const std::string& code = w[next++];
        if (code.size() != 4 || !std::all_of(code.begin(), code.end(), ::isdigit)) {
            return "error code \"" + code + "\" is not four digits";
        }
        f.code = code;
    }
    const auto takes_after = [&] {
        if (w.size() <= next || lower(w[next]).rfind("after=", 0) != 0) return "";
        long long number = 0;
        if (!parse_int(w[next].substr(6), 0, 1000000, number)) return "after= needs a number of requests";
        f.after = static_cast<int>(number);
        ++next;
        return "";
    };
    if (const char* error = takes_after(); *error != 0) return error;
    if (w.size() > next) {
        const std::string count = lower(w[next++]);
        long long number = 0;
        if (count == "always") {
            f.remaining = 0;
        } else if (parse_int(count, 0, 1000000, number)) {
            f.remaining = static_cast<int>(number);
        } else {
            return "fault count \"" + count + "\" is not a number or always";
        }
    }
    if (const char* error = takes_after(); *error != 0) return error;
    if (w.size() > next) return "unexpected \"" + w[next] + "\" after the fault count";
    s.faults.push_back(f);
    return "";
}

std::string directive_unit(const std::vector<std::string>& w, Subsystem& s) {
    if (w.size() < 4) {
        return "sim unit UNIT [online=this|other] [inoperative=yes|no] [run=yes|no] [size=known|unknown] "
               "[remote=initiator|target|none] [rcs=NAME] [history=RCS|none]";
    }
    Unit* u = s.find_unit(w[2]);
    if (u == nullptr) return "unit " + upper(w[2]) + " does not exist";
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error = key_values(w, 3, pairs);
    if (!error.empty()) return error;
    Unit changed = *u;
    for (const auto& [key, value] : pairs) {
        if (key == "online") {
            const std::string v = lower(value);
            if (v != "this" && v != "other") return "online must be this or other";
            changed.online_to = v;
        } else if (key == "inoperative") {
            error = yes_no(key, value, changed.inoperative);
        } else if (key == "run") {
            error = yes_no(key, value, changed.run);
        } else if (key == "remote") {
            const std::string v = lower(value);
            if (v != "initiator" && v != "target" && v != "none") return "remote must be initiator, target or none";
            changed.remote = v == "none" ? "" : v;
        } else if (key == "rcs") {
            if (!printable_word(value, 9) || value.find('\\') != std::string::npos) {
                return "rcs must be 1 to 9 printable characters without a backslash";
            }
            changed.remote_set = upper(value);
        } else if (key == "history") {
            if (!printable_word(value, 9)) return "history must name a remote copy set (1 to 9 characters) or none";
            changed.history_of = lower(value) == "none" ? "" : upper(value);
        } else if (key == "size") {
            const std::string v = lower(value);
            if (v != "known" && v != "unknown") return "size must be known or unknown";
            changed.size_known = v == "known";
        } else {
            return "unknown key \"" + key + "\" for sim unit";
        }
        if (!error.empty()) return error;
    }
    if (!changed.remote.empty() && changed.remote_set.empty()) changed.remote_set = "RC" + changed.name;
    *u = changed;
    return "";
}

// The text after the first `n` words of `line` (blanks around it removed,
// surrounding double quotes too).
std::string text_after_words(const std::string& line, int n) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return "";
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return "";
    }
    std::string text = line.substr(pos);
    text.erase(0, text.find_first_not_of(" \t"));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// Removes a comment: "#" at the start of a word ends the line's content.
std::string strip_comment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::vector<std::string> scenario_words(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
            if (line[i] == '"') {
                quoted = !quoted;
            } else {
                word += line[i];
            }
            ++i;
        }
        if (quoted) error = "unterminated quote";
        words.push_back(word);
    }
    return words;
}

std::string apply_directive(const std::string& line, Subsystem& s, ScenarioEffects& effects, double now) {
    std::string error;
    std::vector<std::string> w = scenario_words(line, error);
    if (!error.empty()) return error;
    if (w.empty() || lower(w[0]) != "sim") return "not a sim directive";
    const std::string what = lower(w.size() > 1 ? w[1] : "");
    if (what == "subsystem") {
        if (w.size() != 3 || !printable_word(w[2], 32) || w[2].find('|') != std::string::npos) {
            return "sim subsystem NAME (1 to 32 printable characters, no |)";
        }
        if (effects.subsystem_names++ > 0) return "the subsystem is already named " + s.name;
        s.name = w[2];
        return "";
    }
    if (what == "controller") return directive_controller(w, s);
    if (what == "disk") return directive_disk(w, s);
    if (what == "connection") return directive_connection(w, s);
    if (what == "host") return directive_host(w, effects);
    if (what == "fault") return directive_fault(w, s);
    if (what == "unit") return directive_unit(w, s);
    if (what == "write") {
        if (w.size() < 3) return "sim write UNIT TEXT";
        if (s.find_unit(w[2]) == nullptr) return "unit " + upper(w[2]) + " does not exist";
        const std::string data = text_after_words(line, 3);
        if (!std::all_of(data.begin(), data.end(), [](char c) { return c >= ' ' && c < 0x7F; })) {
            return "sim write TEXT must be printable ASCII";
        }
        settle(s, now);
        record_write(s, w[2], data);
        return "";
    }
    if (what == "rate") {
        char* end = nullptr;
        double rate = w.size() == 3 ? std::strtod(w[2].c_str(), &end) : -1;
        if (w.size() != 3 || end == w[2].c_str() || *end != '\0' || !(rate >= 0) || rate > 1e15) {
            return "sim rate BLOCKS_PER_SECOND (a number, 0 stops every copy)";
        }
        settle(s, now);
        // Copies in progress keep the part already done: restart their clocks at the new rate.
        for (Container& c : s.containers) {
            for (Member& m : c.members) {
                if (!m.reconstructing || rate <= 0) continue;
                if (s.rate <= 0) {
                    m.recon_start = now;  // a stopped copy starts again
                    continue;
                }
                m.recon_start = now - (now - m.recon_start) * s.rate / rate;
            }
        }
        s.rate = rate;
        return "";
    }
    if (what == "agent") {
        std::vector<std::pair<std::string, std::string>> pairs;
        error = key_values(w, 2, pairs);
        if (!error.empty()) return error;
        if (pairs.empty()) return "sim agent [level=1|2] [password=WORD]";
        for (const auto& [key, value] : pairs) {
            long long level = 0;
            if (key == "level") {
                if (!parse_int(value, 1, 2, level)) return "level must be 1 or 2";
                s.agent_level = static_cast<int>(level);
            } else if (key == "password") {
                if (!printable_word(value, 16)) return "password must be 1 to 16 printable non-blank characters";
                effects.password = value;
            } else {
                return "unknown key \"" + key + "\" for sim agent";
            }
        }
        return "";
    }
    if (what == "settle") {
        if (w.size() != 2) return "sim settle takes no arguments";
        settle(s, now, true);
        return "";
    }
    if (what == "rebuild") {
        // A raidset rebuilding a member: no command starts it, and it lasts
        // until "done" (the data is not touched).
        if (w.size() < 4 || w.size() > 5 || (w.size() == 5 && lower(w[4]) != "done")) {
            return "sim rebuild RAIDSET MEMBER [done]";
        }
        Container* c = s.find_container(w[2]);
        if (c == nullptr || c->type != "raidset") return upper(w[2]) + " is not a raidset";
        for (Member& m : c->members) {
            if (m.name != upper(w[3])) continue;
            m.reconstructing = w.size() == 4;
            m.recon_start = now;
            return "";
        }
        return upper(w[3]) + " is not a member of " + c->name;
    }
    return "unknown directive \"sim " + (w.size() > 1 ? w[1] : std::string()) + "\"";
}

std::string apply_scenario(const std::string& file_name, const std::string& text, Subsystem& s,
                           ScenarioEffects& effects, double now) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(strip_comment(raw));
        if (line.empty()) continue;
        const std::string where = file_name + ":" + std::to_string(number) + ": ";
        std::string first = lower(line.substr(0, line.find_first_of(" \t")));
        if (first == "sim") {
            std::string error = apply_directive(line, s, effects, now);
            if (!error.empty()) return where + error;
            continue;
        }
        CliResult result = run_controller_command(s, line, now);
        if (result.answer.rfind("Error", 0) == 0) {
            return where + line + ": " + trim(result.answer);
        }
    }
    return "";
}

}  // namespace zov::sim
