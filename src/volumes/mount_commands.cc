#include "volumes/mount_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/disk_devices.h"
#include "text/text_utils.h"
#include "volumes/bus_rescan.h"
#include "volumes/dskvol_calls.h"
#include "volumes/mount_slots.h"

namespace zov {

std::string dismounted_luns;
std::string letters_used;

namespace {

using platform::is_drive_letter;

void log(const std::string& text) { write_log(log_path, text); }

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    int cursor = 0;
    std::string word;
    for (next_word(1, text, cursor, word); !word.empty(); next_word(1, text, cursor, word)) words.push_back(word);
    return words;
}

bool contains_word(const std::string& list, const std::string& word) {
    return (" " + list).find(" " + word + " ") != std::string::npos;
}

// " N " of the units list: unit number N (a LUN plus the connection's
// offset, summed without overflow) is already used on the subsystem.
bool unit_used(const std::string& units, long long number) {
    return units.find(" " + std::to_string(number) + " ") != std::string::npos;
}

long long unit_number(int lun, int offset) { return static_cast<long long>(lun) + offset; }

// "" or why `letter` cannot be given; `in_use` is the answer for a letter
// that the host has defined already.
std::string check_letter(const std::string& letter, const std::string& defined, const char* in_use) {
    if (letter.empty()) return "drive letter not specified";
    if (!is_drive_letter(letter)) return "drive letter not valid: " + letter.substr(0, 16);
    return contains_word(defined, letter) ? in_use : "";
}

// The LUN clash passes: the LUN steps on while a slot or the subsystem
// holds it. `slot_clashes` says whether a slot in use holds `lun`.
template <typename SlotClash>
int resolve_lun(int lun, int offset, const std::string& units, SlotClash slot_clashes) {
    // The first pass always runs: a suggested LUN above max_lun is checked too.
    bool clash = false;
    do {
        clash = false;
        for (const MountSlot& slot : mount_slots) {
            if (unit_used(units, unit_number(lun, offset)) || slot_clashes(slot, lun)) {
                if (lun < std::numeric_limits<int>::max()) ++lun;
                clash = true;
            }
        }
    } while (clash && lun <= max_lun);
    return lun;
}

void trace_slots(const char* heading) {
    if (!trace_enabled) return;
    for (int i = 0; i < mount_slot_count; ++i) {
        const MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (!s.in_use()) continue;
        std::printf("%s %d:%d:%d:%s:%s:%d:%d:%s:%s\n", heading, i, s.port, s.dnum, s.job.c_str(), s.stat.c_str(),
                    s.lun, s.cap, s.lett.c_str(), s.cont.c_str());
    }
}

// NT 4: one unit; "" or why it has no slot.
std::string verify_unit_nt4(const MountVerifyRequest& r, const std::string& units, int lun, int size,
                            std::string& verified) {
    lun = resolve_lun(lun, r.offset, units,
                      [](const MountSlot& s, int l) { return s.lun == l && s.in_use(); });
    int chosen = -1;
    for (int i = 0; i < mount_slot_count && chosen < 0; ++i) {
        const MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        const std::string own = " " + std::to_string(unit_number(s.lun, r.offset)) + " ";
        if (trace_enabled) {
            std::printf("mv:candidate disknum, lun, lunok %d:%s:%d\n", s.dnum, own.c_str(),
                        static_cast<int>(units.find(own) == std::string::npos ? -1 : units.find(own)));
        }
        const bool fits = s.stat == "free" && size <= s.cap && s.port == r.port && s.cont == r.controller &&
                          (s.lun == lun || !unit_used(units, unit_number(s.lun, r.offset)));
        if (!s.in_use() || fits) chosen = i;
    }
    if (chosen < 0) return format("no mount slot for LUN %d", lun);
    MountSlot& slot = mount_slots[static_cast<std::size_t>(chosen)];
    log(format("mv:stats[],luns[],mcont[] :%s:%d:%s", slot.stat.c_str(), slot.lun, slot.cont.c_str()));
    if (!slot.in_use()) {
        int highest = 0;
        for (const MountSlot& s : mount_slots) highest = std::max(highest, s.dnum);
        slot.lun = lun;
        slot.dnum = highest + 1;
        slot.port = r.port;
        slot.cont = r.controller;
        slot.stat = "newpending";
        log(format("mv:using new disknum %d", slot.dnum));
    } else {
        log(format("mv:using existing disknum %d LUN %d", slot.dnum, slot.lun));
        slot.stat = "pending";
    }
    slot.job = r.job;
    if (slot.cap == 0) slot.cap = size;
    slot.lett = "none";
    if (trace_enabled) std::printf("mv:using disknum %d lun %d\n", slot.dnum, slot.lun);
    verified += std::to_string(slot.lun) + " ";
    return "";
}

// Windows 2000: one unit; sets `answer` when its LUN is too high.
void verify_unit_nt5(const MountVerifyRequest& r, const std::string& units, int lun, int size, std::string& verified,
                     std::string& answer) {
    lun = resolve_lun(lun, r.offset, units, [&](const MountSlot& s, int l) {
        return s.lun == l && s.stat != "free" && s.in_use() && s.port == r.port;
    });
    if (lun > max_lun) answer = "- (LUN > maxlun) CANNOT BE MOUNTED ON AN NT HOST";
    if (!answer.empty()) return;
    log(format("mv:modified to LUN %d", lun));
    for (int i = 0; i < mount_slot_count; ++i) {
        MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (trace_enabled) {
            std::printf("mv:candidate: slot,stats[],luns[],mcont[]  %d:%s:%d:%s\n", i, s.stat.c_str(), s.lun,
                        s.cont.c_str());
        }
        if (s.in_use() && s.stat != "free") continue;
        s = MountSlot{r.port, 0, r.job, "newpending", lun, size, "none", r.controller};
        verified += std::to_string(lun) + " ";
        log(format("mv:using slot %d", i));
        return;
    }
    // Said now, before the job touches the array: its mount would fail.
    answer = format("no mount slot for LUN %d", lun);
    log("mv:" + answer);
}

// The subsystem's unit numbers, each between blanks (" 0 1 7 ").
std::string unit_numbers(std::string units) {
    replace_all(units, "\n", "", 1);
    if (ccl_required) units = "d0 " + units;
    replace_all(units, "d", "", 1);
    return " " + units + " ";
}

MountSlot* first_slot(auto matches) {
    for (MountSlot& s : mount_slots) {
        if (matches(s)) return &s;
    }
    return nullptr;
}

// NT 4 numbers the disks itself, and a unit the service did not make can
// take the number the reservation expected: "" when the disk under
// `raw_name` sits at the slot's SCSI port and LUN, else the failure naming both.
std::string disk_at_slot_address(const std::string& raw_name, const MountSlot& slot) {
    ScsiAddressWords address;
    if (!scsi_address_of(raw_name, address, trace_enabled)) {
        return format("mount: disk %d: no SCSI address to check against port %d LUN %d", slot.dnum, slot.port,
                      slot.lun);
    }
    if (address.port == slot.port && address.lun == slot.lun) return "";
    return format("mount: disk %d is at port %d LUN %d, not at the slot's port %d LUN %d", slot.dnum, address.port,
                  address.lun, slot.port, slot.lun);
}

std::string mount_nt4(const std::string& job, const std::string& letter, int lun, int size) {
    std::string answer;
    log("script " + job + " using letter " + letter + " lun " + std::to_string(lun));
    if (is_drive_letter(letter)) {
        int ignored = highest_harddisk_volume;
        get_letters_used(letters_used, ignored);
    }
    answer = check_letter(letter, letters_used, "drive letter already in use");
    if (!answer.empty()) return answer;
    std::string scan;
    sleep_seconds(10);
    do_forcescan(scan);
    sleep_seconds(5);
    if (trace_enabled) std::printf("find dn pending, script %s, size>=%d:\n", job.c_str(), size);
    int dn = -1;
    MountSlot* chosen = nullptr;
    std::string reserved;  // the state the slot had
    for (int i = 0; i < mount_slot_count && dn < 0; ++i) {
        MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (!s.in_use()) continue;
        log(format("mount slot %d %s %s %d", i, s.stat.c_str(), s.job.c_str(), s.cap));
        if ((s.stat == "pending" || s.stat == "newpending") && s.cap >= size && s.job == job) {
            reserved = s.stat;
            s.lett = letter;
            s.stat = "zovmnt";
            dn = s.dnum;
            chosen = &s;
            log(format("chose dn %d", dn));
        }
    }
    if (dn < 0) return "mount: cannot find disknum!";
    log(format("mounting disknum %d", dn));
    sleep_seconds(1);
    const std::string disk = std::to_string(dn);
    const std::string raw_name = "physicaldrive" + disk;
    ScsiAddressWords before;
    const bool named_before = scsi_address_of(raw_name, before, false);
    std::string report;
    add_volume(raw_name, "\\Device\\Harddisk" + disk + "\\Partition0", report);
    log("addVolume: " + report);
    sleep_seconds(7);
    std::string info = device_info("");
    to_lower(info);
    log("getDeviceInfo: " + info);
    const std::string wanted = "for disk" + disk + " ";
    if (info.find(wanted) == std::string::npos) answer = "addVolume failed " + wanted;
    sleep_seconds(3);
    if (!answer.empty()) return answer;
    answer = disk_at_slot_address(raw_name, *chosen);
    if (!answer.empty()) {
        // Another unit has the disk number: its names stay as they were,
        // and the reservation goes back as it was.
        log(answer);
        if (!named_before) remove_device(raw_name, report);
        chosen->stat = reserved;
        chosen->lett = "none";
        return answer;
    }
    add_volume(letter + ":", "\\Device\\Harddisk" + disk + "\\Partition1", report);
    log("addVolume: " + report);
    sleep_seconds(7);
    bool seen = false;
    for (int check = 0; check < 10 && !seen; ++check) {
        sleep_seconds(1);
        int ignored = highest_harddisk_volume;
        get_letters_used(letters_used, ignored);
        seen = contains_word(letters_used, letter);
        log(seen ? "new letter exists" : "cannot see new drive letter");
    }
    if (!seen) return "new drive letter not seen";
    write_mnt_file();
    return "";
}

// Windows 2000, step 6: the slot that one of the new letters belongs to;
// `hdv` its volume number. "" or the failure.
std::string match_new_letter(const std::string& fresh, MountSlot*& matched, std::string& letter, int& hdv) {
    matched = nullptr;
    for (const std::string& c : words_of(fresh)) {
        log("trying letter " + c);
        ScsiAddressWords address;
        if (!scsi_address_of(c + ":", address, trace_enabled)) continue;
        if (trace_enabled) {
            std::printf("looking for pending slot with lun %d, port %d ...\n", address.lun, address.port);
        }
        trace_slots("mount: slot,port,dnum,job,stat,lun,cap,lett,cont");
        matched = first_slot([&](const MountSlot& s) {
            return s.in_use() && s.stat != "boot" && s.lun == address.lun && s.port == address.port;
        });
        if (matched == nullptr) continue;
        log(format("slot match %d", static_cast<int>(matched - mount_slots.data())));
        std::string info = device_info(c + ":");
        to_lower(info);
        if (trace_enabled) std::printf("letter/slot match, getDeviceInfo:%s:\n", info.c_str());
        replace_all(info, ")", "      ", 1);
        const std::size_t at = info.find("harddiskvolume");
        std::string digits = at == std::string::npos ? "" : info.substr(at + 14, 5);
        replace_all(digits, " ", "", 1);
        letter = c;
        if (!read_number(digits, hdv)) return "cannot get harddiskvolume number";
        return "";
    }
    if (trace_enabled) std::printf("mount error: %s\n", "did not find matching mount slot");
    return "did not find matching mount slot";
}

// The port of the slot reserved for `lun`; -1 when none is.
int reserved_port(int lun) {
    int port = -1;
    for (int i = 0; i < mount_slot_count; ++i) {
        const MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (!s.in_use()) continue;
        log(format("mount: finding port: slot,port,job,stat,lun %d:%d:%s:%s:%d", i, s.port, s.job.c_str(),
                   s.stat.c_str(), s.lun));
        if (port < 0 && (s.stat == "pending" || s.stat == "newpending") && s.lun == lun) {
            port = s.port;
            log(format("found port %d", port));
        }
    }
    return port;
}

// Windows 2000 and Linux, the mount's first steps: the reserved slot's port,
// the letter free (`old` the letters defined before), the new LUN seen at a
// rescan. "" or the failure.
std::string await_new_lun(const std::string& letter, int lun, int& port, std::string& old) {
    std::string answer;
    dismounted_luns.clear();
    log("mount: trying to use letter " + letter + " lun " + std::to_string(lun));
    if (trace_enabled) std::printf("mount: looking for pending LUN %d\n", lun);
    port = reserved_port(lun);
    if (port < 0) answer = "could not identify mount port";
    if (answer.empty()) {
        if (is_drive_letter(letter)) get_letters_used(old, highest_harddisk_volume);
        answer = check_letter(letter, old, "mount: drive letter already in use");
    }
    if (answer.empty()) {
        std::string scan;
        bool found = false;
        for (int attempt = 0; attempt < 60 && !found; ++attempt) {
            sleep_seconds(2);
            if (attempt % 5 == 0) log(format("mount scan attempt %d/60", attempt));
            do_forcescan(scan);
            found = verify_new_lun(scan, port, lun) == 1;
        }
        if (!found) answer = "forcescan did not find new LUN";
    }
    return answer;
}

// The number N of the disk "physicaldriveN" at SCSI port `port` and LUN
// `lun`; -1 when the host has none there.
int disk_at(int port, int lun) {
    std::string info = device_info("");
    to_lower(info);
    const std::string heading = "information for disk";
    for (std::size_t at = info.find(heading); at != std::string::npos; at = info.find(heading, at + 1)) {
        const int disk = std::atoi(info.c_str() + at + heading.size());
        ScsiAddressWords address;
        if (scsi_address_of("physicaldrive" + std::to_string(disk), address, false) && address.port == port &&
            address.lun == lun) {
            return disk;
        }
    }
    return -1;
}

// What the Linux devices answer for a volume without a filesystem.
constexpr int unrecognized_volume = 1005;

// Linux: no volume gets a letter of its own; the letter is the mount point
// that defining it mounts the disk's first volume on.
std::string mount_linux(const std::string& letter, int lun) {
    int port = -1;
    std::string old;
    std::string answer = await_new_lun(letter, lun, port, old);
    const int disk = answer.empty() ? disk_at(port, lun) : -1;
    if (answer.empty() && disk < 0) answer = format("mount: no disk at port %d LUN %d", port, lun);
    if (answer.empty()) {
        std::string report;
        const std::string target = "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition1";
        const int status = add_volume(letter + ":", target, report);
        log("addVolume: " + report);
        replace_all(report, "\n", "", 1);
        if (status == unrecognized_volume) report = "no filesystem on it";
        if (status != 0) {
            answer = format("mount: disk %d at port %d LUN %d not mounted under %s: ", disk, port, lun,
                            letter.c_str()) + report;
        }
    }
    if (answer.empty()) {
        get_letters_used(letters_used, highest_harddisk_volume);
        MountSlot* slot = first_slot([&](const MountSlot& s) {
            return (s.stat == "pending" || s.stat == "newpending") && s.lun == lun && s.port == port;
        });
        if (!contains_word(letters_used, letter)) {
            answer = "mount: new drive letter not seen";
        } else if (slot != nullptr) {
            slot->dnum = disk;
            slot->lett = letter;
            slot->stat = "zovmnt";
        }
    }
    write_mnt_file();
    return answer;
}

// The job is not compared here: the LUN alone finds the reserved slot.
std::string mount_nt5(const std::string& letter, int lun) {
    int port = -1;
    std::string old;
    std::string answer = await_new_lun(letter, lun, port, old);
    std::string scan;
    std::string fresh;
    if (answer.empty()) {
        for (int attempt = 0; attempt < 100 && fresh.empty(); ++attempt) {
            if (attempt % 10 == 0) log(format("mount letter attempt %d/100", attempt));
            std::string now;
            get_letters_used(now, highest_harddisk_volume);
            fresh = words_not_in(now, old);
            if (!fresh.empty()) {
                normalize_blanks(fresh);
            } else {
                sleep_seconds(3);
            }
        }
        if (fresh.empty()) answer = "mount: new drive letter not seen";
    }
    if (answer.empty()) {
        MountSlot* slot = nullptr;
        std::string c;
        int hdv = 0;
        answer = match_new_letter(fresh, slot, c, hdv);
        if (answer.empty()) {
            slot->lett = c;
            slot->stat = "zovmnt";
            if (c != letter) {
                log("renaming " + c + " to " + letter);
                std::string report;
                forced_dismount_volume(c + ":", report);
                if (trace_enabled) std::printf("rename: forcedDismountVolume :%s:\n", report.c_str());
                sleep_seconds(1);
                remove_volume(c + ":", report);
                if (trace_enabled) std::printf("rename: removeVolume :%s:\n", report.c_str());
                sleep_seconds(1);
                add_volume(letter + ":", "\\Device\\Harddiskvolume" + std::to_string(hdv), report);
                if (trace_enabled) std::printf("rename: addVolume:%s:\n", report.c_str());
                sleep_seconds(1);
                if (trace_enabled) std::printf("rename:");
                do_forcescan(scan);
                slot->lett = letter;
            }
        }
    }
    std::string letters;
    get_letters_used(letters, highest_harddisk_volume);
    log(format("highest harddiskvolume # %d", highest_harddisk_volume));
    write_mnt_file();
    return answer;
}

}  // namespace

std::string mount_verify(const MountVerifyRequest& r, std::string& verified) {
    verified.clear();
    std::string answer;
    const std::string units = unit_numbers(r.units);
    log("mv luns,sizes,units:" + r.mount_luns + ":" + r.mount_sizes + ":" + units + ":");
    rebuild_mount_slots(trace_enabled);
    const std::vector<std::string> luns = words_of(r.mount_luns);
    const std::vector<std::string> sizes = words_of(r.mount_sizes);
    const int count = static_cast<int>(luns.size());
    if (os_is_nt5 && static_cast<long long>(highest_harddisk_volume) + count > max_harddisk_volume) {
        return format("REBOOT REQUIRED - job will exceed harddiskvolume %d", max_harddisk_volume);
    }
    for (int i = 0; i < count; ++i) {
        const int lun = number_or_zero(luns[static_cast<std::size_t>(i)]);
        const int size = i < static_cast<int>(sizes.size()) ? number_or_zero(sizes[static_cast<std::size_t>(i)]) : 0;
        log(format("mv:suggested LUN %d, size %d cont %s", lun, size, r.controller.c_str()));
        if (os_is_nt5) {
            verify_unit_nt5(r, units, lun, size, verified, answer);
        } else if (std::string refused = verify_unit_nt4(r, units, lun, size, verified); !refused.empty() && answer.empty()) {
            answer = refused;
        }
    }
    write_mnt_file();
    return answer;
}

std::string mount_replica(const std::string& job, const std::string& letter, int lun, int size) {
    if (!os_is_nt5) return mount_nt4(job, letter, lun, size);
    return platform::disk_devices().letters_of_its_own() ? mount_nt5(letter, lun) : mount_linux(letter, lun);
}

namespace {

// "" when the mounted slot `s` is what a dismount may take away: a
// replica on one of the host's adapters whose letter, and on NT 4 whose raw
// disk name, point at the slot's port and LUN (or are gone); else why not.
// A damaged zov.mnt must never cost the host its system drive.
std::string not_the_replica(const MountSlot& s, const std::vector<int>& ports) {
    if (!is_drive_letter(s.lett)) return "no drive letter";
    if (std::find(ports.begin(), ports.end(), s.port) == ports.end() || s.cap == -1) {
        return format("port %d is none of the host's adapters", s.port);
    }
    std::vector<std::string> names{s.lett + ":"};
    if (!os_is_nt5) names.push_back("physicaldrive" + std::to_string(s.dnum));
    for (const std::string& name : names) {
        ScsiAddressWords address;
        if (!scsi_address_of(name, address, false)) continue;
        if (address.port != s.port || address.lun != s.lun) {
            return format("%s is at port %d LUN %d, not at the slot's port %d LUN %d", name.c_str(), address.port,
                          address.lun, s.port, s.lun);
        }
    }
    return "";
}

// Linux: the replica's SCSI device goes with its letter, before the array
// takes the LUN away; a volume still mounted (busy) keeps its disk.
void remove_linux_disk(const MountSlot& s) {
    if (contains_word(letters_used, s.lett)) {
        log("dismount: " + s.lett + " is in use and stays mounted, its disk stays");
        return;
    }
    const int disk = disk_at(s.port, s.lun);
    if (disk < 0) return;
    std::string report;
    remove_device("physicaldrive" + std::to_string(disk), report);
    if (trace_enabled) std::printf("dismount: removeDevice:%s:\n", report.c_str());
    replace_all(report, "\n", "", 1);
    log(format("dismount: disk %d at port %d LUN %d: ", disk, s.port, s.lun) + report);
}

}  // namespace

std::string dismount_job(const std::string& job) {
    for (MountSlot& s : mount_slots) {
        if (s.stat == "pending") {
            s.stat = "free";
            s.job = "none";
            s.lett = "none";
        } else if (s.stat == "newpending") {
            s = MountSlot{};
        }
    }
    const std::vector<int> ports = adapter_ports(host_wwids);
    for (int i = 0; i < mount_slot_count; ++i) {
        MountSlot& s = mount_slots[static_cast<std::size_t>(i)];
        if (s.stat != "zovmnt" || s.job != job) continue;
        if (const std::string refused = not_the_replica(s, ports); !refused.empty()) {
            log(format("dismount: slot %d (%d %d %s %s %d %d %s %s) left alone: ", i, s.port, s.dnum, s.job.c_str(),
                       s.stat.c_str(), s.lun, s.cap, printable_text(s.lett, 16).c_str(), s.cont.c_str()) +
                refused);
            s = MountSlot{};
            continue;
        }
        std::string report;
        int ignored = highest_harddisk_volume;
        if (!os_is_nt5) {
            forced_dismount_volume(s.lett + ":", report);
            if (trace_enabled) std::printf("forcedDismountVolume :%s:\n", report.c_str());
            sleep_seconds(4);
            remove_volume(s.lett + ":", report);
            if (trace_enabled) std::printf("removeVolume :%s:\n", report.c_str());
            sleep_seconds(4);
            get_letters_used(letters_used, ignored);
            remove_device("physicaldrive" + std::to_string(s.dnum), report);
            if (trace_enabled) std::printf("removeDevice:%s:\n", report.c_str());
            sleep_seconds(5);
        } else {
            log("dismounting " + s.lett);
            forced_dismount_volume(s.lett + ":", report);
            if (trace_enabled) std::printf("dismount: forcedDismountVolume :%s:\n", report.c_str());
            sleep_seconds(1);
            remove_volume(s.lett + ":", report);
            if (trace_enabled) std::printf("dismount: removeVolume :%s:\n", report.c_str());
            sleep_seconds(2);
            get_letters_used(letters_used, ignored);
            if (!platform::disk_devices().letters_of_its_own()) remove_linux_disk(s);
        }
        s.job = "none";
        s.stat = "free";
        s.lett = "none";
        if (os_is_nt5) {
            dismounted_luns += format("%d %d %d ", s.port, s.lun, s.dnum);
            if (trace_enabled) std::printf("dismount:dismounted:%s:\n", dismounted_luns.c_str());
        }
    }
    write_mnt_file();
    if (os_is_nt5 && trace_enabled) std::printf("dismount final:");
    return "";
}

std::string forcescan_deleted() {
    if (!os_is_nt5) return "";
    std::string answer;
    sleep_seconds(5);
    if (trace_enabled) std::printf("dismount :%s:", dismounted_luns.c_str());
    const std::vector<std::string> groups = words_of(dismounted_luns);
    bool gone = false;
    for (int attempt = 0; attempt < 60 && !gone; ++attempt) {
        if (attempt % 5 == 0) log(format("dismount scan attempt %d/60", attempt));
        std::string scan;
        do_forcescan(scan);
        replace_all(scan, "\n", " ", 1);
        gone = true;
        for (std::size_t i = 0; i + 2 < groups.size() && gone; i += 3) {
            const int port = std::atoi(groups[i].c_str());
            const int lun = std::atoi(groups[i + 1].c_str());
            if (trace_enabled) std::printf("forcescan, dismounted %d %d\n", port, lun);
            if (lun < 8 && verify_new_lun(scan, port, lun) == 1) gone = false;
        }
        if (!gone) sleep_seconds(2);
    }
    if (!gone) answer = "deleted LUN did not go away";
    int ignored = highest_harddisk_volume;
    get_letters_used(letters_used, ignored);
    return answer;
}

}  // namespace zov
