// Completion reports that nodes still owe. A wait that gave up (an abort,
// a time limit) leaves its command running on its node, which runs its
// commands in order and reports this one later. Such a late report must
// never end the wait of a later command of the same word (a job's split
// would run before its own suspend), so a node that owes reports gets no
// new command from a job until they came, or a grace time passed. Main
// thread.
#pragma once

#include <string>

namespace zov {

// The wait for `command` ("spawnwait") sent to `host` gave up.
void owe_report(const std::string& host, const std::string& command);

// A "done `command`" report from `host` met outside a wait: true, and the
// debt is paid, when it was owed.
bool pay_owed_report(const std::string& host, const std::string& command);

bool owes_reports(const std::string& host);

// Takes the reports `host` owes from the inbox as they come, for at most
// `polls` seconds of polls that each end when a frame comes in (or until a
// stop or an abort); what still has not come then is forgotten, logged,
// since the node no longer runs it.
void await_owed_reports(const std::string& host, int polls);

// Forgets every debt (tests; a fresh run).
void forget_owed_reports();

}  // namespace zov
