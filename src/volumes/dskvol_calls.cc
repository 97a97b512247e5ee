#include "volumes/dskvol_calls.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dskvol/dskvol.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// A report buffer of the size the library asks its callers to reserve.
struct Report {
    std::vector<char> buffer = std::vector<char>(dskvol_report_size, '\0');
    char* data() { return buffer.data(); }
    std::string text() const { return buffer.data(); }
};

}  // namespace

std::string device_info(const std::string& device) {
    Report r;
    getDeviceInfo(device.empty() ? nullptr : device.c_str(), r.data());
    return r.text();
}

std::string display_info() {
    Report r;
    displayInfo(nullptr, r.data());
    return r.text();
}

int add_volume(const std::string& name, const std::string& target, std::string& report) {
    Report r;
    int status = addVolume(name.c_str(), target.c_str(), r.data());
    report = r.text();
    return status;
}

int remove_volume(const std::string& name, std::string& report) {
    Report r;
    int status = removeVolume(name.c_str(), r.data());
    report = r.text();
    return status;
}

int remove_device(const std::string& name, std::string& report) {
    Report r;
    int status = removeDevice(name.c_str(), r.data());
    report = r.text();
    return status;
}

int forced_dismount_volume(const std::string& volume, std::string& report) {
    Report r;
    int status = forcedDismountVolume(volume.c_str(), 0, r.data());
    report = r.text();
    return status;
}

bool scsi_address_of(const std::string& device, ScsiAddressWords& address, bool trace) {
    Report r;
    getSCSIInfo(device.c_str(), r.data());
    std::string text = r.text() + " ";
    replace_all(text, "\n", " ", 1);
    to_lower(text);
    address.report = text;
    if (text.find("scsi info") != std::string::npos) return false;
    if (trace) std::printf("getSCSIInfo:%s:\n", text.c_str());
    address.port = std::atoi(word_after(text, "port").c_str());
    address.lun = std::atoi(word_after(text, "lun").c_str());
    address.target = std::atoi(word_after(text, "targetid").c_str());
    return true;
}

}  // namespace zov
