#!/bin/sh
# Runs a benchmark program in PID, network and mount namespaces of its own, with a private /tmp
# and a /dev of its own on which the program may bind the system-log socket, so that the
# service's syslog(3) lines reach the benchmark's reader instead of the machine's journal, and
# the service's process-table reads see only the benchmark's processes. Needs root.
#   in_bench_namespace.sh <program> [arguments...]
#
# /dev is the machine's /dev with a writable layer on top (overlayfs): its device nodes work,
# and whatever the program adds (/dev/log) stays in the namespace. Everything started inside
# ends with the namespace. QUILLWORT_OWN_NAMESPACE tells the tests' real-OpenVPN set-up, which
# the tunnel benchmarks share, that it is in namespaces of its own.
set -eu
exec unshare --pid --net --mount --fork --mount-proc --kill-child /bin/sh -c '
set -eu
ip link set lo up
mount -t tmpfs quillwort-bench-tmp /tmp
mkdir /tmp/dev-layer /tmp/dev-work
mount -t overlay quillwort-bench-dev -o lowerdir=/dev,upperdir=/tmp/dev-layer,workdir=/tmp/dev-work /dev
QUILLWORT_BENCH_OWN_NAMESPACE=1 QUILLWORT_OWN_NAMESPACE=1 "$@"
' in_bench_namespace "$@"
