/*
 * Converts between one line of a capture and a CaptureRecord, in both directions. Parse() splits
 * the line into words, and ParseWords() takes an optional time and then picks the parser for a
 * display state, a packet or a HAL message. The helpers report bad input by throwing Refusal,
 * which Parse() turns into its error text. Format() writes the same grammar back through
 * DisplayWord(), PacketFields() or HalFields(), so a change to what one side accepts or writes
 * needs the matching change on the other.
 */
#include "tools/kova-sim/engine/capture_line.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "sim/text/hex_groups.h"
#include "tools/kova-sim/engine/ar_bridge_nanoapp.h"
#include "tools/kova-sim/engine/drop_detect_nanoapp.h"
#include "tools/kova-sim/engine/ip_health_nanoapp.h"
#include "tools/kova-sim/engine/structural_health_nanoapp.h"

namespace kova {
namespace engine {
namespace {

constexpr char kHeaderWord[] = "kova-capture";

struct KnownNanoapp {
  const char* name;
  uint64_t id;
};
// Both directions of the name lookup read this table. The message in ParseHalMessage() spells the
// names out again, so a new entry belongs there too.
constexpr KnownNanoapp kNanoapps[] = {
    {"drop_detect", DropDetectNanoapp::kId},
    {"ip_health", IpHealthNanoapp::kId},
    {"ar_bridge", ArBridgeNanoapp::kId},
    {"structural_health", StructuralHealthNanoapp::kId},
};

// Why a line is refused; caught in Parse().
struct Refusal {
  std::string reason;
};

// The words of a line, up to a comment. A word may be a double-quoted string
// with the escapes \" \\ \n (for a display text); `quoted` says which were.
std::vector<std::string> Split(const std::string& text, std::vector<bool>* quoted) {
  // One entry goes into `quoted` for each word, so the two vectors share their indexes.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The cast matters: isspace() is undefined for a negative char, which a byte above 0x7F may
    // be.
    if (isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      // A # ends the line even in the middle of a bare word, since the loop below stops at it too:
      // to_host#x gives the one word to_host. Inside quotes it is ordinary text.
      break;
    } else if (c == '"') {
      std::string word;
      // The first ++i steps over the opening quote. Running out of text before the closing one
      // refuses the line.
      for (++i;; ++i) {
        if (i >= text.size()) throw Refusal{"a quoted text has no closing \""};
        if (text[i] == '"') break;
        // A backslash that is the last character of the line has nothing to escape; it is taken as
        // it is, and the next round then refuses the unclosed quote.
        if (text[i] == '\\' && i + 1 < text.size()) {
          const char escaped = text[++i];
          if (escaped != 'n' && escaped != '"' && escaped != '\\') {
            throw Refusal{std::string("unknown escape \\") + escaped + " in a quoted text"};
          }
          word += escaped == 'n' ? '\n' : escaped;
        } else {
          word += text[i];
        }
      }
      // Steps over the closing quote. What follows it directly starts a new word, even without a
      // space between.
      ++i;
      words.push_back(word);
      quoted->push_back(true);
    } else {
      const size_t start = i;
      while (i < text.size() && !isspace(static_cast<unsigned char>(text[i])) && text[i] != '#') {
        ++i;
      }
      words.push_back(text.substr(start, i - start));
      quoted->push_back(false);
    }
  }
  return words;
}

// A time: a decimal number of seconds, digits with at most one point.
bool ParseTime(const std::string& word, double* seconds) {
  if (word.empty() || word.size() > 24) return false;
  bool point = false;
  bool digit = false;
  // Signs, exponents and a second point are refused here, so strtod() gets plain decimals, not
  // forms such as "1e5", "-1" or "inf" that it would also read.
  for (const char c : word) {
    if (c == '.' && !point) {
      point = true;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and is refused, while "5." and ".5" pass.
  if (!digit) return false;
  *seconds = strtod(word.c_str(), nullptr);
  return true;
}

// An unsigned integer, decimal or hex with 0x, at most `max`.
uint64_t Unsigned(const std::string& name, const std::string& text, uint64_t max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoull() would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
  // first character has to be a digit.
  bool ok = !text.empty() && isdigit(static_cast<unsigned char>(text[0]));
  // strtoull() sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // The base is given outright, so "010" is ten and not octal. A bare "0x" is too short to count
  // as hex; it is read in base 10, stops at the x and is refused.
  const unsigned long long value = strtoull(text.c_str(), &end, hex ? 16 : 10);
  ok = ok && errno == 0 && *end == '\0' && value <= max;
  if (!ok) {
    throw Refusal{name + " '" + text + "' is not a number from 0 to " + std::to_string(max)};
  }
  return value;
}

bool IsDirection(const std::string& word) { return word == "to_host" || word == "to_hub"; }

// Reads the FIELD=VALUE words from `*index` on, into `fields`, each name at
// most once; stops at the first word without '='.
std::map<std::string, std::string> TakeFields(const std::vector<std::string>& words,
                                              size_t* index) {
  std::map<std::string, std::string> fields;
  // The caller's index moves along, so it ends at the first word without '=', where the payload
  // begins.
  for (; *index < words.size(); ++*index) {
    const std::string& word = words[*index];
    // The first '=' splits the word, so a value may be empty or hold further '=' signs.
    const size_t equals = word.find('=');
    if (equals == std::string::npos) break;
    const std::string name = word.substr(0, equals);
    if (name.empty()) throw Refusal{"'" + word + "' has no field name before '='"};
    if (!fields.emplace(name, word.substr(equals + 1)).second) {
      throw Refusal{"field " + name + " is given twice"};
    }
  }
  return fields;
}

// The rest of the line from `index` on: the bytes in hex.
std::vector<uint8_t> TakeHex(const std::vector<std::string>& words, size_t index,
                             const std::string& what) {
  // The bytes may not simply be left out: a line cut short is then told apart from an empty
  // payload, which is written as -.
  if (index >= words.size()) throw Refusal{"no " + what + " (write - for none)"};
  std::string text;
  // The words are joined with spaces again, so the hex may be spread over any number of them.
  for (size_t i = index; i < words.size(); ++i) text += words[i] + " ";
  std::vector<uint8_t> bytes;
  std::string error;
  if (!CaptureLine::ParseHex(text, &bytes, &error)) throw Refusal{what + ": " + error};
  return bytes;
}

std::vector<std::string> Permissions(const std::string& text) {
  std::vector<std::string> names;
  if (text == "-") return names;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // With no further comma the length is far larger than the text, and substr() cuts it to the
    // rest.
    const std::string name = text.substr(start, comma - start);
    // This also refuses an empty value and a comma at the end: "a," gives "a" and then an empty
    // name.
    if (name.empty()) throw Refusal{"permissions '" + text + "' has an empty name (- for none)"};
    names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

bool Flag(const std::string& text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  throw Refusal{"reliable '" + text + "' is not 0 or 1"};
}

// The callers erase each field that they have read, so whatever is left is unknown; the first by
// name order is reported.
void Unknown(const std::map<std::string, std::string>& fields, const std::string& known) {
  if (!fields.empty()) {
    throw Refusal{"unknown field " + fields.begin()->first + " (known: " + known + ")"};
  }
}

// DIRECTION NANOAPP TYPE [FIELD=VALUE...] PAYLOAD, from the NANOAPP word on.
void ParseHalMessage(const std::vector<std::string>& words, size_t index, CaptureRecord* record) {
  record->kind = CaptureRecord::Kind::kHalMessage;
  uint64_t id = 0;
  if (!CaptureLine::ParseNanoapp(words[index], &id)) {
    throw Refusal{"unknown nanoapp '" + words[index] +
                  "' (a name: drop_detect, ip_health, ar_bridge, structural_health; or an ID "
                  "with 0x; or 'packet' for a host message)"};
  }
  record->nanoappId = id;
  if (++index >= words.size()) throw Refusal{"no message type after the nanoapp"};
  // The limit makes the cast lossless. The index moves on to the word after the type, where the
  // fields start.
  record->messageType = static_cast<uint32_t>(Unsigned("type", words[index++], UINT32_MAX));
  auto fields = TakeFields(words, &index);
  // Takes a field out of the map and returns its value, or none if it was not given. The removal
  // is what lets Unknown() find the leftovers; a field that is not given leaves the record's
  // default in place.
  auto take = [&fields](const char* name) -> std::optional<std::string> {
    const auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    std::string value = it->second;
    fields.erase(it);
    return value;
  };
  if (auto value = take("endpoint")) {
    record->hostEndpoint = static_cast<uint16_t>(Unsigned("endpoint", *value, UINT16_MAX));
  }
  if (auto value = take("permissions")) record->permissions = Permissions(*value);
  if (auto value = take("reliable")) record->reliable = Flag(*value);
  if (auto value = take("seq")) {
    record->sequenceNumber = static_cast<uint32_t>(Unsigned("seq", *value, UINT32_MAX));
  }
  Unknown(fields, "endpoint, permissions, reliable, seq");
  record->bytes = TakeHex(words, index, "payload");
}

// DIRECTION packet [FIELD=VALUE...] PACKET, from the word after `packet`.
void ParsePacket(const std::vector<std::string>& words, size_t index, CaptureRecord* record) {
  record->kind = CaptureRecord::Kind::kPacket;
  auto fields = TakeFields(words, &index);
  if (auto it = fields.find("client"); it != fields.end()) {
    // "all" stands for every client; otherwise the number has to be from 0 to 65535.
    record->client = it->second == "all" ? CaptureRecord::kEveryClient
                                         : static_cast<int>(Unsigned("client", it->second, 65535));
    fields.erase(it);
  }
  if (auto it = fields.find("nanoapp"); it != fields.end()) {
    uint64_t id = 0;
    if (!CaptureLine::ParseNanoapp(it->second, &id)) {
      throw Refusal{"unknown nanoapp '" + it->second + "'"};
    }
    record->nanoappId = id;
    fields.erase(it);
  }
  if (auto it = fields.find("type"); it != fields.end()) {
    record->messageType = static_cast<uint32_t>(Unsigned("type", it->second, UINT32_MAX));
    fields.erase(it);
  }
  Unknown(fields, "client, nanoapp, type");
  record->bytes = TakeHex(words, index, "packet");
  // TakeHex() accepts - as no bytes, which suits a HAL payload but not a packet, so the empty case
  // is refused here.
  if (record->bytes.empty()) throw Refusal{"a packet holds at least one byte"};
}

// The display's states, as the state file reads them without its newline:
// the only words that a display line takes bare.
bool IsDisplayState(const std::string& word) {
  return word == "On" || word == "Off" || word == "LP";
}

// A display text as a quoted string, with the escapes \n, \" and \\.
std::string QuotedText(const std::string& text) {
  std::string word = "\"";
  for (const char c : text) {
    if (c == '\n') {
      word += "\\n";
    } else {
      if (c == '"' || c == '\\') word += '\\';
      word += c;
    }
  }
  return word + "\"";
}

// display STATE: a bare state is followed by a newline, as the state file
// reads; a quoted text is the whole file. Any other bare word is refused, so
// that a typo ("on", "Of") never plays as a text that the library reads as
// another state.
void ParseDisplay(const std::vector<std::string>& words, const std::vector<bool>& quoted,
                  size_t index, CaptureRecord* record) {
  // Exactly one word may follow, so a text with spaces has to be quoted.
  if (words.size() != index + 1) {
    throw Refusal{"usage: [TIME] display STATE (On, Off, LP or a quoted text)"};
  }
  const std::string& word = words[index];
  if (!quoted[index] && !IsDisplayState(word)) {
    // The message shows the quoted spelling of the same word, newline included: for a bare on it
    // suggests "on\n".
    throw Refusal{"display state '" + word + "' is not On, Off or LP (any other text is quoted: " +
                  QuotedText(word + "\n") + ")"};
  }
  record->kind = CaptureRecord::Kind::kDisplay;
  // A bare On is stored as "On" plus a newline, whereas a quoted "On" is stored without one.
  record->text = quoted[index] ? word : word + "\n";
}

// The display text as a line holds it: a state bare, any other text quoted.
std::string DisplayWord(const std::string& text) {
  // The reverse of ParseDisplay(): a state is written bare only if its newline is there, because
  // reading it back adds one. "On" without a newline is therefore written in quotes.
  if (!text.empty() && text.back() == '\n' && IsDisplayState(text.substr(0, text.size() - 1))) {
    return text.substr(0, text.size() - 1);
  }
  return QuotedText(text);
}

// Writes all the fields, those with default values too. A missing nanoapp ID or type is written as
// 0, the ID as 0x0, which ParseNanoapp() can read.
std::string HalFields(const CaptureRecord& record) {
  char endpoint[16];
  snprintf(endpoint, sizeof(endpoint), "0x%x", record.hostEndpoint);
  std::string permissions;
  for (const std::string& name : record.permissions) {
    permissions += (permissions.empty() ? "" : ",") + name;
  }
  return " " + CaptureLine::NanoappWord(record.nanoappId.value_or(0)) + " " +
         std::to_string(record.messageType.value_or(0)) + " endpoint=" + endpoint +
         " permissions=" + (permissions.empty() ? "-" : permissions) +
         " reliable=" + (record.reliable ? "1" : "0") +
         " seq=" + std::to_string(record.sequenceNumber);
}

std::string PacketFields(const CaptureRecord& record) {
  std::string text = " packet";
  // Only the fields that are set are written, so one that was absent is still absent when the line
  // is read back.
  if (record.client) {
    text += " client=" + (*record.client == CaptureRecord::kEveryClient
                              ? std::string("all")
                              : std::to_string(*record.client));
  }
  if (record.nanoappId) text += " nanoapp=" + CaptureLine::NanoappWord(*record.nanoappId);
  if (record.messageType) text += " type=" + std::to_string(*record.messageType);
  return text;
}

void ParseWords(const std::vector<std::string>& words, const std::vector<bool>& quoted,
                CaptureRecord* record) {
  size_t index = 0;
  double seconds = 0;
  // A quoted word is not taken for a time. Reading words[0] relies on Parse() having returned
  // already for a line without words.
  if (!quoted[0] && ParseTime(words[0], &seconds)) {
    record->time = seconds;
    if (++index >= words.size()) throw Refusal{"nothing after the time"};
  }
  const std::string& first = words[index];
  if (first == "display") return ParseDisplay(words, quoted, index + 1, record);
  if (!IsDirection(first)) {
    throw Refusal{"'" + first + "' is not to_host, to_hub or display"};
  }
  record->direction =
      first == "to_host" ? CaptureRecord::Direction::kToHost : CaptureRecord::Direction::kToHub;
  if (++index >= words.size()) throw Refusal{"no nanoapp (or 'packet') after " + first};
  // This check runs before either message parser, so neither has to be given the quoted flags.
  for (size_t i = index; i < words.size(); ++i) {
    if (quoted[i]) throw Refusal{"only a display text may be quoted"};
  }
  // The word is tested before any nanoapp name, so "packet" cannot serve as the name of a nanoapp.
  if (words[index] == "packet") return ParsePacket(words, index + 1, record);
  ParseHalMessage(words, index, record);
}

using text::HexDigitValue;

bool IsHexSeparator(char c) {
  return isspace(static_cast<unsigned char>(c)) || c == ':' || c == ',';
}

}  // namespace

// The leading # makes the header a comment to Split(), so Parse() accepts it as a line without a
// record.
std::string CaptureLine::Header(const std::string& detail) {
  return std::string("# ") + kHeaderWord + " " + std::to_string(kVersion) +
         (detail.empty() ? "" : " " + detail);
}

// Reports whichever version word it finds and leaves the comparison to the caller: "# kova-capture
// 7 x" gives "7". A header with nothing after the prefix, or with a second space there, is no
// header.
bool CaptureLine::IsHeader(const std::string& text, std::string* version) {
  const std::string prefix = std::string("# ") + kHeaderWord + " ";
  if (text.rfind(prefix, 0) != 0) return false;
  size_t end = prefix.size();
  while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
  *version = text.substr(prefix.size(), end - prefix.size());
  return !version->empty();
}

// Judges by the start of the line alone, so "1.5 to_host" counts as a record although Parse()
// refuses it. A line that cannot be split, such as one with an unclosed quote, does not count.
bool CaptureLine::LooksLikeRecord(const std::string& text) {
  std::vector<bool> quoted;
  try {
    const std::vector<std::string> words = Split(text, &quoted);
    double seconds = 0;
    const size_t first = !words.empty() && ParseTime(words[0], &seconds) ? 1 : 0;
    return first < words.size() && (IsDirection(words[first]) || words[first] == "display");
  } catch (const Refusal&) {
    return false;
  }
}

bool CaptureLine::Parse(const std::string& text, std::optional<CaptureRecord>* record,
                        std::string* error) {
  // The record is emptied first, so after a refusal it holds nothing from an earlier line.
  record->reset();
  try {
    std::vector<bool> quoted;
    const std::vector<std::string> words = Split(text, &quoted);
    // A blank line or a comment is a success with no record; callers have to test the record as
    // well as the result.
    if (words.empty()) return true;
    // The line is read into a local record, so one refused halfway leaves no partial result
    // behind.
    CaptureRecord parsed;
    ParseWords(words, quoted, &parsed);
    *record = std::move(parsed);
    return true;
  } catch (const Refusal& refusal) {
    *error = refusal.reason;
    return false;
  }
}

std::string CaptureLine::Format(const CaptureRecord& record) {
  std::string line;
  if (record.time) {
    char time[32];
    // The time keeps six decimals, so 1.5 is written as 1.500000 and finer parts are rounded away.
    // The space after it separates it from the next word.
    snprintf(time, sizeof(time), "%.6f ", *record.time);
    line = time;
  }
  if (record.kind == CaptureRecord::Kind::kDisplay)
    return line + "display " + DisplayWord(record.text);
  line += record.direction == CaptureRecord::Direction::kToHost ? "to_host" : "to_hub";
  line += record.kind == CaptureRecord::Kind::kPacket ? PacketFields(record) : HalFields(record);
  return line + " " + Hex(record.bytes);
}

bool CaptureLine::NanoappId(const std::string& name, uint64_t* id) {
  for (const KnownNanoapp& nanoapp : kNanoapps) {
    if (name == nanoapp.name) {
      *id = nanoapp.id;
      return true;
    }
  }
  return false;
}

std::string CaptureLine::NanoappName(uint64_t id) {
  for (const KnownNanoapp& nanoapp : kNanoapps) {
    if (id == nanoapp.id) return nanoapp.name;
  }
  return "";
}

std::string CaptureLine::NanoappWord(uint64_t id) {
  const std::string name = NanoappName(id);
  if (!name.empty()) return name;
  // The longest result is 0x with 16 digits and the terminator, 19 characters.
  char text[24];
  snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

bool CaptureLine::ParseNanoapp(const std::string& word, uint64_t* id) {
  // Names are tried first. An ID needs its 0x, so a plain decimal number is refused.
  if (NanoappId(word, id)) return true;
  // The length allows 1 to 16 digits after the prefix, the most that 64 bits hold, so the
  // conversion below cannot overflow.
  if (word.size() < 3 || word.size() > 18 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) {
    return false;
  }
  for (size_t i = 2; i < word.size(); ++i) {
    if (HexDigitValue(word[i]) < 0) return false;
  }
  *id = strtoull(word.c_str() + 2, nullptr, 16);
  return true;
}

bool CaptureLine::ParseHex(const std::string& text, std::vector<uint8_t>* bytes,
                           std::string* error) {
  bytes->clear();
  // The separators at both ends are skipped just to recognise a lone -, which TakeHex() passes
  // with a space behind it.
  size_t first = 0;
  while (first < text.size() && IsHexSeparator(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsHexSeparator(text[last - 1])) --last;
  if (text.substr(first, last - first) == "-") return true;
  std::string group;
  if (text::ParseHexGroups(text, IsHexSeparator, bytes, &group) == text::HexGroupFault::kNone) {
    return true;
  }
  *error = "'" + group + "' is not hex (pairs of digits, optionally after 0x)";
  return false;
}

std::string CaptureLine::Hex(const std::vector<uint8_t>& bytes) {
  // An empty payload still gets a word of its own, since TakeHex() refuses a line that ends before
  // the bytes.
  if (bytes.empty()) return "-";
  return text::HexDigits(bytes.data(), bytes.size());
}

}  // namespace engine
}  // namespace kova
