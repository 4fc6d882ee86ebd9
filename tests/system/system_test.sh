#!/usr/bin/env bash
# System test: the Debian package installed and run by a real systemd, in a minimal Debian 12
# container booted with systemd-nspawn, against Debian's OpenVPN and a loopback server inside.
#   tests/system/system_test.sh PACKAGE.deb
#
# The container's root is made once with mmdebstrap and kept under $QUILLWORT_SYSTEM_TEST_CACHE
# (default /var/cache/quillwort-system-test), named by a hash of its package list; each run
# boots an overlay of it, so the cached root stays clean. Roots of other lists unused for two
# weeks are removed. Prints one PASS or FAIL line per check and the time taken; exits 1 when a
# check fails. Where this machine cannot boot the container it prints SKIP and the reason
# (exit 0), or fails under CI=true.
set -euo pipefail

package=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
cache_dir=${QUILLWORT_SYSTEM_TEST_CACHE:-/var/cache/quillwort-system-test}
suite=bookworm
# The root: init, the service's company, and what the checks use (script and nsenter come
# with the essential packages); dnsmasq answers names on the VPN server's side. The package's
# Recommends (systemd-resolved, polkitd) come with its own list.
base_packages=(systemd systemd-sysv dbus openvpn openssl iproute2 procps dnsmasq-base)
user=alice
password='correct horse 42'
wrong_password='incorrect horse 42'
server_device=vpnserver0
# The VPN server runs in a network namespace of its own, reached over a veth pair, so that
# what goes to its tunnel addresses really goes through the tunnel.
server_namespace=vpnserver
server_address=192.0.2.1
client_address=192.0.2.2
# What the server pushes for names, and what its name server answers.
name_servers=(10.213.0.1 10.213.0.53)
pushed_domain=corp.example
intranet_name=intranet.$pushed_domain
intranet_address=10.213.0.80
started=$EPOCHREALTIME

seconds_since() { awk -v now="$EPOCHREALTIME" -v then="$1" 'BEGIN {printf "%.1f", now - then}'; }  # seconds_since EPOCHREALTIME

# ---------------------------------------------------------------------------------- skipping

cannot_run() {  # cannot_run REASON
    if [[ ${CI:-} == true ]]; then
        echo "FAIL  the system test cannot run here (CI=true): $1"
        exit 1
    fi
    echo "SKIP  system test: $1"
    exit 0
}

[[ $(id -u) -eq 0 ]] || cannot_run "it must run as root (mmdebstrap, overlay mount, systemd-nspawn)"
for program in mmdebstrap systemd-nspawn nsenter unshare setpriv python3; do
    command -v "$program" >/dev/null || cannot_run "$program is missing (./dev system-test installs it)"
done
[[ -c /dev/net/tun ]] || cannot_run "no /dev/net/tun on this machine"

# Mounts made here (the overlay) stay in a mount namespace of this script's own and vanish with it.
if [[ -z ${QUILLWORT_SYSTEM_TEST_MOUNTS:-} ]]; then
    unshare --mount true || cannot_run "cannot make a mount namespace (unshare --mount)"
    QUILLWORT_SYSTEM_TEST_MOUNTS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# ------------------------------------------------------------------------------ cached root

# The package list: the base, and what the package depends on and recommends.
package_list() {
    {
        printf '%s\n' "${base_packages[@]}"
        for field in Depends Recommends; do
            dpkg-deb -f "$package" "$field" | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g'
        done
    } | grep -v '^$' | sort -u
}

# The host's apt sources, so that the root comes from the same mirror as this machine's packages.
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $file ]] && echo "$file"
    done
    return 0
}

# Roots made for other package lists that no run has used for two weeks go (each root's
# stamp file, root-KEY.used, is touched whenever a run uses it; a root found without one gets
# one now). Called under the cache lock; a root in use by a run has a fresh stamp.
prune_unused_roots() {
    local other
    for other in "$cache_dir"/root-*; do
        [[ -d $other && $other != "$root" ]] || continue
        if [[ ! -e $other.used ]]; then
            touch "$other.used"
        elif [[ -n $(find "$other.used" -mtime +14) ]]; then
            echo "root: removing $other, unused for two weeks"
            rm -rf "$other" "$other.used"
        fi
    done
}

# Sets root to the cached root's directory, making it first when there is none for this
# package list, and root_made to 1 when it did.
root=
root_made=0
find_or_make_root() {
    local packages key
    packages=$(package_list | paste -sd, -)
    key=$(printf '%s %s %s\n' "$suite" apt "$packages" | sha256sum | cut -c1-16)
    root=$cache_dir/root-$key
    mkdir -p "$cache_dir"
    exec 9>"$cache_dir/lock"
    flock 9  # one builder at a time; a finished root appears whole, by rename
    if [[ -d $root ]]; then
        echo "root: cached $root ($packages)"
    else
        local building=$cache_dir/building-$key.$$ sources
        mapfile -t sources < <(apt_sources)
        ((${#sources[@]})) || cannot_run "this machine has no apt sources for mmdebstrap"
        echo "root: making $root with mmdebstrap ($packages) from ${sources[*]}"
        local made=$EPOCHREALTIME
        if ! mmdebstrap --variant=apt --include="$packages" --aptopt='Acquire::Retries "3"' \
            "$suite" "$building" "${sources[@]}" >"$scratch/mmdebstrap.log" 2>&1; then
            rm -rf "$building"
            tail -20 "$scratch/mmdebstrap.log" >&2
            cannot_run "mmdebstrap could not make the Debian root (mirror unreachable?)"
        fi
        mv "$building" "$root"
        echo "TIME  root made in $(seconds_since "$made") s"
        root_made=1
    fi
    touch "$root.used"
    prune_unused_roots
    exec 9>&-
}

# ---------------------------------------------------------------------------- the container

scratch=$(mktemp -d /tmp/quillwort-system-test.XXXXXX)
machine=$(basename "$scratch" | tr '.' '-')
nspawn_pid=
own_cgroups=()

# Own cgroups (one per hierarchy this process is in) for the container, which runs in the
# cgroup it is started from (--keep-unit): two containers on one machine never share one.
make_own_cgroups() {
    local line hierarchy path mountpoint
    while IFS= read -r line; do
        hierarchy=${line#*:}
        hierarchy=${hierarchy%%:*}
        path=${line#*:*:}
        case $hierarchy in
        "") mountpoint=$(findmnt -n -o TARGET -t cgroup2 | head -1) ;;
        name=systemd) mountpoint=/sys/fs/cgroup/systemd ;;
        *) continue ;;
        esac
        [[ -n $mountpoint ]] || continue
        if mkdir "$mountpoint$path/$machine" 2>/dev/null; then
            own_cgroups+=("$mountpoint$path/$machine")
        fi
    done </proc/self/cgroup
}

# The container's /dev/net/tun: the machine's device, with the mode Debian's udev gives it
# (0666, so that the service's own user may open it), whatever mode this machine's node has.
# On a tmpfs of this script's mount namespace, which allows device nodes wherever /tmp does not.
make_tun_node() {
    mkdir "$scratch/devices"
    mount -t tmpfs -o mode=0755 tmpfs "$scratch/devices"
    mknod -m 0666 "$scratch/devices/tun" c "$((16#$(stat -c %t /dev/net/tun)))" "$((16#$(stat -c %T /dev/net/tun)))"
}

boot_container() {  # boot_container ROOT
    make_own_cgroups
    make_tun_node
    (
        for cgroup in "${own_cgroups[@]}"; do
            echo "$BASHPID" >"$cgroup/cgroup.procs"
        done
        # Without registration the container's own cgroup has no device list (systemd-nspawn
        # ignores --property=DeviceAllow=): binding a tun node in is all it takes. CAP_IPC_LOCK,
        # which the unit may keep, is not among systemd-nspawn's default capabilities, and its
        # system call filter refuses Landlock's calls (EPERM) unless they are added. Should this
        # script die, the container is told to power off (--pdeathsig).
        exec setpriv --pdeathsig TERM systemd-nspawn --register=no --keep-unit --private-network --machine="$machine" -b -D "$1" \
            --bind="$scratch/devices/tun:/dev/net/tun" --capability=CAP_IPC_LOCK \
            --system-call-filter='landlock_create_ruleset landlock_add_rule landlock_restrict_self' </dev/null
    ) >"$scratch/boot.log" 2>&1 &
    nspawn_pid=$!
}

leader=  # the container's systemd, as this machine sees it
inside() {  # inside COMMAND...: runs a command in the container, as root
    nsenter -t "$leader" -m -u -i -n -p -C -r -w \
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}
export -f inside

wait_for_boot() {
    local deadline=$((SECONDS + 120)) state=
    while ((SECONDS < deadline)); do
        kill -0 "$nspawn_pid" 2>/dev/null || return 1
        [[ -n $leader ]] || leader=$(ps --ppid "$nspawn_pid" -o pid= -o comm= | awk '$2 == "systemd" {print $1}')
        if [[ -n $leader ]]; then
            state=$(timeout 10 nsenter -t "$leader" -m -p -r -w systemctl is-system-running --wait 2>/dev/null) || true
            [[ $state == running || $state == degraded ]] && return 0
        fi
        sleep 0.5
    done
    return 1
}

shut_down() {
    if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid"  # systemd-nspawn asks the container's systemd to power off
        timeout 60 tail --pid="$nspawn_pid" -f /dev/null || kill -KILL "$nspawn_pid"
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    local mount
    for mount in "$scratch/root" "$scratch/devices"; do
        if mountpoint -q "$mount"; then
            umount "$mount"
        fi
    done
    local cgroup
    for cgroup in "${own_cgroups[@]}"; do
        find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap shut_down EXIT
trap 'exit 130' INT TERM HUP

# -------------------------------------------------------------------------------- checking

failures=0
check() {  # check WHAT FUNCTION [ARGUMENTS...]: one line, PASS or FAIL; on failure what the function said
    local what=$1
    shift
    if "$@" >"$scratch/check.log" 2>&1; then
        echo "PASS  $what"
    else
        echo "FAIL  $what"
        sed 's/^/      /' "$scratch/check.log"
        failures=$((failures + 1))
    fi
}

say() { echo "$*" >&2; }  # a line for the FAIL report
# Whether standard input contains TEXT; reads all of it, so that the writer never meets a closed pipe.
contains() { grep -F -- "$1" >/dev/null; }

wait_until() {  # wait_until SECONDS COMMAND...: until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

openvpn_pids() { inside pgrep -x openvpn || true; }
no_openvpn() { [[ -z $(openvpn_pids) ]]; }
# Tun devices other than the test server's.
client_devices() { inside ip -o link show type tun | awk -F': ' '{print $2}' | grep -v "^$server_device" || true; }
no_client_device() { [[ -z $(client_devices) ]]; }
main_pid() { inside systemctl show -P MainPID quillwortd; }
service_property() { inside systemctl show -P "$1" quillwortd; }
running_program_is() { [[ $(inside ps -o comm= -p "$1") == "$2" ]]; }  # running_program_is PID NAME
service_answers() { inside quillwort status >/dev/null 2>&1; }
restarted_since() {  # restarted_since MAINPID: active again, with another main process
    local now
    now=$(main_pid)
    [[ $(inside systemctl is-active quillwortd) == active && $now -gt 0 && $now != "$1" ]]
}

connect() {  # connect PASSWORD: quillwort connect --user alice, the password typed on a terminal
    echo "$1" | leader=$leader timeout 120 python3 "$here/type_password.py" "Password for $user:" \
        bash -c 'inside quillwort connect --user "$1"' connect "$user"
}

journal_cursor() { inside journalctl -u quillwortd -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p'; }
journal_since() { inside journalctl -u quillwortd -o cat --after-cursor="$1"; }
journal_has() { inside journalctl -u quillwortd -o cat | contains "$1"; }  # journal_has TEXT
journal_since_has() { journal_since "$1" | contains "$2"; }               # journal_since_has CURSOR TEXT
process_gone() { ! inside kill -0 "$1" 2>/dev/null; }

# The tunnel is up: OpenVPN runs, a tun device has the address the server gave, and
# `quillwort status` says it is up.
tunnel_is_up() {
    local pids devices status
    pids=$(openvpn_pids)
    devices=$(client_devices)
    status=$(inside quillwort status 2>&1) || true
    say "openvpn processes: ${pids:-none}; tun devices: ${devices:-none}; status: $status"
    [[ $(wc -w <<<"$pids") -eq 1 && -n $devices ]] || return 1
    inside ip -4 -o addr show dev "$devices" | contains 'inet 10.213.0.' || { say "no 10.213.0.x address"; return 1; }
    grep -q 'The tunnel is up' <<<"$status"
}

# ------------------------------------------------------------------------ the loopback server

# The server's network namespace, joined to the container's by a veth pair.
make_server_namespace() {
    inside sh -ec "
        ip netns add $server_namespace
        ip link add vpnclient0 type veth peer name vpnserver1 netns $server_namespace
        ip addr add $client_address/24 dev vpnclient0
        ip link set vpnclient0 up
        ip -n $server_namespace addr add $server_address/24 dev vpnserver1
        ip -n $server_namespace link set vpnserver1 up
        ip -n $server_namespace link set lo up
        ip -n $server_namespace addr add ${name_servers[1]}/32 dev lo"
}

# A certificate authority and server certificate made with openssl, and an OpenVPN server on
# $server_address:1194 (TCP), in its own network namespace, that lets in alice with her
# password and pushes two name servers and a domain. It runs as a unit of its own, under
# another program name than "openvpn". dnsmasq, beside it, answers names in that domain on
# both name server addresses.
start_vpn_server() {
    make_server_namespace
    inside install -d -m 0700 /root/system-test
    inside sh -c 'cat >/root/system-test/check_credentials.sh' <"$source_dir/tests/e2e/check_credentials.sh"
    printf '%s\n%s\n' "$user" "$password" | inside sh -c 'umask 077; cat >/root/system-test/expected-credentials'
    inside sh -ec '
        cd /root/system-test
        key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        openssl req -x509 $key -keyout ca.key -out ca.crt -subj "/CN=quillwort system test CA" -days 2
        openssl req $key -keyout server.key -out server.csr -subj "/CN=quillwort system test server"
        printf "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\n" >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
            -extfile server.ext
        cp /usr/sbin/openvpn /usr/local/sbin/vpn-server' 2>/dev/null
    inside sh -c 'cat >/root/system-test/server.conf' <<EOF
dev $server_device
dev-type tun
proto tcp-server
local $server_address
lport 1194
ca /root/system-test/ca.crt
cert /root/system-test/server.crt
key /root/system-test/server.key
dh none
topology subnet
server 10.213.0.0 255.255.255.0
verify-client-cert none
username-as-common-name
script-security 2
auth-user-pass-verify "/bin/sh /root/system-test/check_credentials.sh /root/system-test/expected-credentials" via-file
push "dhcp-option DNS ${name_servers[0]}"
push "dhcp-option DNS ${name_servers[1]}"
push "dhcp-option DOMAIN $pushed_domain"
verb 3
EOF
    inside systemd-run --quiet --unit=system-test-vpn-server ip netns exec "$server_namespace" \
        /usr/local/sbin/vpn-server --config /root/system-test/server.conf
    wait_until 30 vpn_server_ready || return 1
    inside systemd-run --quiet --unit=system-test-dns ip netns exec "$server_namespace" \
        dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-dynamic --log-queries --log-facility=- \
        --listen-address="${name_servers[0]}" --listen-address="${name_servers[1]}" \
        --host-record="$intranet_name,$intranet_address"
}
vpn_server_ready() { inside journalctl -u system-test-vpn-server -o cat | contains 'Initialization Sequence Completed'; }

# The administrator's client.ovpn: a client of that server, with its certificate authority inline.
install_client_profile() {
    {
        printf 'client\ndev tun\nproto tcp-client\nremote %s 1194\nnobind\nremote-cert-tls server\nverb 3\n<ca>\n' "$server_address"
        inside cat /root/system-test/ca.crt
        printf '</ca>\n'
    } >"$scratch/client.ovpn"
    local owner=(-o root -g root -m 0600)
    inside getent group quillwort >/dev/null && owner=(-o root -g quillwort -m 0640)
    inside sh -c "cat >/root/system-test/client.ovpn && install ${owner[*]} /root/system-test/client.ovpn /etc/quillwort/client.ovpn" \
        <"$scratch/client.ovpn"
}

# ------------------------------------------------------------------------------------ checks

check_install() {
    inside sh -c 'cat >/root/quillwort.deb' <"$package"
    inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/quillwort.deb || return 1
    say "enabled: $(inside systemctl is-enabled quillwortd); active: $(inside systemctl is-active quillwortd)"
    [[ $(inside systemctl is-enabled quillwortd) == enabled && $(inside systemctl is-active quillwortd) == active ]]
}

check_service_user_and_directory() {
    inside getent passwd quillwort || { say "no user quillwort"; return 1; }
    local mode
    mode=$(inside stat -c '%U:%G %a' /etc/quillwort)
    say "/etc/quillwort: $mode"
    [[ $mode == "root:quillwort 750" ]]
}

check_start() {
    inside systemctl start quillwortd || return 1
    say "active: $(inside systemctl is-active quillwortd); main process $(main_pid)"
    [[ $(inside systemctl is-active quillwortd) == active ]]
}

check_service_runs_as_its_user() {
    local pid
    pid=$(main_pid)
    wait_until 10 running_program_is "$pid" quillwortd || return 1
    inside ps -o user=,comm= -p "$pid" >&2
    inside grep Cap /proc/"$pid"/status >&2
    [[ $(inside ps -o user= -p "$pid") == quillwort ]]
}

# The Landlock ABI this kernel offers (0 for none): landlock_create_ruleset(NULL, 0,
# LANDLOCK_CREATE_RULESET_VERSION), system call 444 on every architecture.
landlock_abi() {
    python3 -c 'import ctypes; print(max(ctypes.CDLL(None, use_errno=True).syscall(444, None, 0, 1), 0))'
}

# The service confined itself, under the unit's system call filter; the log line is all that
# shows it from outside.
check_files_confined() {
    local abi
    abi=$(landlock_abi)
    say "this kernel's Landlock ABI: $abi"
    if ((abi == 0)); then
        journal_has 'Landlock is not available in this kernel'
    else
        wait_until 5 journal_has "files confined by Landlock ABI $abi: writes only in /run/quillwort" ||
            { inside journalctl -u quillwortd -o cat | grep -i landlock; return 1; }
    fi
}

check_connect() {
    connect "$password" || { say "quillwort connect exited with $?"; return 1; }
    tunnel_is_up
}

check_openvpn_lines_in_journal() {
    local pid
    pid=$(openvpn_pids)
    [[ -n $pid ]] || { say "no OpenVPN runs"; return 1; }
    wait_until 5 journal_has "openvpn[$pid]: " || { inside journalctl -u quillwortd -o cat | tail -20; return 1; }
    local journal
    journal=$(inside journalctl -u quillwortd -o cat)
    grep -m 3 -F "openvpn[$pid]: " <<<"$journal"
}

check_stop() {
    tunnel_is_up || { say "no tunnel was up to be ended by the stop"; return 1; }
    local cursor result
    cursor=$(journal_cursor)
    inside systemctl stop quillwortd || { say "systemctl stop exited with $?"; return 1; }
    result="$(service_property Result) $(service_property ExecMainCode) $(service_property ExecMainStatus)"
    say "result, exit code, exit status: $result; openvpn: $(openvpn_pids); tun devices: $(client_devices)"
    [[ $result == "success 1 0" ]] && no_openvpn && no_client_device || return 1
    # The service ended OpenVPN itself: systemd found nothing left to kill.
    local journal
    journal=$(journal_since "$cursor") || return 1
    ! grep -F 'Killing process' <<<"$journal"
}

# ------------------------------------------------------------------------------- the tunnel's DNS

# The client's tunnel link holds the servers and the domain the server pushed.
tunnel_dns_holds() {
    local device dns domain
    device=$(client_devices)
    [[ -n $device ]] || { say "no tunnel device"; return 1; }
    dns=$(inside resolvectl dns "$device" 2>&1) || true
    domain=$(inside resolvectl domain "$device" 2>&1) || true
    say "resolvectl dns $device: $dns"
    say "resolvectl domain $device: $domain"
    [[ $dns == *": ${name_servers[0]} ${name_servers[1]}"* && $domain == *": $pushed_domain"* ]]
}

# No link holds anything the server pushed.
no_pushed_dns() {
    local dns domain
    dns=$(inside resolvectl dns 2>&1) || true
    domain=$(inside resolvectl domain 2>&1) || true
    say "resolvectl dns: $dns"
    say "resolvectl domain: $domain"
    ! grep -qF -e "${name_servers[0]}" -e "${name_servers[1]}" <<<"$dns" && ! grep -qF "$pushed_domain" <<<"$domain"
}

check_dns_applied() {
    wait_until 10 tunnel_dns_holds || { inside journalctl -u quillwortd -o cat | grep 'DNS' >&2; return 1; }
    local status
    status=$(inside quillwort status -v 2>&1) || true
    say "$status"
    grep -qx 'dns applied: yes' <<<"$status" && grep -qx 'dns default route: no' <<<"$status"
}

# resolved sends the query for a name in the pushed domain to the tunnel's name server, which
# sees it come from the client's tunnel address.
check_name_resolves_through_tunnel() {
    local answer device
    device=$(client_devices)
    answer=$(inside resolvectl query --cache=no "$intranet_name" 2>&1) || { say "$answer"; return 1; }
    say "$answer"
    [[ $answer == *"$intranet_address"*"link: $device"* ]] || return 1
    inside journalctl -u system-test-dns -o cat | grep -F "query[A] $intranet_name from 10.213.0."
}

check_disconnect_takes_dns_back() {
    local cursor pid
    cursor=$(journal_cursor)
    pid=$(openvpn_pids)
    inside quillwort disconnect >&2 || { say "quillwort disconnect exited with $?"; return 1; }
    wait_until 20 process_gone "$pid" || { say "openvpn $pid still runs"; return 1; }
    journal_since "$cursor" | grep -F 'DNS: reverting' || { say "no revert in the journal"; return 1; }
    no_pushed_dns
}

check_restart_then_disconnect() {
    inside systemctl start quillwortd
    connect "$password" >&2 && tunnel_is_up || { say "no tunnel to restart with"; return 1; }
    local before
    before=$(openvpn_pids)
    inside systemctl restart quillwortd || { say "systemctl restart exited with $?"; return 1; }
    say "after the restart: openvpn ${before} $(inside kill -0 "$before" 2>/dev/null && echo still runs || echo has ended)"
    wait_until 10 service_answers || { say "the service does not answer after the restart"; return 1; }
    inside quillwort disconnect >&2 || { say "quillwort disconnect exited with $?"; return 1; }
    wait_until 20 process_gone "$before" ||
        { say "openvpn $before still runs"; return 1; }
    wait_until 10 no_client_device || { say "tun device left: $(client_devices)"; return 1; }
}

# systemctl start and restart return when the service is ready: a client right after them is answered.
check_restart_waits_until_ready() {
    inside systemctl restart quillwortd || { say "systemctl restart exited with $?"; return 1; }
    local restarted=$EPOCHREALTIME
    inside quillwort status && return 0
    wait_until 10 service_answers
    say "the service answered $(seconds_since "$restarted") s after systemctl restart returned"
    return 1
}

check_wrong_password_in_journal() {
    local cursor
    cursor=$(journal_cursor)
    if connect "$wrong_password" >"$scratch/wrong-password.txt"; then
        say "quillwort connect succeeded with the wrong password"
        return 1
    fi
    wait_until 5 journal_since_has "$cursor" 'refused the user name or password' ||
        { journal_since "$cursor" | tail -20; return 1; }
    journal_since "$cursor" | grep 'refused the user name or password'
}

check_client_names_the_reason() {
    cat "$scratch/wrong-password.txt"
    grep -F 'refused the user name or password' "$scratch/wrong-password.txt" >/dev/null
}

check_no_password_in_journal() {
    local journal
    journal=$(inside journalctl -o cat) && [[ -n $journal ]] || { say "cannot read the journal"; return 1; }
    ! grep -F -e "$password" -e "$wrong_password" <<<"$journal"
}

check_kill_restarts() {
    local before restarts
    before=$(main_pid)
    restarts=$(service_property NRestarts)
    inside systemctl kill -s KILL quillwortd || return 1
    wait_until 30 restarted_since "$before" ||
        { say "not restarted: $(inside systemctl status quillwortd)"; return 1; }
    say "main process $before, now $(main_pid); restarts $restarts, now $(service_property NRestarts)"
    wait_until 10 inside quillwort status >&2
}

# The service dies (SIGKILL to it alone) with a tunnel up: systemd ends what is left of the
# unit, OpenVPN included, and starts the service again, which claims no tunnel.
check_crash_with_tunnel_up() {
    connect "$password" >&2 && tunnel_is_up || { say "no tunnel up before the crash"; return 1; }
    local before status
    before=$(main_pid)
    inside systemctl kill --kill-whom=main -s KILL quillwortd || return 1
    wait_until 30 restarted_since "$before" ||
        { say "not restarted: $(inside systemctl status quillwortd)"; return 1; }
    wait_until 10 service_answers || { say "the restarted service does not answer"; return 1; }
    status=$(inside quillwort status 2>&1) || true
    say "openvpn: $(openvpn_pids); tun devices: $(client_devices); status: $status"
    no_openvpn && no_client_device && ! grep -q 'The tunnel is up' <<<"$status"
}

check_security() {
    inside systemd-analyze security quillwortd >"$scratch/security.txt" || return 1
    tail -1 "$scratch/security.txt"
}

# Removal stops the service and its tunnel but keeps the administrator's configuration; the
# package installed again finds it and works.
check_remove_keeps_configuration() {
    connect "$password" >/dev/null || say "(no tunnel up before the removal)"
    inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quillwort >/dev/null || return 1
    local left=()
    inside test -f /etc/quillwort/client.ovpn || left+=("no /etc/quillwort/client.ovpn")
    inside pgrep -x quillwortd >/dev/null && left+=("a quillwortd process")
    [[ -n $(openvpn_pids) ]] && left+=("openvpn $(openvpn_pids)")
    [[ -n $(client_devices) ]] && left+=("tun device $(client_devices)")
    ((${#left[@]} == 0)) || { say "after apt-get remove: ${left[*]}"; return 1; }
    inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/quillwort.deb >/dev/null || return 1
    say "installed again: $(inside systemctl is-active quillwortd)"
    connect "$password" && tunnel_is_up
}

check_purge() {
    tunnel_is_up || say "(no tunnel up before the purge)"
    inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quillwort || return 1
    local left=() path
    for path in /lib/systemd/system/quillwortd.service /etc/systemd/system/multi-user.target.wants/quillwortd.service \
        /etc/quillwort /usr/libexec/quillwort /run/quillwort /usr/share/doc/quillwort /usr/sbin/quillwortd; do
        inside test -e "$path" && left+=("$path")
    done
    inside getent passwd quillwort >/dev/null && left+=("user quillwort")
    inside getent group quillwort >/dev/null && left+=("group quillwort")
    inside pgrep -x quillwortd >/dev/null && left+=("a quillwortd process")
    [[ -n $(openvpn_pids) ]] && left+=("openvpn $(openvpn_pids)")
    [[ -n $(client_devices) ]] && left+=("tun device $(client_devices)")
    [[ $(inside systemctl is-active quillwortd) == active ]] && left+=("an active quillwortd.service")
    ((${#left[@]} == 0)) || { say "left behind: ${left[*]}"; return 1; }
}

# -------------------------------------------------------------------------------------- run

find_or_make_root
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root" ||
    cannot_run "cannot mount an overlay of the cached root"
booting=$EPOCHREALTIME
boot_container "$scratch/root"
if ! wait_for_boot; then
    tail -30 "$scratch/boot.log"
    cannot_run "the container did not boot to multi-user.target with systemd-nspawn (log above)"
fi
echo "TIME  booted to multi-user.target in $(seconds_since "$booting") s"
if failed=$(inside systemctl --failed --no-legend --plain) && [[ -n $failed ]]; then
    echo "note: failed units in the container: $failed"
fi

check "apt-get install ./quillwort.deb offline: unit enabled and active" check_install
check "the package made the user quillwort and /etc/quillwort root:quillwort 0750" check_service_user_and_directory
start_vpn_server || { inside journalctl -u system-test-vpn-server -o cat | tail -20; echo "FAIL  the loopback OpenVPN server did not start"; exit 1; }
install_client_profile
inside systemctl stop quillwortd
check "systemctl start quillwortd: active" check_start
check "the service runs as user quillwort" check_service_runs_as_its_user
check "the service confines its files with Landlock where the kernel offers it" check_files_confined
check "quillwort connect --user $user (password typed on a terminal): tunnel up, tun device, status says it is up" check_connect
check "the pushed name servers and domain are on the tunnel's link (resolvectl dns, domain; status -v)" check_dns_applied
check "$intranet_name resolves through the tunnel's name server" check_name_resolves_through_tunnel
check "quillwort disconnect: the tunnel's DNS is taken back, no link holds it" check_disconnect_takes_dns_back
check "quillwort connect again: tunnel up, its DNS applied" eval 'check_connect && check_dns_applied'
check "journalctl -u quillwortd holds openvpn[PID]: lines of the running OpenVPN" check_openvpn_lines_in_journal
check "systemctl stop quillwortd: exit status 0, no OpenVPN, no tun device" check_stop
check "after systemctl stop: no link holds the pushed DNS" no_pushed_dns
check "systemctl restart quillwortd returns once the service answers" check_restart_waits_until_ready
check "systemctl restart with a tunnel up, then quillwort disconnect: the tunnel from before has ended" check_restart_then_disconnect
check "wrong password: the journal says why" check_wrong_password_in_journal
check "wrong password: the client says why" check_client_names_the_reason
check "no password in the journal" check_no_password_in_journal
check "systemctl kill -s KILL quillwortd: systemd restarts it and quillwort status answers" check_kill_restarts
check "the service killed alone with a tunnel up: systemd ends OpenVPN, restarts the service, no tunnel claimed" check_crash_with_tunnel_up
check "after the service was killed with a tunnel up: no link holds the pushed DNS" no_pushed_dns
check "systemd-analyze security quillwortd runs inside" check_security
sed 's/^/      /' "$scratch/security.txt"
check "apt-get remove quillwort: service and tunnel gone, client.ovpn kept; installed again it connects" check_remove_keeps_configuration
check "apt-get purge quillwort: unit, user, directories, processes and tunnel gone" check_purge

echo "TIME  system test took $(seconds_since "$started") s ($( ((root_made)) && echo "root made" || echo "root cached"))"
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all system checks passed"
