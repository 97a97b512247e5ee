// The resume of a freeze that a suspending quiex holds (RESUME2000, and
// RESUME70 on a data source): it tells the holder (quiex.thw) and waits a
// bounded time for the fate the holder then records in quiex.frz. A
// holder that does not answer (stopped, or stuck in its thaw) is ended and
// its freeze counted as lost. The exit code tells the service whether the
// replica split meanwhile is consistent; every finding goes to quiex.log.
#pragma once

#include <string>

namespace zov::quiex {

// How long the resume waits for the holder's answer, in seconds before
// ZOV_TIME_SCALE (and no shorter than the limit floor): a thaw takes
// moments, a holder that needs longer is not holding anything well.
inline constexpr int resume_answer_limit_seconds = 30;

// 0 when the freeze held from the suspend to this resume;
// freeze_not_held_exit_code when it did not (lost, its holder gone or not
// answering), with one line in quiex.err that says what was frozen and
// what happened when; failure_exit_code when quiex.thw cannot be written.
// The fate is told once: the record is marked reported with this answer,
// and a resume that finds it so or finds none (an undo's, after the job's
// own) has nothing to let go and answers 0. `command` names the resume in
// the log.
int resume_held_freeze(const std::string& command);

}  // namespace zov::quiex
