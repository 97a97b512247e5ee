#include "platform/detached_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zov::platform {

int start_detached(const std::string& path, const std::vector<std::string>& arguments) {
    if (access(path.c_str(), X_OK) != 0) return errno;
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The middle child starts the program and ends at once, so the program
    // belongs to init and nobody has to reap it. Only async-signal-safe
    // calls run between fork and exec.
    const pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        if (null >= 0) close(null);
        return error;
    }
    if (middle == 0) {
        setsid();
        if (fork() == 0) {
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        _exit(0);
    }
    if (null >= 0) close(null);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

}  // namespace zov::platform
