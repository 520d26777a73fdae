"""The build directory of the mutation runs: configure, build, list and run tests.

BuildDir owns a CMake build directory configured like the plain build but
without benchmarks. It knows which ctest tests run which programs of the
build, and which of those programs link a given object of the library, so a
mutant rebuilds and runs only what can notice it. Every command runs in a
session of its own; on a time-out or an interruption the command and all its
descendants are killed by their process ids. Used by one thread.
"""

import json
import os
import re
import shlex
import signal
import subprocess
import time
from dataclasses import dataclass

# Programs that a test runs without naming them: kova-sim loads the library's
# shared object and starts the daemon found beside it.
_COMPANIONS = {"kova-sim": ("libkovananoappclients.so", "kova-chre-daemon")}
# ctest's line for a test that ended: "3/27 Test #136: Name ......   Passed    0.03 sec".
# The status follows the last run of dots: a test's name may hold dots, even "...".
# Each part stays within its line: the last test's line is followed by
# ctest's totals, which a pattern that spans lines would read as its status.
_TEST_ENDED = re.compile(r"^[ \t]*\d+/\d+ Test[ \t]+#(\d+): (.*)\.[ \t]*([^.\n]*?)[ \t]+([\d.]+) sec$",
                         re.M)


class ToolError(Exception):
    pass


def _processes():
    """(pid, parent pid, session id) of every process."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            found.append((int(entry), int(fields[1]), int(fields[3])))
    return found


def _descendants(pid):
    children = {}
    for child, parent, _ in _processes():
        children.setdefault(parent, []).append(child)
    found, stack = [], [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def _kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _kill_tree(process):
    """Kills a command started in a session of its own, with everything it started: its
    descendants, then whatever is left in its session (one started as it was being killed).
    The command's pid names the session until it is reaped, so no other session is hit."""
    _kill([process.pid] + _descendants(process.pid))
    _kill([pid for pid, _, session in _processes() if session == process.pid])
    process.wait()


class _LogWatch:
    """Reads what a command appends to its log, to stop it once a line shows it is decided."""

    def __init__(self, path, decided):
        self.path, self.decided = path, decided
        self.offset = os.path.getsize(path)
        self.partial = ""

    def matched(self):
        with open(self.path, encoding="utf-8", errors="replace") as log:
            log.seek(self.offset)
            text = self.partial + log.read()
            self.offset = log.tell()
        lines, _, self.partial = text.rpartition("\n")
        return self.decided(lines)


def run_logged(command, log, timeout=None, stop_on=None):
    """Runs a command with its output appended to the open log. Returns (how it ended:
    "exit", "timeout", or "stopped" when stop_on(new complete lines of output) said so; its
    exit status, or None when killed; seconds taken)."""
    log.write(f"$ {shlex.join(command)}\n")
    log.flush()
    watch = _LogWatch(log.name, stop_on) if stop_on else None
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    ended, status = "timeout", None
    try:
        while timeout is None or time.monotonic() - started < timeout:
            try:
                status = process.wait(0.1 if watch else timeout)
                ended = "exit"
                break
            except subprocess.TimeoutExpired:
                if watch and watch.matched():
                    ended = "stopped"
                    break
        if ended != "exit":
            _kill_tree(process)
    except BaseException:
        _kill_tree(process)
        raise
    return ended, status, time.monotonic() - started


def _a_test_failed(lines):
    return any(m.group(3) != "Passed" for m in _TEST_ENDED.finditer(lines))


def _is_elf(path):
    try:
        with open(path, "rb") as candidate:
            return candidate.read(4) == b"\x7fELF"
    except OSError:
        return False


class BuildDir:
    def __init__(self, root, path, jobs, log_dir):
        self.root = root
        self.path = path
        self.jobs = jobs
        self.log_dir = log_dir
        self._symbols = {}
        self._outputs = {}

    def log(self, name):
        os.makedirs(self.log_dir, exist_ok=True)
        return open(os.path.join(self.log_dir, name), "w", encoding="utf-8")

    def prepare(self):
        """Configures the directory if needed and builds everything once."""
        with self.log("prepare.log") as log:
            cache = os.path.join(self.path, "CMakeCache.txt")
            configured = os.path.exists(os.path.join(self.path, "build.ninja"))
            if not configured or "KOVA_BENCH:BOOL=OFF" not in open(cache, encoding="utf-8").read():
                _, status, _ = run_logged(["cmake", "-S", self.root, "-B", self.path, "-G",
                                           "Ninja", "-DKOVA_BENCH=OFF"], log)
                if status != 0:
                    raise ToolError(f"cmake failed: see {log.name}")
            _, status, _ = run_logged(["cmake", "--build", self.path, "-j", str(self.jobs)], log)
            if status != 0:
                raise ToolError(f"the unmutated tree does not build: see {log.name}")

    def list_tests(self, include, exclude):
        """The selected tests: {name: (number, [artifacts])}, artifacts relative to the build."""
        filters = (["-R", include] if include else []) + (["-E", exclude] if exclude else [])
        # ctest numbers the tests of a filtered listing anew; -I takes the unfiltered numbers.
        numbers = self._test_numbers([])
        selected = set(self._test_numbers(filters)) if filters else set(numbers)
        described = json.loads(self._ctest_output(["--show-only=json-v1"] + filters))
        tests = {}
        for test in described.get("tests", []):
            name = test["name"]
            if name in selected and name in numbers:
                tests[name] = (numbers[name], self._artifacts(test.get("command", [])))
        return tests

    def _test_numbers(self, filters):
        listing = self._ctest_output(["-N"] + filters)
        return {m.group(2).strip(): int(m.group(1))
                for m in re.finditer(r"^\s*Test\s+#(\d+): (.*)$", listing, re.M)}

    def _ctest_output(self, arguments):
        result = subprocess.run(["ctest", "--test-dir", self.path] + arguments,
                                capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise ToolError(f"ctest {' '.join(arguments)} failed:\n{result.stderr}")
        return result.stdout

    def _artifacts(self, command):
        found = []
        for argument in command:
            path = os.path.realpath(argument)
            if path.startswith(self.path + os.sep) and _is_elf(path):
                relative = os.path.relpath(path, self.path)
                found.append(relative)
                found.extend(_COMPANIONS.get(os.path.basename(relative), ()))
        return sorted(set(found))

    def objects_including(self, source):
        """The objects of the build compiled from the source or including it (by the
        dependencies ninja recorded); None if ninja cannot tell."""
        result = subprocess.run(["ninja", "-C", self.path, "-t", "deps"], capture_output=True,
                                text=True, check=False)
        if result.returncode != 0:
            return None
        objects, current = set(), None
        for line in result.stdout.splitlines():
            if not line.startswith(" ") and ": #deps" in line:
                current = os.path.join(self.path, line.split(": #deps")[0])
            elif line.strip() and current:
                dependency = os.path.join(self.path, line.strip())  # absolute ones stay so
                if os.path.realpath(dependency) == source:
                    objects.add(current)
        return objects

    def _defined_symbols(self, path, strong_only=False):
        key = (path, strong_only)
        if key not in self._symbols:
            result = subprocess.run(["nm", "--defined-only", "-P", path], capture_output=True,
                                    text=True, check=False)
            symbols = set()
            for line in result.stdout.splitlines():
                fields = line.split()
                if len(fields) >= 2 and (not strong_only or fields[1] in "TDBR"):
                    symbols.add(fields[0])
            self._symbols[key] = symbols
        return self._symbols[key]

    def _outputs_of(self, object_path):
        """What ninja builds directly from an object: a program, a shared object or an archive."""
        if object_path not in self._outputs:
            result = subprocess.run(["ninja", "-C", self.path, "-t", "query",
                                     os.path.relpath(object_path, self.path)],
                                    capture_output=True, text=True, check=False)
            _, _, outputs = result.stdout.partition("  outputs:")
            self._outputs[object_path] = {line.strip() for line in outputs.splitlines() if line.strip()}
        return self._outputs[object_path]

    def links(self, artifact, object_path):
        """Whether a program or shared object of the build contains the object: linked
        directly, or taken from an archive (told by the object's global symbols)."""
        outputs = self._outputs_of(object_path)
        if artifact in outputs:
            return True
        if not any(output.endswith(".a") for output in outputs):
            return False
        strong = self._defined_symbols(object_path, strong_only=True)
        if not strong:
            return True  # nothing to tell it by: assume it does
        return not strong.isdisjoint(self._defined_symbols(os.path.join(self.path, artifact)))

    def build(self, targets, log):
        _, status, seconds = run_logged(["ninja", "-C", self.path, "-j", str(self.jobs)]
                                        + sorted(targets), log)
        return status == 0, seconds

    def run_tests(self, numbers, log, timeout):
        """Runs the tests by number, stopped as soon as one fails; returns a TestRun."""
        selection = "0,0,0," + ",".join(str(n) for n in sorted(numbers))
        ended, status, seconds = run_logged(
            ["ctest", "--test-dir", self.path, "-j", str(self.jobs), "--stop-on-failure",
             "--no-tests=error", "-I", selection], log, timeout, stop_on=_a_test_failed)
        log.flush()
        with open(log.name, encoding="utf-8", errors="replace") as output:
            text = output.read().rsplit("$ ctest ", 1)[-1]
        durations, failed = {}, []
        for match in _TEST_ENDED.finditer(text):
            durations[int(match.group(1))] = float(match.group(4))
            if match.group(3) != "Passed":
                words = " ".join(re.sub(r"\*+", " ", match.group(3)).split()).strip(":")
                failed.append((match.group(2).rstrip(". "), words))
        passed = ended == "exit" and status == 0
        return TestRun(passed, ended == "timeout", failed, seconds, durations)


@dataclass
class TestRun:
    passed: bool
    timed_out: bool   # killed at the time-out
    failed: list      # (test name, ctest's words for the failure), in the order they ended
    seconds: float
    durations: dict   # test number -> seconds, for the tests that ended
