"""Tests of the blueprint checker: python3 tests/blueprint/check_blueprint_test.py CMAKE_FACTS"""

# Each case changes the real Android.bp or the facts that CMake wrote for this
# build, and names the difference that the checker must then report.

import copy
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from check_blueprint import BlueprintError, check, parse, read_facts  # noqa: E402

CHECKER = os.path.join(HERE, "check_blueprint.py")
FACTS_FILE = sys.argv.pop(1) if len(sys.argv) > 1 else None


# Android.bp's last source, after which a case adds one.
LAST = '"chre/protocol/host_protocol_host.cc",'


def add(key, *values):
    return lambda facts: facts[key].extend(values)


def add_warning(flag):
    """A warning added to CMake's list, which CMake then compiles with."""
    def apply(facts):
        facts["warning"].append(flag)
        facts["compile_option"].append(flag)
    return apply


def add_source(name):
    return lambda facts: facts["core_source"].append(os.path.join(facts["source_dir"][0], name))


def set_schema(name):
    return lambda facts: facts.update(schema=[os.path.join(facts["source_dir"][0], name)])


class CheckTest(unittest.TestCase):
    # (case, Android.bp's text replaced (old, new), a change of CMake's facts,
    # the difference reported, or None for none).
    CASES = [
        ("as they are", None, None, None),
        ("a source added to CMake only", None, add_source("clients/added_client.cc"),
         "CMake's sources have clients/added_client.cc after "),
        ("a source in Android.bp only", ('"chre/host_log.cc",', '"chre/host_log.cc", "x.cc",'),
         None, "Android.bp's sources have x.cc, which CMake's lack"),
        ("CMake's first source moved last", None,
         lambda facts: facts["core_source"].append(facts["core_source"].pop(0)),
         "Android.bp's sources are CMake's in another order: at 1, CMake has "
         "['framework/kova_nanoapp_clients.cc'], Android.bp ['framework/hub_mux.cc']"),
        ("a fake in both", (LAST, LAST + ' "sim/fake_hal.cc",'),
         add_source("sim/fake_hal.cc"), "srcs has sim/fake_hal.cc, which is not the library's"),
        ("a stand-in's source in both", (LAST, LAST + ' "platform/binder/src/binder.cc",'),
         add_source("platform/binder/src/binder.cc"),
         "srcs has platform/binder/src/binder.cc, which is not the library's"),
        ("a stand-in's include folder", ('"platform",', '"platform",\n"platform/binder/include",'),
         None, "chre/hal_client.h: #include android/binder_auto_utils.h reaches the stand-ins' "
         "platform/binder/include/android/binder_auto_utils.h"),
        ("no platform/ for port/", ('"platform",', ''), None,
         "CMake's include folders have platform after ., which Android.bp's lack"),
        ("a warning added to CMake", None, add_warning("-Wshadow"),
         "CMake's -Wshadow is not in Android.bp's cflags"),
        ("a clang warning dropped from Android.bp", ('"-Wthread-safety",', ''), None,
         "CMake's -Wthread-safety is not in Android.bp's cflags"),
        ("a warning in Android.bp only", ('"-Wextra",', '"-Wextra", "-Wno-unused",'), None,
         "Android.bp's cflags have -Wno-unused, which CMake's warnings lack"),
        ("a definition added to CMake", None, add("compile_definition", "KOVA_X=1"),
         "CMake's -DKOVA_X=1 is not in Android.bp's cflags"),
        ("an option outside CMake's lists", None, add("compile_option", "-ffast-math"),
         "CMake compiles the library with -ffast-math, which is neither"),
        ("the host-only options", None,
         add("compile_option", "-fsanitize=address,undefined", "-fno-omit-frame-pointer",
             "-fno-sanitize-recover=all", "-fsanitize=fuzzer-no-link", "-fprofile-instr-generate",
             "-fcoverage-mapping"), None),
        ("another C++ standard", ('cpp_std: "c++17"', 'cpp_std: "c++20"'), None,
         "Android.bp's cpp_std is c++20, CMake's c++17"),
        ("a library dropped", ('"liblog",', ''), None, "Android.bp's shared_libs are"),
        ("an Android library added to CMake", None, add("android_lib", "z"),
         "CMake links Debian's libz, which Android.bp's shared_libs lack"),
        ("another flatc option in CMake", None, add("flatc_option", "--gen-compare"),
         "runs flatc with ['--cpp', '--gen-object-api', '--gen-mutable', '--scoped-enums', "
         "'--reflect-names'], CMake with"),
        ("another schema in CMake", None, set_schema("chre/protocol/x.fbs"),
         "does not compile chre/protocol/x.fbs alone"),
        ("another generated header", ('out: ["chre/protocol/host_messages_generated.h"]',
                                      'out: ["chre/protocol/x_generated.h"]'), None,
         "CMake's generated headers have chre/protocol/host_messages_generated.h first"),
        ("flatc writing elsewhere", ("-o $(genDir)/chre/protocol", "-o $(genDir)"), None,
         "does not write its out with -o $(genDir)/chre/protocol"),
        ("a string for a list", ('cflags: [', 'cflags: "-Wall", x: ['), None,
         "cflags is not a list of strings"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.facts = read_facts(FACTS_FILE)
        cls.blueprint_path = os.path.join(cls.facts["source_dir"][0], "Android.bp")
        with open(cls.blueprint_path, encoding="utf-8") as file:
            cls.blueprint = file.read()

    def test_cases(self):
        for case, edit, change_facts, expected in self.CASES:
            with self.subTest(case=case):
                text = self.blueprint
                if edit:
                    self.assertIn(edit[0], text)
                    text = text.replace(edit[0], edit[1], 1)
                facts = copy.deepcopy(self.facts)
                if change_facts:
                    change_facts(facts)
                problems = check(parse(text, "Android.bp"), facts)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)

    def test_a_source_added_to_cmake_fails_the_test(self):
        """The program as ctest runs it, on a copy of CMake's facts with one more source."""
        with tempfile.TemporaryDirectory() as folder:
            facts_file = os.path.join(folder, "cmake_library.txt")
            with open(FACTS_FILE, encoding="utf-8") as source, open(facts_file, "w") as copied:
                copied.write(source.read())
                copied.write(f"core_source {self.facts['source_dir'][0]}/clients/added_client.cc\n")
            run = subprocess.run([sys.executable, CHECKER, self.blueprint_path, facts_file],
                                 capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("CMake's sources have clients/added_client.cc after", run.stdout)


class ParseTest(unittest.TestCase):
    def test_values(self):
        text = ('// a module\nm {\n    s: "a" + "b\\"",\n    l: ["x", "y",],\n    t: true,\n'
                '    f: { k: false, e: [] },\n}\nn {}\n')
        self.assertEqual(parse(text, "A.bp"), [
            ("m", {"s": 'ab"', "l": ["x", "y"], "t": True, "f": {"k": False, "e": []}}, "A.bp:2"),
            ("n", {}, "A.bp:8"),
        ])

    # (text, the error)
    REFUSALS = [
        ('m {\n  n: 1,\n}', "A.bp:2: unexpected '1' (this parser reads modules of strings"),
        ('m { n: "x" }\n/* c */', "A.bp:2: block comments are not read here"),
        ('x = ["a"]', "A.bp:1: unexpected '='"),
        ('x ["a"]', "A.bp:1: expected '{', found ["),
        ('m { n: "x", n: "y" }', "A.bp:1: n given twice"),
        ('m { n: "x\n" }', "A.bp:1: a string that does not end on its line"),
        ('m { n: ["x"] + ["y"] }', "A.bp:1: expected ',' or '}', found +"),
        ('m { n: "x" + true }', "A.bp:1: '+' joins strings only, found true"),
        ('m { n: "x" o: "y" }', "A.bp:1: expected ',' or '}', found o"),
        ('m { n: x }', "A.bp:1: expected a value, found x"),
        ('m { n: "x",', "A.bp:1: expected a name, found the end of the file"),
    ]

    def test_refusals(self):
        for text, error in self.REFUSALS:
            with self.subTest(text=text):
                with self.assertRaises(BlueprintError) as raised:
                    parse(text, "A.bp")
                self.assertTrue(str(raised.exception).startswith(error), str(raised.exception))


if __name__ == "__main__":
    if FACTS_FILE is None:
        sys.exit("usage: check_blueprint_test.py CMAKE_FACTS (BUILD/blueprint/cmake_library.txt)")
    unittest.main()
