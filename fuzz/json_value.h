// JsonValue: a strict, minimal JSON reader for checks of JSON output (kova-msg's
// fuzz target and its unit test): RFC 8259 grammar (no trailing commas, no
// comments, no bare words), duplicate keys refused, numbers kept as their
// literal text so that 64-bit values compare exactly. Strings keep \uXXXX
// escapes below 0x100 as that byte. It lives under fuzz/ so that the fuzz
// targets need nothing from tests/. A parsed value is immutable: safe to read
// from any thread.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova {
namespace fuzz {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  // Throws std::runtime_error, saying where, on anything that is not one
  // JSON value (surrounded by white space at most).
  static JsonValue Parse(const std::string& text) {
    size_t position = 0;
    JsonValue value = ParseValue(text, position, 0);
    SkipSpace(text, position);
    if (position != text.size()) Fail(text, position, "text after the value");
    return value;
  }

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::kNull; }
  // The literal of a number, the contents of a string, "true"/"false".
  const std::string& text() const { return text_; }
  const std::vector<JsonValue>& items() const { return items_; }
  const std::vector<std::string>& keys() const { return keys_; }

  bool Has(const std::string& key) const { return Index(key) < keys_.size(); }
  const JsonValue& operator[](const std::string& key) const {
    const size_t index = Index(key);
    if (index == keys_.size()) throw std::out_of_range("no key " + key);
    return items_[index];
  }
  const JsonValue& operator[](size_t index) const { return items_.at(index); }

 private:
  static constexpr int kMaxDepth = 200;

  size_t Index(const std::string& key) const {
    size_t index = 0;
    while (index < keys_.size() && keys_[index] != key) ++index;
    return index;
  }

  [[noreturn]] static void Fail(const std::string& text, size_t position, const char* what) {
    throw std::runtime_error(std::string("bad JSON: ") + what + " at offset " +
                             std::to_string(position) + ": " + text.substr(position, 40));
  }

  static void SkipSpace(const std::string& text, size_t& position) {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\n' ||
                                      text[position] == '\r' || text[position] == '\t')) {
      ++position;
    }
  }

  static bool IsDigit(const std::string& text, size_t position) {
    return position < text.size() && text[position] >= '0' && text[position] <= '9';
  }

  static std::string ParseString(const std::string& text, size_t& position) {
    if (position >= text.size() || text[position] != '"') Fail(text, position, "no string");
    ++position;
    std::string value;
    while (true) {
      if (position >= text.size()) Fail(text, position, "unterminated string");
      const char c = text[position++];
      if (c == '"') return value;
      if (static_cast<unsigned char>(c) < 0x20) Fail(text, position, "raw control character");
      if (c != '\\') {
        value += c;
        continue;
      }
      if (position >= text.size()) Fail(text, position, "unterminated escape");
      const char escape = text[position++];
      switch (escape) {
        case '"':
          value += '"';
          break;
        case '\\':
          value += '\\';
          break;
        case '/':
          value += '/';
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'u': {
          if (position + 4 > text.size()) Fail(text, position, "short \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text[position++];
            code *= 16;
            if (h >= '0' && h <= '9')
              code += h - '0';
            else if (h >= 'a' && h <= 'f')
              code += h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
              code += h - 'A' + 10;
            else
              Fail(text, position, "bad \\u escape");
          }
          value += code < 0x100 ? static_cast<char>(code) : '?';
          break;
        }
        default:
          Fail(text, position, "bad escape");
      }
    }
  }

  static JsonValue ParseValue(const std::string& text, size_t& position, int depth) {
    if (depth > kMaxDepth) Fail(text, position, "too deep");
    SkipSpace(text, position);
    if (position >= text.size()) Fail(text, position, "no value");
    JsonValue value;
    const char c = text[position];
    if (c == '{' || c == '[') {
      const bool isObject = c == '{';
      const char close = isObject ? '}' : ']';
      value.type_ = isObject ? Type::kObject : Type::kArray;
      ++position;
      SkipSpace(text, position);
      if (position < text.size() && text[position] == close) {
        ++position;
        return value;
      }
      while (true) {
        if (isObject) {
          SkipSpace(text, position);
          std::string key = ParseString(text, position);
          if (value.Has(key)) Fail(text, position, "duplicate key");
          value.keys_.push_back(key);
          SkipSpace(text, position);
          if (position >= text.size() || text[position] != ':') Fail(text, position, "no colon");
          ++position;
        }
        value.items_.push_back(ParseValue(text, position, depth + 1));
        SkipSpace(text, position);
        if (position < text.size() && text[position] == ',') {
          ++position;
          continue;
        }
        if (position < text.size() && text[position] == close) {
          ++position;
          return value;
        }
        Fail(text, position, "no comma or close");
      }
    }
    if (c == '"') {
      value.type_ = Type::kString;
      value.text_ = ParseString(text, position);
      return value;
    }
    for (const char* literal : {"true", "false", "null"}) {
      const std::string word(literal);
      if (text.compare(position, word.size(), word) == 0) {
        position += word.size();
        value.type_ = word == "null" ? Type::kNull : Type::kBool;
        value.text_ = word;
        return value;
      }
    }
    const size_t start = position;
    if (text[position] == '-') ++position;
    if (!IsDigit(text, position)) Fail(text, position, "bad value");
    if (text[position] == '0') {
      ++position;
    } else {
      while (IsDigit(text, position)) ++position;
    }
    if (position < text.size() && text[position] == '.') {
      ++position;
      if (!IsDigit(text, position)) Fail(text, position, "bad fraction");
      while (IsDigit(text, position)) ++position;
    }
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
      ++position;
      if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
      if (!IsDigit(text, position)) Fail(text, position, "bad exponent");
      while (IsDigit(text, position)) ++position;
    }
    value.type_ = Type::kNumber;
    value.text_ = text.substr(start, position - start);
    return value;
  }

  Type type_ = Type::kNull;
  std::string text_;
  std::vector<JsonValue> items_;   // array elements, or object values
  std::vector<std::string> keys_;  // object keys, one per value
};

}  // namespace fuzz
}  // namespace kova
