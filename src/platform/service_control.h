// The service manager, as the service sees it. On Linux a service is a
// systemd unit in ZOV_UNIT_DIR (default /etc/systemd/system): installing
// writes and enables the unit, the service's status reports go to systemd's
// notify socket, and SIGTERM is the stop control.
//
// Calls that fail return false (or a neutral value) with errno set, so that
// the caller can word the failure; nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zov::platform {

enum class ServiceState { stopped, start_pending, stop_pending, running };

struct ServiceStatus {
    ServiceState state = ServiceState::stopped;
    bool accepts_stop = false;
    std::uint32_t exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint_ms = 0;
};

constexpr int control_stop = 1;
constexpr int control_interrogate = 4;

class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // Manager side ("zov install" / "zov remove").
    virtual bool open_manager() = 0;
    virtual bool create_service(const std::string& name, const std::string& executable) = 0;
    virtual bool open_service(const std::string& name) = 0;
    // True when the running service accepted the stop control.
    virtual bool send_stop(const std::string& name) = 0;
    virtual ServiceState query_state(const std::string& name) = 0;
    virtual bool delete_service(const std::string& name) = 0;

    // Service side. Runs `service_main` on the calling thread as the service
    // `name`; false at once when the process was not started by the manager.
    virtual bool run_dispatcher(const std::string& name, const std::function<void()>& service_main) = 0;
    // Routes the manager's controls to `handler` (called on another thread).
    virtual bool register_control_handler(const std::string& name,
                                          std::function<void(int control)> handler) = 0;
    virtual bool set_status(const ServiceStatus& status) = 0;
};

ServiceControl& service_control();
void set_service_control(ServiceControl* replacement);  // tests only

}  // namespace zov::platform
