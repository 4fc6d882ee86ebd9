#!/bin/sh
# `cmake --install` into a temporary DESTDIR: every installed file where it belongs, under
# the configured prefix and under another one given at install time.
#   install_rules_test.sh BUILD_DIR CMAKE PREFIX UNIT_DIR
set -eu
build=$1 cmake=$2 prefix=$3 unit_dir=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

expect_file() {  # expect_file PATH [executable]
    if [ ! -f "$1" ] || { [ "${2:-}" = executable ] && [ ! -x "$1" ]; }; then
        echo "missing${2:+ $2}: $1" >&2
        failures=$((failures + 1))
    fi
}

expect_layout() {  # expect_layout DESTDIR PREFIX
    expect_file "$1$2/sbin/quillwortd" executable
    expect_file "$1$2/bin/quillwort" executable
    expect_file "$1$2/libexec/quillwort/openvpn-stdin-wrapper" executable
    expect_file "$1$2/share/man/man8/quillwortd.8.gz"
    expect_file "$1$2/share/man/man1/quillwort.1.gz"
    expect_file "$1$2/share/doc/quillwort/README.md"
    expect_file "$1$2/share/doc/quillwort/copyright"
    expect_file "$1$2/share/polkit-1/rules.d/60-quillwort.rules"
}

DESTDIR="$root/configured" "$cmake" --install "$build" >/dev/null
expect_layout "$root/configured" "$prefix"
unit="$root/configured$unit_dir/quillwortd.service"
expect_file "$unit"
grep -qx "ExecStart=$prefix/sbin/quillwortd.*" "$unit" || { echo "unit does not start $prefix/sbin/quillwortd" >&2; failures=$((failures + 1)); }
gzip -dc "$root/configured$prefix/share/man/man1/quillwort.1.gz" | grep -q '^\.TH QUILLWORT 1' || { echo "quillwort.1 is not its manual page" >&2; failures=$((failures + 1)); }
"$root/configured$prefix/bin/quillwort" --help | grep -q '^usage: quillwort' || { echo "installed client does not run" >&2; failures=$((failures + 1)); }

# Nothing lands outside DESTDIR.
DESTDIR="$root/moved" "$cmake" --install "$build" --prefix /opt/quillwort-test >/dev/null
expect_layout "$root/moved" /opt/quillwort-test
[ ! -e /opt/quillwort-test ] || { echo "files written outside DESTDIR" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "install rules: all files in place"
exit "$failures"
