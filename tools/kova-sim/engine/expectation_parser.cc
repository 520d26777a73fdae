/*
 * Turns the words of an expect line into a Step by position, throwing ScenarioRefusal for a
 * malformed one. The fixed checks are tried first; for anything else the quantity is read from the
 * front and the window from the back, and what lies between is the subject. The subject's first
 * word picks its parser from a table, with nanoapp names as the fallback. The quantity must come
 * before the window, since it decides between 'within' and 'for'.
 */
#include "tools/kova-sim/engine/expectation_parser.h"

#include <cctype>
#include <cstdlib>

#include "tools/kova-sim/engine/atom_catalog.h"
#include "tools/kova-sim/engine/scenario_words.h"
#include "tools/kova-sim/engine/simulated_nanoapps.h"

namespace kova {
namespace engine {
namespace {

// Gives an empty string past the end, so callers can compare a missing word with a keyword without
// checking the size first.
std::string WordAt(const std::vector<std::string>& words, size_t index) {
  return index < words.size() ? words[index] : std::string();
}

// A check that is not a count of observations: its word after "expect", the
// word that must follow that (none: null) and the line's usage.
struct CheckForm {
  Step::Check check;
  const char* second;
  const char* usage;
};
constexpr WordOf<CheckForm> kChecks[] = {
    {"resources", {Step::Check::kResources, "flat", "expect resources flat within DURATION"}},
    {"atoms", {Step::Check::kAtoms, "accounted", "expect atoms accounted within DURATION"}},
    {"watchdog", {Step::Check::kWatchdog, nullptr, "expect watchdog within DURATION"}},
    {"idle", {Step::Check::kIdle, nullptr, "expect idle within DURATION"}},
};

// The checks: flat resources, balanced atom accounting, the HAL watchdog, an
// idle transport. True when `words` are one of them.
bool ParseCheck(const std::vector<std::string>& words, Step* step) {
  // An unknown word is no error here: false lets Parse go on to read a quantity and a subject.
  // Once the word matches, a malformed rest is refused instead.
  const WordOf<CheckForm>* form = FindWord(kChecks, WordAt(words, 1));
  if (form == nullptr) return false;
  const CheckForm& check = form->value;
  // 'expect resources flat within 2s' has 5 words and 'expect idle within 2s' has 4, so 'within'
  // sits at size - 2 in both, index 3 and 2.
  const size_t size = check.second != nullptr ? 5 : 4;
  if (words.size() != size || (check.second != nullptr && WordAt(words, 2) != check.second) ||
      WordAt(words, size - 2) != "within") {
    throw ScenarioRefusal{std::string("usage: ") + check.usage};
  }
  step->kind = Step::Kind::kCheck;
  step->check = check.check;
  step->duration = ScenarioWords::Duration(words.back());
  return true;
}

// `no`, `exactly N` or `N` after "expect" (none: at least one). Returns the
// index of the subject's first word.
size_t ParseQuantity(const std::vector<std::string>& words, Expectation* expect) {
  const std::string first = WordAt(words, 1);
  if (first == "no") {
    expect->quantity = Expectation::Quantity::kNone;
    expect->count = 0;
    return 2;
  }
  // Only this form takes two words: 'exactly 3' puts 3 at index 2 and the subject at index 3. The
  // test for a count of 0 applies to the bare N below, not here.
  if (first == "exactly") {
    expect->quantity = Expectation::Quantity::kExactly;
    expect->count = ScenarioWords::IntegerOf<uint32_t>("exactly", WordAt(words, 2));
    return 3;
  }
  if (!first.empty() && isdigit(static_cast<unsigned char>(first[0]))) {
    expect->count = ScenarioWords::IntegerOf<uint32_t>("count", first);
    if (expect->count == 0) throw ScenarioRefusal{"a count of 0 is written 'expect no ...'"};
    return 2;
  }
  // Nothing was consumed, so the subject starts right after 'expect', and quantity and count keep
  // the values that Expectation starts with.
  return 1;
}

// The last two words, after the subject that starts at `subject`: `within
// DURATION` for an expectation that waits at most a time, `for DURATION` for
// one that watches a whole window.
void ParseWindow(const std::vector<std::string>& words, size_t subject, Expectation* expect) {
  // Room for at least one subject word plus the two window words, which also keeps size() - 2 from
  // wrapping below. 'expect atom within 2s' has 4 words and a subject at 1, so it just passes.
  if (words.size() < subject + 3) {
    throw ScenarioRefusal{
        "expect needs a subject and a window, e.g. 'expect atom drop within 2s' or "
        "'expect no ip_health received enable for 1s'"};
  }
  const std::string window_word = words[words.size() - 2];
  expect->window = ScenarioWords::Duration(words.back());
  // A 'no' or 'exactly' can be broken by a late observation until the window ends, while an
  // at-least count is settled once reached.
  const bool waits_whole_window = expect->quantity != Expectation::Quantity::kAtLeast;
  if (window_word != "within" && window_word != "for") {
    throw ScenarioRefusal{"expect ends with 'within DURATION' or 'for DURATION'"};
  }
  if (waits_whole_window && window_word != "for") {
    throw ScenarioRefusal{
        "'expect no' and 'expect exactly' watch a whole window: end with 'for DURATION'"};
  }
  if (!waits_whole_window && window_word != "within") {
    throw ScenarioRefusal{"'expect [N]' waits at most a time: end with 'within DURATION'"};
  }
}

// The words of an expectation's subject: from `first` up to the window,
// which starts at `end`.
struct SubjectWords {
  const std::vector<std::string>& words;
  size_t first;
  size_t end;

  // Bounded by the whole line and not by `end`, so it can return a window word; parsers compare
  // indexes with `end` to notice a subject that is too short.
  std::string word(size_t index) const { return WordAt(words, index); }
};

void ParseConnection(const SubjectWords& subject, Expectation* expect) {
  if (subject.first + 1 != subject.end) {
    throw ScenarioRefusal{"usage: expect [N | no | exactly N] connection(s) within|for DURATION"};
  }
  expect->subject = Expectation::Subject::kConnection;
}

void ParseDropped(const SubjectWords& subject, Expectation* expect) {
  if (subject.first + 1 != subject.end) {
    throw ScenarioRefusal{"usage: expect [N | no | exactly N] dropped within|for DURATION"};
  }
  expect->subject = Expectation::Subject::kDropped;
}

void ParseRefused(const SubjectWords& subject, Expectation* expect) {
  if (subject.first + 1 != subject.end) {
    throw ScenarioRefusal{"usage: expect [N | no | exactly N] refused within|for DURATION"};
  }
  expect->subject = Expectation::Subject::kRefused;
}

// FIELD=VALUE of an atom expectation: a value of the atom, by name or vN,
// and a number, true, false or nan.
FieldMatch ParseFieldMatch(int32_t atom_id, const std::string& word) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == word.size()) {
    throw ScenarioRefusal{"'" + word + "' is not FIELD=VALUE"};
  }
  FieldMatch match;
  match.name = word.substr(0, equals);
  match.literal = word.substr(equals + 1);
  const auto index = AtomCatalog::FieldIndex(atom_id, match.name);
  if (!index) {
    std::string known;
    if (const AtomCatalog::Entry* entry = AtomCatalog::Find(atom_id)) {
      for (const char* field : entry->fields) known += std::string(" ") + field;
    }
    throw ScenarioRefusal{"atom " + std::to_string(atom_id) + " has no value " + match.name +
                          " (values:" + known + " or v1, v2...)"};
  }
  const AtomCatalog::Entry* entry = AtomCatalog::Find(atom_id);
  // FieldIndex can yield an index past the catalogue's fields. With 3 fields, indexes 0 to 2 pass
  // and 3 is refused; an atom without a catalogue entry has no such limit here.
  if (entry != nullptr && *index >= entry->fields.size()) {
    const size_t count = entry->fields.size();
    throw ScenarioRefusal{"atom " + std::to_string(atom_id) + " " + entry->name + " has " +
                          std::to_string(count) + (count == 1 ? " value: " : " values: ") +
                          match.name + " is beyond " + (count == 1 ? "it" : "them")};
  }
  match.index = *index;
  const std::string& literal = match.literal;
  if (literal != "true" && literal != "false" && literal != "nan") {
    // Only where strtod stops matters: '1.5' is read to its end, '1.5g' stops at the g and is
    // refused. The literal is kept as text.
    char* number_end = nullptr;
    (void)strtod(literal.c_str(), &number_end);
    if (*number_end != '\0') {
      throw ScenarioRefusal{match.name + "=" + literal +
                            ": the value is not a number, true, false or nan"};
    }
  }
  return match;
}

void ParseAtom(const SubjectWords& subject, Expectation* expect) {
  expect->subject = Expectation::Subject::kAtom;
  const std::string id = subject.word(subject.first + 1);
  // In 'expect atom within 2s' the word fetched above is 'within', so the bound is checked before
  // it is taken for an ID.
  if (subject.first + 1 >= subject.end)
    throw ScenarioRefusal{"expect atom needs an atom ID or name"};
  if (const AtomCatalog::Entry* entry = AtomCatalog::FindByName(id)) {
    expect->atomId = entry->id;
  } else if (!id.empty() &&
             (isdigit(static_cast<unsigned char>(id[0])) || id[0] == '-' || id[0] == '+')) {
    expect->atomId = ScenarioWords::IntegerOf<int32_t>("atom", id);
  } else {
    std::string known;
    for (const AtomCatalog::Entry& atom : AtomCatalog::Entries()) {
      known += (known.empty() ? "" : ", ") + std::string(atom.name) + " " + std::to_string(atom.id);
    }
    throw ScenarioRefusal{"unknown atom '" + id + "' (atoms: " + known + "; or an atom ID)"};
  }
  // atomId has to be settled by now, as field names are looked up under it. Repeated fields are
  // each appended.
  for (size_t k = subject.first + 2; k < subject.end; ++k) {
    expect->fields.push_back(ParseFieldMatch(expect->atomId, subject.words[k]));
  }
}

// `NANOAPP received MESSAGE`: a message from the host, by name or type=N.
void ParseHostMessage(const SubjectWords& subject, Expectation* expect) {
  // A set built just for looking up names; the pointer found in it is good only until this
  // function returns, so the step keeps the name instead.
  SimulatedNanoapps nanoapps;
  SimulatedNanoapp* nanoapp = nanoapps.Find(subject.word(subject.first));
  if (nanoapp == nullptr) {
    throw ScenarioRefusal{
        "expect needs 'atom ...', 'connection', 'dropped', 'refused' or a nanoapp (drop_detect, "
        "ip_health, ar_bridge, structural_health) and not '" +
        subject.word(subject.first) + "'"};
  }
  expect->subject = Expectation::Subject::kHostMessage;
  expect->nanoapp = nanoapp->name();
  if (subject.word(subject.first + 1) != "received" || subject.first + 3 != subject.end) {
    throw ScenarioRefusal{"expect " + expect->nanoapp +
                          " received MESSAGE ... (MESSAGE: one of its host "
                          "messages or type=N)"};
  }
  const std::string message = subject.word(subject.first + 2);
  // type=N is taken as given, without asking whether the nanoapp knows that type, which lets a
  // scenario expect an unnamed message.
  if (message.rfind("type=", 0) == 0) {
    expect->messageType = ScenarioWords::IntegerOf<uint32_t>("type", message.substr(5));
  } else if (auto type = nanoapp->HostMessageType(message)) {
    expect->messageType = *type;
  } else {
    std::string known;
    for (const std::string& name : nanoapp->HostMessageNames()) known += " " + name;
    throw ScenarioRefusal{expect->nanoapp + " receives no message '" + message +
                          "' (it knows:" + known + " or type=N)"};
  }
}

using SubjectParser = void (*)(const SubjectWords& subject, Expectation* expect);

// The subjects by their first word; any other is a nanoapp's name.
constexpr WordOf<SubjectParser> kSubjects[] = {
    {"connection", ParseConnection},
    {"connections", ParseConnection},
    {"dropped", ParseDropped},
    {"refused", ParseRefused},
    {"atom", ParseAtom},
};

}  // namespace

// A refusal can leave `step` partly filled, because kind and other fields are set while the words
// are still being checked.
void ExpectationParser::Parse(const std::vector<std::string>& words, Step* step) {
  if (ParseCheck(words, step)) return;
  step->kind = Step::Kind::kExpect;
  Expectation& expect = step->expect;
  const size_t first = ParseQuantity(words, &expect);
  ParseWindow(words, first, &expect);
  // For 'expect 2 atom drop within 5s', first is 2 and end is 4: the subject is 'atom drop'.
  const SubjectWords subject{words, first, words.size() - 2};
  if (const WordOf<SubjectParser>* entry = FindWord(kSubjects, subject.word(first))) {
    entry->value(subject, &expect);
  } else {
    ParseHostMessage(subject, &expect);
  }
}

}  // namespace engine
}  // namespace kova
