// Fuzzes frame validation with arbitrary received lines: a frame that
// validates must be exactly its body signed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/run_state.h"
#include "nodelink/frame.h"
#include "platform/clock.h"

namespace {

class NoWait : public zov::platform::Clock {
public:
    void sleep_seconds(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoWait no_wait;
    static bool ready = [] {
        zov::platform::set_clock(&no_wait);
        zov::log_path = "/dev/null";
        return true;
    }();
    (void)ready;
    const std::string received(reinterpret_cast<const char*>(data), size);
    std::string line = received;
    zov::validate(line);
    if (!line.empty()) {
        std::string again = line;
        zov::sign(again);
        if (again != received) std::abort();
    }
    return 0;
}
