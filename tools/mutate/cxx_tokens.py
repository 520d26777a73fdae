"""A small C++ tokenizer for the mutation tool.

It knows just enough of the language to find mutation sites safely: comments
are dropped, string and character literals (raw ones included) and
preprocessor lines become single opaque tokens, and punctuators are matched
longest first, so `<=` is one token and `->` is never a `>`. It does not
expand macros or parse declarations.
"""

import re
from dataclasses import dataclass

# Longest first: the first match at a position wins.
_PUNCTUATORS = sorted(
    """>>= <<= <=> ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .* ##
    { } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #""".split(),
    key=len, reverse=True)
_STRING_PREFIXES = ("u8R", "uR", "UR", "LR", "R", "u8", "u", "U", "L")
_IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# A preprocessing number: digits, letters, dots, digit separators and signed exponents.
_NUMBER = re.compile(r"\.?\d(?:[eEpP][+-]|[\w.'])*")
_SPACE = re.compile(r"\s+")


@dataclass(frozen=True)
class Token:
    kind: str   # "id", "num", "punct", "str" (string or char literal) or "pp" (directive)
    text: str
    start: int  # offset of the first character in the source
    end: int    # offset one past the last character
    line: int   # 1-based line of the first character


class _Scanner:
    def __init__(self, source):
        self.source = source
        self.pos = 0
        self.line = 1
        self.at_line_start = True
        self.tokens = []

    def emit(self, kind, end):
        text = self.source[self.pos:end]
        self.tokens.append(Token(kind, text, self.pos, end, self.line))
        self.advance(end)

    def advance(self, end):
        self.line += self.source.count("\n", self.pos, end)
        self.pos = end

    def skip_space(self):
        match = _SPACE.match(self.source, self.pos)
        if match:
            if "\n" in match.group():
                self.at_line_start = True
            self.advance(match.end())

    def directive_end(self):
        """End of a preprocessor line, backslash continuations included."""
        end = self.pos
        while True:
            newline = self.source.find("\n", end)
            if newline == -1:
                return len(self.source)
            if not self.source[end:newline].rstrip("\r").endswith("\\"):
                return newline
            end = newline + 1

    def quoted_end(self, quote_at):
        """End of the string or character literal whose quote is at quote_at."""
        quote = self.source[quote_at]
        i = quote_at + 1
        while i < len(self.source) and self.source[i] not in (quote, "\n"):
            i += 2 if self.source[i] == "\\" else 1
        return min(i + 1, len(self.source))

    def raw_string_end(self, quote_at):
        paren = self.source.index("(", quote_at)
        delimiter = ")" + self.source[quote_at + 1:paren] + '"'
        close = self.source.find(delimiter, paren)
        return len(self.source) if close == -1 else close + len(delimiter)

    def literal_end(self):
        """End of a string or character literal starting here (prefix included), or None."""
        for prefix in _STRING_PREFIXES + ("",):
            quote_at = self.pos + len(prefix)
            if not self.source.startswith(prefix, self.pos) or quote_at >= len(self.source):
                continue
            if self.source[quote_at] == '"' and prefix.endswith("R"):
                return self.raw_string_end(quote_at)
            if self.source[quote_at] in "\"'" and not prefix.endswith("R"):
                return self.quoted_end(quote_at)
        return None

    def next_token(self):
        source, pos = self.source, self.pos
        if source.startswith("//", pos):
            newline = source.find("\n", pos)
            self.advance(len(source) if newline == -1 else newline)
            return
        if source.startswith("/*", pos):
            close = source.find("*/", pos + 2)
            self.advance(len(source) if close == -1 else close + 2)
            return
        at_line_start, self.at_line_start = self.at_line_start, False
        if source[pos] == "#" and at_line_start:
            self.emit("pp", self.directive_end())
            return
        literal_end = self.literal_end()
        if literal_end is not None:
            self.emit("str", literal_end)
            return
        for kind, pattern in (("num", _NUMBER), ("id", _IDENTIFIER)):
            match = pattern.match(source, pos)
            if match:
                self.emit(kind, match.end())
                return
        for punctuator in _PUNCTUATORS:
            if source.startswith(punctuator, pos):
                self.emit("punct", pos + len(punctuator))
                return
        self.emit("punct", pos + 1)  # a stray character (e.g. `@` or `$`)


def tokenize(source):
    """Returns the tokens of a C++ source text, without comments."""
    scanner = _Scanner(source)
    while True:
        scanner.skip_space()
        if scanner.pos >= len(source):
            return scanner.tokens
        scanner.next_token()
