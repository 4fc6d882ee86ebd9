// The table of every OpenVPN option and what a command-line head may do with it.
#include "tunnel/openvpn_options.h"

#include <algorithm>

namespace tunnel {

namespace {

using enum RefusalReason;

// Gives only the name; the use, reason, fileParameter and promptWords keep the defaults of
// OpenVpnOption, so this helper depends on the default use being OptionUse::allowed. For such an
// entry refusalOf returns before it looks at the parameters: `--remote host 1194` and
// `--remote=host 1194` pass alike, and so does any other value. An option belongs here only if
// none of its values needs a check.
constexpr OpenVpnOption allowed(std::string_view name) {
    return {name};
}

// Reads the file (or directory) each path parameter names, and nothing else.
constexpr OpenVpnOption confined(std::string_view name) {
    // refusalOf tests every parameter as a path, not just the first. In `--tls-auth ta.key 1` the
    // direction `1` is tested too and passes as a relative path. `--ca keys/ca.pem` passes, while
    // `--ca /etc/ca.pem` and `--ca keys/../../ca.pem` are refused. An option without parameters
    // passes, as there is no path to fail. No reason is set here because the refusal text for
    // paths is a constant of the command-line policy, not one of describeRefusal's.
    return {name, OptionUse::confinedPaths};
}

// The option is refused whatever its parameters are, even with none. The reason has no part in
// that decision; it only selects the text that describeRefusal gives. An entry holds one reason,
// so an option that fits several groups is reported under the one it is listed with.
constexpr OpenVpnOption refused(std::string_view name, RefusalReason reason) {
    return {name, OptionUse::refused, reason};
}

// Values that, in place of a credentials file, make OpenVPN ask through its management
// interface instead.
constexpr std::string_view httpProxyPromptWords[] = {"auto", "auto-nct", "stdin"};
// Compared with the third parameter, exactly and with case. `--socks-proxy host 1080 stdin`
// passes, but with `auto` in third place it is refused, although `--http-proxy` accepts that word.
// With only a host and a port there is no third parameter, so the option passes without a look at
// this list. Parameters are counted from 1, and a value after "=" counts as the first, so
// `--socks-proxy=host 1080 stdin` passes as well.
constexpr std::string_view socksProxyPromptWords[] = {"stdin"};

// From Debian's `openvpn --help` (2.6), OpenVPN's 2.6 and 2.7 manuals (options of other
// platforms and later versions included) and the names OpenVPN 2.6 takes beyond both.
constexpr OpenVpnOption options[] = {
    // Where and how to reach the peer.
    allowed("local"),
    allowed("remote"),
    allowed("remote-random"),
    allowed("remote-random-hostname"),
    allowed("mode"),
    allowed("proto"),
    allowed("proto-force"),
    allowed("port"),
    allowed("lport"),
    allowed("rport"),
    allowed("bind"),
    allowed("nobind"),
    allowed("float"),
    allowed("multihome"),
    allowed("resolv-retry"),
    allowed("connect-retry"),
    allowed("connect-retry-max"),
    allowed("connect-timeout"),
    allowed("server-poll-timeout"),
    allowed("explicit-exit-notify"),
    allowed("http-proxy-option"),
    allowed("http-proxy-retry"),
    allowed("socks-proxy-retry"),
    allowed("mark"),
    allowed("bind-dev"),
    allowed("socket-flags"),
    allowed("sndbuf"),
    allowed("rcvbuf"),
    allowed("passtos"),
    allowed("fast-io"),
    allowed("shaper"),
    // The tunnel device and its addresses, MTU and fragmentation.
    allowed("dev"),
    allowed("dev-type"),
    allowed("disable-dco"),
    allowed("lladdr"),
    allowed("topology"),
    allowed("txqueuelen"),
    allowed("tun-ipv6"),
    allowed("ifconfig"),
    allowed("ifconfig-ipv6"),
    allowed("ifconfig-noexec"),
    allowed("ifconfig-nowarn"),
    allowed("tun-mtu"),
    allowed("tun-mtu-extra"),
    allowed("tun-mtu-max"),
    allowed("tun-max-mtu"),  // as OpenVPN 2.6's manual spells --tun-mtu-max
    allowed("link-mtu"),
    allowed("max-packet-size"),
    allowed("mtu-disc"),
    allowed("mtu-test"),
    allowed("fragment"),
    allowed("mssfix"),
    allowed("vlan-tagging"),
    allowed("vlan-accept"),
    allowed("vlan-pvid"),
    // Routing and DNS.
    allowed("route"),
    allowed("route-ipv6"),
    allowed("route-gateway"),
    allowed("route-ipv6-gateway"),
    allowed("route-metric"),
    allowed("route-delay"),
    allowed("route-noexec"),
    allowed("route-nopull"),
    allowed("allow-pull-fqdn"),
    allowed("allow-recursive-routing"),
    allowed("redirect-gateway"),
    allowed("redirect-private"),
    allowed("block-ipv6"),
    allowed("client-nat"),
    allowed("dhcp-option"),
    allowed("dns"),
    // Windows only: how the tunnel adapter, its routes and DNS are set up.
    allowed("ip-win32"),
    allowed("route-method"),
    allowed("tap-sleep"),
    allowed("dhcp-renew"),
    allowed("dhcp-release"),
    allowed("register-dns"),
    allowed("block-outside-dns"),
    allowed("windows-driver"),
    allowed("show-net-up"),
    // Timers, restarts and persistence across them.
    allowed("keepalive"),
    allowed("ping"),
    allowed("ping-exit"),
    allowed("ping-restart"),
    allowed("ping-timer-rem"),
    allowed("inactive"),
    allowed("session-timeout"),
    allowed("remap-usr1"),
    allowed("persist-tun"),
    allowed("persist-key"),
    allowed("persist-local-ip"),
    allowed("persist-remote-ip"),
    // When the scripts of --up and --down would run (the head can name no such script).
    allowed("up-delay"),
    allowed("down-pre"),
    allowed("up-restart"),
    // Output on the standard streams and the management interface.
    allowed("verb"),
    allowed("mute"),
    allowed("mute-replay-warnings"),
    allowed("echo"),
    allowed("suppress-timestamps"),
    allowed("machine-readable-output"),
    allowed("errors-to-stderr"),
    allowed("status-version"),
    // Compression, compatibility and debugging aids.
    allowed("compress"),
    allowed("allow-compression"),
    allowed("comp-lzo"),
    allowed("comp-noadapt"),
    allowed("compat-mode"),
    allowed("disable-occ"),
    allowed("gremlin"),
    allowed("mlock"),
    // Client side of a multi-client server.
    allowed("client"),
    allowed("pull"),
    allowed("pull-filter"),
    allowed("push-peer-info"),
    allowed("auth-retry"),
    allowed("auth-nocache"),
    allowed("static-challenge"),
    allowed("auth-token"),
    allowed("auth-token-user"),
    // Server side.
    allowed("server"),
    allowed("server-ipv6"),
    allowed("server-bridge"),
    allowed("push"),
    allowed("push-reset"),
    allowed("push-remove"),
    allowed("ifconfig-pool"),
    allowed("ifconfig-ipv6-pool"),
    allowed("ifconfig-push"),
    allowed("ifconfig-ipv6-push"),
    allowed("iroute"),
    allowed("iroute-ipv6"),
    allowed("disable"),
    allowed("client-to-client"),
    allowed("duplicate-cn"),
    allowed("ccd-exclusive"),
    allowed("verify-client-cert"),
    allowed("username-as-common-name"),
    allowed("override-username"),
    allowed("auth-user-pass-optional"),
    allowed("auth-gen-token"),
    allowed("opt-verify"),
    allowed("hash-size"),
    allowed("bcast-buffers"),
    allowed("tcp-queue-limit"),
    allowed("tcp-nodelay"),
    allowed("connect-freq"),
    allowed("connect-freq-initial"),
    allowed("max-clients"),
    allowed("max-routes-per-client"),
    allowed("stale-routes-check"),
    // Data channel ciphers and replay protection.
    allowed("auth"),
    allowed("cipher"),
    allowed("data-ciphers"),
    allowed("data-ciphers-fallback"),
    allowed("ncp-ciphers"),
    allowed("no-replay"),
    allowed("replay-window"),
    allowed("key-direction"),
    // TLS: roles, versions, ciphers, checks of the peer's certificate, renegotiation.
    allowed("tls-client"),
    allowed("tls-server"),
    allowed("tls-version-min"),
    allowed("tls-version-max"),
    allowed("tls-cipher"),
    allowed("tls-ciphersuites"),
    allowed("tls-groups"),
    allowed("ecdh-curve"),
    allowed("tls-cert-profile"),
    allowed("tls-timeout"),
    allowed("tls-exit"),
    allowed("tls-crypt-v2-max-age"),
    allowed("force-tls-key-material-export"),
    allowed("single-session"),
    allowed("hand-window"),
    allowed("tran-window"),
    allowed("reneg-bytes"),
    allowed("reneg-pkts"),
    allowed("reneg-sec"),
    allowed("verify-hash"),
    allowed("peer-fingerprint"),
    allowed("verify-x509-name"),
    allowed("x509-username-field"),
    allowed("x509-track"),
    allowed("keying-material-exporter"),
    allowed("ns-cert-type"),
    allowed("remote-cert-ku"),
    allowed("remote-cert-eku"),
    allowed("remote-cert-tls"),

    // Read keys, certificates and revocation lists: paths inside the installation directory
    // only. --crl-verify's and --capath's path may name a directory.
    confined("ca"),
    confined("capath"),
    confined("cert"),
    confined("extra-certs"),
    confined("key"),
    confined("pkcs12"),
    confined("dh"),
    confined("tls-auth"),
    confined("tls-crypt"),
    confined("tls-crypt-v2"),
    confined("secret"),
    confined("crl-verify"),
    confined("auth-gen-token-secret"),

    // A proxy's credentials file, which OpenVPN would read and send to the proxy: refused,
    // asking through the management interface passes.
    {"http-proxy", OptionUse::refusedWithFileParameter, readsConfigurationOrCredentials, 3,
     httpProxyPromptWords},
    {"socks-proxy", OptionUse::refusedWithFileParameter, readsConfigurationOrCredentials, 3,
     socksProxyPromptWords},
    // A directory to write connection files into: refused, sharing the port passes.
    {"port-share", OptionUse::refusedWithFileParameter, writesFileOrDevice, 3},

    refused("up", runsProgram),
    refused("down", runsProgram),
    refused("route-up", runsProgram),
    refused("route-pre-down", runsProgram),
    refused("ipchange", runsProgram),
    refused("tls-verify", runsProgram),
    refused("auth-user-pass-verify", runsProgram),
    refused("client-connect", runsProgram),
    refused("client-disconnect", runsProgram),
    refused("client-crresponse", runsProgram),
    refused("learn-address", runsProgram),
    refused("tls-crypt-v2-verify", runsProgram),
    refused("iproute", runsProgram),
    refused("dns-updown", runsProgram),
    refused("win-sys", runsProgram),

    refused("script-security", preparesScripts),
    refused("setenv", preparesScripts),
    refused("setenv-safe", preparesScripts),
    refused("ignore-unknown-option", preparesScripts),

    refused("plugin", loadsCode),
    refused("engine", loadsCode),
    refused("providers", loadsCode),
    refused("pkcs11-providers", loadsCode),
    refused("pkcs11-protected-authentication", loadsCode),
    refused("pkcs11-private-mode", loadsCode),
    refused("pkcs11-cert-private", loadsCode),
    refused("pkcs11-pin-cache", loadsCode),
    refused("pkcs11-id", loadsCode),
    refused("show-pkcs11-ids", loadsCode),

    refused("config", readsConfigurationOrCredentials),
    refused("client-config-dir", readsConfigurationOrCredentials),
    refused("auth-user-pass", readsConfigurationOrCredentials),
    refused("http-proxy-user-pass", readsConfigurationOrCredentials),
    refused("askpass", readsConfigurationOrCredentials),
    refused("cryptoapicert", readsConfigurationOrCredentials),

    refused("cd", changesDirectory),
    refused("chroot", changesDirectory),

    refused("log", writesFileOrDevice),
    refused("log-append", writesFileOrDevice),
    refused("syslog", writesFileOrDevice),
    refused("status", writesFileOrDevice),
    refused("writepid", writesFileOrDevice),
    refused("memstats", writesFileOrDevice),
    refused("replay-persist", writesFileOrDevice),
    refused("ifconfig-pool-persist", writesFileOrDevice),
    refused("tls-export-cert", writesFileOrDevice),
    refused("tmp-dir", writesFileOrDevice),
    refused("genkey", writesFileOrDevice),
    refused("mktun", writesFileOrDevice),
    refused("rmtun", writesFileOrDevice),
    refused("dev-node", writesFileOrDevice),
    refused("allow-nonadmin", writesFileOrDevice),

    refused("management", managementOrLifecycle),
    refused("management-client", managementOrLifecycle),
    refused("management-query-passwords", managementOrLifecycle),
    refused("management-query-proxy", managementOrLifecycle),
    refused("management-query-remote", managementOrLifecycle),
    refused("management-hold", managementOrLifecycle),
    refused("management-signal", managementOrLifecycle),
    refused("management-forget-disconnect", managementOrLifecycle),
    refused("management-up-down", managementOrLifecycle),
    refused("management-log-cache", managementOrLifecycle),
    refused("management-client-user", managementOrLifecycle),
    refused("management-client-group", managementOrLifecycle),
    refused("management-client-auth", managementOrLifecycle),
    refused("management-external-key", managementOrLifecycle),
    refused("management-external-cert", managementOrLifecycle),
    refused("pkcs11-id-management", managementOrLifecycle),
    refused("daemon", managementOrLifecycle),
    refused("inetd", managementOrLifecycle),
    refused("service", managementOrLifecycle),
    refused("pause-exit", managementOrLifecycle),

    refused("user", changesProcessIdentity),
    refused("group", changesProcessIdentity),
    refused("setcon", changesProcessIdentity),
    refused("nice", changesProcessIdentity),

    refused("help", standaloneOperation),
    refused("version", standaloneOperation),
    refused("test-crypto", standaloneOperation),
    refused("show-ciphers", standaloneOperation),
    refused("show-digests", standaloneOperation),
    refused("show-engines", standaloneOperation),
    refused("show-tls", standaloneOperation),
    refused("show-curves", standaloneOperation),
    refused("show-groups", standaloneOperation),
    refused("show-gateway", standaloneOperation),
    refused("show-adapters", standaloneOperation),
    refused("show-net", standaloneOperation),
    refused("show-valid-subnets", standaloneOperation),

    refused("key-method", removed),
    refused("no-iv", removed),
    refused("prng", removed),
    refused("ifconfig-pool-linear", removed),
    refused("client-cert-not-required", removed),
    refused("ncp-disable", removed),
    refused("management-client-pf", removed),
    refused("use-prediction-resistance", removed),
    refused("no-name-remapping", removed),
    refused("mtu-dynamic", removed),
    refused("http-proxy-timeout", removed),
    refused("max-routes", removed),
};

}  // namespace

// Gives a view of the table, which is private to this file, without copying it. The array has
// static storage, so the view stays valid for the whole run, and its length comes from the array
// itself: an added entry needs no count to be updated. The entries are constant and cannot be
// changed through the view.
std::span<const OpenVpnOption> openVpnOptions() {
    return options;
}

// Expects the bare name, as readOptionPiece cuts it: for `--cipher=X` that is `cipher`, without
// the dashes and the value. The comparison is exact, so `Cipher`, `ciph` and the empty name left
// by a lone `--` all find nothing.
std::optional<OpenVpnOption> findOpenVpnOption(std::string_view name) {
    const auto table = openVpnOptions();
    // Searches from the top and stops at the first match. If a name stood in the table twice, the
    // earlier entry would decide and the later one would have no effect, so a new entry must not
    // repeat a name listed above it.
    const auto found =
        std::find_if(table.begin(), table.end(), [name](const auto& option) { return option.name == name; });
    if (found == table.end()) {
        // Finding nothing does not permit the option: refusalOf turns an empty result into a
        // refusal. Deleting an entry therefore never opens an option up; it only changes the
        // reason reported for a refused one.
        return std::nullopt;
    }
    // Returns a copy of the entry, so the caller can keep or alter it without touching the table.
    return *found;
}

// Each text continues the phrase "it names the option ..., which ...", so it starts with a verb
// and has no capital or full stop. For `--up` the whole reads "it names the option --up, which
// runs a program or script". The texts are string literals, so the returned view never dangles,
// and CommandLineRefusal can store it as it is. A text put together at run time would break that.
std::string_view describeRefusal(RefusalReason reason) {
    switch (reason) {
        // No entry of the table names this reason. refusalOf asks for a text only when the entry's
        // use is refused or refusedWithFileParameter.
        case none:
            return "";
        // `--up x`, `--up=x` and a bare `--up` all end here, as a refused entry is not judged by
        // its parameters.
        case runsProgram:
            return "runs a program or script";
        // The text covers two kinds of entry: script-security and the setenv options prepare what
        // scripts may do or see, while ignore-unknown-option is the one that relaxes option
        // checking.
        case preparesScripts:
            return "sets the stage for scripts or relaxes option checking";
        // The first half fits options that name a module, such as plugin and engine. The second
        // fits those that work with a token through such a module, such as pkcs11-id.
        case loadsCode:
            return "loads code, or uses a security token through loaded code";
        // Options inside a file named by `--config` would not be among the pieces of the head, so
        // rejectedCommandLineOption could not check them. The two proxy options share this text,
        // but only when their third parameter is not one of the prompt words.
        case readsConfigurationOrCredentials:
            return "reads another configuration, or credentials it would use or send away";
        // The confined options depend on this group being refused. Their paths are judged as
        // relative to the installation directory, so after `--cd /etc` an accepted `--ca
        // ssl/ca.pem` would mean a file under /etc.
        case changesDirectory:
            return "changes the working or root directory";
        // Besides the options refused outright, port-share gives this reason when it has a third
        // parameter: `--port-share host 443` passes and `--port-share host 443 peers` is refused.
        case writesFileOrDevice:
            return "writes a file or device";
        // Also covers options that decide how the process runs or ends, such as daemon, inetd and
        // service. pkcs11-id-management is listed here and not with the other pkcs11 options,
        // which are under loadsCode.
        case managementOrLifecycle:
            return "reconfigures the management interface or the process's lifecycle";
        case changesProcessIdentity:
            return "changes the process's user, group, security context or priority";
        // With these OpenVPN prints something or runs a test and then exits, so no tunnel would
        // come up. Two similar options are reported otherwise: genkey as writing a file and
        // show-pkcs11-ids as using a token.
        case standaloneOperation:
            return "runs a standalone operation instead of a tunnel";
        // Keeping these names in the table lets the refusal say that the option is gone. Without
        // their entries they would still be refused, but as unknown names.
        case removed:
            return "was removed from OpenVPN";
    }
    // Reached only by a value that has no case above, such as a newly added reason. The switch has
    // no default, so compilers can warn about an enumerator without a case; a default would
    // silence that warning. The return itself is needed because running off the end of a function
    // that returns a value is undefined.
    return "";
}

}  // namespace tunnel
