#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/settings.h"

namespace zov::platform {

namespace {

class ScaledClock : public Clock {
public:
    ScaledClock() : scale_(time_scale()) {}
    void sleep_seconds(int seconds) override {
        if (seconds <= 0) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * scale_));
    }

private:
    double scale_;
};

Clock* installed = nullptr;

}  // namespace

Clock& clock() {
    static ScaledClock scaled;
    return installed != nullptr ? *installed : scaled;
}

void set_clock(Clock* replacement) { installed = replacement; }

}  // namespace zov::platform
