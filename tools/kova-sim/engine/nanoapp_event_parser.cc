/*
 * Turns the words of a nanoapp's scenario line into the message it sends. Parse() records the
 * nanoapp and picks a parser by name and event; that parser reads the NAME=VALUE arguments,
 * encodes the payload and sets the message type. Drop events go through a table of fields, which
 * ties each argument to the first version that carries it and to a reader. Input that breaks a
 * rule leaves by a thrown ScenarioRefusal, so the step may then be partly filled.
 */
#include "tools/kova-sim/engine/nanoapp_event_parser.h"

#include <map>
#include <sstream>

#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/scenario_words.h"

namespace kova {
namespace engine {

namespace {

// A field of `drop_detect drop`: its name, the first payload version that
// carries it, and how its value is read into the fields.
struct DropField {
  const char* name;
  int since;
  void (*read)(const std::string& name, const std::string& value, DropEventFields* fields);
};

// `accel=X,Y,Z`.
void ReadAccel(const std::string& name, const std::string& value, DropEventFields* fields) {
  // getline yields no empty part after a final comma, so "0,75,0," also splits into three; the
  // test of the last character refuses it. An empty value splits into no parts, and the size test
  // then stops before back() is reached, which needs a non-empty string.
  std::vector<std::string> parts;
  std::stringstream stream(value);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  if (parts.size() != 3 || value.back() == ',') {
    throw ScenarioRefusal{name + "=" + value + " is not three numbers x,y,z"};
  }
  for (size_t n = 0; n < 3; ++n) fields->accel[n] = ScenarioWords::Float(name, parts[n]);
}

// The member is a template argument, so each instance is a plain function that fits
// DropField::read and the table can be constexpr. Integer must be the member's exact type; it also
// selects the IntegerOf that reads the value.
template <class Integer, Integer DropEventFields::*field>
void ReadInteger(const std::string& name, const std::string& value, DropEventFields* fields) {
  fields->*field = ScenarioWords::IntegerOf<Integer>(name, value);
}

template <float DropEventFields::*field>
void ReadFloat(const std::string& name, const std::string& value, DropEventFields* fields) {
  fields->*field = ScenarioWords::Float(name, value);
}

// In the order in which they are read (and refused).
constexpr DropField kDropFields[] = {
    {"free_fall_ns", 2, ReadInteger<uint64_t, &DropEventFields::freeFallDurationNs>},
    {"impact_ns", 3, ReadInteger<uint64_t, &DropEventFields::impactDurationNs>},
    {"accel", 2, ReadAccel},
    {"hinge", 4, ReadFloat<&DropEventFields::hingeAngle>},
    {"soft_drop", 5, ReadInteger<int32_t, &DropEventFields::softDropFlag>},
    {"jerk_peak", 5, ReadInteger<int32_t, &DropEventFields::jerkPeak>},
    {"accel_variance", 5, ReadFloat<&DropEventFields::accelVariance>},
    {"accel_autocorrelation", 5, ReadFloat<&DropEventFields::accelAutocorrelation>},
    {"jerk_variance", 5, ReadFloat<&DropEventFields::jerkVariance>},
    {"jerk_autocorrelation", 5, ReadFloat<&DropEventFields::jerkAutocorrelation>},
    {"algorithm", 6, ReadInteger<int32_t, &DropEventFields::algorithmVersion>},
};

}  // namespace

void NanoappEventParser::ParseDrop(const std::vector<std::string>& words, Step* step) {
  // The length is tested before the characters are read, and it must be exactly two, so "v10" is
  // refused rather than read as v1. "v5" gives '5' - '0' = 5 below.
  if (words.size() < 3 || words[2].size() != 2 || words[2][0] != 'v' || words[2][1] < '2' ||
      words[2][1] > '6') {
    throw ScenarioRefusal{
        "drop_detect drop needs a payload version v2 to v6 (e.g. drop_detect drop v5 "
        "free_fall_ns=400000000 accel=0,75,0)"};
  }
  const int version = words[2][1] - '0';
  ScenarioArguments args(words, 3, "drop_detect drop");
  // A field that the line does not name keeps its default from DropEventFields, for example accel
  // 0, 0, 9.8.
  DropEventFields fields;
  for (const DropField& field : kDropFields) {
    const auto value = args.Take(field.name);
    if (!value) continue;
    // The encoder ignores fields that a version lacks, so without this test the value would vanish
    // silently: "hinge=10" with v3 is refused because 3 < 4.
    if (version < field.since) {
      throw ScenarioRefusal{std::string(field.name) + " is not in drop event v" +
                            std::to_string(version) + " (it starts in v" +
                            std::to_string(field.since) + ")"};
    }
    field.read(field.name, *value, &fields);
  }
  step->payload = EncodeDropEvent(version, fields);
  // Works on the finished payload, so it has to follow the encoding.
  args.ApplySize(&step->payload);
  args.CheckAllTaken("drop_detect drop",
                     "free_fall_ns impact_ns accel hinge soft_drop accel_variance "
                     "accel_autocorrelation jerk_peak jerk_variance jerk_autocorrelation "
                     "algorithm size");
  // Taken from the version, not from the payload's length: a v5 drop goes out as type 9 whatever
  // its size argument did.
  step->messageType = DropEventMessageType(version);
}

void NanoappEventParser::ParsePeak(const std::vector<std::string>& words, Step* step) {
  ScenarioArguments args(words, 2, "ip_health peak");
  const auto magnitude = args.Take("magnitude_hpa");
  const auto duration = args.Take("duration_ms");
  // Both values are required; there is no default for a peak.
  if (!magnitude || !duration) {
    throw ScenarioRefusal{"ip_health peak needs magnitude_hpa=HPA and duration_ms=MS"};
  }
  step->payload = EncodeBaroPeak(ScenarioWords::Float("magnitude_hpa", *magnitude),
                                 ScenarioWords::Float("duration_ms", *duration));
  args.ApplySize(&step->payload);
  args.CheckAllTaken("ip_health peak", "magnitude_hpa duration_ms size");
  step->messageType = nanoapp_message::kBaroPeak;
}

void NanoappEventParser::ParseMotion(const std::vector<std::string>& words, Step* step) {
  ScenarioArguments args(words, 2, "ar_bridge motion");
  const auto state = args.Take("state");
  const auto detail = args.Take("detail");
  const auto wakeups = args.Take("wakeups");
  if (!state || !wakeups) {
    throw ScenarioRefusal{"ar_bridge motion needs state=N and wakeups=N (and optionally detail=N)"};
  }
  // A missing detail is encoded as 0, so the payload has the same layout with or without it.
  step->payload =
      EncodeMotionEvent(ScenarioWords::IntegerOf<int32_t>("state", *state),
                        detail ? ScenarioWords::IntegerOf<int64_t>("detail", *detail) : 0,
                        ScenarioWords::IntegerOf<uint32_t>("wakeups", *wakeups));
  args.ApplySize(&step->payload);
  args.CheckAllTaken("ar_bridge motion", "state detail wakeups size");
  step->messageType = nanoapp_message::kMotionEvent;
}

// Reads step->nanoapp for its messages, so Parse() must have set it. The payload bytes go in as
// given, with no table and no size argument; without payload= the step's payload is left as it
// was.
void NanoappEventParser::ParseRaw(const std::vector<std::string>& words, Step* step) {
  ScenarioArguments args(words, 2, step->nanoapp + " raw");
  const auto type = args.Take("type");
  if (!type)
    throw ScenarioRefusal{step->nanoapp + " raw needs type=N (and optionally payload=HEX)"};
  step->messageType = ScenarioWords::IntegerOf<uint32_t>("type", *type);
  if (auto payload = args.Take("payload")) step->payload = ScenarioWords::Hex("payload", *payload);
  args.CheckAllTaken(step->nanoapp + " raw", "type payload");
  step->raw = true;
}

// `words` must not be empty. The raw test comes before the tests of the name, so raw needs no
// entry there.
void NanoappEventParser::Parse(const std::vector<std::string>& words, Step* step) {
  step->kind = Step::Kind::kNanoappSend;
  step->nanoapp = words[0];
  // A line with the name alone gets an empty event, matches no case below and ends in the refusal.
  const std::string event = words.size() > 1 ? words[1] : "";
  if (event == "raw") return ParseRaw(words, step);
  if (words[0] == "drop_detect" && event == "drop") return ParseDrop(words, step);
  if (words[0] == "ip_health" && event == "peak") return ParsePeak(words, step);
  if (words[0] == "ar_bridge" && event == "motion") return ParseMotion(words, step);
  // at() throws std::out_of_range, not ScenarioRefusal, for a name outside this map, so callers
  // must pass one of these four, and a new nanoapp needs its entry here.
  const std::map<std::string, std::string> events = {{"drop_detect", "drop or raw"},
                                                     {"ip_health", "peak or raw"},
                                                     {"ar_bridge", "motion or raw"},
                                                     {"structural_health", "raw"}};
  throw ScenarioRefusal{words[0] + " has no event '" + event + "' (it has " + events.at(words[0]) +
                        ")"};
}

}  // namespace engine
}  // namespace kova
