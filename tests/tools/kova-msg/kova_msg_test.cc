// kova-msg: buffers made by the library's encoders decode to their union type
// and every field, in text and in JSON; truncated, corrupted and malformed
// buffers and bad hex are refused; crafted buffers that verify are printed
// without reading what the verifier does not look at; nanoapp payloads are
// decoded through the library's own code.
#include "tools/kova-msg/kova_msg.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"
#include "chre/protocol/host_protocol_host.h"
#include "fuzz/json_value.h"
#include "fuzz/message_bytes.h"
#include "tests/support/malformed_messages.h"
#include "tests/support/payload_bytes.h"
#include "tests/tools/kova-msg/kova_msg_run.h"
#include "tools/kova-msg/hex_text.h"
#include "tools/kova-msg/message_input.h"
#include "tools/kova-msg/refusal_explainer.h"

namespace {

namespace fbs = ::chre::fbs;
using android::chre::HostProtocolHost;
using chre::HostProtocolCommon;
using kova::fuzz::Bytes;
using kova::fuzz::Encoded;
using kova::fuzz::Finished;
using Json = nlohmann::ordered_json;
using kova::msg::HexText;
using kova::msg::KovaMsg;
using kova::test::PayloadBytes;

using Result = kova::test::KovaMsgResult;
using kova::test::RunKovaMsg;

// The string is built from the iterator range, so zero bytes inside the buffer are kept. Building
// it from a C string would stop at the first zero, and a FlatBuffer has many of them in its
// offsets and padding.
std::string Raw(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// decode of raw bytes on standard input.
Result Decode(const Bytes& buffer, bool json) {
  // With no file name after "decode", kova-msg reads standard input, so the buffer is passed as
  // the input stream. The status is returned unchecked, because callers also send buffers that
  // must be refused.
  std::vector<std::string> arguments = {"decode"};
  if (json) arguments.push_back("--json");
  return RunKovaMsg(arguments, Raw(buffer));
}

Json ParseJson(const std::string& text) { return kova::test::ParseKovaMsgJson(text); }

// The one message of decode --json: {"messages": [{"offset": 0, ...}]}.
Json DecodeJson(const Bytes& buffer) {
  // For buffers that must decode. The checks are EXPECT and not ASSERT because a failing ASSERT
  // returns without a value, which does not compile in a function that returns Json.
  const Result result = Decode(buffer, /*json=*/true);
  EXPECT_EQ(result.status, KovaMsg::kOk) << result.err;
  const Json root = ParseJson(result.out);
  EXPECT_EQ(root.size(), 1u) << result.out;
  EXPECT_EQ(root["messages"].size(), 1u) << result.out;
  // The message is copied because `root` is const and the offset has to be taken out. Once it is
  // checked to be 0, erasing it lets callers compare the remaining keys with an exact list.
  Json message = root["messages"][0];
  EXPECT_EQ(message["offset"], 0) << result.out;
  message.erase("offset");
  return message;
}

// ordered_json keeps its keys in the order in which they were read, so a comparison of this list
// checks the order of the output as well as which keys are there.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A value by path, e.g. "message/nanoapps/0/nanoapp_id"; null when missing.
Json At(const Json& root, const std::string& path) {
  // Walks down by pointer and copies just the value it ends at. For "nanoapps/0/nanoapp_id" it
  // takes the key "nanoapps", then element 0 of that array, then the key "nanoapp_id". A part that
  // meets an array must be a decimal number, or std::stoul throws. A missing key and a JSON null
  // give the same result, so where the presence of a key matters it has to be checked separately.
  const Json* value = &root;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (value->is_array()) {
      const size_t index = static_cast<size_t>(std::stoul(part));
      if (index >= value->size()) return Json();
      value = &(*value)[index];
    } else if (value->is_object() && value->contains(part)) {
      value = &(*value)[part];
    } else {
      return Json();
    }
  }
  return *value;
}

// A scalar as JSON writes it (strings quoted); "[N items]" and "{N keys}"
// for a list and an object.
std::string Literal(const Json& value) {
  // Comparing the written form keeps types apart: the number 1 and the string "1" differ, as do 0
  // and -0.0. Containers are reduced to their size, so a case can expect "[2 items]" for a list
  // and then check single elements by their own paths.
  if (value.is_array()) return "[" + std::to_string(value.size()) + " items]";
  if (value.is_object()) return "{" + std::to_string(value.size()) + " keys}";
  return value.dump();
}

// A key that JSON adds beside a field: "<field>_text" for a byte string
// that holds text, "<field>_number" for an identifier.
bool IsSibling(const std::string& key, const Json& object) {
  // The suffix alone is not enough, because a schema field may end the same way.
  // "message_sequence_number" ends in "_number", but the object has no key "message_sequence", so
  // it counts as a field. "package_name_text" has "package_name" beside it, so it is a sibling.
  // The size check keeps the part before the suffix from being empty.
  for (const std::string suffix : {"_text", "_number"}) {
    if (key.size() > suffix.size() &&
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        object.contains(key.substr(0, key.size() - suffix.size()))) {
      return true;
    }
  }
  return false;
}

// The field names of union member `type`, from the schema's type tables.
std::vector<std::string> MemberFieldNames(fbs::ChreMessage type) {
  // The type is used directly as the position in the union's table, which relies on the union's
  // values running from 0 without gaps. The entry's sequence_ref then selects the function that
  // returns the member's own table. NONE has no member table, so it must not be passed in.
  const flatbuffers::TypeTable* unionTable = fbs::ChreMessageTypeTable();
  const flatbuffers::TypeCode& code = unionTable->type_codes[static_cast<size_t>(type)];
  const flatbuffers::TypeTable* member = unionTable->type_refs[code.sequence_ref]();
  return std::vector<std::string>(member->names, member->names + member->num_elems);
}

using Encoder = std::function<void(flatbuffers::FlatBufferBuilder&)>;

// The payload cases below write the same two ids as hex text on the command line, so a change to
// either one has to be made in both places.
constexpr uint64_t kDropDetectId = 0x5A656E7472001010;
constexpr uint64_t kIpHealthId = 0x5A656E7472001022;

// `name` becomes part of the test's name, so it must be unique and hold just letters and digits.
// `type` is separate because several encoders give the same union type: three of the cases expect
// LoadNanoappRequest. The expected literals are what the reader sees, not what the encoder was
// given: the delivery status is encoded with 0xFE and expected as -2, since the field is a signed
// byte.
struct EncodedCase {
  std::string name;
  Encoder encode;
  std::string type;
  // Fields of the member (paths below "message") and their JSON literals.
  std::vector<std::pair<std::string, std::string>> fields;
  // A case that leaves this out expects host client 0. FinalizedListResponse sets 0x1234, the same
  // number that its encoder passes on to finalize.
  uint16_t hostClientId = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodedCase. It makes a failing test show the case's name where the struct's raw bytes would
// otherwise be printed.
void PrintTo(const EncodedCase& encoded, std::ostream* out) { *out << encoded.name; }

// FlatBuffers does not allow a table or vector to be started while another is being built, so the
// parts are made from the inside out: service, service vector, entries, entry vector, response,
// and last the container in finalize. The function returns the finished bytes, but a caller that
// needs just the filled builder may ignore them.
Bytes ListResponse(flatbuffers::FlatBufferBuilder& builder, uint16_t hostClientId) {
  const auto services =
      builder.CreateVector(std::vector<flatbuffers::Offset<fbs::NanoappRpcService>>{
          fbs::CreateNanoappRpcService(builder, 0xABCDEF0123456789, 2)});
  // The two entries complement each other: enabled and is_system are swapped, and the first has no
  // service list while the second has one. Between them they show set values, defaults, an absent
  // vector and a nested one. Version 0x10203 is 66051 in decimal (65536 + 512 + 3).
  const std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries = {
      fbs::CreateNanoappListEntry(builder, kDropDetectId, 0x10203, true, false, 1),
      fbs::CreateNanoappListEntry(builder, kIpHealthId, 4, false, true, 0, services)};
  const auto response = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  HostProtocolCommon::finalize(builder, fbs::ChreMessage::NanoappListResponse, response.Union(),
                               hostClientId);
  return Finished(builder);
}

// One case per encoder of HostProtocolCommon and HostProtocolHost, with
// every field that differs from its default set where the encoder allows.
std::vector<EncodedCase> EncodedCases() {
  // Locals that the encoders need are captured by value in the lambdas below, because the cases
  // outlive this function: GoogleTest keeps them and runs the encoders later. A capture by
  // reference would dangle.
  const uint8_t payload[8] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0xc8, 0x42};
  android::chre::FragmentedLoadRequest fragment;
  // Each number is different, so two fields that were swapped on the way through the encoder or
  // the decoder would show up as a wrong literal.
  fragment.fragmentId = 4;
  fragment.transactionId = 5;
  fragment.nanoappId = 0x5A656E7472001059;
  fragment.nanoappVersion = 6;
  fragment.nanoappFlags = 7;
  fragment.targetApiVersion = 8;
  fragment.totalSize = 100;
  fragment.binary = {1, 2, 3};
  return {
      {"NanoappMessage",
       [payload](auto& b) {
         // `payload` keeps its array type inside the lambda, so sizeof gives 8 and not the size of
         // a pointer. The two permission arguments differ (0x11 is 17, 0x22 is 34) so that the
         // test can tell permissions from message_permissions.
         HostProtocolCommon::encodeNanoappMessage(b, kIpHealthId, 3, 0x9022, payload,
                                                  sizeof payload, /*permissions=*/0x11,
                                                  /*messagePermissions=*/0x22, true, true, 77);
       },
       "NanoappMessage",
       {{"nanoapp_id", "\"0x5A656E7472001022\""},
        {"message_type", "3"},
        {"host_endpoint", "36898"},
        {"message", "\"0000803f0000c842\""},
        {"message_permissions", "34"},
        {"permissions", "17"},
        {"woke_host", "true"},
        {"is_reliable", "true"},
        {"message_sequence_number", "77"}}},
      {"NanoappMessageEmpty",
       [](auto& b) {
         // A null pointer with length 0 still has to produce a vector, since a NanoappMessage
         // without its message field is refused as lacking a required field. The expected literal
         // is therefore an empty string and not null.
         HostProtocolCommon::encodeNanoappMessage(b, kDropDetectId, 1, 0x9010, nullptr, 0, 0, 0,
                                                  false, false, 0);
       },
       "NanoappMessage",
       {{"message", "\"\""}, {"woke_host", "false"}, {"message_sequence_number", "0"}}},
      {"MessageDeliveryStatus",
       [](auto& b) { HostProtocolCommon::encodeMessageDeliveryStatus(b, 9, 0xFE); },
       "MessageDeliveryStatus",
       {{"message_sequence_number", "9"}, {"error_code", "-2"}}},
      {"HubInfoRequest",
       [](auto& b) { HostProtocolHost::encodeHubInfoRequest(b); },
       "HubInfoRequest",
       {}},
      {"NanoappListRequest",
       [](auto& b) { HostProtocolHost::encodeNanoappListRequest(b); },
       "NanoappListRequest",
       {}},
      {"LoadNanoappRequestForBinary",
       [](auto& b) {
         // The encoder takes its arguments in another order than the schema lists the fields: the
         // flags (5) come before the target API version here, but after the file name in the
         // output. The total size of 99 is independent of the 4 bytes of binary sent. The file
         // name is not set in this form, so it is expected as null.
         HostProtocolHost::encodeLoadNanoappRequestForBinary(b, 1, 0x5A656E7472001059, 0x01020304,
                                                             5, 0x02000000, {0x7f, 'E', 'L', 'F'},
                                                             2, 99, true);
       },
       "LoadNanoappRequest",
       {{"transaction_id", "1"},
        {"nanoapp_id", "\"0x5A656E7472001059\""},
        {"nanoapp_version", "16909060"},
        {"target_api_version", "33554432"},
        {"nanoapp_binary", "\"7f454c46\""},
        {"fragment_id", "2"},
        {"total_size", "99"},
        {"binary_file_name", "null"},
        {"nanoapp_flags", "5"},
        {"respond_before_start", "true"}}},
      {"LoadNanoappRequestForFile",
       [](auto& b) {
         // The file name is stored as bytes with its terminating zero, so the six characters of
         // "app.so" become seven bytes ending in 00. The added "_text" key shows the name without
         // the terminator. The binary is present but empty.
         HostProtocolHost::encodeLoadNanoappRequestForFile(b, 3, 0x5A656E7472001059, 7, 0x02000000,
                                                           "app.so");
       },
       "LoadNanoappRequest",
       {{"transaction_id", "3"},
        {"nanoapp_binary", "\"\""},
        {"binary_file_name", "\"6170702e736f00\""},
        {"binary_file_name_text", "\"app.so\""},
        {"fragment_id", "0"},
        {"respond_before_start", "false"}}},
      {"FragmentedLoadNanoappRequest",
       [fragment](auto& b) {
         // The fields come from the struct filled in above; the last argument is the
         // respond_before_start flag, which the two other load encoders also take or leave at
         // false.
         HostProtocolHost::encodeFragmentedLoadNanoappRequest(b, fragment, false);
       },
       "LoadNanoappRequest",
       {{"transaction_id", "5"},
        {"nanoapp_version", "6"},
        {"target_api_version", "8"},
        {"nanoapp_binary", "\"010203\""},
        {"fragment_id", "4"},
        {"total_size", "100"},
        {"nanoapp_flags", "7"}}},
      {"UnloadNanoappRequest",
       [](auto& b) { HostProtocolHost::encodeUnloadNanoappRequest(b, 11, kDropDetectId, true); },
       "UnloadNanoappRequest",
       {{"transaction_id", "11"},
        {"nanoapp_id", "\"0x5A656E7472001010\""},
        {"allow_system_unload", "true"}}},
      {"TimeSyncMessage",
       [](auto& b) { HostProtocolHost::encodeTimeSyncMessage(b, -123456789012); },
       "TimeSyncMessage",
       {{"offset", "-123456789012"}}},
      {"DebugDumpRequest",
       [](auto& b) { HostProtocolHost::encodeDebugDumpRequest(b); },
       "DebugDumpRequest",
       {}},
      {"SettingChangeNotification",
       [](auto& b) {
         // Enum fields are expected by their schema names in quotes, not by their numbers.
         HostProtocolHost::encodeSettingChangeNotification(b, fbs::Setting::WIFI_AVAILABLE,
                                                           fbs::SettingState::ENABLED);
       },
       "SettingChangeMessage",
       {{"setting", "\"WIFI_AVAILABLE\""}, {"state", "\"ENABLED\""}}},
      {"SelfTestRequest",
       [](auto& b) { HostProtocolHost::encodeSelfTestRequest(b); },
       "SelfTestRequest",
       {}},
      {"HostEndpointConnected",
       [](auto& b) {
         // The attribution tag is an empty string, which is still stored as its terminator. Its
         // hex is therefore "00" while its text is empty, which differs from a field that is
         // absent and would read null.
         HostProtocolHost::encodeHostEndpointConnected(b, 0x9010, 1, "com.kova.app", "");
       },
       "HostEndpointConnected",
       {{"host_endpoint", "36880"},
        {"type", "1"},
        {"package_name", "\"636f6d2e6b6f76612e61707000\""},
        {"package_name_text", "\"com.kova.app\""},
        {"attribution_tag", "\"00\""},
        {"attribution_tag_text", "\"\""}}},
      {"HostEndpointDisconnected",
       [](auto& b) { HostProtocolHost::encodeHostEndpointDisconnected(b, 0x9011); },
       "HostEndpointDisconnected",
       {{"host_endpoint", "36881"}}},
      {"NanconfigurationUpdate",
       [](auto& b) { HostProtocolHost::encodeNanconfigurationUpdate(b, true); },
       "NanConfigurationUpdate",
       {{"enabled", "true"}}},
      {"DebugConfiguration",
       [](auto& b) { HostProtocolHost::encodeDebugConfiguration(b); },
       "DebugConfiguration",
       {{"debug_flag", "false"}}},
      {"PulseRequest",
       [](auto& b) { HostProtocolHost::encodePulseRequest(b); },
       "PulseRequest",
       {}},
      {"FinalizedListResponse",
       [](auto& b) { ListResponse(b, 0x1234); },
       "NanoappListResponse",
       {{"nanoapps", "[2 items]"},
        {"nanoapps/0/nanoapp_id", "\"0x5A656E7472001010\""},
        {"nanoapps/0/version", "66051"},
        {"nanoapps/0/enabled", "true"},
        {"nanoapps/0/rpc_services", "null"},
        {"nanoapps/1/is_system", "true"},
        {"nanoapps/1/rpc_services/0/service_id", "\"0xABCDEF0123456789\""},
        {"nanoapps/1/rpc_services/0/version", "2"}},
       0x1234},
  };
}

class EncodedMessageTest : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedMessageTest, JsonShowsTheTypeByNameAndEveryField) {
  const EncodedCase& encoded = GetParam();
  const Bytes buffer = Encoded(encoded.encode);
  const Json json = DecodeJson(buffer);
  // This compares the complete key list in order, so an extra key at this level fails the test
  // just as a missing one does.
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"host_client_id", "message_type",
                                                  "message_type_name", "message"}));
  EXPECT_EQ(Literal(json["host_client_id"]), std::to_string(encoded.hostClientId));
  EXPECT_TRUE(json["message_type"].is_number_unsigned()) << json["message_type"];
  EXPECT_EQ(Literal(json["message_type_name"]), "\"" + encoded.type + "\"");

  // The type is read back with the library's own function and not from the JSON under test. ASSERT
  // is needed because `type` would stay NONE on failure, and MemberFieldNames cannot look that up.
  uint16_t hostClientId = 0;
  fbs::ChreMessage type = fbs::ChreMessage::NONE;
  ASSERT_TRUE(HostProtocolHost::extractHostClientIdAndType(buffer.data(), buffer.size(),
                                                           &hostClientId, &type));
  std::vector<std::string> keys;
  // Leaves out the keys that JSON adds beside a field, so that what remains can be compared with
  // the schema's list. The comparison also covers fields that the encoder left at their default
  // and therefore did not store: the decoder must print them too.
  for (const std::string& key : Keys(json["message"])) {
    if (!IsSibling(key, json["message"])) keys.push_back(key);
  }
  EXPECT_EQ(keys, MemberFieldNames(type));
  for (const auto& [path, literal] : encoded.fields) {
    EXPECT_EQ(Literal(At(json["message"], path)), literal) << path;
  }
}

TEST_P(EncodedMessageTest, TextNamesTheTypeAndHostClient) {
  const EncodedCase& encoded = GetParam();
  const Bytes buffer = Encoded(encoded.encode);
  const Result result = Decode(buffer, /*json=*/false);
  ASSERT_EQ(result.status, KovaMsg::kOk) << result.err;
  EXPECT_EQ(result.err, "");
  // Takes the type number from the buffer itself: the container's vtable gives the position of the
  // type field, and the byte there is read directly. The expected number thus does not depend on
  // the decoder being tested.
  const int index = static_cast<int>(flatbuffers::ReadScalar<uint8_t>(
      buffer.data() +
      kova::fuzz::TableView::Root(buffer).FieldPosition(kova::fuzz::kVtMessageType)));
  // rfind with position 0 can match just at the start, so this is a test for a prefix. The prefix
  // stops after "message:" because the rest depends on the member: " {}" for one without fields,
  // indented lines for the others.
  EXPECT_EQ(result.out.rfind("host_client_id: " + std::to_string(encoded.hostClientId) +
                                 "\nmessage_type: " + encoded.type + " (" + std::to_string(index) +
                                 ")\nmessage:",
                             0),
            0u)
      << result.out;
}

// A truncated buffer is refused, unless only trailing padding was cut (the
// verifier then still finds every byte the message refers to): then it reads
// as the whole buffer does.
TEST_P(EncodedMessageTest, TruncationsAreRefusedUnlessOnlyPaddingIsCut) {
  const Bytes buffer = Encoded(GetParam().encode);
  const std::string whole = Decode(buffer, false).out;
  // No bytes at all count as missing input, a usage error, which is why the loop starts at size 1.
  EXPECT_EQ(Decode(Bytes(), false).status, KovaMsg::kUsage);
  size_t refused = 0;
  for (size_t size = 1; size < buffer.size(); ++size) {
    const Bytes truncated(buffer.begin(), buffer.begin() + size);
    const Result result = Decode(truncated, false);
    if (HostProtocolCommon::verifyMessage(truncated.data(), truncated.size())) {
      // The widest scalars in these messages take 8 bytes, so alignment can add at most 7 bytes of
      // padding at the end. A cut that goes deeper must hit data that the message refers to.
      EXPECT_GE(size, buffer.size() - 7);
      EXPECT_EQ(result.status, KovaMsg::kOk);
      EXPECT_EQ(result.out, whole);
    } else {
      ++refused;
      EXPECT_EQ(result.status, KovaMsg::kRefused) << size << " bytes: " << result.out;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("kova-msg: refused: ", 0), 0u) << result.err;
      // "unexplained" is what the tool reports when its own walk finds no failing check although
      // the verifier refused the buffer. It must not turn up for any of these truncations.
      EXPECT_EQ(result.err.find("unexplained"), std::string::npos) << result.err;
    }
  }
  // The loop tries size() - 1 lengths and at most 7 of them may pass as cut padding, which leaves
  // at least size() - 8 refusals. For a buffer of 64 bytes that is 63 lengths and at least 56
  // refusals.
  EXPECT_GE(refused, buffer.size() - 8);
}

// Single-byte corruptions: those that the verifier refuses are refused, with
// the check that failed named; those that it accepts are printed, both
// forms, from whatever they now hold.
TEST_P(EncodedMessageTest, CorruptedBytesAreRefusedOrPrintedSafely) {
  const Bytes buffer = Encoded(GetParam().encode);
  int printed = 0;
  for (size_t position = 0; position < buffer.size(); ++position) {
    // Each position is overwritten with each of these values in a fresh copy, so exactly one byte
    // differs from the valid buffer. A value that is already there is skipped, because the buffer
    // would be unchanged.
    for (const uint8_t value : {0x00, 0x01, 0x37, 0x7f, 0x80, 0xff}) {
      Bytes corrupted = buffer;
      if (corrupted[position] == value) continue;
      corrupted[position] = value;
      const bool verifies = HostProtocolCommon::verifyMessage(corrupted.data(), corrupted.size());
      // The explainer's walk agrees with the verifier either way.
      const auto finding = kova::msg::RefusalExplainer::FirstFailure(corrupted);
      // FirstFailure must find something exactly when the verifier refuses. A finding on an
      // accepted buffer would be as wrong as none on a refused one. `value` is widened to int for
      // the message, since a uint8_t would be printed as a character.
      ASSERT_EQ(finding.has_value(), !verifies)
          << position << "=" << int{value} << ": " << (finding ? finding->reason : "");
      const Result text = Decode(corrupted, false);
      const Result json = Decode(corrupted, true);
      ASSERT_EQ(text.status, verifies ? KovaMsg::kOk : KovaMsg::kRefused) << position;
      ASSERT_EQ(json.status, text.status);
      if (verifies) {
        ++printed;
        // The changed byte may lie inside a name or another byte string, and 0xff is not valid
        // anywhere in UTF-8. The output still has to parse as strict JSON.
        EXPECT_NO_THROW(kova::fuzz::ParseStrictJson(json.out)) << position << ": " << json.out;
      }
    }
  }
  // Without this, the test would pass even if no corrupted buffer had reached the printing code.
  EXPECT_GT(printed, 0);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedMessageTest, ::testing::ValuesIn(EncodedCases()),
                         [](const auto& info) { return info.param.name; });

TEST(KovaMsgDecodeTest, TextFormShowsDefaultsHexAndNesting) {
  flatbuffers::FlatBufferBuilder builder(1024);
  Bytes buffer = ListResponse(builder, 0);
  // finalize stores the host address even for client 0, as the field is required, so there are
  // bytes that can be overwritten in place. The expected text shows 7, which proves that the
  // decoder reads the buffer as it is now.
  ASSERT_TRUE(HostProtocolHost::mutateHostClientId(buffer.data(), buffer.size(), 7));
  const Result result = Decode(buffer, false);
  ASSERT_EQ(result.status, KovaMsg::kOk) << result.err;
  // Fixes the layout exactly: two spaces per level, "[n]:" before each list element, "1 entry"
  // against "2 entries". Larger numbers get a hex form in parentheses (66051 is 0x10203) while 4
  // stands alone. A scalar equal to its schema default is marked "(default)", and a vector that
  // was not stored is "absent".
  EXPECT_EQ(result.out,
            "host_client_id: 7\n"
            "message_type: NanoappListResponse (5)\n"
            "message:\n"
            "  nanoapps: 2 entries\n"
            "    [0]:\n"
            "      nanoapp_id: 6513733882469158928 (0x5A656E7472001010)\n"
            "      version: 66051 (0x10203)\n"
            "      enabled: true\n"
            "      is_system: false (default)\n"
            "      permissions: 1\n"
            "      rpc_services: absent\n"
            "    [1]:\n"
            "      nanoapp_id: 6513733882469158946 (0x5A656E7472001022)\n"
            "      version: 4\n"
            "      enabled: false (default)\n"
            "      is_system: true\n"
            "      permissions: 0 (default)\n"
            "      rpc_services: 1 entry\n"
            "        [0]:\n"
            "          service_id: 12379813738877118345 (0xABCDEF0123456789)\n"
            "          version: 2\n");
}

TEST(KovaMsgDecodeTest, TextFormShowsBytesAndTexts) {
  const Bytes connected = Encoded([](auto& b) {
    HostProtocolHost::encodeHostEndpointConnected(b, 0x9010, 1, "a \"b\"\\", "");
  });
  // The package name has six characters, two of them quotes and one a backslash, so with its
  // terminator it is 7 bytes. Quotes and backslashes are escaped in the quoted text, while the hex
  // shows the stored bytes.
  EXPECT_EQ(Decode(connected, false).out,
            "host_client_id: 0\n"
            "message_type: HostEndpointConnected (22)\n"
            "message:\n"
            "  host_endpoint: 36880 (0x9010)\n"
            "  type: 1\n"
            "  package_name: \"a \\\"b\\\"\\\\\" (61202262225c00, 7 bytes)\n"
            "  attribution_tag: \"\" (00, 1 byte)\n");
  // The JSON parser has already undone the escaping here, so the value is compared with the string
  // that was given to the encoder.
  EXPECT_EQ(DecodeJson(connected)["message"]["package_name_text"], "a \"b\"\\");

  const Bytes empty = Encoded([](auto& b) { HostProtocolHost::encodePulseRequest(b); });
  // A member without fields is written as "{}" on the same line, which tells it apart from a
  // message that is null or not readable.
  EXPECT_EQ(Decode(empty, false).out,
            "host_client_id: 0\nmessage_type: PulseRequest (29)\nmessage: {}\n");
  EXPECT_EQ(DecodeJson(empty)["message"].size(), 0u);
}

// Every union type, known or not, with the smallest member that verifies.
TEST(KovaMsgDecodeTest, EveryUnionTypePrintsWithoutReadingUnknownMembers) {
  // The counter is an int because a uint8_t could never exceed 255 and the loop would not end. The
  // range covers each value that the one-byte union type can hold.
  for (int type = 0; type <= 255; ++type) {
    SCOPED_TRACE(type);
    const Bytes buffer = kova::fuzz::MinimalContainer(static_cast<uint8_t>(type));
    const Json json = DecodeJson(buffer);
    const char* name = fbs::EnumNameChreMessage(static_cast<fbs::ChreMessage>(type));
    EXPECT_EQ(Literal(json["message_type"]), std::to_string(type));
    // Type 0 with a value is accepted by the verifier, since there is no member to check. The
    // decoder cannot know what the value is, so JSON gives null and the text form says that it is
    // present.
    if (type == 0) {
      EXPECT_EQ(Literal(json["message_type_name"]), "\"NONE\"");
      EXPECT_TRUE(json["message"].is_null());
      EXPECT_NE(Decode(buffer, false).out.find("message: present without a member type"),
                std::string::npos);
    } else if (type > 55) {
      // 55 is the highest type in the schema's union, so this limit has to move when a member is
      // added. Generated FlatBuffers code accepts a union type it does not know without looking at
      // the value. The decoder must not look either: it leaves out the name and gives null for the
      // message.
      EXPECT_FALSE(json.contains("message_type_name"));
      EXPECT_TRUE(json["message"].is_null());
      EXPECT_NE(Decode(buffer, false)
                    .out.find("message_type: " + std::to_string(type) +
                              "\nmessage: member unknown to this schema"),
                std::string::npos);
    } else {
      EXPECT_EQ(Literal(json["message_type_name"]), std::string("\"") + name + "\"");
      EXPECT_TRUE(json["message"].is_object());
    }
  }
}

// A nested union value with no type verifies; it is shown as absent, not
// read by the type that is not there.
TEST(KovaMsgDecodeTest, NestedUnionValueWithoutTypeIsNotRead) {
  // Stores a real table as the union value but declares its type as NONE. Such a buffer passes the
  // verifier, which skips a value without a type, so the decoder has to make the same choice by
  // itself.
  const Bytes open = Encoded([](flatbuffers::FlatBufferBuilder& b) {
    const auto channel = fbs::CreateLeCocChannelInfo(b, 1, 2, 3);
    const auto message =
        fbs::CreateBtSocketOpen(b, 5, 0, 0, fbs::ChannelInfo::NONE, channel.Union());
    HostProtocolCommon::finalize(b, fbs::ChreMessage::BtSocketOpen, message.Union(), 0);
  });
  ASSERT_TRUE(HostProtocolCommon::verifyMessage(open.data(), open.size()));
  const Json json = DecodeJson(open);
  EXPECT_EQ(Literal(json["message"]["channel_info_type"]), "\"NONE\"");
  EXPECT_TRUE(json["message"]["channel_info"].is_null());

  // The same situation one table deeper: the untyped value belongs to the hub inside the message,
  // so the rule must hold in nested tables and not just for the fields of the member.
  const Bytes hub = Encoded([](flatbuffers::FlatBufferBuilder& b) {
    const auto info = fbs::CreateVendorHubInfo(b, 0, 3);
    const auto details = fbs::CreateMessageHub(b, 9, fbs::MessageHubDetails::NONE, info.Union());
    const auto message = fbs::CreateRegisterMessageHub(b, details);
    HostProtocolCommon::finalize(b, fbs::ChreMessage::RegisterMessageHub, message.Union(), 0);
  });
  ASSERT_TRUE(HostProtocolCommon::verifyMessage(hub.data(), hub.size()));
  EXPECT_TRUE(DecodeJson(hub)["message"]["hub"]["details"].is_null());

  // The counterpart: with the type set, the same kind of value must be read and shown. This keeps
  // the checks above from passing merely because nested unions are never printed.
  const Bytes withType = kova::test::EncodedRegisterMessageHub();
  const Json typed = DecodeJson(withType);
  EXPECT_EQ(Literal(At(typed, "message/hub/details_type")), "\"VendorHubInfo\"");
  EXPECT_EQ(Literal(At(typed, "message/hub/details/name_text")), "\"vendor hub\"");
}

class MalformedMessageTest : public ::testing::TestWithParam<kova::test::SampleBuffer> {};

// Refused with one line on err, or under --json one object on out, and the
// check that failed named; an empty buffer is no input at all.
TEST_P(MalformedMessageTest, IsRefusedWithTheCheckNamed) {
  const kova::test::SampleBuffer& sample = GetParam();
  // A sample's `size` may be smaller than the number of bytes it holds, as for the ones that are
  // cut short, so just the first `size` bytes are taken.
  const Bytes buffer(sample.bytes.begin(), sample.bytes.begin() + sample.size);
  const int status = buffer.empty() ? KovaMsg::kUsage : KovaMsg::kRefused;
  const Result text = Decode(buffer, false);
  EXPECT_EQ(text.status, status);
  EXPECT_EQ(text.out, "");
  // The first newline being the last character means exactly one line. For an empty string both
  // sides would be npos, as 0 - 1 wraps around, but the comparison with the JSON error further
  // down rules that out.
  EXPECT_EQ(text.err.find('\n'), text.err.size() - 1) << text.err;
  const Result json = Decode(buffer, true);
  EXPECT_EQ(json.status, status);
  EXPECT_EQ(json.err, "");
  const Json error = ParseJson(json.out);
  EXPECT_EQ(error["status"], status);
  // Both forms must give the same reason. The text form adds the program's name in front and a
  // newline at the end.
  EXPECT_EQ("kova-msg: " + error["error"].get<std::string>() + "\n", text.err);
  // An empty buffer is a usage error and not a refusal, so the "refused: " prefix and the
  // "refusal" object are not expected for it.
  if (buffer.empty()) return;
  EXPECT_EQ(text.err.rfind("kova-msg: refused: ", 0), 0u) << text.err;
  const std::string check = error["refusal"]["check"].get<std::string>();
  EXPECT_NE(check, "unexplained") << json.out;
  EXPECT_EQ(error["refusal"]["size"], buffer.size());
}

INSTANTIATE_TEST_SUITE_P(Buffers, MalformedMessageTest,
                         ::testing::ValuesIn(kova::test::MalformedMessages()),
                         kova::test::CaseName);

// The check that each malformed buffer fails first, and where.
TEST(KovaMsgDecodeTest, RefusalNamesTheFirstCheckThatFails) {
  // Maps a sample's name to the failed check and the path to the field, which is empty for the
  // container itself. The last case shows how an index comes about: the FlatBuffers verifier
  // allows 1000000 tables by default. The container and the list response use two, so entries 0 to
  // 999997 use up the rest and entry 999998 is the first too many.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"first 1 bytes", {"buffer_too_small", ""}},
      {"first 4 bytes", {"buffer_too_small", ""}},
      {"all but the last byte", {"bad_vector", "message.message"}},
      {"first half", {"bad_offset", "message"}},
      {"list response without its last byte",
       {"field_out_of_bounds", "message.nanoapps[0].nanoapp_id"}},
      {"no host address", {"required_field_absent", "host_address"}},
      {"no message", {"required_field_absent", "message"}},
      {"nanoapp message without payload", {"required_field_absent", "message.message"}},
      {"list response without nanoapps", {"required_field_absent", "message.nanoapps"}},
      // Its 4-byte field 1 is read as the 8-byte nanoapp_id, which the
      // verifier checks before it misses the binary.
      {"load request without binary", {"field_out_of_bounds", "message.nanoapp_id"}},
      {"root offset at the end", {"bad_offset", ""}},
      {"root offset zero", {"bad_offset", ""}},
      {"container vtable past the end", {"bad_vtable", ""}},
      {"payload length past the end", {"bad_vector", "message.message"}},
      {"list entry offset past the end", {"bad_table", "message.nanoapps[0]"}},
      {"vendor hub name inside a nested union past the end",
       {"bad_vector", "message.hub.details.name"}},
      {"host address misaligned", {"misaligned", "host_address"}},
      {"one table more than the verifier allows", {"too_many_tables", "message.nanoapps[999998]"}},
  };
  size_t checked = 0;
  for (const kova::test::SampleBuffer& sample : kova::test::MalformedMessages()) {
    const auto found = expected.find(sample.name);
    // Samples without an expectation here are passed over; MalformedMessageTest still covers them.
    if (found == expected.end()) continue;
    ++checked;
    const Bytes buffer(sample.bytes.begin(), sample.bytes.begin() + sample.size);
    const auto finding = kova::msg::RefusalExplainer::FirstFailure(buffer);
    ASSERT_TRUE(finding.has_value()) << sample.name;
    EXPECT_EQ(finding->check, found->second.first) << sample.name;
    EXPECT_EQ(finding->path, found->second.second) << sample.name;
  }
  // Catches an expectation whose name no longer matches a sample, for example after a sample was
  // renamed. It would otherwise be dropped without notice.
  EXPECT_EQ(checked, expected.size());
}

// The explainer's list of required fields is the schema's: a member table
// with no fields at all verifies exactly when its type requires none, and is
// otherwise refused for the first required field.
TEST(KovaMsgDecodeTest, RequiredFieldsAreTheSchemas) {
  const flatbuffers::TypeTable* unionTable = fbs::ChreMessageTypeTable();
  // Starts at 1 because entry 0 is NONE, which has no member table.
  for (size_t index = 1; index < unionTable->num_elems; ++index) {
    const flatbuffers::TypeTable* member =
        unionTable->type_refs[unionTable->type_codes[index].sequence_ref]();
    // FlatBuffers fills in `values` just for enums whose numbers are not consecutive. When it is
    // null, the position in the table is the value itself.
    const auto type = static_cast<uint8_t>(
        unionTable->values != nullptr ? unionTable->values[index] : static_cast<int64_t>(index));
    const Bytes buffer = kova::fuzz::BuildContainer(type, kova::fuzz::EmptyTable);
    const std::vector<std::string> required = kova::msg::RefusalExplainer::RequiredFields(member);
    const bool verifies = HostProtocolCommon::verifyMessage(buffer.data(), buffer.size());
    // The member has no fields, so a single required one is enough for a refusal. A required field
    // that RequiredFields missed, or one it listed by mistake, breaks this equality for its type.
    EXPECT_EQ(verifies, required.empty()) << unionTable->names[index];
    const auto finding = kova::msg::RefusalExplainer::FirstFailure(buffer);
    if (verifies) {
      EXPECT_FALSE(finding.has_value()) << unionTable->names[index];
    } else if (finding) {
      EXPECT_EQ(finding->check, "required_field_absent");
      // The order of RequiredFields matters too: its first entry must be the field that the
      // explainer reports first.
      EXPECT_EQ(finding->path, "message." + required.front());
    } else {
      ADD_FAILURE() << unionTable->names[index] << " refused, unexplained";
    }
  }
  EXPECT_EQ(kova::msg::RefusalExplainer::RequiredFields(fbs::MessageContainerTypeTable()),
            (std::vector<std::string>{"message", "host_address"}));
}

TEST(KovaMsgDecodeTest, RefusalSaysWhy) {
  // Four bytes fail the check on the minimum size, before any offset is read.
  EXPECT_EQ(RunKovaMsg({"decode", "--hex", "0c000000"}).err,
            "kova-msg: refused: 4 bytes cannot hold a host message (at least 12 are needed)\n");
  // Twelve bytes are just enough to pass the size check, so the root offset is looked at next. Its
  // bytes 00 01 00 00 are little-endian for 0x100, which is 256 and lies outside the 12 bytes.
  EXPECT_EQ(RunKovaMsg({"decode", "--hex", "00010000 00000000 00000000"}).err,
            "kova-msg: refused: the verifier does not accept these 12 bytes as a host message: "
            "the root offset at byte 0 points to byte 256, past the end of the 12-byte buffer\n");
}

// ---------------------------------------------------------------------------
// Input forms.

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal. The finished name is copied to path_ afterwards.
    char path[] = "/tmp/kova_msg_test_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    path_ = path;
    // fdopen takes over the descriptor, so fclose closes it as well and no separate close is
    // needed. It also flushes the data, which has to be in the file before kova-msg opens it by
    // name.
    FILE* file = fdopen(fd, "wb");
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
  }
  ~TempFile() { unlink(path_.c_str()); }
  // A copy would hold the same path, and whichever object was destroyed first would delete the
  // file under the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(KovaMsgInputTest, RawBytesAndHexInEveryFormDecodeAlike) {
  const Bytes buffer = Encoded([](auto& b) { HostProtocolHost::encodeTimeSyncMessage(b, 42); });
  const std::string hex = HexText::Encode(buffer);
  std::string spaced;
  std::string colons;
  std::string prefixed;
  // Two digits make one byte, so i moves in steps of 2. i % 32 is 30 at every 16th byte, which
  // puts a line break after it; the bytes between are followed by a space.
  for (size_t i = 0; i < hex.size(); i += 2) {
    spaced += hex.substr(i, 2) + (i % 32 == 30 ? "\n" : " ");
    colons += (i == 0 ? "" : ":") + hex.substr(i, 2);
  }
  // Groups of four bytes, each with its own prefix. substr stops at the end of the string, so a
  // last group may be shorter, but it still has an even number of digits.
  for (size_t i = 0; i < hex.size(); i += 8) prefixed += " 0X" + hex.substr(i, 8);
  const Result expected = Decode(buffer, false);
  ASSERT_EQ(expected.status, KovaMsg::kOk);
  const TempFile rawFile(Raw(buffer));
  const TempFile hexFile(spaced);
  // The first four get no hint about their format, so the tool has to tell hex text from raw bytes
  // by the contents, on standard input and in files. The last one splits the hex over two
  // arguments after 10 digits, which is a whole number of bytes: a group with an odd number of
  // digits is an error.
  const std::vector<Result> results = {
      RunKovaMsg({"decode"}, spaced),
      RunKovaMsg({"decode", "-"}, hex + "\n"),
      RunKovaMsg({"decode", rawFile.path()}),
      RunKovaMsg({"decode", hexFile.path()}),
      RunKovaMsg({"decode", "--hex", colons}),
      RunKovaMsg({"decode", "--hex", prefixed}),
      RunKovaMsg({"decode", "--hex", hex.substr(0, 10), hex.substr(10)}),
  };
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].status, KovaMsg::kOk) << i << ": " << results[i].err;
    EXPECT_EQ(results[i].out, expected.out) << i;
  }
}

TEST(KovaMsgInputTest, BadHexIsAnInputError) {
  // The reason quotes the group that is wrong, not the whole input: "0a 0b c" is reported as "c".
  // "0a0g" has an even length, so it shows the check on the digits, and "0a;0b" shows that a
  // semicolon does not separate groups.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0a0", "odd number of hex digits in \"0a0\""},
      {"0a 0b c", "odd number of hex digits in \"c\""},
      {"0x", "no hex digits after \"0x\""},
      {"0a0g", "not a hex digit in \"0a0g\""},
      {"0a;0b", "not a hex digit in \"0a;0b\""},
  };
  for (const auto& [hex, reason] : cases) {
    const Result fromArguments = RunKovaMsg({"decode", "--hex", hex});
    EXPECT_EQ(fromArguments.status, KovaMsg::kUsage) << hex;
    EXPECT_EQ(fromArguments.err, "kova-msg: bad hex: " + reason + "\n");
    EXPECT_EQ(fromArguments.out, "");
  }
  // Standard input that looks like hex text must parse as hex.
  EXPECT_EQ(RunKovaMsg({"decode"}, "0a0b0\n").status, KovaMsg::kUsage);
  EXPECT_EQ(RunKovaMsg({"payload", "drop_detect", "6", "zz"}).status, KovaMsg::kUsage);
}

// Produces `size` zero bytes without holding them.
class ZeroStreamBuffer : public std::streambuf {
 public:
  explicit ZeroStreamBuffer(size_t size) : left_(size) {}

 protected:
  // Called when the reader has used up the current chunk. It makes the next one available by
  // pointing the get area at the same zeros again and returns its first byte without consuming it.
  // left_ counts the bytes not yet handed out, so it is reduced before the chunk is read.
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const size_t chunk = left_ < sizeof zeros_ ? left_ : sizeof zeros_;
    left_ -= chunk;
    setg(zeros_, zeros_, zeros_ + chunk);
    return traits_type::to_int_type(zeros_[0]);
  }

 private:
  size_t left_;
  char zeros_[65536] = {};
};

TEST(KovaMsgInputTest, InputAboveTheLimitIsRefusedUnread) {
  // One byte more than the limit, the smallest input that must fail. The limit of 67108864 bytes
  // is 1024 chunks of 65536, so the byte that is too many comes alone in a last chunk.
  ZeroStreamBuffer zeros(kova::msg::MessageInput::kMaxInputBytes + 1);
  std::istream in(&zeros);
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(kova::msg::MessageInput::FromStream(in, &bytes, &error));
  EXPECT_EQ(error, "input larger than 67108864 bytes");
  EXPECT_TRUE(bytes.empty());
}

TEST(KovaMsgInputTest, UsageErrors) {
  // The numbers probe the edges of the message type: -1 must not wrap around to a large value, and
  // 0x100000000 is one more than 32 bits can hold. The id ending in 1060 is well formed but
  // belongs to no nanoapp that the tool knows.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"encode"},
      {"decode", "--yaml"},
      {"decode", "a", "b"},
      {"decode", "--hex"},
      {"decode", "/nonexistent/kova-msg-input"},
      {"payload", "drop_detect"},
      {"payload", "nope", "6"},
      {"payload", "0x5A656E7472001060", "6"},
      {"payload", "drop_detect", "-1"},
      {"payload", "drop_detect", "0x100000000"},
      {"payload", "drop_detect", "six"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const Result result = RunKovaMsg(arguments);
    EXPECT_EQ(result.status, KovaMsg::kUsage) << ::testing::PrintToString(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kova-msg: ", 0), 0u) << result.err;
  }
  // Help that was asked for is a success and goes to out, unlike the usage errors above, which
  // leave out empty.
  const Result help = RunKovaMsg({"--help"});
  EXPECT_EQ(help.status, KovaMsg::kOk);
  EXPECT_EQ(help.out, KovaMsg::Usage());
}

// ---------------------------------------------------------------------------
// Nanoapp payloads.

// Payload bytes as the hex that kova-msg reads.
std::string Hex(const PayloadBytes& payload) { return HexText::Encode(payload.bytes()); }

// `status` is kRefused when the library would drop the message, yet such a run still prints its
// fields, so both lists apply to it. An expected "null" in `fields` also matches a missing key;
// `absent` is what proves that a key is not there.
struct PayloadCase {
  std::string name;
  std::vector<std::string> arguments;  // after "payload --json"
  int status;
  std::vector<std::pair<std::string, std::string>> fields;  // paths and JSON literals
  std::vector<std::string> absent;                          // keys that must be missing
};

void PrintTo(const PayloadCase& payload, std::ostream* out) { *out << payload.name; }

// A V2 drop event in 20 bytes: a 64-bit free-fall time in nanoseconds and three floats for the
// acceleration. The fixed time of 300000000 ns is expected as 300 ms in the event.
std::string DropV2(float x, float y, float z, size_t size = 20) {
  return Hex(PayloadBytes(size).U64(0, 300000000).F32(8, x).F32(12, y).F32(16, z));
}

// Covers, for each nanoapp, messages that the library handles, sizes just below what it needs, and
// types it does not handle. Ids and types are given both by name or decimal number and in hex, so
// both ways of writing them are used.
std::vector<PayloadCase> PayloadCases() {
  // The free-fall time is 1 ns short of a millisecond and is expected as 0 ms, so the division
  // must round down. The acceleration (3, 4, 12) has magnitude 13, and 13 / 9.8 * 1000 is 1326.5,
  // expected as 1326.
  const std::string v3 =
      Hex(PayloadBytes(28).U64(0, 999999).U64(8, 4000000).F32(16, 3).F32(20, 4).F32(24, 12));
  PayloadBytes v6(64);
  v6.U64(0, 250000000).U64(8, 7000000).F32(16, 0).F32(20, 75).F32(24, 0).F32(28, 170.5f);
  v6.U32(32, 1).F32(36, 0.25f).F32(40, 0.5f).U32(44, 1234).F32(48, 2).F32(52, 0.75f).U32(56, 9);
  // A V6 event needs 60 bytes, so this value lies behind it and must be ignored. The case that is
  // too short cuts the hex to 118 digits, which is 59 bytes and one below the minimum; the V2 case
  // cuts to 38 digits, 19 bytes, in the same way.
  v6.U32(60, 0xFFFFFFFF);
  return {
      {"DropV2Upright",
       {"drop_detect", "6", DropV2(0, 0, 9.8f)},
       KovaMsg::kOk,
       {{"nanoapp_id", "\"0x5A656E7472001010\""},
        {"message_type_name", "\"drop event V2\""},
        {"payload/accel/2", "9.8"},
        {"event/accel_peak_mg", "1000"},
        {"event/confidence", "0"},
        {"event/pitch", "-0.0"},
        {"event/roll", "-0.0"},
        {"event/free_fall_ms", "300"},
        {"event/soft_drop", "-2147483648"},
        {"event/hinge", "-360.0"},
        {"event/is_valid", "true"},
        {"handling", "\"reported as atom 100031\""},
        {"atom/text",
         "\"VendorAtom{reverseDomainName: , atomId: 100031, values: ["
         "VendorAtomValue{intValue: 0}, VendorAtomValue{intValue: 1000}, "
         "VendorAtomValue{intValue: 300}, VendorAtomValue{floatValue: -0.000000}, "
         "VendorAtomValue{floatValue: -0.000000}, VendorAtomValue{intValue: 0}, "
         "VendorAtomValue{boolValue: false}, VendorAtomValue{intValue: 0}, "
         "VendorAtomValue{intValue: -2147483648}, VendorAtomValue{intValue: -360}, "
         "VendorAtomValue{intValue: 0}, VendorAtomValue{intValue: 0}, "
         "VendorAtomValue{floatValue: -1.000000}, VendorAtomValue{floatValue: 0.000000}, "
         "VendorAtomValue{floatValue: 0.000000}, VendorAtomValue{floatValue: 0.000000}, "
         "VendorAtomValue{intValue: 0}], valuesAnnotations: (null), "
         "atomAnnotations: (null)}\""},
        {"library_log/0", "\"I kova-nanoapp-clients:  - confidence_percentage: 0\""},
        {"library_log/6", "\"I kova-nanoapp-clients:  - hinge angle: -360 degrees\""}},
       {}},
      {"DropV3ByIdInHex",
       {"0x5a656e7472001010", "0x7", v3},
       KovaMsg::kOk,
       {{"nanoapp", "\"drop_detect\""},
        {"payload/impact_ns", "4000000"},
        {"event/accel_peak_mg", "1326"},
        {"event/free_fall_ms", "0"},
        {"event/soft_drop", "4000"},
        {"event/hinge", "-360.0"},
        {"event/impact_ms", "0"},
        {"event/has_extended_features", "false"}},
       {}},
      {"DropV6WithExtraBytes",
       {"drop_detect", "10", Hex(v6)},
       KovaMsg::kOk,
       {{"payload_size", "64"},
        {"handling", "\"reported as atom 100031 (the last 4 bytes are ignored)\""},
        {"payload/hinge", "170.5"},
        {"payload/jerk_peak", "1234"},
        {"payload/algorithm", "9"},
        {"event/confidence", "50"},
        {"event/accel_peak_mg", "7653"},
        {"event/pitch", "-90.0"},
        {"event/impact_ms", "7"},
        {"event/soft_drop", "1"},
        {"event/has_algorithm_version", "true"},
        {"library_log/7", "\"I kova-nanoapp-clients:  - algorithm version: 9\""}},
       {}},
      {"DropTooShortForV2",
       {"drop_detect", "6", DropV2(0, 0, 9.8f, 19 + 1).substr(0, 38)},
       KovaMsg::kRefused,
       {{"payload_size", "19"},
        {"handling", "\"dropped silently: a V2 drop event needs at least 20 bytes\""}},
       {"payload", "event", "atom"}},
      {"DropTooShortForV6",
       {"drop_detect", "10", Hex(v6).substr(0, 118)},
       KovaMsg::kRefused,
       {{"handling", "\"dropped silently: a V6 drop event needs at least 60 bytes\""}},
       {"payload", "event", "atom"}},
      {"DropZeroMagnitude",
       {"drop_detect", "6", DropV2(0, 0, 0)},
       KovaMsg::kRefused,
       {{"event/is_valid", "false"},
        {"handling", "\"ignored: the acceleration magnitude is 0, nothing is reported\""},
        {"atom", "null"},
        {"library_log", "[1 items]"},
        {"library_log/0",
         "\"E kova-nanoapp-clients: Detected drop with magnitude of 0, ignoring.\""}},
       {}},
      {"DropEnabled",
       {"drop_detect", "2"},
       KovaMsg::kOk,
       {{"message_type_name", "\"nanoapp enabled\""}, {"payload_size", "0"}},
       {"payload", "atom"}},
      {"DropUnhandledType",
       {"drop_detect", "3", "00"},
       KovaMsg::kRefused,
       {{"message_type", "3"}, {"handling", "\"dropped: logged as an unhandled message type\""}},
       {"payload", "atom"}},
      {"BaroPeak",
       {"ip_health", "3", Hex(PayloadBytes(8).F32(0, 1.0f).F32(4, 100.0f))},
       KovaMsg::kOk,
       {{"message_type_name", "\"barometric peak\""},
        {"payload/magnitude_hpa", "1.0"},
        {"payload/duration_ms", "100.0"},
        {"buckets/magnitude_bucket", "19"},
        {"buckets/duration_bucket", "9"},
        {"atom/text",
         "\"VendorAtom{reverseDomainName: , atomId: 100047, values: ["
         "VendorAtomValue{floatValue: 1.000000}, VendorAtomValue{intValue: 19}, "
         "VendorAtomValue{floatValue: 100.000000}, VendorAtomValue{intValue: 9}], "
         "valuesAnnotations: (null), atomAnnotations: (null)}\""}},
       {}},
      {"BaroPeakClampedAndUnclamped",
       {"ip_health", "0x3", Hex(PayloadBytes(9).F32(0, -1.0f).F32(4, 1000.0f))},
       KovaMsg::kOk,
       {{"payload/magnitude_hpa", "-1.0"},
        {"buckets/magnitude_bucket", "0"},
        {"buckets/duration_bucket", "49"},
        {"handling", "\"reported as atom 100047 (the last byte is ignored)\""}},
       {}},
      {"BaroPeakTooShort",
       {"0x5A656E7472001022", "3", Hex(PayloadBytes(7))},
       KovaMsg::kRefused,
       {{"atom", "null"},
        {"library_log/0", "\"E kova-nanoapp-clients: Unhandled nanoapp message type: 3\""}},
       {"payload", "buckets"}},
      {"BaroOtherType",
       {"ip_health", "4", Hex(PayloadBytes(8))},
       KovaMsg::kRefused,
       {{"handling", "\"dropped: logged as an unhandled message type\""}, {"atom", "null"}},
       {"payload"}},
      {"MotionEvent",
       {"ar_bridge", "4", Hex(PayloadBytes(20).U32(0, 3).U64(4, 5).U32(12, 30))},
       KovaMsg::kOk,
       {{"message_type_name", "\"motion-state event\""},
        {"payload/state", "3"},
        {"payload/detail", "5"},
        {"payload/wakeups", "30"},
        {"atom/text",
         "\"VendorAtom{reverseDomainName: , atomId: 100248, values: ["
         "VendorAtomValue{intValue: 3}, VendorAtomValue{longValue: 5}, "
         "VendorAtomValue{intValue: 30}], valuesAnnotations: [AnnotationSet{"
         "valueIndex: 0, annotations: [Annotation{annotationId: EXCLUSIVE_STATE, "
         "value: AnnotationValue{boolValue: true}}, Annotation{annotationId: "
         "STATE_NESTED, value: AnnotationValue{boolValue: false}}]}], "
         "atomAnnotations: (null)}\""}},
       {}},
      // A fresh window reaches the limit with one event of 64 wake-ups.
      {"MotionEventAtTheLimit",
       {"0x5A656E747200101B", "4", Hex(PayloadBytes(16).U32(0, 3).U64(4, 5).U32(12, 64))},
       KovaMsg::kOk,
       {{"payload/state", "3"},
        {"library_log/1",
         "\"W kova-nanoapp-clients: Daily wakeup limit reached. Disabling "
         "nanoapp.\""}},
       {}},
      {"MotionEventTooShort",
       {"ar_bridge", "4", Hex(PayloadBytes(15))},
       KovaMsg::kRefused,
       {{"atom", "null"},
        {"library_log/0", "\"E kova-nanoapp-clients: Message size is less than expected\""}},
       {"payload"}},
      {"MotionFeatureEnabled",
       {"ar_bridge", "3"},
       KovaMsg::kOk,
       {{"message_type_name", "\"feature enabled\""}},
       {"payload", "atom"}},
      {"MotionOtherType",
       {"ar_bridge", "5"},
       KovaMsg::kRefused,
       {{"handling", "\"dropped: logged as an unrecognized message type\""}},
       {"payload", "atom"}},
      // The client expects nothing from its nanoapp, of any type or size.
      {"StructuralHealthMessage",
       {"structural_health", "2", Hex(PayloadBytes(8))},
       KovaMsg::kRefused,
       {{"nanoapp", "\"structural_health\""},
        {"message_type", "2"},
        {"payload_size", "8"},
        {"handling",
         "\"dropped: the client expects no message from this nanoapp and logs each one\""},
        {"atom", "null"},
        {"library_log/0",
         "\"E kova-nanoapp-clients: SH: Do not expect any message from nanoapp.\""}},
       {"payload"}},
      {"StructuralHealthEmptyMessageById",
       {"0x5A656E7472001059", "0"},
       KovaMsg::kRefused,
       {{"nanoapp", "\"structural_health\""}, {"payload_size", "0"}, {"atom", "null"}},
       {"payload"}},
  };
}

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, DecodesThroughTheLibrary) {
  const PayloadCase& payload = GetParam();
  // "--json" goes directly after "payload", at position 1, because the second run removes it from
  // there to get the text form of the same command.
  std::vector<std::string> arguments = {"payload", "--json"};
  arguments.insert(arguments.end(), payload.arguments.begin(), payload.arguments.end());
  const Result result = RunKovaMsg(arguments);
  // A refused payload is still described on out, so the output is parsed whatever the status is.
  ASSERT_EQ(result.status, payload.status) << result.out << result.err;
  const Json json = ParseJson(result.out);
  for (const auto& [path, literal] : payload.fields) {
    EXPECT_EQ(Literal(At(json, path)), literal) << path;
  }
  // Looks at the top level alone, so `absent` can name whole sections such as "payload" or "atom"
  // but not a path inside them.
  for (const std::string& key : payload.absent) EXPECT_FALSE(json.contains(key)) << key;

  // The text form carries the same fields.
  arguments.erase(arguments.begin() + 1);
  const Result text = RunKovaMsg(arguments);
  EXPECT_EQ(text.status, payload.status);
  // The text goes to out even for a payload that is refused, unlike a refused buffer under
  // "decode", where out stays empty.
  EXPECT_NE(text.out.find("handling: "), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Nanoapps, PayloadTest, ::testing::ValuesIn(PayloadCases()),
                         [](const auto& info) { return info.param.name; });

// The 64 wake-ups reach the daily limit at once, and the atom then carries state 0 although the
// payload says 3. The detail and the wake-up count are passed on unchanged. This relies on each
// run starting with no wake-ups counted, since many runs share one test process.
TEST(KovaMsgPayloadTest, FreshWindowAtTheLimitReportsStateZero) {
  const Result result = RunKovaMsg({"payload", "--json", "ar_bridge", "4",
                                    Hex(PayloadBytes(16).U32(0, 3).U64(4, 5).U32(12, 64))});
  ASSERT_EQ(result.status, KovaMsg::kOk) << result.err;
  const std::string atom = ParseJson(result.out)["atom"]["text"].get<std::string>();
  // Compares just the start of the text, up to the end of the values, so the annotations behind
  // them do not matter here.
  EXPECT_EQ(atom.rfind("VendorAtom{reverseDomainName: , atomId: 100248, values: ["
                       "VendorAtomValue{intValue: 0}, VendorAtomValue{longValue: 5}, "
                       "VendorAtomValue{intValue: 64}], ",
                       0),
            0u)
      << atom;
}

TEST(KovaMsgPayloadTest, PitchAndRollOfAnOrdinaryDrop) {
  const Result result = RunKovaMsg({"payload", "--json", "drop_detect", "6", DropV2(3, 4, 12)});
  ASSERT_EQ(result.status, KovaMsg::kOk) << result.err;
  // Must be a copy: the parsed document is a temporary that is gone after this statement, and a
  // reference to its "event" would dangle.
  const Json event = ParseJson(result.out)["event"];
  // The acceleration (3, 4, 12) has magnitude 13. The pitch is minus the angle whose sine is 4/13,
  // about -17.92 degrees, and the roll is minus the angle whose tangent is 3/12, about -14.04
  // degrees. The tolerance matches the two decimals given.
  EXPECT_NEAR(event["pitch"].get<double>(), -17.92, 0.005);
  EXPECT_NEAR(event["roll"].get<double>(), -14.04, 0.005);
}

}  // namespace
