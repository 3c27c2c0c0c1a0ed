#!/usr/bin/env bash
# What the test fixtures need from the machine besides packages: sshd's
# privilege-separation folder and the accounts used for password logins.
# Accounts are made only when missing and are named for what they are.
set -euo pipefail
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
as_root mkdir -p /run/sshd
as_root chmod 755 /run/sshd
