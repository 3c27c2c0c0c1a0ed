#!/usr/bin/env bash
# What the test fixtures need from the machine besides packages: sshd's
# privilege-separation folder and the accounts used for password logins.
# Accounts are made only when missing and are named for what they are.
set -euo pipefail
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
as_root mkdir -p /run/sshd
as_root chmod 755 /run/sshd

# The account of the ssh tests' password and keyboard-interactive logins; it
# is used only by the test fixtures' own sshd on 127.0.0.1. The password is
# the tests' own (tests/ssh/sshd_fixture.h).
if ! id varnolt-test >/dev/null 2>&1; then
  as_root useradd --create-home --shell /bin/sh varnolt-test
  echo 'varnolt-test:varnolt-test-password' | as_root chpasswd
fi

# A host name with "_" (as container and NetBIOS names have) for the ssh
# tests that reach one; it names the loopback address only.
if ! grep -qw 'varnolt_test_host' /etc/hosts; then
  echo '127.0.0.1 varnolt_test_host' | as_root tee -a /etc/hosts >/dev/null
fi
