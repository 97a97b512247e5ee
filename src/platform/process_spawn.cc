#include "platform/process_spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace zov::platform {

namespace {

// posix_spawn with the working directory set and every descriptor above the
// standard three closed in the child.
int spawn(const std::vector<std::string>& argv, const std::string& working_dir, pid_t& pid) {
    if (argv.empty()) return EINVAL;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int result = 0;
    if (!working_dir.empty()) result = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The service blocks or ignores signals for its own threads; the program
    // starts with the default dispositions and an empty mask.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (result == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        result = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int start_program(const std::vector<std::string>& argv, const std::string& working_dir) {
    pid_t pid = -1;
    const int result = spawn(argv, working_dir, pid);
    if (result != 0) return result;
    try {
        std::thread([pid] { wait_for_exit(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: the program runs all the same and is
        // reaped by the system when the service ends.
    }
    return 0;
}

int run_program_to_end(const std::vector<std::string>& argv, const std::string& working_dir, int& exit_code) {
    pid_t pid = -1;
    const int result = spawn(argv, working_dir, pid);
    if (result != 0) return result;
    exit_code = wait_for_exit(pid);
    return 0;
}

}  // namespace zov::platform
