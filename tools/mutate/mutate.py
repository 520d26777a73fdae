"""Mutation testing of the library: which small changes does no test notice?

For each mutant (see operators.py) of the named library files, one at a time:
write it over the file, rebuild only the programs that link the file, run the
tests that run those programs (ctest -j, stopping at the first failure, under
a time-out), and put the file back. A mutant that does not compile is "not
viable"; one that a test fails on, or that hangs past the time-out, is
"caught"; the rest "survived". The tree is restored on every way out and
checked against `git diff`. Run through tools/mutate.sh; see README.md.
"""

import argparse
import fcntl
import hashlib
import os
import random
import signal
import sys
import tempfile
import time
from dataclasses import dataclass, field

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from guard import GuardError, SourceGuard  # noqa: E402
from operators import OPERATORS, describe, find_mutants  # noqa: E402
from runner import BuildDir, ToolError  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LIBRARY_DIRS = ("framework", "clients", "reporting", "chre", "common")
SLOW_TESTS = r"^e2e_(soak|watchdog_fires|default_valgrind_.*)$"
QUICK_SECONDS = 1.0  # tests faster than this unmutated run first, in a ctest run of their own
EXIT_DONE, EXIT_ERROR, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130


@dataclass
class Candidate:
    id: int
    path: str        # relative to the root
    mutant: object
    original: str    # the site's line before and after, for the report
    mutated: str

    def label(self):
        return f"{self.path}:{self.mutant.line}: {self.mutant.operator}: {self.original} -> {self.mutated}"


@dataclass
class FileResult:
    mutants: int = 0
    caught: int = 0
    hung: int = 0
    survived: list = field(default_factory=list)
    not_viable: int = 0
    untested: bool = False


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tools/mutate.sh", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="operators: " + ", ".join(OPERATORS) + " (see tools/mutate/operators.py)")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="library sources or headers "
                             "(framework/, clients/, reporting/, chre/, common/)")
    parser.add_argument("-B", "--build-dir", default="build-mutate",
                        help="build directory of its own (default: build-mutate)")
    parser.add_argument("-R", "--tests-regex", default="", help="run only tests matching (ctest -R)")
    parser.add_argument("-E", "--exclude-regex", default=SLOW_TESTS,
                        help="leave out tests matching (ctest -E); default: the slow end-to-end "
                             "runs, " + SLOW_TESTS.replace("%", "%%") + "; '' leaves out none")
    parser.add_argument("-o", "--operators", default=",".join(OPERATORS),
                        help="comma-separated operators to apply (default: all)")
    parser.add_argument("--max", type=int, help="run at most this many mutants")
    parser.add_argument("--every", type=int, default=1, help="run every Nth mutant")
    parser.add_argument("--offset", type=int, default=0, help="with --every: start at this one")
    parser.add_argument("--seed", type=int, help="pick the mutants at random with this seed")
    parser.add_argument("--ids", help="run only these mutants, e.g. 3,7-9 (ids as listed by -n)")
    parser.add_argument("-t", "--timeout", type=float,
                        help="seconds for one ctest run (default: 3 x the unmutated run + 10, "
                             "at least 30; the quick tests and the others run as two); a run "
                             "past it is killed and its mutant counts as caught (hung)")
    parser.add_argument("-j", "--jobs", type=int, default=min(6, os.cpu_count() or 1),
                        help="parallel build and test jobs (default: 6 or fewer)")
    parser.add_argument("-n", "--dry-run", action="store_true", help="list the mutants and stop")
    return parser.parse_args(argv)


def usage_error(message):
    print(f"mutate: {message}", file=sys.stderr)
    sys.exit(EXIT_USAGE)


def library_path(argument):
    """The file as a path relative to the root, or exits with a usage error."""
    path = os.path.realpath(argument if os.path.exists(argument) else os.path.join(ROOT, argument))
    relative = os.path.relpath(path, ROOT)
    if (not os.path.isfile(path) or relative.split(os.sep)[0] not in LIBRARY_DIRS
            or not relative.endswith((".cc", ".h"))):
        usage_error(f"{argument}: not a .cc or .h file of the library ({', '.join(LIBRARY_DIRS)})")
    return relative


def parse_ids(text):
    ids = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        try:
            ids.update(range(int(first), int(last or first) + 1))
        except ValueError:
            usage_error(f"--ids {text}: expected ids and ranges such as 3,7-9")
    return ids


def candidates_of(paths, operators):
    """Every mutant of the files, and the texts they were found in."""
    found, sources = [], {}
    for path in paths:
        with open(os.path.join(ROOT, path), encoding="utf-8") as source:
            sources[path] = source.read()
        for mutant in find_mutants(sources[path], operators):
            original, mutated = describe(sources[path], mutant)
            found.append(Candidate(len(found), path, mutant, original, mutated))
    return found, sources


def select(candidates, args):
    chosen = candidates
    if args.ids:
        wanted = parse_ids(args.ids)
        chosen = [c for c in chosen if c.id in wanted]
    chosen = chosen[args.offset::args.every]
    if args.seed is not None:
        chosen = random.Random(args.seed).sample(chosen, len(chosen))
    if args.max is not None:
        chosen = chosen[:args.max]
    return sorted(chosen, key=lambda c: c.id)


def verdict_of(run, timeout):
    """How a failed test run caught its mutant, in words, and whether by hanging alone."""
    hung = f"hung: killed after {timeout:.0f} s"
    if not run.failed:
        return (f"caught ({hung})", True) if run.timed_out else ("caught (ctest failed)", False)
    name, status = run.failed[0]
    name = name if len(name) <= 100 else name[:97] + "..."
    if status == "Timeout":
        return f"caught ({name} hung until its ctest time-out)", True
    return f"caught by {name} ({status})" + (f", then {hung}" if run.timed_out else ""), False


@dataclass
class FilePlan:
    """What a mutant of one file rebuilds and runs."""
    targets: set     # programs of the build, relative to it
    phases: list     # lists of test numbers: the quick tests, then the slower ones
    timeout: float   # seconds for each phase's ctest run


class Session:
    """One run over the chosen mutants: the build, the guard and the results."""

    def __init__(self, args, build_dir):
        self.args = args
        self.build = BuildDir(ROOT, build_dir, args.jobs, os.path.join(build_dir, "mutate-logs"))
        self.guard = SourceGuard(ROOT, os.path.join(build_dir, "mutate-state"))
        self.results = {}
        self.started = time.monotonic()
        self.total = 0
        self.done = 0
        self.mutant_seconds = 0.0

    def affected(self, path, tests):
        """The tests that run a program linking code of the file, and the programs they need."""
        objects = self.build.objects_including(os.path.join(ROOT, path))
        numbers, targets = [], set()
        for number, artifacts in tests.values():
            if objects is None or any(self.build.links(a, o) for a in artifacts for o in objects):
                numbers.append(number)
                targets.update(artifacts)
        return numbers, targets

    def baseline(self, path, numbers, targets):
        """Builds and runs the file's tests unmutated, and plans its mutants' runs from it."""
        with self.build.log(f"baseline-{path.replace(os.sep, '_')}.log") as log:
            built, _ = self.build.build(targets, log)
            if not built:
                raise ToolError(f"the unmutated programs of {path} do not build: {log.name}")
            run = self.build.run_tests(numbers, log, None)
        if not run.passed:
            names = ", ".join(name for name, _ in run.failed[:5]) or "see the log"
            raise ToolError(f"the unmutated tests of {path} fail ({names}): {log.name}")
        quick = [n for n in numbers if run.durations.get(n, QUICK_SECONDS) < QUICK_SECONDS]
        slow = [n for n in numbers if n not in quick]
        timeout = self.args.timeout or max(30.0, 3 * run.seconds + 10)
        print(f"{path}: {len(numbers)} tests ({len(quick)} quick ones first), {len(targets)} "
              f"programs; unmutated run {run.seconds:.1f} s, time-out {timeout:.0f} s", flush=True)
        return FilePlan(targets, [p for p in (quick, slow) if p], timeout)

    def run_file(self, path, candidates, tests):
        result = self.results.setdefault(path, FileResult())
        result.mutants = len(candidates)
        numbers, targets = self.affected(path, tests)
        if not numbers:
            result.untested = True
            result.survived = candidates
            print(f"{path}: no selected test runs this file's code; its mutants are not run",
                  flush=True)
            return
        plan = self.baseline(path, numbers, targets)
        for candidate in candidates:
            self.run_mutant(candidate, result, plan)

    def build_and_test(self, candidate, plan):
        """Applies the mutant, builds and tests; returns (built, the last TestRun, build seconds)."""
        with self.build.log(f"{candidate.id}.log") as log:
            log.write(candidate.label() + "\n")
            self.guard.apply(candidate.path, candidate.mutant.apply(self.guard.original(candidate.path)))
            try:
                built, build_seconds = self.build.build(plan.targets, log)
                run = None
                for phase in plan.phases if built else []:
                    run = self.build.run_tests(phase, log, plan.timeout)
                    if not run.passed:
                        break
            finally:
                self.guard.restore(candidate.path)
        return built, run, build_seconds

    def run_mutant(self, candidate, result, plan):
        started = time.monotonic()
        built, run, build_seconds = self.build_and_test(candidate, plan)
        if not built:
            verdict = "not viable (does not build)"
            result.not_viable += 1
        elif run.passed:
            verdict = "SURVIVED"
            result.survived.append(candidate)
        else:
            result.caught += 1
            verdict, hung = verdict_of(run, plan.timeout)
            result.hung += hung
        self.done += 1
        seconds = time.monotonic() - started
        self.mutant_seconds += seconds
        print(f"[{self.done}/{self.total}] {candidate.label()}\n    {verdict} "
              f"({seconds:.1f} s, build {build_seconds:.1f} s)", flush=True)

    def run(self, candidates, sources):
        self.total = len(candidates)
        self.build.prepare()
        tests = self.build.list_tests(self.args.tests_regex, self.args.exclude_regex)
        if not tests:
            raise ToolError("no test matches the selection")
        paths = sorted({c.path for c in candidates})
        self.guard.save(paths)
        changed = [p for p in paths if self.guard.original(p) != sources[p]]
        if changed:
            raise ToolError(f"{', '.join(changed)} changed while the run started; run it again")
        for path in paths:
            self.run_file(path, [c for c in candidates if c.path == path], tests)


def print_summary(session, interrupted):
    results = session.results
    elapsed = time.monotonic() - session.started
    print(f"\nmutation summary{' (interrupted)' if interrupted else ''}: {session.done} mutants "
          f"in {elapsed:.0f} s" + (f", {session.mutant_seconds / session.done:.1f} s per mutant"
                                   if session.done else ""))
    width = max([len(p) for p in results] + [4])
    print(f"{'file':<{width}}  mutants  caught  survived  not viable")
    for path, r in sorted(results.items()):
        note = "  (no test runs it)" if r.untested else (f"  ({r.hung} caught by hanging)" if r.hung else "")
        print(f"{path:<{width}}  {r.mutants:7}  {r.caught:6}  {len(r.survived):8}  {r.not_viable:10}{note}")
    survivors = [c for r in results.values() if not r.untested for c in r.survived]
    if survivors:
        print("\nsurvivors (no test noticed them):")
        for candidate in survivors:
            print(candidate.label())
    print(f"\nlogs per mutant (by id): {session.build.log_dir}")


def install_signal_handlers():
    def interrupt(signum, _frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)


def finish(session):
    """Restores the tree whatever happened; returns the problems found."""
    previous = {s: signal.signal(s, signal.SIG_IGN) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    try:
        return session.guard.restore_all()
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def list_mutants(candidates):
    try:
        for candidate in candidates:
            print(f"#{candidate.id} {candidate.label()}")
        print(f"{len(candidates)} mutants", flush=True)
    except BrokenPipeError:  # e.g. piped into head
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return EXIT_DONE


def checked_arguments(argv):
    """The arguments, the operators, the files (relative to the root) and the build directory."""
    args = parse_arguments(argv)
    operators = [o for o in args.operators.split(",") if o]
    unknown = set(operators) - set(OPERATORS)
    if unknown:
        usage_error(f"unknown operator {', '.join(sorted(unknown))}; known: {', '.join(OPERATORS)}")
    if args.every < 1 or args.offset < 0 or (args.max is not None and args.max < 0):
        usage_error("--every must be at least 1, --offset and --max not negative")
    if args.ids:
        parse_ids(args.ids)
    paths = sorted({library_path(f) for f in args.files})
    build_dir = os.path.realpath(args.build_dir if os.path.isabs(args.build_dir)
                                 else os.path.join(ROOT, args.build_dir))
    if build_dir == os.path.join(ROOT, "build"):
        usage_error("build/ is the developer's build directory; use a directory of its own")
    return args, operators, paths, build_dir


def lock_the_tree():
    """An open file locked for this run; None if another run of this tree holds it."""
    lock = open(os.path.join(tempfile.gettempdir(), "kova-mutate-"
                             + hashlib.sha256(ROOT.encode()).hexdigest()[:16] + ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.close()
        return None
    return lock


def run_session(session, candidates, sources):
    interrupted, status = False, EXIT_DONE
    try:
        session.run(candidates, sources)
    except KeyboardInterrupt:
        interrupted, status = True, EXIT_INTERRUPTED
    except (ToolError, GuardError, OSError) as error:
        print(f"mutate: {error}", file=sys.stderr, flush=True)
        status = EXIT_ERROR
    finally:
        problems = finish(session)
    if session.results:
        print_summary(session, interrupted)
    if problems:
        for problem in problems:
            print(f"mutate: {problem}", file=sys.stderr)
        return EXIT_ERROR
    print("tree restored: every mutated file is back as it was (git diff unchanged)")
    return status


def main(argv):
    args, operators, paths, build_dir = checked_arguments(argv)
    lock = lock_the_tree()
    if lock is None:
        print(f"mutate: another mutation run is using {ROOT}", file=sys.stderr)
        return EXIT_ERROR
    install_signal_handlers()
    session = Session(args, build_dir)
    session.guard.recover_from_killed_run(lambda message: print(f"mutate: {message}", flush=True))
    candidates, sources = candidates_of(paths, operators)
    candidates = select(candidates, args)
    if args.dry_run:
        return list_mutants(candidates)
    return run_session(session, candidates, sources)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
