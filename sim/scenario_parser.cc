/*
 * Turns scenario text into a list of timed steps, or into messages that name the file and line at
 * fault. Parse splits each line into words, strips an optional leading "at TIME", and hands the
 * rest to ParseCommand, which picks a branch by the first word and fills in one Step. The helpers
 * below reject bad input by throwing Refusal. Parse catches it per line, so a line yields at most
 * one message and later lines are still checked. Steps that depend on the transport are checked
 * here too, before anything runs.
 */
#include "sim/scenario_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "sim/atom_catalog.h"
#include "sim/nanoapp_payloads.h"
#include "sim/simulated_nanoapps.h"

namespace kova {
namespace sim {

// NeedTransport prints these names after --transport in its messages, so changing one changes what
// the user is told to type.
const char* TransportName(TransportKind transport) {
  return transport == TransportKind::kHal ? "hal" : "socket";
}

namespace {

using std::chrono::milliseconds;

// A line's reason for refusal.
struct Refusal {
  // Parse puts this after "file:line: ", so it is worded as the rest of that message.
  std::string reason;
};

// One hour is 3600000 ms. DurationOf repeats this limit in words in its message, so change both
// together.
constexpr milliseconds kMaxDuration = std::chrono::hours(1);
constexpr size_t kMaxSpawnCallers = 16;
constexpr size_t kMaxPayloadBytes = 4096;

// Splits a line into words. A word may be a double-quoted string with the
// escapes \" \\ \n; a # outside quotes starts a comment.
std::vector<std::string> Words(const std::string& line, std::vector<bool>* quoted) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string word;
    bool is_quoted = false;
    // A quote opens a string only at the start of a word: in payload="ab" the quotes are ordinary
    // characters. The closing quote ends the word even without a blank after it, so "a"b gives two
    // words.
    if (c == '"') {
      is_quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char q = line[i++];
        if (q == '"') {
          closed = true;
          break;
        }
        // A backslash that is the last character of the line has nothing to escape. It is kept as
        // it is, and the line is then refused as unterminated.
        if (q == '\\' && i < line.size()) {
          const char e = line[i++];
          if (e == 'n') word += '\n';
          else if (e == '"' || e == '\\') word += e;
          else throw Refusal{std::string("unknown escape \\") + e + " in a quoted string"};
          continue;
        }
        word += q;
      }
      if (!closed) throw Refusal{"unterminated quoted string"};
    } else {
      // A # ends the word even with no blank before it: "stats up#now" gives the words stats and
      // up.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '#') {
        word += line[i++];
      }
    }
    // The two vectors grow in step, so quoted[i] describes words[i]. Code that removes words must
    // remove the same entries from quoted.
    words.push_back(word);
    quoted->push_back(is_quoted);
  }
  return words;
}

// The words of a line joined by single blanks, quoted ones quoted again.
std::string SourceText(const std::vector<std::string>& words, const std::vector<bool>& quoted) {
  // Building the text from the words drops the comment and extra blanks. Newlines and quotes are
  // escaped again, so the result stays on one line and splits into the same words.
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    if (!quoted[i]) {
      text += words[i];
      continue;
    }
    text += '"';
    for (const char c : words[i]) {
      if (c == '\n') text += "\\n";
      else if (c == '"' || c == '\\') text += std::string("\\") + c;
      else text += c;
    }
    text += '"';
  }
  return text;
}

// Wraps ParseDuration, which only reports success or failure, so that a bad duration ends the line
// like any other refusal.
milliseconds DurationOf(const std::string& text) {
  milliseconds duration{0};
  if (!ScenarioParser::ParseDuration(text, &duration)) {
    throw Refusal{"'" + text + "' is not a duration (a number with ms or s, e.g. 250ms or 1.5s, "
                  "at most 1 hour)"};
  }
  return duration;
}

// Base 0 lets the prefix choose the notation: 0x10 is 16 and 010 is 8. Empty text, trailing
// characters and values outside the range of Integer are all refused, so callers need to check
// only limits narrower than the type.
template <class Integer>
Integer IntegerOf(const std::string& name, const std::string& text) {
  // The conversion functions set errno on overflow but do not clear it on success, so an old value
  // would make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  bool ok = !text.empty();
  Integer value = 0;
  if (std::numeric_limits<Integer>::is_signed) {
    const long long parsed = strtoll(text.c_str(), &end, 0);
    ok = ok && errno == 0 && *end == '\0' && parsed >= std::numeric_limits<Integer>::min() &&
         parsed <= std::numeric_limits<Integer>::max();
    value = static_cast<Integer>(parsed);
  } else {
    const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps: "-1" becomes the largest 64-bit value, which would
    // pass the range test for uint64_t. The sign is therefore tested in the text.
    ok = ok && errno == 0 && *end == '\0' && text[0] != '-' &&
         parsed <= std::numeric_limits<Integer>::max();
    value = static_cast<Integer>(parsed);
  }
  if (!ok) {
    throw Refusal{name + "=" + text + " is not an integer in range " +
                  std::to_string(std::numeric_limits<Integer>::min()) + ".." +
                  std::to_string(std::numeric_limits<Integer>::max())};
  }
  return value;
}

float FloatOf(const std::string& name, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const float value = strtof(text.c_str(), &end);
  // ERANGE is also possible for numbers too close to zero. Only overflow, where the result is
  // infinite, is refused; a tiny value is kept as strtof returned it.
  if (text.empty() || *end != '\0' || (errno == ERANGE && std::isinf(value))) {
    throw Refusal{name + "=" + text + " is not a number"};
  }
  return value;
}

// Reads two digits per byte: "0aff" gives 10 and 255. The even length is checked first so that
// each pair is complete, and the size limit of 4096 bytes allows 8192 digits. Empty text gives no
// bytes.
std::vector<uint8_t> HexOf(const std::string& name, const std::string& text) {
  if (text.size() % 2 != 0) throw Refusal{name + " needs an even number of hex digits"};
  if (text.size() / 2 > kMaxPayloadBytes) {
    throw Refusal{name + " is longer than " + std::to_string(kMaxPayloadBytes) + " bytes"};
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    char* end = nullptr;
    const unsigned long byte = strtoul(pair.c_str(), &end, 16);
    // strtoul would also accept a sign or a blank in front of a digit, as in "+5", so both
    // characters are tested on their own.
    if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1]))) {
      throw Refusal{name + " has a character that is not a hex digit"};
    }
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return bytes;
}

// NAME=VALUE arguments, each name at most once.
class Arguments {
 public:
  // Splits at the first '=', so a value may itself contain '='. An empty value, as in "size=", is
  // stored and left for the conversion function to judge. Repeated names are refused here, before
  // Take starts to remove entries.
  Arguments(const std::vector<std::string>& words, size_t first, const std::string& what) {
    for (size_t i = first; i < words.size(); ++i) {
      const size_t equals = words[i].find('=');
      if (equals == std::string::npos || equals == 0) {
        throw Refusal{"'" + words[i] + "' in " + what + " is not NAME=VALUE"};
      }
      const std::string name = words[i].substr(0, equals);
      if (values_.count(name) != 0) throw Refusal{name + " is given twice"};
      values_[name] = words[i].substr(equals + 1);
      order_.push_back(name);
    }
  }
  // Removes and returns one argument.
  std::optional<std::string> Take(const std::string& name) {
    // Erasing the entry is what marks the name as known. A parser has to take every argument it
    // supports before it calls CheckAllTaken, or a valid argument is reported as unknown.
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    std::string value = it->second;
    values_.erase(it);
    return value;
  }
  // Refuses what was not taken.
  void CheckAllTaken(const std::string& what, const std::string& known) const {
    // Walks the names as written, not in the map's alphabetical order, so the message names the
    // first unknown argument on the line.
    for (const std::string& name : order_) {
      if (values_.count(name) != 0) {
        throw Refusal{"unknown argument " + name + " for " + what + " (known: " + known + ")"};
      }
    }
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

// Cuts or pads an encoded payload to a chosen length, which lets a scenario send a message of
// unusual size. With 20 encoded bytes, size=8 keeps the first 8, size=32 adds 12 zero bytes and
// size=0 leaves none. Without the argument the payload is unchanged.
void ApplySize(Arguments* args, std::vector<uint8_t>* payload) {
  if (auto size = args->Take("size")) {
    const auto bytes = IntegerOf<uint32_t>("size", *size);
    if (bytes > kMaxPayloadBytes) {
      throw Refusal{"size=" + *size + " is more than " + std::to_string(kMaxPayloadBytes)};
    }
    payload->resize(bytes, 0);
  }
}

void ParseDrop(const std::vector<std::string>& words, Step* step) {
  // The version is exactly 'v' and one digit from 2 to 6, so "v5" becomes 5 through words[2][1] -
  // '0'. The length test comes before the character tests because they index into the word.
  if (words.size() < 3 || words[2].size() != 2 || words[2][0] != 'v' || words[2][1] < '2' ||
      words[2][1] > '6') {
    throw Refusal{"drop_detect drop needs a payload version v2 to v6 (e.g. drop_detect drop v5 "
                  "free_fall_ns=400000000 accel=0,75,0)"};
  }
  const int version = words[2][1] - '0';
  Arguments args(words, 3, "drop_detect drop");
  DropEventFields fields;
  const std::string since_v3 = "impact_ns";
  // Refuses a field that the chosen version does not have: hinge starts in v4, so "drop v3
  // hinge=90" fails because 3 < 4. It is called only for arguments that are present; fields left
  // out keep the defaults of DropEventFields.
  auto need = [&](const std::string& name, int since) {
    if (version < since) {
      throw Refusal{name + " is not in drop event v" + std::to_string(version) + " (it starts in v" +
                    std::to_string(since) + ")"};
    }
  };
  if (auto v = args.Take("free_fall_ns")) fields.freeFallDurationNs = IntegerOf<uint64_t>("free_fall_ns", *v);
  if (auto v = args.Take("impact_ns")) {
    need("impact_ns", 3);
    fields.impactDurationNs = IntegerOf<uint64_t>("impact_ns", *v);
  }
  if (auto v = args.Take("accel")) {
    std::stringstream parts(*v);
    std::string part;
    size_t n = 0;
    while (std::getline(parts, part, ',')) {
      if (n == 3) break;
      fields.accel[n++] = FloatOf("accel", part);
    }
    if (n != 3 || std::getline(parts, part, ',') || v->back() == ',') {
      throw Refusal{"accel=" + *v + " is not three numbers x,y,z"};
    }
  }
  if (auto v = args.Take("hinge")) {
    need("hinge", 4);
    fields.hingeAngle = FloatOf("hinge", *v);
  }
  // The tables pair each argument name with the field it fills. Everything listed in these two
  // tables starts in v5; a field from another version needs its own call to need.
  const std::pair<const char*, int32_t*> ints[] = {{"soft_drop", &fields.softDropFlag},
                                                   {"jerk_peak", &fields.jerkPeak}};
  for (const auto& [name, field] : ints) {
    if (auto v = args.Take(name)) {
      need(name, 5);
      *field = IntegerOf<int32_t>(name, *v);
    }
  }
  const std::pair<const char*, float*> floats[] = {
      {"accel_variance", &fields.accelVariance},
      {"accel_autocorrelation", &fields.accelAutocorrelation},
      {"jerk_variance", &fields.jerkVariance},
      {"jerk_autocorrelation", &fields.jerkAutocorrelation}};
  for (const auto& [name, field] : floats) {
    if (auto v = args.Take(name)) {
      need(name, 5);
      *field = FloatOf(name, *v);
    }
  }
  if (auto v = args.Take("algorithm")) {
    need("algorithm", 6);
    fields.algorithmVersion = IntegerOf<int32_t>("algorithm", *v);
  }
  // This order matters: encoding assigns the whole payload, so it must come before ApplySize
  // changes its length, and ApplySize must take "size" before CheckAllTaken looks for leftovers.
  step->payload = EncodeDropEvent(version, fields);
  ApplySize(&args, &step->payload);
  args.CheckAllTaken("drop_detect drop",
                     "free_fall_ns impact_ns accel hinge soft_drop accel_variance "
                     "accel_autocorrelation jerk_peak jerk_variance jerk_autocorrelation "
                     "algorithm size");
  step->messageType = DropEventMessageType(version);
}

void ParsePeak(const std::vector<std::string>& words, Step* step) {
  Arguments args(words, 2, "ip_health peak");
  const auto magnitude = args.Take("magnitude_hpa");
  const auto duration = args.Take("duration_ms");
  // Both values are required, and this test also guards the dereferences below.
  if (!magnitude || !duration) {
    throw Refusal{"ip_health peak needs magnitude_hpa=HPA and duration_ms=MS"};
  }
  step->payload = EncodeBaroPeak(FloatOf("magnitude_hpa", *magnitude),
                                 FloatOf("duration_ms", *duration));
  ApplySize(&args, &step->payload);
  args.CheckAllTaken("ip_health peak", "magnitude_hpa duration_ms size");
  step->messageType = nanoapp_message::kBaroPeak;
}

void ParseMotion(const std::vector<std::string>& words, Step* step) {
  Arguments args(words, 2, "ar_bridge motion");
  const auto state = args.Take("state");
  const auto detail = args.Take("detail");
  const auto wakeups = args.Take("wakeups");
  // Only detail is optional; it is encoded as 0 when left out. The other two have no default, so
  // the line is refused without them.
  if (!state || !wakeups) {
    throw Refusal{"ar_bridge motion needs state=N and wakeups=N (and optionally detail=N)"};
  }
  step->payload = EncodeMotionEvent(IntegerOf<int32_t>("state", *state),
                                    detail ? IntegerOf<int64_t>("detail", *detail) : 0,
                                    IntegerOf<uint32_t>("wakeups", *wakeups));
  ApplySize(&args, &step->payload);
  args.CheckAllTaken("ar_bridge motion", "state detail wakeups size");
  step->messageType = nanoapp_message::kMotionEvent;
}

// Builds a message from a bare type number and hex bytes, with no encoder involved. Without
// payload= the message is empty. ApplySize is not used, so size= is refused here as unknown; the
// length follows from the hex digits.
void ParseRaw(const std::vector<std::string>& words, Step* step) {
  Arguments args(words, 2, step->nanoapp + " raw");
  const auto type = args.Take("type");
  if (!type) throw Refusal{step->nanoapp + " raw needs type=N (and optionally payload=HEX)"};
  step->messageType = IntegerOf<uint32_t>("type", *type);
  if (auto payload = args.Take("payload")) step->payload = HexOf("payload", *payload);
  args.CheckAllTaken(step->nanoapp + " raw", "type payload");
  step->raw = true;
}

void ParseNanoapp(const std::vector<std::string>& words, Step* step) {
  step->kind = Step::Kind::kNanoappSend;
  step->nanoapp = words[0];
  const std::string event = words.size() > 1 ? words[1] : "";
  // raw is tested before the named events because all four nanoapps accept it; for
  // structural_health it is the only event.
  if (event == "raw") return ParseRaw(words, step);
  if (words[0] == "drop_detect" && event == "drop") return ParseDrop(words, step);
  if (words[0] == "ip_health" && event == "peak") return ParsePeak(words, step);
  if (words[0] == "ar_bridge" && event == "motion") return ParseMotion(words, step);
  const std::map<std::string, std::string> events = {{"drop_detect", "drop or raw"},
                                                     {"ip_health", "peak or raw"},
                                                     {"ar_bridge", "motion or raw"},
                                                     {"structural_health", "raw"}};
  // at() throws if the name is missing from the map, which Parse would not catch. ParseCommand
  // sends only these four names here, so a nanoapp added there needs an entry here as well.
  throw Refusal{words[0] + " has no event '" + event + "' (it has " + events.at(words[0]) + ")"};
}

// Reads from both ends: quantity and subject from the front, the window from the last two words.
// For "expect exactly 2 atom drop for 5s", the count is 2 and i moves to 3, the window is 5s, end
// is 5, and the subject is what lies from 3 up to 5.
void ParseExpect(const std::vector<std::string>& words, Step* step) {
  step->kind = Step::Kind::kExpect;
  Expectation& expect = step->expect;
  size_t i = 1;
  // Gives an empty string past the end, so the tests below can look ahead on a short line and fall
  // through to a refusal.
  auto word = [&](size_t at) { return at < words.size() ? words[at] : std::string(); };
  if (word(i) == "no") {
    expect.quantity = Expectation::Quantity::kNone;
    expect.count = 0;
    ++i;
  } else if (word(i) == "exactly") {
    expect.quantity = Expectation::Quantity::kExactly;
    expect.count = IntegerOf<uint32_t>("exactly", word(i + 1));
    // Skips the keyword and its number. If the number is missing, IntegerOf has already refused
    // the empty text. Unlike the plain count below, "exactly 0" is accepted.
    i += 2;
  } else if (!word(i).empty() && isdigit(static_cast<unsigned char>(word(i)[0]))) {
    // Only a leading digit is tested here; IntegerOf then refuses a word such as "3x". With no
    // quantity at all, the defaults of Expectation apply: at least 1.
    expect.count = IntegerOf<uint32_t>("count", word(i));
    if (expect.count == 0) throw Refusal{"a count of 0 is written 'expect no ...'"};
    ++i;
  }
  // At least a subject, "within" or "for", and a duration must remain. This also keeps the
  // indexing from the end within bounds.
  if (words.size() < i + 3) {
    throw Refusal{"expect needs a subject and a window, e.g. 'expect atom drop within 2s' or "
                  "'expect no ip_health received enable for 1s'"};
  }
  const std::string window_word = words[words.size() - 2];
  expect.window = DurationOf(words.back());
  // "At least N" can be settled as soon as enough matches arrive, but "no" and "exactly" are known
  // only when the window is over. The required keyword makes that difference visible in the
  // scenario.
  const bool waits_whole_window = expect.quantity != Expectation::Quantity::kAtLeast;
  if (window_word != "within" && window_word != "for") {
    throw Refusal{"expect ends with 'within DURATION' or 'for DURATION'"};
  }
  if (waits_whole_window && window_word != "for") {
    throw Refusal{"'expect no' and 'expect exactly' watch a whole window: end with 'for DURATION'"};
  }
  if (!waits_whole_window && window_word != "within") {
    throw Refusal{"'expect [N]' waits at most a time: end with 'within DURATION'"};
  }
  // Index of the "within" or "for" word. The subject has to stop before it, and the checks below
  // use it to refuse surplus words.
  const size_t end = words.size() - 2;
  if (word(i) == "connection" || word(i) == "connections") {
    if (i + 1 != end) throw Refusal{"usage: expect [N | no | exactly N] connection(s) within|for DURATION"};
    expect.subject = Expectation::Subject::kConnection;
    return;
  }
  if (word(i) == "atom") {
    expect.subject = Expectation::Subject::kAtom;
    const std::string id = word(i + 1);
    if (i + 1 >= end) throw Refusal{"expect atom needs an atom ID or name"};
    // The catalog is asked by name first; anything it does not know must be a number. An atom
    // outside the catalog can therefore still be expected by its ID.
    if (const AtomCatalog::Entry* entry = AtomCatalog::FindByName(id)) {
      expect.atomId = entry->id;
    } else {
      expect.atomId = IntegerOf<int32_t>("atom", id);
    }
    for (size_t k = i + 2; k < end; ++k) {
      const size_t equals = words[k].find('=');
      // The value may not be empty, because strtod leaves *number_end at '\0' for empty text and
      // the check below would let it through.
      if (equals == std::string::npos || equals == 0 || equals + 1 == words[k].size()) {
        throw Refusal{"'" + words[k] + "' is not FIELD=VALUE"};
      }
      FieldMatch match;
      match.name = words[k].substr(0, equals);
      match.literal = words[k].substr(equals + 1);
      const auto index = AtomCatalog::FieldIndex(expect.atomId, match.name);
      if (!index) {
        std::string known;
        if (const AtomCatalog::Entry* entry = AtomCatalog::Find(expect.atomId)) {
          for (const char* field : entry->fields) known += std::string(" ") + field;
        }
        throw Refusal{"atom " + std::to_string(expect.atomId) + " has no value " + match.name +
                      " (values:" + known + " or v1, v2...)"};
      }
      // The name is resolved to an index now, so a misspelled field is refused while parsing
      // instead of becoming an expectation that can't match.
      match.index = *index;
      const std::string& literal = match.literal;
      // The literal is stored as text. strtod only checks here that the whole of it is a number,
      // and its result is thrown away.
      if (literal != "true" && literal != "false" && literal != "nan") {
        char* number_end = nullptr;
        (void)strtod(literal.c_str(), &number_end);
        if (*number_end != '\0') {
          throw Refusal{match.name + "=" + literal + ": the value is not a number, true, false or nan"};
        }
      }
      expect.fields.push_back(match);
    }
    return;
  }
  // Built only to look up nanoapp and message names; no message is sent while parsing.
  SimulatedNanoapps nanoapps;
  SimulatedNanoapp* nanoapp = nanoapps.Find(word(i));
  if (nanoapp == nullptr) {
    throw Refusal{"expect needs 'atom ...', 'connection' or a nanoapp (drop_detect, ip_health, "
                  "ar_bridge, structural_health) and not '" + word(i) + "'"};
  }
  expect.subject = Expectation::Subject::kHostMessage;
  expect.nanoapp = nanoapp->name();
  // Exactly "received" and one message word must stand before the window: for "expect ip_health
  // received enable within 2s", i is 1 and end is 4.
  if (word(i + 1) != "received" || i + 3 != end) {
    throw Refusal{"expect " + expect.nanoapp + " received MESSAGE ... (MESSAGE: one of its host "
                  "messages or type=N)"};
  }
  const std::string message = word(i + 2);
  // Skips the 5 characters of "type=" and reads the rest as a number, so type=7 gives 7. This
  // allows a type for which the nanoapp has no name.
  if (message.rfind("type=", 0) == 0) {
    expect.messageType = IntegerOf<uint32_t>("type", message.substr(5));
  } else if (auto type = nanoapp->HostMessageType(message)) {
    expect.messageType = *type;
  } else {
    std::string known;
    for (const std::string& name : nanoapp->HostMessageNames()) known += " " + name;
    throw Refusal{expect.nanoapp + " receives no message '" + message + "' (it knows:" + known +
                  " or type=N)"};
  }
}

// Refuses a step that the chosen transport can't carry out, so the mismatch is reported with its
// line number instead of surfacing during the run.
void NeedTransport(TransportKind wanted, TransportKind actual, const std::string& what) {
  if (wanted == actual) return;
  throw Refusal{what + " needs --transport " + TransportName(wanted) + " (this run uses " +
                TransportName(actual) + ")"};
}

// Expects any "at TIME" prefix to be gone already, so words[0] is the step's name and words is not
// empty. It may throw after filling part of the step; Parse then drops that step.
void ParseCommand(const std::vector<std::string>& words, const std::vector<bool>& quoted,
                  TransportKind transport, Step* step) {
  const std::string& command = words[0];
  const std::string verb = words.size() > 1 ? words[1] : "";
  auto expect_words = [&](size_t n, const std::string& usage) {
    if (words.size() != n) throw Refusal{"usage: " + usage};
  };
  if (command == "wait") {
    expect_words(2, "wait DURATION");
    step->kind = Step::Kind::kWait;
    step->duration = DurationOf(verb);
  } else if (command == "spawn") {
    step->kind = Step::Kind::kSpawn;
    Arguments args(words, 1, "spawn");
    // Without callers= the count keeps the default of Step, which is 1.
    if (auto callers = args.Take("callers")) {
      step->count = IntegerOf<uint32_t>("callers", *callers);
      if (step->count < 1 || step->count > kMaxSpawnCallers) {
        throw Refusal{"callers=" + *callers + " is not 1.." + std::to_string(kMaxSpawnCallers)};
      }
    }
    args.CheckAllTaken("spawn", "callers");
  } else if (command == "create") {
    expect_words(2, "create structural_health");
    if (verb != "structural_health") {
      throw Refusal{"only structural_health can be created by the host (the entry point creates "
                    "the others)"};
    }
    step->kind = Step::Kind::kCreate;
    step->verb = verb;
  } else if (command == "stats") {
    step->kind = Step::Kind::kStats;
    step->verb = verb;
    if (verb == "slow") {
      expect_words(3, "stats slow DURATION");
      step->duration = DurationOf(words[2]);
    } else if (verb == "up" || verb == "absent" || verb == "declared") {
      expect_words(2, "stats " + verb);
    } else {
      throw Refusal{"usage: stats up | absent | declared | slow DURATION"};
    }
  } else if (command == "display") {
    step->kind = Step::Kind::kDisplay;
    if (verb == "on" || verb == "off" || verb == "lp") {
      expect_words(2, "display " + verb);
      // The short forms include the final newline. "display text" adds none, so a scenario can
      // send text with or without it.
      step->text = verb == "on" ? "On\n" : verb == "off" ? "Off\n" : "LP\n";
    } else if (verb == "text") {
      expect_words(3, "display text \"TEXT\"");
      // The quotes are gone from the word by now, so only the flag tells whether it was quoted.
      // Requiring them makes blanks, newlines and an empty text explicit.
      if (!quoted[2]) throw Refusal{"display text takes a quoted string, e.g. display text \"On\\n\""};
      step->text = words[2];
    } else {
      throw Refusal{"usage: display on | off | lp | text \"TEXT\""};
    }
  } else if (command == "daemon") {
    if (verb != "restart" && verb != "stop" && verb != "start") {
      throw Refusal{"usage: daemon restart | stop | start"};
    }
    expect_words(2, "daemon " + verb);
    NeedTransport(TransportKind::kSocket, transport, "daemon " + verb);
    step->kind = Step::Kind::kDaemon;
    step->verb = verb;
  } else if (command == "hal") {
    if (verb != "die" && verb != "return") throw Refusal{"usage: hal die | return"};
    expect_words(2, "hal " + verb);
    NeedTransport(TransportKind::kHal, transport, "hal " + verb);
    step->kind = Step::Kind::kHal;
    step->verb = verb;
  } else if (command == "hub") {
    if (verb != "restart") throw Refusal{"usage: hub restart"};
    expect_words(2, "hub restart");
    NeedTransport(TransportKind::kHal, transport, "hub restart (the daemon socket has no restart event)");
    step->kind = Step::Kind::kHubRestart;
  } else if (command == "expect") {
    ParseExpect(words, step);
  } else if (command == "drop_detect" || command == "ip_health" || command == "ar_bridge" ||
             command == "structural_health") {
    ParseNanoapp(words, step);
  } else {
    throw Refusal{"unknown step '" + command + "' (steps: wait, spawn, create, stats, display, "
                  "daemon, hal, hub, expect, drop_detect, ip_health, ar_bridge, structural_health)"};
  }
}

}  // namespace

// Accepts a plain decimal number with ms or s and rounds it to whole milliseconds: "1.5s" is 1.5 *
// 1000 = 1500, and "0.4ms" becomes 0. On failure *duration is left as it was.
bool ScenarioParser::ParseDuration(const std::string& text, milliseconds* duration) {
  double scale = 0;
  std::string number;
  // "ms" has to be tried before "s", since it ends in s too: "250ms" would otherwise leave "250m"
  // as the number and be refused.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
    scale = 1;
    number = text.substr(0, text.size() - 2);
  } else if (text.size() > 1 && text.back() == 's') {
    scale = 1000;
    number = text.substr(0, text.size() - 1);
  } else {
    return false;
  }
  // Only digits and dots pass, which keeps out signs, exponents, hex and "inf", all of which
  // strtod would accept. Text such as "1.2.3" is caught below, where strtod stops early.
  for (const char c : number) {
    if (!isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  char* end = nullptr;
  const double value = strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(value)) return false;
  const double ms = value * scale;
  // Compared before rounding, so "3600s" is the longest duration accepted and "3600000.4ms" is
  // refused.
  if (ms > static_cast<double>(kMaxDuration.count())) return false;
  *duration = milliseconds(static_cast<int64_t>(std::llround(ms)));
  return true;
}

bool ScenarioParser::Parse(const std::string& text, const std::string& file,
                           TransportKind transport, Scenario* scenario,
                           std::vector<std::string>* errors) {
  scenario->file = file;
  scenario->steps.clear();
  // The caller may pass a vector that already holds messages, for example from another file.
  // Success is judged by whether this call added any.
  const size_t errors_before = errors->size();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::optional<milliseconds> last_at;
  bool has_spawn = false;
  while (std::getline(lines, line)) {
    ++number;
    Step step;
    step.file = file;
    step.line = number;
    try {
      std::vector<bool> quoted;
      std::vector<std::string> words = Words(line, &quoted);
      // Blank and comment lines make no step, but they have been counted, so reported numbers
      // match the file.
      if (words.empty()) continue;
      // Taken before the "at" prefix is removed, so the source text still shows the time.
      step.source = SourceText(words, quoted);
      if (words[0] == "at") {
        if (words.size() < 3) throw Refusal{"usage: at TIME STEP (e.g. at 1.5s display off)"};
        step.at = DurationOf(words[1]);
        // Compares with the last "at" line only; steps without a time in between do not matter.
        // Equal times are allowed: 1s, 1s, 2s passes, while 2s followed by 1s is refused.
        if (last_at && *step.at < *last_at) {
          throw Refusal{"at " + words[1] + " is earlier than an 'at' line before it"};
        }
        // Set before the rest of the line is parsed, so the order check still counts this time if
        // the step itself is refused.
        last_at = step.at;
        if (words[2] == "wait") throw Refusal{"'at' and 'wait' do not go together"};
        // Both vectors lose the same two entries, which keeps the quoted flags aligned with their
        // words. ParseCommand then sees the same layout with or without "at".
        words.erase(words.begin(), words.begin() + 2);
        quoted.erase(quoted.begin(), quoted.begin() + 2);
      }
      ParseCommand(words, quoted, transport, &step);
      // Must come before the move below, after which step should no longer be read.
      if (step.kind == Step::Kind::kSpawn) has_spawn = true;
      scenario->steps.push_back(std::move(step));
    } catch (const Refusal& refusal) {
      errors->push_back(file + ":" + std::to_string(number) + ": " + refusal.reason);
    }
  }
  // Reported only when every line was accepted. Otherwise the spawn line may be one of those
  // refused, and this message would mislead.
  if (!has_spawn && errors->size() == errors_before) {
    errors->push_back(file + ": no spawn step: the scenario never calls "
                      "SpawnKovaNanoappClientsAsync (add a line 'spawn')");
  }
  // On failure the scenario still holds the steps that were accepted, so callers must go by the
  // result and not by whether steps is empty.
  return errors->size() == errors_before;
}

bool ScenarioParser::ParseFile(const std::string& path, TransportKind transport,
                               Scenario* scenario, std::vector<std::string>* errors) {
  // Binary mode leaves line ends as they are; Words treats a '\r' outside quotes as a blank, so
  // files with CRLF line ends parse too.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Returns before Parse has touched the scenario, so whatever it held earlier is still there.
    errors->push_back(path + ": cannot read the scenario file");
    return false;
  }
  std::stringstream text;
  // An empty file gives empty text, and Parse then refuses it because it has no spawn step.
  text << in.rdbuf();
  return Parse(text.str(), path, transport, scenario, errors);
}

}  // namespace sim
}  // namespace kova
