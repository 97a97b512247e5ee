// Fuzzes the job file reader with arbitrary file contents: whatever it
// loads, writing that record and loading it again must settle after one
// round (only CRs that close a value, taken for a CR LF line end, may go).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jobs/job_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    zov::JobDefinition loaded;
    zov::load_job_lines(content, loaded);
    zov::JobDefinition once;
    zov::load_job_lines(zov::job_file_text(loaded), once);
    zov::JobDefinition twice;
    zov::load_job_lines(zov::job_file_text(once), twice);
    if (!(once == twice)) std::abort();
    return 0;
}
