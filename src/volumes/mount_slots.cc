#include "volumes/mount_slots.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "core/log.h"
#include "core/run_state.h"
#include "dskvol/dskvol.h"
#include "platform/disk_devices.h"
#include "platform/safe_file.h"
#include "text/text_utils.h"
#include "volumes/dskvol_calls.h"

namespace zov {

std::array<MountSlot, mount_slot_count> mount_slots;
int highest_harddisk_volume = 0;

namespace {

constexpr int write_attempts = 10;
constexpr int read_attempts = 5;
constexpr std::size_t line_limit = 254;
// Far more than 128 slot lines of 254 characters: the rest of a file this
// long is not read.
constexpr std::size_t file_limit = 1 << 20;

void log(const std::string& text) { write_log(log_path, text); }

std::string mnt_path() { return program_dir + "zov.mnt"; }

// The highest N of "tion for diskN" in the report of getDeviceInfo for all disks.
int highest_disk_number(bool trace) {
    std::string report = device_info("");
    to_lower(report);
    if (trace) std::printf("getDeviceInfo:%s:\n", report.c_str());
    int highest = 0;
    const std::string key = "tion for disk";
    for (std::size_t at = report.find(key); at != std::string::npos; at = report.find(key, at + 1)) {
        std::string digits = report.substr(at + key.size(), 2);
        trim_trailing_blanks(digits);
        int number = 0;
        if (read_number(digits, number)) highest = std::max(highest, number);
    }
    if (trace) std::printf("highest disknum %d\n", highest);
    return highest;
}

// The lines of zov.mnt that are left out of one rebuild: the first few
// logged as they read (printable text only), the rest counted in one line,
// so a damaged file cannot flood the log at every rebuild.
class LeftOutLines {
public:
    void note(const std::string& why, const std::string& line) {
        if (++count_ <= logged_in_full) log("zov.mnt: " + why + ": " + printable_text(line, 120));
    }
    ~LeftOutLines() {
        if (count_ > logged_in_full) {
            log("zov.mnt: " + std::to_string(count_ - logged_in_full) + " more lines left out");
        }
    }

private:
    static constexpr int logged_in_full = 5;
    int count_ = 0;
};

MountSlot boot_slot(int index) { return {0, index, "none", "boot", 0, 0, "none", "u"}; }

// Reads zov.mnt: up to 5 attempts a second apart while it is there but
// cannot be read. A file that is not there is not waited for; a symbolic
// link, FIFO or other non-regular file under the name is not read (logged).
bool read_mnt_file(std::string& content) {
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        const std::string error = platform::read_regular_file(mnt_path(), file_limit, content);
        if (error.empty()) {
            if (content.size() >= file_limit) log("zov.mnt: only its first " + std::to_string(file_limit) + " bytes read");
            return true;
        }
        if (error == platform::file_missing) return false;
        if (error == platform::file_is_link || error == platform::file_not_regular) {
            log("zov.mnt not read: " + error);
            return false;
        }
        sleep_seconds(1);
    }
    return false;
}

// Places one kept line at the slot index `index`; false when it lies past
// the table (logged, left out).
bool place(int index, const MountSlot& slot, const std::string& line, LeftOutLines& left_out) {
    if (index < 0 || index >= mount_slot_count) {
        left_out.note("no mount slot " + std::to_string(index) + " for it, line left out", line);
        return false;
    }
    mount_slots[static_cast<std::size_t>(index)] = slot;
    return true;
}

// The boot slot up to `highest` whose disk, on one of the host's adapters,
// has the port and LUN of the mounted slot `slot`; -1 when none has.
int boot_disk_at(const MountSlot& slot, int highest) {
    if (slot.stat != "zovmnt") return -1;
    for (int i = 0; i <= highest && i < mount_slot_count; ++i) {
        const MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (s.stat == "boot" && s.cap != -1 && s.port == slot.port && s.lun == slot.lun) return i;
    }
    return -1;
}

// Step 7 of the rebuild: the lines of zov.mnt that survive, placed after
// (or, on NT 4 within one boot, at) the host's disks.
void read_mnt_lines(const std::string& content, int& highest) {
    std::istringstream file(content);
    std::string line;
    bool stale = false;
    bool first = true;
    LeftOutLines left_out;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a file with CR LF line ends
        if (line.size() > line_limit) line.resize(line_limit);
        if (first) {
            first = false;
            long long written = 0;
            std::string word;
            int cursor = 0;
            next_word(1, line, cursor, word);
            if (!read_number(word, written)) written = 0;
            stale = last_boot_time > written;
            continue;
        }
        int cursor = 0;
        std::string word;
        next_word(1, line, cursor, word);
        if (word.empty()) continue;
        if (word == "harddiskvolume") {
            next_word(1, line, cursor, word);
            int number = 0;
            highest_harddisk_volume = stale || !read_number(word, number) ? 0 : number;
            continue;
        }
        MountSlot slot;
        if (!parse_slot_line(line, slot)) {
            left_out.note("line skipped, it does not read as a mount slot", line);
            continue;
        }
        if (slot.lett != "none" && !platform::is_drive_letter(slot.lett)) {
            left_out.note("line skipped, its letter is no drive letter", line);
            continue;
        }
        if (slot.stat == "newpending" || (stale && (slot.stat == "free" || slot.stat == "pending"))) continue;
        if (slot.stat == "pending") {
            slot.stat = "free";
            slot.job = "none";
            slot.lett = "none";
        }
        if (slot.stat != "zovmnt" && slot.stat != "free") continue;
        if (stale || os_is_nt5) {
            // A replica still mounted when the host started is one of its
            // disks now: that disk's slot is the replica's, or the undo
            // would leave it behind as a boot disk.
            if (const int disk = boot_disk_at(slot, highest); disk >= 0) {
                slot.dnum = disk;
                place(disk, slot, line, left_out);
                continue;
            }
            slot.dnum = highest + 1;
            if (place(highest + 1, slot, line, left_out)) ++highest;
        } else if (place(slot.dnum, slot, line, left_out)) {
            highest = std::max(highest, slot.dnum);
        }
    }
}

bool on_adapter(const std::vector<int>& ports, int port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// A mounted line whose disk (`address`, read from its disk number) is not
// at the line's port and LUN, or on no adapter of the host (a boot disk),
// is no replica of ours there: slot `i` stays the host's disk, and the line
// goes to the disk at its own address when there is one (else it is left
// out), so that no dismount takes the wrong disk away.
void move_misplaced_line(int i, const ScsiAddressWords& address, int highest, const std::vector<int>& ports) {
    MountSlot& slot = mount_slots[static_cast<std::size_t>(i)];
    const MountSlot line = slot;
    slot = boot_slot(i);
    const int disk = on_adapter(ports, line.port) ? boot_disk_at(line, highest) : -1;
    log("zov.mnt: disk " + std::to_string(line.dnum) + " is at port " + std::to_string(address.port) + " LUN " +
        std::to_string(address.lun) + ", not at the mounted slot's port " + std::to_string(line.port) + " LUN " +
        std::to_string(line.lun) + (disk < 0 ? "; line left out" : "; the line goes to disk " + std::to_string(disk)));
    if (disk < 0) return;
    MountSlot& moved = mount_slots[static_cast<std::size_t>(disk)];
    moved = line;
    moved.dnum = disk;
}

// Step 8: the SCSI address of every boot and mounted disk.
void read_disk_addresses(int highest, const std::vector<int>& ports, bool trace) {
    for (int i = 0; i <= highest && i < mount_slot_count; ++i) {
        MountSlot& slot = mount_slots[static_cast<std::size_t>(i)];
        if (slot.stat != "boot" && slot.stat != "zovmnt") continue;
        ScsiAddressWords address;
        if (!scsi_address_of("physicaldrive" + std::to_string(slot.dnum), address, trace)) continue;
        if (slot.stat == "zovmnt" &&
            (address.port != slot.port || address.lun != slot.lun || !on_adapter(ports, address.port))) {
            move_misplaced_line(i, address, highest, ports);
        }
        slot.port = address.port;
        slot.lun = address.lun;
        if (!on_adapter(ports, slot.port)) slot.cap = -1;
    }
}

// Step 9: each letter (but the floppies) given to the first slot at its address.
void read_letters(bool trace) {
    std::string letters;
    int ignored = 0;
    get_letters_used(letters, ignored);
    replace_all(letters, "a ", "", 2);
    replace_all(letters, "b ", "", 2);
    int cursor = 0;
    std::string letter;
    for (next_word(1, letters, cursor, letter); !letter.empty(); next_word(1, letters, cursor, letter)) {
        ScsiAddressWords address;
        if (!scsi_address_of(letter + ":", address, trace)) continue;
        for (MountSlot& slot : mount_slots) {
            if (slot.in_use() && slot.lun == address.lun && slot.port == address.port) {
                slot.lett = letter;
                break;
            }
        }
    }
}

}  // namespace

std::string printable_text(const std::string& text, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

bool read_number(const std::string& word, long long& value) {
    std::size_t at = word.size() > 0 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (at == word.size() || word.size() - at > 18) return false;
    for (std::size_t i = at; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    }
    value = std::stoll(word);
    return true;
}

bool read_number(const std::string& word, int& value) {
    long long number = 0;
    if (!read_number(word, number) || number < -2147483647LL || number > 2147483647LL) return false;
    value = static_cast<int>(number);
    return true;
}

int number_or_zero(const std::string& word) {
    int value = 0;
    return read_number(word, value) ? value : 0;
}

bool parse_slot_line(const std::string& line, MountSlot& slot) {
    std::string words[8];
    int cursor = 0;
    for (std::string& w : words) {
        next_word(1, line, cursor, w);
        if (w.empty()) return false;
    }
    slot = MountSlot{};
    slot.job = words[2];
    slot.stat = words[3];
    slot.lett = words[6];
    slot.cont = words[7];
    return read_number(words[0], slot.port) && read_number(words[1], slot.dnum) && read_number(words[4], slot.lun) &&
           read_number(words[5], slot.cap);
}

std::vector<int> adapter_ports(const std::string& wwids) {
    std::string pairs = wwids;
    replace_all(pairs, "_", " ", 1);
    replace_all(pairs, "&", " ", 1);
    std::vector<std::string> words;
    int cursor = 0;
    std::string word;
    for (next_word(1, pairs, cursor, word); !word.empty(); next_word(1, pairs, cursor, word)) words.push_back(word);
    std::vector<int> ports;
    for (std::size_t i = 1; i < words.size(); i += 2) {
        std::string digits;
        for (char c : words[i]) {
            if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        }
        int port = 0;
        if (!read_number(digits.substr(0, 9), port)) port = 0;
        ports.push_back(port);
    }
    return ports;
}

void get_letters_used(std::string& letters, int& highest_hdv) {
    letters.clear();
    std::string report = display_info();
    to_lower(report);
    if (trace_enabled) std::printf("displayInfo:%s:\n", report.c_str());
    replace_all(report, "\\", " ", 1);
    for (std::size_t colon = report.find(':'); colon != std::string::npos;) {
        if (colon == 0) {
            colon = report.find(':', 1);
            continue;
        }
        letters += report.substr(colon - 1, 1) + " ";
        colon = report.find(':', colon + 1);
    }
    if (trace_enabled) std::printf("letters_used:%s:\n", letters.c_str());
    replace_all(report, "\n", "      ", 1);
    const std::string key = "ddiskvolume";
    for (std::size_t at = report.find(key); at != std::string::npos; at = report.find(key, at + 1)) {
        std::string digits = report.substr(at + key.size(), 5);
        trim_trailing_blanks(digits);
        int number = 0;
        if (read_number(digits, number) && number > highest_hdv) highest_hdv = number;
    }
    if (trace_enabled) std::printf("get_letters_used: highest hdv %d\n", highest_hdv);
}

void write_mnt_file() {
    const std::string path = mnt_path();
    const std::string temporary = path + ".new";
    std::string content = std::to_string(last_boot_time) + "\n";
    content += "harddiskvolume " + std::to_string(highest_harddisk_volume) + "\n";
    for (MountSlot& s : mount_slots) {
        if (!s.in_use()) continue;
        if (s.job.empty()) s.job = "none";
        if (s.lett.empty()) s.lett = "none";
        if (s.cont.empty()) s.cont = "u";
        to_lower(s.job);
        content += std::to_string(s.port) + " " + std::to_string(s.dnum) + " " + s.job + " " + s.stat + " " +
                   std::to_string(s.lun) + " " + std::to_string(s.cap) + " " + s.lett + " " + s.cont + "\n";
        if (trace_enabled) {
            std::printf("write_mnt_file port,dnum,job,stat,lun,cap,lett,cont:%d:%d:%s:%s:%d:%d:%s:%s\n", s.port,
                        s.dnum, s.job.c_str(), s.stat.c_str(), s.lun, s.cap, s.lett.c_str(), s.cont.c_str());
        }
    }
    // The new file is made afresh: whatever another user left under its
    // name (a link above all) is removed, never written through.
    std::string error = "not written";
    for (int attempt = 0; attempt < write_attempts && !error.empty(); ++attempt) {
        std::remove(temporary.c_str());
        error = platform::write_regular_file(temporary, content, 0644);
        if (!error.empty()) sleep_seconds(1);
    }
    if (!error.empty() || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        log("cannot write zov.mnt");
    }
}

void rebuild_mount_slots(bool trace) {
    mount_slots.fill(MountSlot{});
    if (host_wwids == "none_0") return;
    const std::vector<int> ports = adapter_ports(host_wwids);
    if (trace) {
        for (std::size_t i = 0; i < ports.size(); ++i) std::printf("bus[%zu] %d\n", i, ports[i]);
    }
    int highest = std::min(highest_disk_number(trace), mount_slot_count - 1);
    for (int i = 0; i <= highest; ++i) mount_slots[static_cast<std::size_t>(i)] = boot_slot(i);
    highest_harddisk_volume = 0;
    // The boot disks' addresses first: a mounted replica among them is found by its address.
    read_disk_addresses(highest, ports, trace);
    std::string content;
    if (read_mnt_file(content)) read_mnt_lines(content, highest);
    read_disk_addresses(highest, ports, trace);
    read_letters(trace);
    write_mnt_file();
}

}  // namespace zov
