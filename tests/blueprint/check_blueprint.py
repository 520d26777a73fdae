"""Checks that Android.bp builds CMake's library: sources, include folders, flags, libraries."""

# usage: check_blueprint.py ANDROID_BP CMAKE_FACTS
#
# CMAKE_FACTS is the file that tests/blueprint/tests.cmake has CMake write at
# generate time: one "KEY VALUE" line per source, include folder, option...
# of the library as this build compiles it. Exit status: 0 the same, 1 they
# differ (one line per difference), 2 a file cannot be read or parsed.

import os
import re
import sys

LIBRARY = "libkovananoappclients"
# The platform's libraries for what the stand-ins and Debian's Android
# libraries give the host build.
SHARED_LIBS = [
    "libbinder_ndk",
    "liblog",
    "libutils",
    "libbase",
    "libcutils",
    "android.hardware.contexthub-V5-ndk",
    "android.frameworks.stats-V2-ndk",
]
FLATBUFFERS_HEADERS = "flatbuffers_headers"
FLATC = "flatc"
# Folders whose code is never the library's: the fakes, the tools, the tests,
# the benchmarks, the fuzz targets; and the stand-ins, all of platform/ but
# port/ (platform/ itself is an include folder, for "port/...").
FOREIGN = ("sim/", "tools/", "tests/", "bench/", "fuzz/")
PORT = "platform/port/"
# The .so's own source: CMake needs one for a library made of an archive.
PLACEHOLDER = "empty.cc"
# Options that CMake gives only the host's instrumented builds, never a
# platform module's cflags (which asks for them with its sanitize and
# native_coverage properties instead), by prefix.
HOST_ONLY = [
    ("-fsanitize=", "ASan, UBSan, TSan and libFuzzer's instrumentation"),
    ("-fno-sanitize-recover=", "the sanitizers stop at their first report"),
    ("-fno-omit-frame-pointer", "the sanitizers' stack traces"),
    ("-fprofile-instr-generate", "the coverage report's counters"),
    ("-fcoverage-mapping", "the coverage report's map"),
]
# What a platform module has without saying so, and the libc++ build gives
# the library as a platform tree does (KOVA_LIBCXX): Android.bp keeps them by
# keeping the defaults.
PLATFORM_DEFAULTS = ("-fno-exceptions", "-fno-rtti")
COMPILED = (".c", ".cc", ".cpp", ".cxx", ".S")
PATH_PROPERTIES = ("srcs", "local_include_dirs", "export_include_dirs", "include_dirs",
                   "tool_files")
LIST_PROPERTIES = PATH_PROPERTIES + ("cflags", "cppflags", "shared_libs", "header_libs",
                                     "generated_headers", "out", "tools")
STRING_PROPERTIES = ("name", "cmd", "cpp_std")


class BlueprintError(Exception):
    pass


# Blueprint's subset that Android.bp uses: modules of properties whose values
# are strings (joined with +), bools, lists and maps; // comments.
TOKEN = re.compile(
    r"(?P<space>\s+)|(?P<comment>//[^\n]*)|(?P<block>/\*)"
    r'|(?P<string>"(?:[^"\\\n]|\\["\\])*")|(?P<open>")'
    r"|(?P<word>[A-Za-z_][A-Za-z0-9_]*)|(?P<punct>[{}\[\]:,+])|(?P<other>.)"
)


def tokenize(text, name):
    """(kind, value, where) of each token, and ("end", ...) last."""
    tokens = []
    for match in TOKEN.finditer(text):
        kind, value = match.lastgroup, match.group()
        where = f"{name}:{text.count(chr(10), 0, match.start()) + 1}"
        if kind == "block":
            raise BlueprintError(f"{where}: block comments are not read here: use //")
        if kind == "open":
            raise BlueprintError(
                f"{where}: a string that does not end on its line, or an escape "
                'other than \\" and \\\\'
            )
        if kind == "other":
            raise BlueprintError(
                f"{where}: unexpected {value!r} (this parser reads modules of strings, "
                "bools, lists and maps, with // comments)"
            )
        if kind not in ("space", "comment"):
            tokens.append((kind, value, where))
    tokens.append(("end", "the end of the file", f"{name}:{text.count(chr(10)) + 1}"))
    return tokens


class Parser:
    def __init__(self, text, name):
        self.tokens = tokenize(text, name)
        self.at = 0

    def name(self):
        kind, value, where = self.tokens[self.at]
        if kind != "word":
            raise BlueprintError(f"{where}: expected a name, found {value}")
        self.at += 1
        return value, where

    def at_punct(self, value):
        return self.tokens[self.at][0] == "punct" and self.tokens[self.at][1] == value

    def punct(self, *values):
        kind, value, where = self.tokens[self.at]
        if kind != "punct" or value not in values:
            wanted = " or ".join(repr(v) for v in values)
            raise BlueprintError(f"{where}: expected {wanted}, found {value}")
        self.at += 1

    def modules(self):
        modules = []
        while self.tokens[self.at][0] != "end":
            module_type, where = self.name()
            self.punct("{")
            modules.append((module_type, self.properties(), where))
        return modules

    def properties(self):
        """The properties up to the closing brace, which it takes."""
        properties = {}
        while not self.at_punct("}"):
            name, where = self.name()
            if name in properties:
                raise BlueprintError(f"{where}: {name} given twice")
            self.punct(":")
            properties[name] = self.value()
            if not self.at_punct("}"):
                self.punct(",", "}")
        self.punct("}")
        return properties

    def value(self):
        kind, value, where = self.tokens[self.at]
        self.at += 1
        if kind == "string":
            value = re.sub(r"\\(.)", r"\1", value[1:-1])
            if self.at_punct("+"):
                self.at += 1
                kind, more, where = self.tokens[self.at]
                if kind != "string":
                    raise BlueprintError(f"{where}: '+' joins strings only, found {more}")
                return value + self.value()
            return value
        if kind == "word" and value in ("true", "false"):
            return value == "true"
        if kind == "punct" and value == "[":
            items = []
            while not self.at_punct("]"):
                items.append(self.value())
                if not self.at_punct("]"):
                    self.punct(",", "]")
            self.punct("]")
            return items
        if kind == "punct" and value == "{":
            return self.properties()
        raise BlueprintError(f"{where}: expected a value, found {value}")


def parse(text, name):
    """The modules of a blueprint file: (module type, properties, file:line)."""
    return Parser(text, name).modules()


FACTS = ("source_dir", "binary_dir", "compiler_id", "cxx_standard", "cxx_extensions", "schema",
         "library_source", "core_source", "include_dir", "compile_option", "compile_definition",
         "warning", "clang_warning", "flatc_option", "android_lib")


def read_facts(path):
    """CMake's facts: each key's values, in CMake's order (empty values left out)."""
    facts = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition(" ")
            facts.setdefault(key, [])
            if value:
                facts[key].append(value)
    for key in FACTS:
        if key not in facts:
            raise BlueprintError(f"{path}: no {key} line: not the file that CMake writes")
    return facts


def under(path, folder):
    """Whether a path relative to the source tree lies in folder ("x/")."""
    return (os.path.normpath(path) + "/").startswith(folder)


def stand_in(path):
    """Whether a path lies in the stand-ins: in platform/ but neither port/ nor
    platform/ itself."""
    return (under(path, "platform/") and not under(path, PORT)
            and os.path.normpath(path) != "platform")


def relative(path, root):
    """path relative to root, or None when it lies outside."""
    rel = os.path.relpath(path, root)
    return None if rel == ".." or rel.startswith("../") else rel


def cmake_library(facts):
    """What CMake builds, relative to the source tree; and CMake's own problems."""
    source_dir, binary_dir = facts["source_dir"][0], facts["binary_dir"][0]
    library = {"sources": [], "generated": [], "include_dirs": [], "problems": []}
    gen_dirs = [d for d in facts["include_dir"] if relative(d, binary_dir)]
    for path in facts["library_source"] + facts["core_source"]:
        if relative(path, binary_dir):
            if path.endswith(".rule"):
                continue  # the custom command's rule, CMake's own
            owner = [d for d in gen_dirs if relative(path, d)]
            if path.endswith(COMPILED) or not owner:
                library["problems"].append(f"CMake builds {path}, which no genrule here makes")
            else:
                library["generated"].append(relative(path, owner[0]))
            continue
        rel = relative(os.path.join(source_dir, path), source_dir)
        if rel is None:
            library["problems"].append(f"CMake builds {path}, outside the source tree")
        elif rel == PLACEHOLDER and path in facts["library_source"]:
            with open(os.path.join(source_dir, rel), encoding="utf-8") as file:
                if re.sub(r"//[^\n]*", "", file.read()).strip():
                    library["problems"].append(f"{rel} holds code: Android.bp must build it too")
        elif rel.endswith(COMPILED):
            library["sources"].append(rel)
    for path in facts["include_dir"]:
        rel = relative(path, source_dir)
        # The system's (Debian's Android headers) are the platform's libraries'
        # on a device; the generated one is the genrule's.
        if rel is not None and not relative(path, binary_dir) and not stand_in(rel):
            library["include_dirs"].append(os.path.normpath(rel))
    return library


def compare(what, cmake, blueprint):
    """The differences of two lists that must be the same, in the same order."""
    problems = [f"CMake's {what} have {item} {f'after {cmake[i - 1]}' if i else 'first'}, "
                "which Android.bp's lack" for i, item in enumerate(cmake) if item not in blueprint]
    problems += [f"Android.bp's {what} have {item}, which CMake's lack" for item in blueprint
                 if item not in cmake]
    problems += [f"Android.bp's {what} have {item} twice" for item in sorted(set(blueprint))
                 if blueprint.count(item) > 1]
    if not problems and cmake != blueprint:
        at = next(i for i in range(len(cmake) + 1) if cmake[i:i + 1] != blueprint[i:i + 1])
        problems.append(f"Android.bp's {what} are CMake's in another order: at {at + 1}, "
                        f"CMake has {cmake[at:at + 1]}, Android.bp {blueprint[at:at + 1]}")
    return problems


def check_foreign(modules):
    """No stand-in, fake, tool, test, benchmark or fuzz target in any module."""
    problems = []
    for _, properties, where in modules:
        for key in PATH_PROPERTIES:
            for path in properties.get(key, []):
                if stand_in(path) or any(under(path, folder) for folder in FOREIGN):
                    problems.append(f"{where}: {key} has {path}, which is not the library's")
    return problems


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def check_port_only(source_dir, sources, include_dirs):
    """Through platform/, the library's includes reach port/ alone: every
    #include of its sources and of the headers that they include, followed
    as a compiler does with these include folders."""
    problems, seen, todo = [], set(), list(sources)
    while todo:
        path = todo.pop()
        if path in seen or not os.path.isfile(os.path.join(source_dir, path)):
            continue  # a missing source is CMake's to refuse
        seen.add(path)
        with open(os.path.join(source_dir, path), encoding="utf-8") as file:
            text = file.read()
        for quote, name in INCLUDE.findall(text):
            folders = ([os.path.dirname(path)] if quote == '"' else []) + include_dirs
            found = [os.path.normpath(os.path.join(folder, name)) for folder in folders
                     if os.path.isfile(os.path.join(source_dir, folder, name))]
            if not found:
                continue  # the platform's headers, or the generated one
            if stand_in(found[0]):
                problems.append(f"{path}: #include {name} reaches the stand-ins' {found[0]} "
                                "with Android.bp's include folders")
            else:
                todo.append(found[0])
    return problems


def check_flags(library, facts):
    problems = []
    expected = facts["warning"] + facts["clang_warning"]
    expected += ["-D" + definition for definition in facts["compile_definition"]]
    flags = library.get("cflags", []) + library.get("cppflags", [])
    problems += [f"CMake's {flag} is not in Android.bp's cflags" for flag in expected
                 if flag not in flags]
    problems += [f"Android.bp's cflags have {flag}, which CMake's warnings lack" for flag in flags
                 if flag not in expected]
    # The lists above must be what CMake compiles the library with.
    applied = [option for option in facts["compile_option"]
               if not any(option.startswith(prefix) for prefix, _ in HOST_ONLY)
               and option not in PLATFORM_DEFAULTS]
    clang = "Clang" in facts["compiler_id"][0]
    own = facts["warning"] + (facts["clang_warning"] if clang else [])
    host_only = ", ".join(prefix for prefix, _ in HOST_ONLY)
    problems += [f"CMake compiles the library with {option}, which is neither in its warnings "
                 f"nor host-only ({host_only})" for option in applied if option not in own]
    problems += [f"CMake's warning {option} is not among the library's options" for option in own
                 if option not in applied]
    extensions = facts["cxx_extensions"][:1] in ([], ["ON"], ["1"], ["TRUE"], ["YES"])
    std = ("gnu++" if extensions else "c++") + "".join(facts["cxx_standard"])
    if library.get("cpp_std") != std:
        problems.append(f"Android.bp's cpp_std is {library.get('cpp_std')}, CMake's {std}")
    return problems


def check_libraries(library, facts):
    problems = []
    shared = library.get("shared_libs", [])
    if shared != SHARED_LIBS:
        problems.append(f"Android.bp's shared_libs are {shared}, not {SHARED_LIBS}")
    problems += [f"CMake links Debian's lib{name}, which Android.bp's shared_libs lack"
                 for name in facts["android_lib"] if "lib" + name not in shared]
    if FLATBUFFERS_HEADERS not in library.get("header_libs", []):
        problems.append(f"Android.bp's header_libs lack {FLATBUFFERS_HEADERS}")
    return problems


def check_genrule(modules, library, facts, generated):
    """The generated headers come from genrules that run flatc on the schema
    with CMake's options."""
    names = library.get("generated_headers", [])
    genrules = {p.get("name"): (p, where) for t, p, where in modules if t == "genrule"}
    problems = [f"Android.bp's generated_headers name {name}, which is no genrule here"
                for name in names if name not in genrules]
    outs = [out for name in names if name in genrules for out in genrules[name][0].get("out", [])]
    problems += compare("generated headers", generated, outs)
    schema = relative(facts["schema"][0], facts["source_dir"][0])
    for name in names:
        if name not in genrules:
            continue
        genrule, where = genrules[name]
        words = re.findall(r"(?:\$\([^)]*\)|\S)+", genrule.get("cmd", ""))
        if genrule.get("tools") != [FLATC] or words[:1] != [f"$(location {FLATC})"]:
            problems.append(f"{where}: {name} does not run the tree's {FLATC} alone")
        if genrule.get("srcs") != [schema] or "$(in)" not in words:
            problems.append(f"{where}: {name} does not compile {schema} alone")
        options = [word for word in words if word.startswith("--")]
        if options != facts["flatc_option"]:
            problems.append(f"{where}: {name} runs {FLATC} with {options}, CMake with "
                            f"{facts['flatc_option']}")
        out_dirs = sorted({os.path.dirname(out) for out in genrule.get("out", [])})
        wanted = ["-o", "/".join(["$(genDir)"] + [d for d in out_dirs[:1] if d])]
        at = words.index("-o") if "-o" in words else len(words)
        if len(out_dirs) != 1 or words[at:at + 2] != wanted:
            problems.append(f"{where}: {name} does not write its out with {' '.join(wanted)}")
    return problems


def check_types(modules):
    problems = []
    for _, properties, where in modules:
        for key, value in properties.items():
            if key in LIST_PROPERTIES and not (
                    isinstance(value, list) and all(isinstance(item, str) for item in value)):
                problems.append(f"{where}: {key} is not a list of strings")
            if key in STRING_PROPERTIES and not isinstance(value, str):
                problems.append(f"{where}: {key} is not a string")
    return problems


def check(modules, facts):
    """Every difference between Android.bp's library and CMake's, in words."""
    problems = check_types(modules)
    if problems:
        return problems
    libraries = [p for t, p, _ in modules if t == "cc_library_shared" and p.get("name") == LIBRARY]
    if len(libraries) != 1:
        return [f"Android.bp has {len(libraries)} cc_library_shared named {LIBRARY}, not one"]
    library, cmake = libraries[0], cmake_library(facts)
    include_dirs = [os.path.normpath(d) for d in library.get("local_include_dirs", [])
                    + library.get("export_include_dirs", [])]
    problems = cmake["problems"] + check_foreign(modules)
    problems += compare("sources", cmake["sources"], library.get("srcs", []))
    problems += compare("include folders", cmake["include_dirs"], include_dirs)
    problems += check_port_only(facts["source_dir"][0], library.get("srcs", []), include_dirs)
    problems += check_flags(library, facts)
    problems += check_libraries(library, facts)
    problems += check_genrule(modules, library, facts, cmake["generated"])
    return problems


def main(argv):
    if len(argv) != 3:
        print("usage: check_blueprint.py ANDROID_BP CMAKE_FACTS", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as file:
            modules = parse(file.read(), argv[1])
        facts = read_facts(argv[2])
        problems = check(modules, facts)
    except (OSError, BlueprintError) as error:
        print(f"blueprint: {error}")
        return 2
    for problem in problems:
        print(f"blueprint: {problem}")
    if problems:
        count = f"{len(problems)} difference" + ("s" if len(problems) > 1 else "")
        print(f"blueprint: {argv[1]} does not build CMake's library ({count})")
        return 1
    library = cmake_library(facts)
    print(f"ok: {argv[1]} builds CMake's library: {len(library['sources'])} sources, "
          f"include folders {library['include_dirs']}, "
          f"warnings {facts['warning'] + facts['clang_warning']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
