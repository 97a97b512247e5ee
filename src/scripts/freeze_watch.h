// The service's outside bound on an application's freeze: a thread that
// looks at the freeze record of the quiex beside the service (quiex.frz)
// once a second and ends a holder whose freeze has outlived zov.ini
// "freeze_limit", or, on a client, one that is still frozen after the link
// to the server has been down for lost_node_grace seconds (no job can
// resume it then). Ending a holder ends the database's session (and with
// it the freeze) or lets the filesystem's guardian thaw; the record then
// says the freeze was lost, so the job's resume line fails.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zov {

// zov.ini "freeze_limit N": seconds a freeze may be held (quiex's own hold
// limit is the same setting). Set at start-up.
inline constexpr int default_freeze_limit = 300;
extern int freeze_limit;

// What the watch knows of its node, asked at every look.
struct FreezeWatchNode {
    std::string dir;                       // where quiex and its record live (ends with "/")
    std::function<bool()> link_down;       // client: the link to the server is down; server: never
    std::function<void(const std::string&)> log;
};

// One look: ends the holder when one of the bounds is passed. `link_down_for`
// is how long the link has been down (zero while up). The text it logged,
// "" when the freeze may go on (or there is none).
std::string check_freeze_bounds(const FreezeWatchNode& node, std::chrono::milliseconds link_down_for);

class FreezeWatch {
public:
    explicit FreezeWatch(FreezeWatchNode node);
    ~FreezeWatch();
    FreezeWatch(const FreezeWatch&) = delete;
    FreezeWatch& operator=(const FreezeWatch&) = delete;

private:
    void run();

    FreezeWatchNode node_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zov
