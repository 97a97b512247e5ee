#include "storage/storage_state.h"

namespace zov {

std::string firmware_support = "none";
std::string firmware_family;
bool multibus = false;
std::string subsystem_pair_id = "none";
std::string subsystem_label = "none";
std::string connection_text;

std::array<UnitState, max_units> unit_states;
std::array<int, max_devices> disk_reserved = {};
std::array<UnitPlan, max_units> unit_plans;
std::string tables_full;

std::string subsys_units;
std::string unit_list;

std::mutex page_data_mutex;
std::string cspp;
std::string cloneable_units;

}  // namespace zov
