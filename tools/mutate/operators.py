"""Mutation operators: each mutant changes one site of a C++ source text.

Operators (names as printed):
  cmp     a comparison flipped: < <=, > >=, == != and the swaps < >, <= >=
          (a < that opens a template argument list, and its >, is left alone)
  const   an integer literal off by one: N+1, and N-1 where N > 0; the base,
          width and suffix are kept (0x0f -> 0x10, 250ms -> 249ms)
  negate  the condition of an if or while negated: if (x) -> if (!(x)); an
          init-statement is kept (if (a; b) -> if (a; !(b))), a condition
          with a top-level = (a declaration) is left alone
  call    a statement that is a plain call expression (f(...); a.b(...);
          p->c(...); ns::d(...);) replaced by an empty block {}
  logic   && <-> || (an && that is an rvalue reference is left alone)
  bool    true <-> false

Nothing is mutated in comments, string or character literals, preprocessor
lines (so no #include or #if), static_assert(...), or the token after the
keyword `operator`. The analysis is textual and token-based, not a parse: a
mutant that does not compile is reported as not viable by the caller.
"""

import re
from dataclasses import dataclass

from cxx_tokens import tokenize

OPERATORS = ("cmp", "const", "negate", "call", "logic", "bool")

_COMPARISONS = {"<": ("<=", ">"), "<=": ("<", ">="), ">": (">=", "<"), ">=": (">", "<="),
                "==": ("!=",), "!=": ("==",)}
_CASTS = {"template", "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast"}
# Tokens that cannot stand at the top level of a template argument list.
_NOT_IN_TEMPLATE_ARGS = set("; { } && || ? = == != <= >= += -= *= /= %= |= &= ^= ! + - / % | ^ << . ->"
                            .split()) | {"return"}
_SCOPE_KEYWORDS = {"class", "struct", "union", "enum", "namespace", "extern"}
_TYPE_KEYWORDS = {"auto", "const", "volatile", "bool", "char", "int", "long", "short", "float",
                  "double", "unsigned", "signed", "void", "size_t"}
_NOT_A_CALL = {"return", "delete", "throw", "goto", "break", "continue", "case", "default",
               "sizeof", "new", "using", "typedef", "co_return", "co_await", "co_yield",
               "static_assert", "if", "while", "for", "switch", "do", "else", "try", "catch"}
_ADJACENT_IN_EXPRESSION = {"new", "sizeof", "alignof", "typeid", "co_await", "delete", "throw"}
_INTEGER = re.compile(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|\d[\d']*)([A-Za-z_]\w*)?")


@dataclass(frozen=True)
class Mutant:
    operator: str
    line: int         # 1-based line of the site
    start: int        # offsets of the replaced text in the source
    end: int
    replacement: str

    def apply(self, source):
        return source[:self.start] + self.replacement + source[self.end:]


class _Analysis:
    """What the operators need to know about the tokens of one file."""

    def __init__(self, source):
        self.source = source
        self.tokens = tokenize(source)
        self.match = _match_brackets(self.tokens)
        self.skipped = self._skipped_tokens()
        self.template_angles = self._template_angles()
        self.in_code = self._code_blocks()

    def text(self, i):
        return self.tokens[i].text if 0 <= i < len(self.tokens) else ""

    def _skipped_tokens(self):
        skipped = set()
        for i, token in enumerate(self.tokens):
            if token.text == "static_assert" and self.text(i + 1) == "(" and i + 1 in self.match:
                skipped.update(range(i, self.match[i + 1] + 1))
            elif token.text == "operator":
                skipped.update((i + 1, i + 2))  # operator<, operator(), operator==
        return skipped

    def _template_angles(self):
        angles = set()
        for i, token in enumerate(self.tokens):
            if token.text != "<" or i in angles:
                continue
            previous = self.tokens[i - 1] if i > 0 else None
            if previous is None or (previous.kind != "id" and previous.text != "::"):
                continue
            close = self._angle_close(i, strict=previous.text not in _CASTS)
            if close is not None:
                angles.update((i, close))
        return angles

    def _angle_close(self, i, strict):
        """Index of the > that closes the < at i as a template argument list, or None."""
        depth, parens = 1, 0
        for j in range(i + 1, min(i + 80, len(self.tokens))):
            text = self.tokens[j].text
            if text in ("(", "["):
                parens += 1
            elif text in (")", "]"):
                if parens == 0:
                    return None
                parens -= 1
            elif text == "<":
                depth += 1
            elif text in (">", ">>"):
                depth -= len(text)
                if depth <= 0:
                    return j
            elif text in ("{", "}", ";") or (strict and parens == 0 and text in _NOT_IN_TEMPLATE_ARGS):
                return None
        return None

    def _code_blocks(self):
        """For each token, whether its innermost brace is a block of code (not a class or namespace)."""
        in_code, stack = [], []
        for i, token in enumerate(self.tokens):
            if token.text == "{":
                stack.append(not self._opens_scope(i))
            elif token.text == "}" and stack:
                stack.pop()
            in_code.append(bool(stack) and stack[-1])
        return in_code

    def _opens_scope(self, brace):
        j = brace - 1
        while j >= 0 and self.tokens[j].text not in (";", "{", "}"):
            if self.tokens[j].text in _SCOPE_KEYWORDS:
                return True
            j = self.match.get(j, j) - 1 if self.tokens[j].text == ")" else j - 1
        return False


def _match_brackets(tokens):
    match, stack = {}, []
    pairs = {")": "(", "]": "[", "}": "{"}
    for i, token in enumerate(tokens):
        if token.text in ("(", "[", "{"):
            stack.append(i)
        elif token.text in pairs and stack and tokens[stack[-1]].text == pairs[token.text]:
            opener = stack.pop()
            match[opener], match[i] = i, opener
    return match


def _replace_token(operator, token, replacement):
    return Mutant(operator, token.line, token.start, token.end, replacement)


def _cmp(analysis, i):
    token = analysis.tokens[i]
    if token.kind != "punct" or token.text not in _COMPARISONS or i in analysis.template_angles:
        return []
    return [_replace_token("cmp", token, other) for other in _COMPARISONS[token.text]]


def _integer_text(value, digits, suffix):
    """value written in the base of the literal whose digits (prefix included) are given."""
    lower = digits.lower()
    if lower.startswith("0x"):
        text = format(value, "x").zfill(len(digits) - 2)
        return digits[:2] + (text.upper() if digits[2:] != digits[2:].lower() else text) + suffix
    if lower.startswith("0b"):
        return digits[:2] + format(value, "b") + suffix
    if len(digits) > 1 and digits.startswith("0"):
        return "0" + format(value, "o") + suffix
    return str(value) + suffix


def _const(analysis, i):
    token = analysis.tokens[i]
    match = _INTEGER.fullmatch(token.text) if token.kind == "num" else None
    if not match or "." in token.text:
        return []
    digits, suffix = match.group(1), match.group(2) or ""
    if re.match(r"[eEpP]\d", suffix) or suffix.lower().startswith("f"):
        return []  # a floating literal
    if token.text == "0" and analysis.text(i - 1) == "=" and analysis.text(i + 1) == ";":
        if analysis.text(i - 2) in (")", "const", "override", "noexcept"):
            return []  # a pure-specifier
    clean = digits.replace("'", "")
    lower = clean.lower()
    if lower.startswith(("0x", "0b")):
        value = int(clean[2:], 16 if lower.startswith("0x") else 2)
    else:
        value = int(clean, 8 if len(clean) > 1 and clean.startswith("0") else 10)
    digits = clean
    values = [value + 1] + ([value - 1] if value > 0 else [])
    return [_replace_token("const", token, _integer_text(v, digits, suffix)) for v in values]


def _negate(analysis, i):
    tokens = analysis.tokens
    if tokens[i].text not in ("if", "while") or analysis.text(i + 1) != "(":
        return []
    open_paren = i + 1
    close = analysis.match.get(open_paren)
    if close is None or close == open_paren + 1:
        return []
    first, j, declares = open_paren + 1, open_paren + 1, False
    while j < close:
        if tokens[j].text == ";":
            first, declares = j + 1, False  # what comes before is an init-statement
        elif tokens[j].text == "=":
            declares = True  # a declaration (or an assignment) as condition
        j = analysis.match.get(j, j) + 1 if tokens[j].text in ("(", "[", "{") else j + 1
    if first >= close or declares:
        return []
    start, end = tokens[first].start, tokens[close - 1].end
    return [Mutant("negate", tokens[first].line, start, end,
                   "!(" + analysis.source[start:end] + ")")]


def _statement_starts_at(analysis, i):
    previous = analysis.text(i - 1)
    if not analysis.in_code[i]:
        return False
    if previous in (";", "{", "}", "else", "do"):
        return True
    if previous == ")":
        opener = analysis.match.get(i - 1)
        return opener is not None and analysis.text(opener - 1) in ("if", "while", "for")
    if previous == ":":
        j = i - 2
        while j >= 0 and analysis.text(j) not in (";", "{", "}"):
            j -= 1
        return analysis.text(j + 1) in ("case", "default")
    return False


def _looks_like_parameters(analysis, open_paren):
    """Whether the parentheses hold declarations (int x), not arguments."""
    tokens, j = analysis.tokens, open_paren + 1
    while j < analysis.match[open_paren]:
        if (tokens[j].kind == "id" and tokens[j + 1].kind == "id"
                and tokens[j].text not in _ADJACENT_IN_EXPRESSION):
            return True
        j = analysis.match.get(j, j) + 1 if tokens[j].text in ("(", "[", "{") else j + 1
    return False


def _call_statement_end(analysis, i):
    """Index of the ; of a plain call statement starting at i, or None."""
    tokens, j = analysis.tokens, i
    if analysis.text(j) == "::":
        j += 1
    if j >= len(tokens) or tokens[j].kind != "id" or tokens[j].text in _NOT_A_CALL:
        return None
    j += 1
    last_was_call = False
    while j < len(tokens):
        text = tokens[j].text
        if text in ("::", ".", "->") and analysis.text(j + 1) and tokens[j + 1].kind == "id":
            j, last_was_call = j + 2, False
        elif text == "(" and j in analysis.match and not _looks_like_parameters(analysis, j):
            j, last_was_call = analysis.match[j] + 1, True
        else:
            break
    return j if last_was_call and analysis.text(j) == ";" else None


def _call(analysis, i):
    token = analysis.tokens[i]
    if token.kind != "id" and token.text != "::":
        return []
    if not _statement_starts_at(analysis, i):
        return []
    end = _call_statement_end(analysis, i)
    if end is None or any(j in analysis.skipped for j in range(i, end + 1)):
        return []
    return [Mutant("call", token.line, token.start, analysis.tokens[end].end, "{}")]


def _is_rvalue_reference(analysis, i):
    previous, following = analysis.tokens[i - 1] if i > 0 else None, analysis.text(i + 1)
    if following in (")", ",", ">", "...") or previous is None:
        return True
    if previous.text in _TYPE_KEYWORDS or previous.text == ">":
        return True
    # A type name (Foo, T) rather than a value (foo, foo_, kFoo).
    return previous.kind == "id" and previous.text[0].isupper() and not re.match(
        r"k[A-Z]", previous.text)


def _logic(analysis, i):
    token = analysis.tokens[i]
    if token.text == "||":
        return [_replace_token("logic", token, "&&")]
    if token.text == "&&" and not _is_rvalue_reference(analysis, i):
        return [_replace_token("logic", token, "||")]
    return []


def _bool(analysis, i):
    token = analysis.tokens[i]
    if token.kind == "id" and token.text in ("true", "false"):
        return [_replace_token("bool", token, "false" if token.text == "true" else "true")]
    return []


_GENERATORS = {"cmp": _cmp, "const": _const, "negate": _negate, "call": _call,
               "logic": _logic, "bool": _bool}


def find_mutants(source, operators=OPERATORS):
    """Every mutant of the source, in the order of their sites in the file."""
    analysis = _Analysis(source)
    mutants = []
    for i in range(len(analysis.tokens)):
        if i in analysis.skipped:
            continue
        for operator in operators:
            mutants.extend(_GENERATORS[operator](analysis, i))
    return mutants


def _collapse(text):
    return " ".join(text.split())


def describe(source, mutant, width=120):
    """The source lines of the site before and after the mutant, whitespace collapsed."""
    line_start = source.rfind("\n", 0, mutant.start) + 1
    line_end = source.find("\n", mutant.end)
    line_end = len(source) if line_end == -1 else line_end
    before = _collapse(source[line_start:mutant.start])
    after = source[mutant.end:line_end]
    if "//" in after and '"' not in after and "'" not in after:
        after = after[:after.index("//")]  # a trailing comment
    after = _collapse(after)
    site = _collapse(source[mutant.start:mutant.end])
    replacement = _collapse(mutant.replacement)
    room = max(width - len(site) - len(replacement), 20) // 2
    if len(before) > room:
        before = "..." + before[-room:]
    if len(after) > room:
        after = after[:room] + "..."
    space_before = " " if before and source[mutant.start - 1:mutant.start].isspace() else ""
    space_after = " " if after and source[mutant.end:mutant.end + 1].isspace() else ""
    def view(middle):
        return (before + space_before + middle + space_after + after).strip()
    return view(site), view(replacement)
