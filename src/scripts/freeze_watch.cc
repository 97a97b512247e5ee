#include "scripts/freeze_watch.h"

#include <optional>

#include "nodelink/link_state.h"
#include "platform/clock.h"
#include "quiex/freeze_record.h"

namespace zov {

int freeze_limit = default_freeze_limit;

namespace {

using quiex::FreezeRecord;

bool passed(std::chrono::nanoseconds age, int seconds) {
    return age > platform::scaled(std::chrono::milliseconds(seconds * 1000LL));
}

std::string end_holder(const FreezeWatchNode& node, const FreezeRecord& record, const std::string& why) {
    quiex::end_freeze_holder(node.dir, record, why, quiex::holder_end_limit_ms);
    const std::string text = "ended quiex (pid " + std::to_string(record.holder) + ") holding " + record.what +
                             ": " + why;
    if (node.log) node.log(text);
    return text;
}

}  // namespace

std::string check_freeze_bounds(const FreezeWatchNode& node, std::chrono::milliseconds link_down_for) {
    const auto record = quiex::read_freeze_record(node.dir);
    if (!record || record->state != FreezeRecord::State::frozen || !quiex::holder_running(*record)) return "";
    const std::chrono::milliseconds age(quiex::wall_clock_ms() - record->made_ms);
    if (passed(age, freeze_limit)) {
        return end_holder(node, *record,
                          "frozen longer than freeze_limit (" + std::to_string(freeze_limit) + " s), ended by the service");
    }
    if (link_down_for.count() > 0 && passed(link_down_for, lost_node_grace)) {
        return end_holder(node, *record,
                          "the link to the server was down for lost_node_grace (" + std::to_string(lost_node_grace) +
                              " s) while frozen, ended by the service");
    }
    return "";
}

FreezeWatch::FreezeWatch(FreezeWatchNode node) : node_(std::move(node)), thread_([this] { run(); }) {}

FreezeWatch::~FreezeWatch() {
    stop_ = true;
    thread_.join();
}

void FreezeWatch::run() {
    std::optional<std::chrono::steady_clock::time_point> down_since;  // while the link is down
    while (platform::sleep_seconds_unless(1, stop_)) {
        const auto now = std::chrono::steady_clock::now();
        if (!(node_.link_down && node_.link_down())) {
            down_since.reset();
        } else if (!down_since) {
            down_since = now;
        }
        // At least 1 ms once down, as zero says "up".
        const auto down_for = down_since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *down_since) +
                                               std::chrono::milliseconds(1)
                                         : std::chrono::milliseconds(0);
        check_freeze_bounds(node_, down_for);
    }
}

}  // namespace zov
