// What the quiex that holds a freeze knows of it, kept in quiex.frz beside
// quiex for the resume and the service: when the freeze was made, and then
// whether it held until the resume asked for the thaw or was lost, when
// and why. The holder rewrites the one line as the freeze's fate changes;
// a resume, or the service ending a holder that outlived its limit, reads
// it and writes the fate the holder could no longer write. A record that
// still says "frozen" while its holder is gone is a lost freeze.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zov::quiex {

inline const char* const freeze_record_file = "quiex.frz";

// A resume's exit code when the freeze it ends did not hold from before
// the split to the resume (its reason stands in quiex.err).
inline constexpr int freeze_not_held_exit_code = 3;

struct FreezeRecord {
    enum class State { frozen, held, lost };
    State state = State::frozen;
    pid_t holder = 0;                   // the holding quiex's process
    unsigned long long holder_start = 0;  // its start in clock ticks since boot (tells a reused id apart)
    long long made_ms = 0;              // wall clock, milliseconds since 1970
    long long ended_ms = 0;             // held: the thaw began; lost: the loss was seen
    std::string what;                   // what is frozen: "data source Sales", "filesystem /srv/db"
    std::string reason;                 // lost: why
    bool reported = false;              // a resume has told this fate (a later one finds nothing to let go)
};

// One line: state, holder, holder_start, made_ms, ended_ms, what, reason,
// and "reported" once a resume told the fate, tab-separated (tabs and line
// ends in the texts become blanks).
std::string format_freeze_record(const FreezeRecord& record);
std::optional<FreezeRecord> parse_freeze_record(const std::string& line);

// `dir` + freeze_record_file (dir ends with "/"). Written under another
// name and renamed into place, so a reader sees the old line or the new.
std::optional<FreezeRecord> read_freeze_record(const std::string& dir);
bool write_freeze_record(const std::string& dir, const FreezeRecord& record);
void remove_freeze_record(const std::string& dir);

// The start of process `pid` in clock ticks since boot, 0 when there is no
// such process (or it has ended and waits to be reaped).
unsigned long long process_start(pid_t pid);

// A record for a freeze this process is making now.
FreezeRecord own_freeze_record(const std::string& what);

// True while the record's holder runs (a stopped one runs too).
bool holder_running(const FreezeRecord& record);

// The record says the freeze was lost now, for `reason`.
void mark_lost(FreezeRecord& record, const std::string& reason);

// How long a killed holder may take to go, in real time.
inline constexpr int holder_end_limit_ms = 10000;

// Ends the record's holder (SIGKILL: the database ends its session and
// with it the freeze, the filesystem's guardian thaws), waits for it to go
// (at most `wait_ms` of real time) and records the freeze as lost for
// `reason`. True when the holder is gone.
bool end_freeze_holder(const std::string& dir, FreezeRecord record, const std::string& reason, int wait_ms);

// The record's holder went without a word: the freeze is lost. The reason
// a resume gives for a record found so, the holder gone or not answering.
inline const char* const holder_gone_reason = "its holder ended while the application was frozen";

long long wall_clock_ms();

}  // namespace zov::quiex
