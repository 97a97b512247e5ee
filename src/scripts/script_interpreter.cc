#include "scripts/script_interpreter.h"

namespace zov {

void do_script(const std::string&, const std::string&, std::string& answer, ClientSocket&, CliParser&,
               AgentSession&) {
    answer = "no script interpreter on this node";
}

}  // namespace zov
