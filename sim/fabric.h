// The fabric: which units the array presents to which host adapters. A unit
// with access for an online connection is presented to the adapter with
// that connection's adapter id as LUN = unit number - the connection's offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "array_model.h"

namespace zov::sim {

struct PresentedLun {
    std::string adapter;     // 16 upper-case hexadecimal digits
    std::string connection;
    std::string controller;  // "this" or "other"
    int lun = 0;
    std::string unit;
    std::int64_t size = 0;
    bool ready = true;       // running and not inoperative
};

// The inquiry product word of the array's LUNs.
inline const std::string product_word = "RQX80";

std::vector<PresentedLun> presented_luns(const Subsystem& subsystem);

// The fabric file's content (JSON, README describes it).
std::string fabric_json(const Subsystem& subsystem);

// True when every field that presented_luns, fabric_json and the host
// presentation read is the same in both: the hosts see no difference.
bool same_presentation(const Subsystem& a, const Subsystem& b);

// D0..D199 -> 0..199; -1 for any other name.
int unit_number(const std::string& name);

}  // namespace zov::sim
