// The console of a server that is the storage host of a simulated array:
// the array of tests/console/scenarios/SCENARIO, its inventory and the
// console's views of it, as such a server has them after start-up. This
// node's adapters are those of the scenario's first two connections.
#pragma once

#include <string>

#include "net/client_socket.h"
#include "storage/storage_fixture.h"

namespace zov::test {

class ConsoleOnArray : public StorageHost {
protected:
    void open(const std::string& scenario, const std::string& subsystem);
    void TearDown() override;

    // The form's selection in the current job; validate_selection's answer.
    std::string check(const std::string& method, const std::string& units, const std::string& mount,
                      const std::string& letters);

    bool connected = false;
    ClientSocket link{"", "fake", connected, false, 0};
};

}  // namespace zov::test
