#include "agent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "controller/password_digest.h"
#include "controller_cli.h"
#include "platform/settings.h"

namespace zov::sim {

namespace {

constexpr int poll_slice_ms = 200;
constexpr int quiet_ms = 100;            // a message without its expected end is taken as complete after this
constexpr std::size_t message_limit = 65536;

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool send_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Receives one message: reads until `complete` holds, or until the peer is
// quiet for a moment after sending something. False when the peer closed,
// failed, or `stop` was set.
template <typename Complete>
bool receive_message(int fd, std::string& message, const std::atomic<bool>& stop, Complete complete) {
    message.clear();
    char buffer[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, message.empty() ? poll_slice_ms : quiet_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) {
            if (!message.empty()) return true;
            continue;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        message.append(buffer, static_cast<std::size_t>(n));
        if (complete(message) || message.size() >= message_limit) {
            // Take in what has already arrived behind it, in case one write reached us in pieces.
            for (pollfd more{fd, POLLIN, 0}; message.size() < message_limit && ::poll(&more, 1, 0) == 1;) {
                n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) break;
                message.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        }
    }
    return false;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The loopback addresses of the hosts file, so that a node whose name maps
// to 127.0.0.N reaches the agent under its own name.
std::vector<std::string> loopback_addresses() {
    std::vector<std::string> addresses{"127.0.0.1"};
    const std::string path = platform::hosts_file();
    if (path.empty()) return addresses;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string address;
        in >> address;
        in_addr parsed{};
        if (address.rfind("127.", 0) != 0 || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
        bool known = false;
        for (const std::string& a : addresses) known = known || a == address;
        if (!known) addresses.push_back(address);
    }
    return addresses;
}

}  // namespace

AgentServer::AgentServer(SanDir dir) : dir_(std::move(dir)), cache_(dir_) {}

AgentServer::~AgentServer() {
    for (int fd : listeners_) ::close(fd);
}

std::string AgentServer::listen(int port) {
    for (const std::string& address : loopback_addresses()) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::string("socket: ") + std::strerror(errno);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
            std::string error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            ::close(fd);
            if (listeners_.empty()) return error;
            std::cerr << "sansim: " << error << "\n";
            continue;
        }
        listeners_.push_back(fd);
    }
    return "";
}

void AgentServer::serve(const std::atomic<bool>& stop) {
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::list<Running> sessions;
    std::vector<pollfd> polls;
    for (int fd : listeners_) polls.push_back(pollfd{fd, POLLIN, 0});
    while (!stop) {
        // Ended sessions are joined as we go, so a long run does not pile up threads.
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (*it->ended) {
                it->thread.join();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        for (pollfd& p : polls) p.revents = 0;
        int ready = ::poll(polls.data(), polls.size(), poll_slice_ms);
        if (ready <= 0) continue;
        for (const pollfd& p : polls) {
            if ((p.revents & POLLIN) == 0) continue;
            int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto ended = std::make_shared<std::atomic<bool>>(false);
            std::thread thread([this, fd, &stop, ended] {
                try {
                    session(fd, stop);
                } catch (const std::exception& e) {
                    // One broken session must not take the agent down with it.
                    std::cerr << "sansim: session ended: " << e.what() << "\n";
                    ::close(fd);
                }
                *ended = true;
            });
            sessions.push_back(Running{std::move(thread), ended});
        }
    }
    for (Running& r : sessions) r.thread.join();
}

void AgentServer::session(int fd, const std::atomic<bool>& stop) {
    static std::mutex random_mutex;
    static std::mt19937 random{std::random_device{}()};
    std::uint32_t challenge;
    {
        std::lock_guard<std::mutex> lock(random_mutex);
        // Positive and within a signed int: the client scans it with %i.
        challenge = std::uniform_int_distribution<std::uint32_t>(1, 0x7FFFFFFF)(random);
    }
    int authorised = 2;
    {
        std::lock_guard<std::mutex> lock(request_mutex_);
        StateLock state_lock(dir_);
        Subsystem s;
        if (cache_.get(s).empty()) authorised = s.agent_level;
    }
    std::string message;
    bool logged_in = false;
    if (send_all(fd, "GENERAL: " + std::to_string(authorised) + " " + std::to_string(challenge) + end_of_message) &&
        receive_message(fd, message, stop, [](const std::string& m) {
            return (m.rfind("1", 0) == 0 && m.find("NOPWD") != std::string::npos) ||
                   (m.rfind("2 ", 0) == 0 && m.size() >= 34);
        })) {
        std::vector<std::string> w = words_of(message);
        std::string refusal;
        if (w.size() == 2 && w[0] == "1" && w[1] == "NOPWD") {
            if (authorised < 1) refusal = "level 1 is not authorized";
        } else if (w.size() == 2 && w[0] == "2") {
            const std::string password = dir_.read_password();
            if (authorised < 2) {
                refusal = "level 2 is not authorized";
            } else if (password.empty()) {
                refusal = "no agent password configured";
            } else if (lower(w[1]) != password_digest(password, challenge)) {
                refusal = "invalid password";
            }
        } else {
            refusal = "unexpected login request";
        }
        if (refusal.empty()) {
            logged_in = send_all(fd, "Validation successful" + end_of_message);
        } else {
            send_all(fd, "Validation failed: " + refusal + end_of_message);
        }
    }
    while (logged_in && !stop) {
        if (!receive_message(fd, message, stop, [](const std::string& m) {
                return std::count(m.begin(), m.end(), '|') >= 2;
            })) {
            break;
        }
        Delivery delivery = Delivery::whole;
        std::string reply = handle_request(message, delivery) + end_of_message;
        if (delivery == Delivery::drop) break;
        if (delivery == Delivery::pieces) {
            // Three sends with pauses between them, so the client has to join receives.
            bool sent = true;
            const std::size_t piece = reply.size() / 3 + 1;
            for (std::size_t at = 0; sent && at < reply.size(); at += piece) {
                sent = send_all(fd, reply.substr(at, piece));
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            if (!sent) break;
        } else if (!send_all(fd, reply)) {
            break;
        }
    }
    ::close(fd);
}

std::string AgentServer::handle_request(const std::string& request, Delivery& delivery) {
    delivery = Delivery::whole;
    std::size_t first = request.find('|');
    std::size_t second = first == std::string::npos ? first : request.find('|', first + 1);
    if (second == std::string::npos || request.substr(0, first) != "200") {
        return "ProcessRequest: unknown request \"" + request.substr(0, 40) + "\"";
    }
    const std::string subsystem_name = request.substr(first + 1, second - first - 1);
    std::string command = request.substr(second + 1);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == 0)) {
        command.pop_back();
    }

    std::lock_guard<std::mutex> lock(request_mutex_);
    StateLock state_lock(dir_);
    if (!state_lock.held()) return "ScsiDevOpen: cannot lock the subsystem state in " + dir_.dir();
    Subsystem s;
    std::string error = cache_.get(s);
    if (!error.empty()) return "ScsiDevOpen: " + error;
    if (lower(subsystem_name) != lower(s.name)) {
        return "ScsiDevOpen: no subsystem named \"" + subsystem_name + "\" at this agent";
    }

    std::string key = lower(command);
    key.erase(0, key.find_first_not_of(" \t"));
    bool faults_changed = false;
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        Fault& f = s.faults[i];
        if (key.rfind(f.prefix, 0) != 0) continue;
        if (f.after > 0) {
            // Not this one yet: the request runs, unless a later fault takes it.
            --f.after;
            faults_changed = true;
            continue;
        }
        Fault fired = f;
        if (f.remaining > 0 && --f.remaining == 0) s.faults.erase(s.faults.begin() + static_cast<long>(i));
        faults_changed = true;
        if (fired.kind == "split") {
            delivery = Delivery::pieces;
            break;
        }
        if (fired.kind == "lost") {
            // The controllers do the work; only its answer never arrives.
            delivery = Delivery::drop;
            break;
        }
        error = cache_.save(std::move(s));
        if (!error.empty()) return "ScsiDevOpen: " + error;
        if (fired.kind == "agent") return "ScsiExecCli: pass-through to the controller failed, SCSI status 0x02";
        if (fired.kind == "empty") return "";
        if (fired.kind == "drop") {
            delivery = Delivery::drop;
            return "";
        }
        return fault_error_text(fired.code);
    }

    CliResult result = run_controller_command(s, command, wall_clock());
    if (result.changed || faults_changed) {
        error = cache_.save(std::move(s));
        // An unsaved change must not be reported as done.
        if (!error.empty()) return "ScsiExecCli: state not saved: " + error;
    }
    return result.answer;
}

}  // namespace zov::sim
