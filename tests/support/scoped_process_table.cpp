// The process table substitution of the test programs, put in front of platform::processTable at link time.
#include "support/scoped_process_table.h"

namespace testsupport {

namespace {

platform::ProcessTable* activeTable = nullptr;

}  // namespace

ScopedProcessTable::ScopedProcessTable(platform::ProcessTable& replacement) : previous_(activeTable) {
    activeTable = &replacement;
}

ScopedProcessTable::~ScopedProcessTable() { activeTable = previous_; }

platform::ProcessTable* ScopedProcessTable::active() { return activeTable; }

}  // namespace testsupport

// The linker (--wrap) sends every call of platform::processTable here; the original stays
// reachable under its __real_ name.
platform::ProcessTable& realProcessTable() __asm__("__real__ZN8platform12processTableEv");
platform::ProcessTable& wrappedProcessTable() __asm__("__wrap__ZN8platform12processTableEv");

platform::ProcessTable& wrappedProcessTable() {
    platform::ProcessTable* const replacement = testsupport::ScopedProcessTable::active();
    return replacement != nullptr ? *replacement : realProcessTable();
}
