// How an undo run ends. An undo runs every line, and many of its lines meet
// an error only because their work is undone already: the job stopped
// before it made that object, or an earlier run of the undo removed it.
// Every other error leaves the array not given back, and the undo must then
// stay offered. Main thread.
#pragma once

#include <string>
#include <vector>

namespace zov {

// True when `answer`, the error of the undo line `executed` (as the executor
// was given it: "script HOST COMMAND ...", "errorok" removed, any case),
// says that what the line reverses is reversed already: the object does not
// exist, the disk is no mirrorset's member, the mirrorset has no member
// missing, the disk to put back is still its mirrorset's member, the
// mirrorset to wait for copies nothing. Controller errors are told by their
// code, as the controllers number them.
bool means_already_undone(const std::string& executed, const std::string& answer);

// The lines of an undo run that met a real error, with their answers.
class UndoFailures {
public:
    void add(const std::string& executed, const std::string& answer);
    bool empty() const { return failures_.empty(); }
    // "undo incomplete: LINE: ANSWER; LINE: ANSWER ..." with the lines in
    // the order met, at most max_text characters and a count of the lines
    // left out: the text goes to the monitor and the status file.
    std::string text() const;

    static constexpr std::size_t max_text = 240;

private:
    std::vector<std::string> failures_;
};

}  // namespace zov
