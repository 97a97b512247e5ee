// Fuzz target for the texts the mount commands read: zovfs reports (inquiry
// data of whatever devices the host has) through verify_new_lun, and lines
// of zov.mnt through parse_slot_line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "volumes/bus_rescan.h"
#include "volumes/mount_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int port : {0, 2, 31}) {
        for (int lun : {0, 3, 7}) zov::verify_new_lun(text, port, lun);
    }
    zov::MountSlot slot;
    zov::parse_slot_line(text, slot);
    int number = 0;
    zov::read_number(text, number);
    return 0;
}
