#!/usr/bin/python3
"""tools/install-deps.sh run by an account that isn't root, with packages missing: without sudo it says what
is missing and what to run as root, and fails; with sudo it installs through it. The script runs as
"nobody" when the test runs as root, from a copy that account can reach, with a PATH of the commands it
needs and a package query that finds nothing installed."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil
import subprocess

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from windowlib import check, parse_build_dir, run_tests, temp_dir  # noqa: E402

parse_build_dir()
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "install-deps.sh")
NOBODY = 65534
RUN_PACKAGES = "build-essential cmake ninja-build"  # the start of the --run list


def write_program(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


def run_as_user(with_sudo):
    """Runs the copied script with --run; its exit status, standard output and standard error."""
    root, remove = temp_dir("srl-deps-")
    try:
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "tools"))
        shutil.copy(SCRIPT, os.path.join(root, "tools", "install-deps.sh"))
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        for name in ("bash", "dirname", "grep", "id"):
            os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        write_program(os.path.join(bin_dir, "dpkg-query"), "exit 1\n")
        if with_sudo:
            write_program(os.path.join(bin_dir, "sudo"), 'echo "sudo $*"\n')
        for folder, _, files in os.walk(root):
            os.chmod(folder, 0o755)
        launcher = []
        if os.geteuid() == 0:
            launcher = [shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        env = {"PATH": bin_dir, "LANG": "C.UTF-8"}
        done = subprocess.run(launcher + [os.path.join(root, "tools", "install-deps.sh"), "--run"], env=env,
                              cwd=root, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr
    finally:
        remove()


def test_without_sudo_it_says_what_to_run_as_root():
    status, out, err = run_as_user(with_sudo=False)
    check(status == 1, "exit status %d; stderr: %s" % (status, err))
    check("command not found" not in err, "a missing command was run: %s" % err)
    check("These Debian packages are missing: " + RUN_PACKAGES in err, "the missing packages aren't named: %s" % err)
    check("As root, run:\n  apt-get update && apt-get install --no-install-recommends " + RUN_PACKAGES in err,
          "no command to run as root: %s" % err)
    check("Installing" not in out, "it claims to install: %s" % out)


def test_with_sudo_it_installs_through_it():
    status, out, err = run_as_user(with_sudo=True)
    check(status == 0, "exit status %d; stderr: %s" % (status, err))
    check("sudo apt-get update -qq\n" in out, "apt-get update didn't go through sudo: %s" % out)
    check("sudo apt-get install -y -qq --no-install-recommends " + RUN_PACKAGES in out,
          "apt-get install didn't go through sudo: %s" % out)


if __name__ == "__main__":
    run_tests([
        ("without sudo it says what to run as root", test_without_sudo_it_says_what_to_run_as_root),
        ("with sudo it installs through it", test_with_sudo_it_installs_through_it),
    ])
