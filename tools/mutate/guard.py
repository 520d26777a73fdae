"""SourceGuard: applies a mutant to a source file and always puts the file back.

Before the first change it saves every file it may touch, in memory and on
disk under the build directory (so a run that was killed outright can be
mended by the next one), together with what `git diff` said of the file.
restore_all() writes the saved bytes back and checks them, and checks that
`git diff` says again what it said before. Used by one thread; the caller
makes sure restore_all() runs on every way out (finally, signals).
"""

import hashlib
import json
import os
import subprocess


class GuardError(Exception):
    pass


def _git_diff(root, path):
    result = subprocess.run(["git", "-C", root, "diff", "--no-ext-diff", "--", path],
                            capture_output=True, check=False)
    return hashlib.sha256(result.stdout).hexdigest() if result.returncode == 0 else None


def _processes_mentioning(path):
    """Processes whose command line names something under path."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if path.encode() + b"/" in cmdline.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


class SourceGuard:
    def __init__(self, root, state_dir):
        self.root = root
        self.state_dir = state_dir
        self.manifest_path = os.path.join(state_dir, "manifest.json")
        self.saved = {}      # path relative to root -> original bytes
        self.git_diff = {}   # path -> hash of `git diff -- path` before any change
        self.modified = set()

    def recover_from_killed_run(self, report):
        """Puts back files that a run killed before it could restore them left mutated."""
        if not os.path.exists(self.manifest_path):
            return
        with open(self.manifest_path, encoding="utf-8") as manifest:
            paths = json.load(manifest)
        for path in paths:
            copy = os.path.join(self.state_dir, "saved", path)
            with open(copy, "rb") as saved:
                original = saved.read()
            target = os.path.join(self.root, path)
            with open(target, "rb") as current:
                content = current.read()
            if content != original:
                aside = copy + ".found"
                with open(aside, "wb") as found:
                    found.write(content)
                self._write(path, original)
                report(f"restored {path}, left mutated by a run that was killed "
                       f"(what was found is kept in {aside})")
        os.remove(self.manifest_path)
        leftovers = _processes_mentioning(os.path.dirname(self.state_dir))
        if leftovers:
            report("processes of the killed run may still be running (pids "
                   + " ".join(map(str, leftovers)) + "); end them if they are")

    def save(self, paths):
        os.makedirs(os.path.join(self.state_dir, "saved"), exist_ok=True)
        for path in paths:
            with open(os.path.join(self.root, path), "rb") as source:
                self.saved[path] = source.read()
            copy = os.path.join(self.state_dir, "saved", path)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "wb") as saved:
                saved.write(self.saved[path])
            self.git_diff[path] = _git_diff(self.root, path)
        temporary = self.manifest_path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as manifest:
            json.dump(sorted(self.saved), manifest)
        os.replace(temporary, self.manifest_path)

    def original(self, path):
        return self.saved[path].decode("utf-8")

    def apply(self, path, text):
        """Writes a mutated text over the file (a new mtime, so the build sees it)."""
        self.modified.add(path)
        self._write(path, text.encode("utf-8"))

    def restore(self, path):
        self._write(path, self.saved[path])
        with open(os.path.join(self.root, path), "rb") as restored:
            if restored.read() != self.saved[path]:
                raise GuardError(f"{path} could not be restored: the saved copy is in "
                                 f"{os.path.join(self.state_dir, 'saved', path)}")
        self.modified.discard(path)

    def restore_all(self):
        """Restores every saved file and checks it; returns a list of problems (empty: all well)."""
        problems = []
        for path in sorted(self.saved):
            try:
                self.restore(path)
            except (OSError, GuardError) as error:
                problems.append(str(error))
                continue
            if _git_diff(self.root, path) != self.git_diff[path]:
                problems.append(f"git diff of {path} differs from before the run")
        if not problems and os.path.exists(self.manifest_path):
            os.remove(self.manifest_path)
        return problems

    def _write(self, path, data):
        # Written in place (not replaced), so the file keeps its inode and mode;
        # the new modification time makes every build see the change.
        with open(os.path.join(self.root, path), "r+b") as target:
            target.write(data)
            target.truncate()
