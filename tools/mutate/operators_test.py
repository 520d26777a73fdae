"""Tests of the mutation operators and the tokenizer: python3 tools/mutate/operators_test.py"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cxx_tokens import tokenize  # noqa: E402
from operators import describe, find_mutants  # noqa: E402


def mutated(source, operator):
    """Every mutant of one operator, as the mutated source texts."""
    return [m.apply(source) for m in find_mutants(source, [operator])]


def in_function(body):
    return "void F() {\n" + body + "\n}\n"


class TokenizerTest(unittest.TestCase):
    CASES = [
        ("a <= b", ["a", "<=", "b"]),
        ("p->x >>= 2", ["p", "->", "x", ">>=", "2"]),
        ('f("a < b", \'<\')', ["f", "(", '"a < b"', ",", "'<'", ")"]),
        ('R"x(a " < b)x" < c', ['R"x(a " < b)x"', "<", "c"]),
        ('u8"s" L\'c\'', ['u8"s"', "L'c'"]),
        ("a // x < y\n< b /* < */", ["a", "<", "b"]),
        ("#include <vector>\n#define X(a) \\\n  (a < 1)\nx", ["#include <vector>",
                                                          "#define X(a) \\\n  (a < 1)", "x"]),
        ("1'000'000u 0x1Fp3 1e-5 250ms", ["1'000'000u", "0x1Fp3", "1e-5", "250ms"]),
    ]

    def test_tokens(self):
        for source, expected in self.CASES:
            with self.subTest(source=source):
                self.assertEqual([t.text for t in tokenize(source)], expected)

    def test_lines(self):
        tokens = tokenize("a\n/* x\n y */ b\n\"s\\\nt\" c")
        self.assertEqual([(t.text, t.line) for t in tokens],
                         [("a", 1), ("b", 3), ('"s\\\nt"', 4), ("c", 5)])


class OperatorTest(unittest.TestCase):
    # (operator, source, every mutated text); sources are bodies of a function.
    CASES = [
        ("cmp", "if (a < b) x();", ["if (a <= b) x();", "if (a > b) x();"]),
        ("cmp", "r = a >= b;", ["r = a > b;", "r = a <= b;"]),
        ("cmp", "r = a == b || c != d;", ["r = a != b || c != d;", "r = a == b || c == d;"]),
        ("cmp", "std::vector<int> v; auto n = static_cast<size_t>(x);", []),
        ("cmp", "std::map<std::string, std::vector<int>> m;", []),
        ("cmp", "for (int i = 0; i < n; ++i) {}",
         ["for (int i = 0; i <= n; ++i) {}", "for (int i = 0; i > n; ++i) {}"]),
        ("cmp", "static_assert(sizeof(int) >= 4, \"a < b\");", []),
        ("const", "x = 0x0f + 250ms;", ["x = 0x10 + 250ms;", "x = 0x0e + 250ms;",
                                        "x = 0x0f + 251ms;", "x = 0x0f + 249ms;"]),
        ("const", "x = 0; y = 1.5; z = 1e3; w = 010;", ["x = 1; y = 1.5; z = 1e3; w = 010;",
                                                       "x = 0; y = 1.5; z = 1e3; w = 011;",
                                                       "x = 0; y = 1.5; z = 1e3; w = 07;"]),
        ("const", "LOGE(\"%d of 10\", n);", []),
        ("negate", "if (a) b(); while (c) d();", ["if (!(a)) b(); while (c) d();",
                                                  "if (a) b(); while (!(c)) d();"]),
        ("negate", "if (auto p = f(); p != nullptr) g();", ["if (auto p = f(); !(p != nullptr)) g();"]),
        ("negate", "if (int n = f()) g(); if constexpr (k) h();", []),
        ("negate", "do { x(); } while (more());", ["do { x(); } while (!(more()));"]),
        ("call", "a.b(1); p->c(); ns::d(e(2));", ["{} p->c(); ns::d(e(2));", "a.b(1); {} ns::d(e(2));",
                                                  "a.b(1); p->c(); {}"]),
        ("call", "if (x) f(); else g();", ["if (x) {} else g();", "if (x) f(); else {}"]),
        ("call", "switch (x) { case 1: f(); break; }", ["switch (x) { case 1: {} break; }"]),
        ("call", "Foo foo(1); x = f(); return f(); f() + 1; LOG(INFO) << 1;", []),
        ("logic", "if (a && b || c) {}", ["if (a || b || c) {}", "if (a && b && c) {}"]),
        ("logic", "auto&& r = f(); g(std::move(Foo&& x)); h(T&&);", []),
        ("bool", "x = true; y = false;", ["x = false; y = false;", "x = true; y = true;"]),
    ]

    def test_mutants(self):
        for operator, body, expected in self.CASES:
            with self.subTest(operator=operator, body=body):
                self.assertEqual(mutated(in_function(body), operator),
                                 [in_function(e) for e in expected])

    def test_no_mutant_outside_code(self):
        for source in ('#if X < 2\n#endif\n', '// if (a < 1) f();\n', 'const char* s = "a == b";\n',
                       "bool operator<(const A& a, const A& b);\n"):
            with self.subTest(source=source):
                self.assertEqual(find_mutants(source), [])

    def test_no_call_removed_in_a_class_or_namespace(self):
        source = "namespace n {\nclass A {\n  A();\n  void f(int x);\n};\n}\n"
        self.assertEqual(mutated(source, "call"), [])

    def test_pure_specifier_is_left_alone(self):
        self.assertEqual(mutated("struct A { virtual void f() = 0; int n = 0; };", "const"),
                         ["struct A { virtual void f() = 0; int n = 1; };"])

    def test_line_and_description(self):
        source = "int F() {\n  return count < kMax ? 1 : 2;  // note\n}\n"
        mutant = find_mutants(source, ["cmp"])[0]
        self.assertEqual(mutant.line, 2)
        self.assertEqual(describe(source, mutant),
                         ("return count < kMax ? 1 : 2;", "return count <= kMax ? 1 : 2;"))


if __name__ == "__main__":
    unittest.main()
