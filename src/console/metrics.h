// The service's metrics in the Prometheus text format (version 0.0.4), as
// the console serves them at /zov/metrics to a logged-in user: runs by job
// and result, each job's last run, the running job, the nodes online, the
// storage agent's reachability and last answer, the console's requests.
// Any thread (a request thread builds the text).
#pragma once

#include <atomic>
#include <string>

namespace zov {

// Requests the console has answered since the start.
extern std::atomic<long long> console_requests;

std::string metrics_text();

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string metric_label(const std::string& value);

}  // namespace zov
