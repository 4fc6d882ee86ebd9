// Looks for systemd's runtime directory.
#include "platform/service_manager.h"

#include <sys/stat.h>

namespace platform {

bool bootedWithSystemd() {
    struct stat status {};
    return ::lstat("/run/systemd/system/", &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace platform
