// quiex: suspends and resumes a database around the split of its replica.
#include <string>
#include <vector>

#include "quiex/quiex_run.h"

int main(int argc, char** argv) {
    return zov::quiex::quiex_main(std::vector<std::string>(argv + 1, argv + argc));
}
