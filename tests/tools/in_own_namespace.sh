#!/bin/sh
# Runs a test program in PID, network and mount namespaces of its own: /proc shows only its
# processes, the loopback interface is up and nothing else is there. Its OpenVPN processes can
# then use the built-in program name without meeting another test's or the machine's.
# Where the namespaces cannot be made, runs it as it is and says why in
# QUILLWORT_NAMESPACE_PROBLEM; the tests that need the namespace then skip (or fail under CI).
#   in_own_namespace.sh <program> [arguments...]
#
# The shell inside stays the namespace's first process and waits for the program, so orphaned
# processes are reaped; when it ends, the kernel ends everything left in the namespace, and
# --kill-child ends it should the launcher itself be killed (say, at ctest's timeout).
set -u
namespaces="--pid --net --fork --mount-proc --kill-child"
if problem=$(unshare $namespaces /bin/sh -c 'ip link set lo up' 2>&1); then
    exec unshare $namespaces /bin/sh -c 'ip link set lo up && QUILLWORT_OWN_NAMESPACE=1 "$@"' in_own_namespace "$@"
fi
QUILLWORT_NAMESPACE_PROBLEM="cannot run in namespaces of its own (unshare --pid --net --mount-proc; ip link set lo up): $problem" \
    exec "$@"
