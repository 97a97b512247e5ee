// Jobs written by hand for end-to-end tests: a script as script generation
// would write it, with the job file that the interpreter reads beside it,
// so that a test can have a real server run exactly the lines it wants.
#pragma once

#include <string>

namespace zov::test {

// Writes NAME.zov holding `script`, and NAME.zoj and undo_NAME.zoj for a
// clone of one unit mounted nowhere, into `jobs_dir` (ending in "/").
void write_handwritten_job(const std::string& jobs_dir, const std::string& name, const std::string& script);

}  // namespace zov::test
