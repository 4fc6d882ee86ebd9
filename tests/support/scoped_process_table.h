// Puts a test's own process table in place of the system's for a scope.
#pragma once

#include "platform/process_table.h"

namespace testsupport {

// While alive, platform::processTable() gives `replacement`. The test programs are linked
// with platform::processTable wrapped (see tests/CMakeLists.txt); outside such a scope
// they get the system's table, as the service does.
class ScopedProcessTable {
public:
    explicit ScopedProcessTable(platform::ProcessTable& replacement);
    ~ScopedProcessTable();
    ScopedProcessTable(const ScopedProcessTable&) = delete;
    ScopedProcessTable& operator=(const ScopedProcessTable&) = delete;

    // The table in place now, or none.
    static platform::ProcessTable* active();

private:
    platform::ProcessTable* previous_;
};

}  // namespace testsupport
