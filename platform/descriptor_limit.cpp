// The process's limit on open descriptors.
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace platform {

// Lifts the soft descriptor limit to the hard one in a read, then a set; if the read fails, all
// three limits stay 0.
DescriptorLimit raiseDescriptorLimit() {
    DescriptorLimit result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.before = limit.rlim_cur;
    result.hard = limit.rlim_max;
    // Filled in before the attempt, so a refused setrlimit still reports the limit in force.
    result.soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.soft = limit.rlim_cur;
    return result;
}

}  // namespace platform
