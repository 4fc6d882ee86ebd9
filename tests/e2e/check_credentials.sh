#!/bin/sh
# auth-user-pass-verify script of the loopback OpenVPN server in the end-to-end tests:
#   check_credentials.sh EXPECTED CREDENTIALS
# CREDENTIALS is the file OpenVPN writes ("via-file": user name and password, one per line);
# the client is let in when it matches EXPECTED byte for byte.
exec cmp -s "$1" "$2"
