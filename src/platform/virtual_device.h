// The virtual device: a local endpoint through which a database server
// streams a backup to, or a restore from, the program that serves it. The
// serving side (quiex) creates a named device set and answers the commands
// the database sends (read, write, flush, snapshot, ...); the database side
// opens the set by name, sends one command at a time and gets each command's
// completion. The set is a Unix stream socket named after it in
// virtual_device_dir(); closing it ends the exchange.
//
// Results are numbers: vd_ok (0) or one of the vd_e_ codes, shown by callers
// in hexadecimal. One thread per side uses an object; copying is deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform {

// ZOV_VD_DIR: the directory that holds the device sets' endpoints (default
// /tmp); the database server and quiex must be given the same one.
std::string virtual_device_dir();

enum VdResult : std::uint32_t {
    vd_ok = 0,
    vd_e_timeout = 0x80A70001,   // nothing happened within the time limit
    vd_e_close = 0x80A70002,     // the other side closed the device normally
    vd_e_abort = 0x80A70003,     // the exchange was aborted
    vd_e_exists = 0x80A70004,    // another process serves a set of that name
    vd_e_not_open = 0x80A70005,  // no such set, or it is not open yet
    vd_e_failed = 0x80A70006,    // the endpoint could not be made or used
    vd_e_protocol = 0x80A70007,  // the other side sent something malformed
};

// Command codes a database sends to the device.
enum VdCommandCode : std::uint32_t {
    vdc_read = 1,            // fill `size` bytes from the device
    vdc_write = 2,           // store the `data` sent
    vdc_clear_error = 3,
    vdc_flush = 4,           // make what was written durable
    vdc_snapshot = 5,        // the database is frozen: copy the disks now
    vdc_mount_snapshot = 6,  // the disks of the snapshot must be put back now
};

// Completion codes with a fixed meaning.
inline constexpr std::uint32_t vd_completion_eof = 38;            // fewer bytes than asked
inline constexpr std::uint32_t vd_completion_disk_full = 112;     // a write not kept whole
inline constexpr std::uint32_t vd_completion_not_supported = 50;  // an unknown command

struct VdCommand {
    std::uint32_t code = 0;
    std::uint64_t size = 0;         // bytes to read, or bytes in `data` for a write
    std::vector<char> data;         // a write's bytes; a read's answer goes here
};

struct VdCompletion {
    std::uint32_t code = 0;         // 0 = done, else an error number
    std::uint64_t transferred = 0;  // bytes read or written
    std::vector<char> data;         // a read's bytes
};

// The serving side.
class VirtualDeviceSet {
public:
    VirtualDeviceSet() = default;
    ~VirtualDeviceSet();
    VirtualDeviceSet(const VirtualDeviceSet&) = delete;
    VirtualDeviceSet& operator=(const VirtualDeviceSet&) = delete;

    // Makes the set `name` (one device) ready for a database to open.
    // vd_e_exists when another live process serves that name.
    std::uint32_t create(const std::string& name);
    // Waits at most `milliseconds` (scaled by ZOV_TIME_SCALE) for a database
    // to open the set: vd_ok, vd_e_timeout or vd_e_failed.
    std::uint32_t get_configuration(int milliseconds);
    // The device of an opened set: vd_ok, or vd_e_not_open.
    std::uint32_t open_device(const std::string& name);
    // The next command, waiting without limit: vd_ok, vd_e_close when the
    // database closed the device, vd_e_abort after signal_abort, else an error.
    std::uint32_t get_command(VdCommand& command);
    // Sends the completion of `command`; a read's bytes are the first
    // `transferred` bytes of command.data.
    std::uint32_t complete_command(const VdCommand& command, std::uint32_t code, std::uint64_t transferred,
                                   std::uint64_t position);
    // Ends the exchange at once: the database sees the device aborted.
    void signal_abort();
    // Closes the device and the set; the name is free again.
    void close();

private:
    std::string name_;
    std::string socket_path_;
    int lock_fd_ = -1;
    int listener_ = -1;
    int device_ = -1;
    bool aborted_ = false;
};

// The database side.
class VirtualDeviceClient {
public:
    VirtualDeviceClient() = default;
    ~VirtualDeviceClient();
    VirtualDeviceClient(const VirtualDeviceClient&) = delete;
    VirtualDeviceClient& operator=(const VirtualDeviceClient&) = delete;

    // Opens the set `name` that a serving process has created: vd_ok or vd_e_not_open.
    std::uint32_t open(const std::string& name);
    // Sends `command` and waits for its completion: vd_ok, or vd_e_abort /
    // vd_e_close when the serving side went away.
    std::uint32_t send(const VdCommand& command, VdCompletion& completion);
    // Closes the device: the serving side's next get_command gives vd_e_close.
    void close();

private:
    int fd_ = -1;
};

}  // namespace zov::platform
