// Starts a child on pipes with a clean environment, descriptors 0-2 only and default signals.
#include "platform/child_process.h"

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string_view>

// Launching goes in stages: three pipes are made, the child's descriptor and signal changes are
// recorded in two set-up objects, the argument and environment vectors are built, and one
// posix_spawn call applies it all. A failure reported at any stage ends the launch with a text in
// ChildLaunch::failure and no child. The vectors only borrow their strings, so the caller's
// arguments and the environment must stay unchanged until posix_spawn returns.
extern char** environ;

namespace platform {

namespace {

// A posix_spawn set-up object, initialised and destroyed with its owner.
template <typename Object, int (*initialise)(Object*), int (*destroy)(Object*)>
class SpawnSetUp {
public:
    SpawnSetUp() { initialise(&object_); }
    ~SpawnSetUp() { destroy(&object_); }
    // Not copyable: the C library object may own memory, which two destructors would then free
    // twice.
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;
    Object* get() { return &object_; }

private:
    Object object_;
};

using SpawnFileActions =
    SpawnSetUp<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetUp<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Gives 0 or the first error number of the set-up calls.
int prepareFileActions(SpawnFileActions& actions, const Pipe& input, const Pipe& output, const Pipe& errors,
                       const std::string& currentDirectory) {
    // The child performs these actions in the order they are added. The pipe ends must be
    // duplicated onto 0, 1 and 2 before everything from 3 up is closed, since that closes the
    // originals. The directory changes before the exec, so a relative launch path is looked up
    // from currentDirectory. All five calls are made before the loop looks at the first result.
    for (int error :
         {posix_spawn_file_actions_adddup2(actions.get(), input.forReading.descriptor(), STDIN_FILENO),
          posix_spawn_file_actions_adddup2(actions.get(), output.forWriting.descriptor(), STDOUT_FILENO),
          posix_spawn_file_actions_adddup2(actions.get(), errors.forWriting.descriptor(), STDERR_FILENO),
          posix_spawn_file_actions_addchdir_np(actions.get(), currentDirectory.c_str()),
          posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)}) {
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

// Every signal at its default disposition and none blocked, whatever the service set up
// for itself (it ignores SIGPIPE, for one).
int prepareAttributes(SpawnAttributes& attributes) {
    sigset_t everySignal;
    sigfillset(&everySignal);
    sigset_t noSignal;
    sigemptyset(&noSignal);
    // An ignored signal and the signal mask both survive an exec, so they must be reset
    // explicitly. The two sets take effect only through the flags set last.
    for (int error :
         {posix_spawnattr_setsigdefault(attributes.get(), &everySignal),
          posix_spawnattr_setsigmask(attributes.get(), &noSignal),
          posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)}) {
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

std::vector<char*> argumentVector(const std::string& launchPath, const std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    // Room for argument zero and the closing null: two arguments give four entries.
    vector.reserve(arguments.size() + 2);
    vector.push_back(const_cast<char*>(launchPath.c_str()));
    for (const auto& argument : arguments) {
        vector.push_back(const_cast<char*>(argument.c_str()));
    }
    vector.push_back(nullptr);
    return vector;
}

// Entries have the form NAME=value. "LD_PRELOAD=x" matches by prefix, while the "=" after
// GLIBC_TUNABLES limits that match to the exact name.
bool isLoaderVariable(std::string_view entry) {
    return entry.starts_with("LD_") || entry.starts_with("DYLD_") || entry.starts_with("GLIBC_TUNABLES=");
}

// Points into the service's environment, which nothing changes before the child starts.
std::vector<char*> environmentWithoutLoaderVariables() {
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isLoaderVariable(*entry)) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    return environment;
}

// Takes the error number as an argument because the posix_spawn family returns it instead of
// setting errno.
ChildLaunch failedLaunch(int error) {
    return ChildLaunch{std::nullopt, std::strerror(error)};
}

}  // namespace

ChildLaunch launchChildProcess(const std::string& launchPath, const std::vector<std::string>& arguments,
                               const std::string& currentDirectory) {
    Pipe input;
    Pipe output;
    Pipe errors;
    try {
        input = makePipe();
        output = makePipe();
        errors = makePipe();
    } catch (const FileHandleError& failure) {
        return ChildLaunch{std::nullopt, failure.what()};
    }
    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (const int error = prepareFileActions(actions, input, output, errors, currentDirectory); error != 0) {
        return failedLaunch(error);
    }
    if (const int error = prepareAttributes(attributes); error != 0) {
        return failedLaunch(error);
    }
    auto argv = argumentVector(launchPath, arguments);
    auto environment = environmentWithoutLoaderVariables();
    pid_t processId = 0;
    // The C library reports a failed exec (not executable, missing interpreter) here,
    // having reaped the short-lived child itself.
    if (const int error = posix_spawn(&processId, launchPath.c_str(), actions.get(), attributes.get(),
                                      argv.data(), environment.data());
        error != 0) {
        return failedLaunch(error);
    }
    // Only the service's ends move out. The child's ends stay in the local pipes: a write end of
    // output or errors kept open by the service would hide the end of stream from its reader.
    return ChildLaunch{ChildProcess{processId, std::move(input.forWriting), std::move(output.forReading),
                                    std::move(errors.forReading)},
                       {}};
}

}  // namespace platform
