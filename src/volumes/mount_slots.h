// The mount slot table: the disks this node knows, where they sit on the
// SCSI side, which job reserved or mounted them under which drive letter,
// kept across runs in zov.mnt. Rebuilt at start-up and by "mountverify";
// changed by the mount commands (volumes/mount_commands.h). Main thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace zov {

struct MountSlot {
    int port = 0;       // SCSI port of the adapter the disk is seen through
    int dnum = 0;       // disk number (physicaldriveN)
    std::string job;    // lower case; "none" when no job
    std::string stat;   // "", "boot", "free", "pending", "newpending", "zovmnt"
    int lun = 0;
    int cap = 0;        // capacity in the job's size unit; -1: not on a Fibre Channel adapter
    std::string lett;   // one lower-case letter or "none"
    std::string cont;   // controller the LUN is presented through; "u" unknown

    bool in_use() const { return !stat.empty(); }
};

inline constexpr int mount_slot_count = 128;

extern std::array<MountSlot, mount_slot_count> mount_slots;

// The highest N of a \Device\HarddiskVolumeN seen on this host since its
// last boot (kept in zov.mnt).
extern int highest_harddisk_volume;

// Rebuilds the table from the host's disks and letters and from zov.mnt
// (stale when written before the last boot), then writes zov.mnt. A host
// without Fibre Channel adapters (host_wwids "none_0") gets an empty table
// and its zov.mnt is left alone. Disks and kept lines past slot 127 are
// logged and left out; a line of zov.mnt that does not parse, or whose
// letter is no drive letter, is skipped (the first few logged, the rest
// counted), as is, on NT 4, a mounted line whose disk is not at the line's
// port and LUN. CR LF line ends read as LF. `trace` prints the steps.
void rebuild_mount_slots(bool trace);

// Writes zov.mnt from the table (through a new file renamed over the old
// one, so a crash never leaves half a file); logs "cannot write zov.mnt"
// when it cannot. Empty job and letter become "none", an empty controller "u".
void write_mnt_file();

// `letters`: the drive letters defined on the host, lower case, each followed
// by a blank. `highest_hdv` is raised (never lowered) to the highest
// HarddiskVolume number the letters point to.
void get_letters_used(std::string& letters, int& highest_hdv);

// The SCSI port numbers of the host's adapters, from `host_wwids` ("WWID_NAME&"
// per adapter): the digits of each adapter's name ("Scsi2:" 2, "host3" 3; a
// name without digits 0).
std::vector<int> adapter_ports(const std::string& wwids);

// One zov.mnt slot line parsed ("port dnum job stat lun cap lett cont");
// false when it lacks a field or a number does not read.
bool parse_slot_line(const std::string& line, MountSlot& slot);

// `text` for a log line: at most `limit` characters, each one that is not
// printable shown as "?", "..." when cut.
std::string printable_text(const std::string& text, std::size_t limit);

// A decimal number of the whole word (an optional sign, digits only); false otherwise.
bool read_number(const std::string& word, int& value);
bool read_number(const std::string& word, long long& value);
// The word as a number of int, or 0 (as the old reading of a non-number gave)
// when it is none or out of range: for the numbers of a command line.
int number_or_zero(const std::string& word);

}  // namespace zov
