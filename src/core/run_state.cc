#include "core/run_state.h"

namespace zov {

std::string version_token;
std::string program_dir;
std::string home_dir;
std::string log_path;
std::string host_name;

bool console_mode = false;
std::atomic<bool> trace_enabled = false;
bool os_is_nt5 = false;
bool agent_seen = false;
std::string host_wwids;

std::atomic<bool> stop_requested{false};
std::atomic<bool> server_connected{false};
std::atomic<bool> web_action_pending{false};
std::atomic<bool> in_refresh{false};

std::string correspondent_hosts;
std::string new_client_hosts;
std::string pending_message;

std::int64_t last_boot_time = 0;
std::string last_boot_text;

std::string server_name;
bool is_server = false;
std::string storage_host_entry;
std::string subsystem_name;
std::string agent_dir;
int agent_connect_timeout = 1;
bool ccl_required = true;
std::string isapi_name;
bool prefer_this = false;
bool snap_show = true;
int max_lun = 99;
int max_harddisk_volume = 255;
std::string allow_firmware;
std::string allow_support;
std::string snapset_prefer = "V85";
std::string tervan_home_url;
std::string fabrix_home_url;
bool update_services = true;

}  // namespace zov
