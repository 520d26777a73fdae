// What kova-msg writes: 64-bit IDs as hex strings with the exact number
// beside them where JSON readers keep it; UTF-8 text as it is, and bytes
// that are not text as hex only; atoms as objects named as kova-sim names
// them; the payload layouts, checked against what the library decodes at
// each offset and against the README's table; and the motion event's
// handling, which says what its atom shows.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_common.h"
#include "chre/protocol/host_protocol_host.h"
#include "fuzz/json_value.h"
#include "fuzz/message_bytes.h"
#include "tests/support/payload_bytes.h"
#include "tests/tools/kova-msg/kova_msg_run.h"
#include "tools/kova-msg/hex_text.h"
#include "tools/kova-msg/kova_msg.h"
#include "tools/kova-msg/payload_layouts.h"
#include "tools/kova-sim/engine/atom_catalog.h"

namespace {

namespace fbs = ::chre::fbs;
using Json = nlohmann::ordered_json;
using android::chre::HostProtocolHost;
using chre::HostProtocolCommon;
using kova::fuzz::Bytes;
using kova::fuzz::Encoded;
using kova::msg::HexText;
using kova::msg::KovaMsg;
using kova::msg::PayloadLayouts;
using kova::test::PayloadBytes;

using Result = kova::test::KovaMsgResult;
using kova::test::RunKovaMsg;

// The tests build binary input, either host messages through the library's encoders inside Encoded
// or nanoapp payloads through PayloadBytes, and pass it to kova-msg as hex arguments. Decode and
// DecodeJson run the decode command, PayloadJson the payload command, and both JSON helpers check
// the status before they parse. The expected values come from the bytes put in, from the catalog
// that kova-sim uses, or from PayloadLayouts, whose entries are also turned into payloads and
// looked up in the README.
Json Parse(const std::string& text) { return kova::test::ParseKovaMsgJson(text); }

Result Decode(const Bytes& buffer, bool json) {
  std::vector<std::string> arguments = {"decode", "--hex", HexText::Encode(buffer)};
  if (json) arguments.push_back("--json");
  return RunKovaMsg(arguments);
}

// The one message of decode --json: {"messages": [{"offset": 0, ...}]}.
Json DecodeJson(const Bytes& buffer) {
  const Result result = Decode(buffer, true);
  // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form. Both
  // streams are printed because under --json an error is an object on out.
  EXPECT_EQ(result.status, KovaMsg::kOk) << result.err << result.out;
  const Json root = Parse(result.out);
  EXPECT_EQ(root["messages"].size(), 1u) << result.out;
  return root["messages"][0];
}

// The operands are the nanoapp, the message type and the hex, in that order. A test that expects a
// refusal passes its status; the output is parsed in either case.
Json PayloadJson(const std::vector<std::string>& operands, int status = KovaMsg::kOk) {
  std::vector<std::string> arguments = {"payload", "--json"};
  arguments.insert(arguments.end(), operands.begin(), operands.end());
  const Result result = RunKovaMsg(arguments);
  EXPECT_EQ(result.status, status) << result.err << result.out;
  return Parse(result.out);
}

// --- 64-bit IDs and large numbers.

Bytes ListWithIds(uint64_t first, uint64_t second) {
  return Encoded([&](flatbuffers::FlatBufferBuilder& builder) {
    // FlatBuffers cannot nest objects under construction, so the entries are finished first, then
    // their vector, then the response that holds it, and finalize wraps the result last.
    const std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries = {
        fbs::CreateNanoappListEntry(builder, first, 1),
        fbs::CreateNanoappListEntry(builder, second)};
    const auto response = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
    HostProtocolCommon::finalize(builder, fbs::ChreMessage::NanoappListResponse, response.Union(),
                                 0);
  });
}

TEST(KovaMsgOutputTest, IdsAreHexStringsWithTheNumberWhereItIsExact) {
  // The two IDs lie on either side of the limit: the first is far beyond 2^53, the second is
  // exactly 2^53, the last value that still gets its number.
  const Json list = DecodeJson(ListWithIds(0x5A656E7472001010, (uint64_t{1} << 53)));
  const Json& big = list["message"]["nanoapps"][0];
  EXPECT_EQ(big["nanoapp_id"], "0x5A656E7472001010");
  // 6513733882469158928 is beyond 2^53: jq would read it as ...8920.
  EXPECT_FALSE(big.contains("nanoapp_id_number"));
  const Json& exact = list["message"]["nanoapps"][1];
  // The hex form is padded to 16 digits, so IDs have the same width whatever their value.
  EXPECT_EQ(exact["nanoapp_id"], "0x0020000000000000");
  EXPECT_EQ(exact["nanoapp_id_number"], uint64_t{1} << 53);
  // The text form shows both.
  EXPECT_NE(Decode(ListWithIds(0x5A656E7472001010, 1), false)
                .out.find("nanoapp_id: 6513733882469158928 (0x5A656E7472001010)"),
            std::string::npos);

  // Signed IDs in two's complement, with their signed number.
  const Bytes open = Encoded([](flatbuffers::FlatBufferBuilder& builder) {
    // The IDs are signed here: -1 tests a small negative number, INT64_MIN the far end of the
    // range, and 5 a plain positive one.
    const auto message =
        fbs::CreateBtSocketOpen(builder, -1, 0, 0, fbs::ChannelInfo::NONE, 0, INT64_MIN, 5);
    HostProtocolCommon::finalize(builder, fbs::ChreMessage::BtSocketOpen, message.Union(), 0);
  });
  const Json socket = DecodeJson(open)["message"];
  EXPECT_EQ(socket["socket_id"], "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(socket["socket_id_number"], -1);
  EXPECT_EQ(socket["hub_id"], "0x8000000000000000");
  // INT64_MIN is a power of two that a double could hold exactly, but the rule goes by range:
  // beyond 2^53 in either direction there is no number.
  EXPECT_FALSE(socket.contains("hub_id_number"));
  EXPECT_EQ(socket["endpoint_id"], "0x0000000000000005");
  EXPECT_EQ(socket["endpoint_id_number"], 5);

  // A payload names its nanoapp's ID so too.
  const Json enabled = PayloadJson({"drop_detect", "2", ""});
  // The command was given the name drop_detect, so the ID in the output is the one the name was
  // resolved to.
  EXPECT_EQ(enabled["nanoapp_id"], "0x5A656E7472001010");
  EXPECT_FALSE(enabled.contains("nanoapp_id_number"));
}

TEST(KovaMsgOutputTest, OtherIntegersBeyondTwoToThe53AreDecimalStrings) {
  const struct {
    int64_t offset;
    // Held as Json so that a row fixes the type too: the number 9007199254740992 and a string of
    // the same digits are not equal.
    Json json;
  } cases[] = {
      {-123456789012, -123456789012},
      {int64_t{1} << 53, int64_t{1} << 53},
      {-(int64_t{1} << 53), -(int64_t{1} << 53)},
      {(int64_t{1} << 53) + 1, "9007199254740993"},
      {INT64_MIN, "-9223372036854775808"},
  };
  // The limit itself counts as exact on both sides. 2^53 + 1 = 9007199254740993 is the first
  // integer that a double cannot hold, and from there on the value is written as a string. Unlike
  // an ID it has no hex form beside it.
  for (const auto& expected : cases) {
    const Bytes sync = Encoded([&](flatbuffers::FlatBufferBuilder& builder) {
      HostProtocolHost::encodeTimeSyncMessage(builder, expected.offset);
    });
    EXPECT_EQ(DecodeJson(sync)["message"]["offset"], expected.json) << expected.offset;
  }
}

// --- Text.

Bytes Connected(const std::string& package) {
  return Encoded([&](flatbuffers::FlatBufferBuilder& builder) {
    // The encoder stores the name as bytes with a terminating zero, so the outputs below are one
    // byte longer than the string passed in.
    HostProtocolHost::encodeHostEndpointConnected(builder, 0x9010, 1, package, "");
  });
}

TEST(KovaMsgOutputTest, Utf8TextIsWrittenAsItIs) {
  const Result json = Decode(Connected("caf\xc3\xa9 \xe2\x82\xac"), true);
  // Raw UTF-8 in the JSON, not escapes of its bytes ("Ã©").
  EXPECT_NE(json.out.find("\"package_name_text\": \"caf\xc3\xa9 \xe2\x82\xac\""), std::string::npos)
      << json.out;
  EXPECT_EQ(Parse(json.out)["messages"][0]["message"]["package_name_text"],
            "caf\xc3\xa9 \xe2\x82\xac");
  // Five bytes of text and the terminating zero make the 6 bytes shown. The zero appears in the
  // hex and in the count but not between the quotes.
  EXPECT_NE(Decode(Connected("caf\xc3\xa9"), false)
                .out.find("package_name: \"caf\xc3\xa9\" (636166c3a900, 6 bytes)"),
            std::string::npos);
}

// Bytes that are not text (invalid UTF-8, control characters, a zero byte
// inside) are shown as hex only; JSON stays valid.
TEST(KovaMsgOutputTest, BytesThatAreNotTextAreHexOnly) {
  const struct {
    std::string package;
    // The expected hex includes the terminating zero that the encoder adds, which is why the rows
    // end in 00.
    std::string hex;
  } cases[] = {
      {"caf\xc3", "636166c300"},
      {"\xc0\xaf", "c0af00"},                // an overlong '/'
      {"\xed\xa0\x80", "eda08000"},          // a surrogate
      {"a\x01z", "61017a00"},                // a control character
      {"a\x7f", "617f00"},                   // DEL
      {"\xc2\x85", "c28500"},                // a C1 control character
      {std::string("a\0b", 3), "61006200"},  // a zero byte inside
  };
  for (const auto& expected : cases) {
    const Bytes buffer = Connected(expected.package);
    const Json message = DecodeJson(buffer)["message"];
    EXPECT_EQ(message["package_name"], expected.hex) << expected.hex;
    EXPECT_FALSE(message.contains("package_name_text")) << expected.hex;
    const std::string text = Decode(buffer, false).out;
    // The size in parentheses follows the hex directly, so a match also proves that no quoted text
    // was put in front of the hex.
    EXPECT_NE(text.find("package_name: " + expected.hex + " ("), std::string::npos) << text;
  }
}

TEST(KovaMsgOutputTest, ByteVectorsOfEveryKindShowTheirText) {
  // A [ubyte] payload that holds text, with and without a terminating zero.
  for (const std::string& payload : {std::string("hello"), std::string("line\n", 6)}) {
    const Bytes buffer = Encoded([&](flatbuffers::FlatBufferBuilder& builder) {
      HostProtocolCommon::encodeNanoappMessage(builder, 0x5A656E7472001010, 1, 0x9010,
                                               payload.data(), payload.size(), 0, 0, false, false,
                                               0);
    });
    // Removes at most one zero at the end, the terminator. The length 6 for "line" and its newline
    // takes in the zero of the literal, so that case has one and "hello" has none. The newline is
    // a control character but still counts as text.
    const std::string text =
        payload[payload.size() - 1] == '\0' ? payload.substr(0, payload.size() - 1) : payload;
    EXPECT_EQ(DecodeJson(buffer)["message"]["message_text"], text);
  }
  // Begins with zero bytes, and 0x80 cannot start a UTF-8 character, so this payload is not text.
  const uint8_t binary[] = {0x00, 0x00, 0x80, 0x3f};
  const Bytes buffer = Encoded([&](flatbuffers::FlatBufferBuilder& builder) {
    HostProtocolCommon::encodeNanoappMessage(builder, 0x5A656E7472001010, 1, 0x9010, binary,
                                             sizeof binary, 0, 0, false, false, 0);
  });
  EXPECT_FALSE(DecodeJson(buffer)["message"].contains("message_text"));
}

// The "<name>_text" and "<name>_number" keys that JSON adds cannot collide
// with a field of the schema.
TEST(KovaMsgOutputTest, AddedKeysCollideWithNoField) {
  // Walks the type tables reachable from the message container, with pending as the stack and seen
  // as the set already checked. Types added to the schema are covered without a change here.
  std::set<const flatbuffers::TypeTable*> seen;
  std::vector<const flatbuffers::TypeTable*> pending = {fbs::MessageContainerTypeTable()};
  while (!pending.empty()) {
    const flatbuffers::TypeTable* type = pending.back();
    pending.pop_back();
    // A type can be reached by several fields or refer back to itself. Skipping it the second time
    // is what makes the walk end.
    if (!seen.insert(type).second) continue;
    std::set<std::string> names;
    for (size_t i = 0; type->names != nullptr && i < type->num_elems; ++i) {
      names.insert(type->names[i]);
    }
    // Checked only after the whole set is filled, so a clash is found whichever of the two fields
    // comes first in the schema. A field called offset, for example, would clash with one called
    // offset_text.
    for (const std::string& name : names) {
      EXPECT_EQ(names.count(name + "_text"), 0u) << name;
      EXPECT_EQ(names.count(name + "_number"), 0u) << name;
    }
    for (size_t i = 0; i < type->num_elems; ++i) {
      // A negative sequence_ref marks a plain scalar or string. Otherwise it is an index into
      // type_refs, whose entries are functions that return the table.
      const flatbuffers::TypeCode& code = type->type_codes[i];
      if (code.sequence_ref >= 0) pending.push_back(type->type_refs[code.sequence_ref]());
    }
  }
  // Without this a walk that ended after the first table would pass while checking almost nothing.
  EXPECT_GT(seen.size(), 50u);
}

// --- Atoms.

std::string DropV6() {
  // Two 8-byte values at 0 and 8, then 4-byte values from 16 to 56, which end exactly at byte 60.
  // The values differ enough to be recognised in the atom, such as 0.25 at offset 36 and 9 at
  // offset 56.
  PayloadBytes v6(60);
  v6.U64(0, 250000000).U64(8, 7000000).F32(16, 0).F32(20, 75).F32(24, 0).F32(28, 170.5f);
  v6.U32(32, 1).F32(36, 0.25f).F32(40, 0.5f).U32(44, 1234).F32(48, 2).F32(52, 0.75f).U32(56, 9);
  return HexText::Encode(v6.bytes());
}

TEST(KovaMsgOutputTest, AtomsAreObjectsNamedAsKovaSimNamesThem) {
  const Json atom = PayloadJson({"drop_detect", "10", DropV6()})["atom"];
  EXPECT_EQ(atom["atom_id"], 100031);
  EXPECT_EQ(atom["name"], "drop");
  const Json& values = atom["values"];
  // Pins the number of values, so that a field missing at the end is noticed; the loop below
  // checks only the names that are there.
  ASSERT_EQ(values.size(), 17u);
  size_t index = 0;
  // ordered_json keeps the order in which the keys were written, so the running index is the
  // position of the value in the atom and can be given to FieldName.
  for (const auto& [name, value] : values.items()) {
    EXPECT_EQ(name, kova::engine::AtomCatalog::FieldName(100031, index)) << index;
    ++index;
  }
  EXPECT_EQ(values["confidence"], Json({{"kind", "int"}, {"value", 50}}));
  // Agrees with the 75 at offset 20 of the payload: 75 / 9.8 * 1000 is about 7653.06, kept as a
  // whole number.
  EXPECT_EQ(values["accel_peak_mg"], Json({{"kind", "int"}, {"value", 7653}}));
  EXPECT_EQ(values["pitch"], Json({{"kind", "float"}, {"value", -90.0}}));
  EXPECT_EQ(values["v7"], Json({{"kind", "bool"}, {"value", false}}));
  EXPECT_EQ(values["accel_variance"], Json({{"kind", "float"}, {"value", 0.25}}));
  EXPECT_EQ(values["algorithm"], Json({{"kind", "int"}, {"value", 9}}));
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(
      atom["text"].get<std::string>().rfind("VendorAtom{reverseDomainName: , atomId: 100031", 0),
      0u);

  // The 8-byte value sits at offset 4, right behind a 4-byte one, because the payload has no
  // padding. Its value 5 comes back as the long called detail.
  const Json motion = PayloadJson(
      {"ar_bridge", "4",
       HexText::Encode(PayloadBytes(16).U32(0, 3).U64(4, 5).U32(12, 30).bytes())})["atom"];
  EXPECT_EQ(motion["name"], "motion");
  EXPECT_EQ(motion["values"]["detail"], Json({{"kind", "long"}, {"value", 5}}));

  // The text form: one line per value, its kind beside it.
  const Result text = RunKovaMsg({"payload", "drop_detect", "10", DropV6()});
  // Matched as one block, so the indentation, the order of the first two values and the kind after
  // each are checked together.
  EXPECT_NE(text.out.find("atom:\n  atom_id: 100031\n  name: \"drop\"\n  values:\n"
                          "    confidence: 50 (int)\n    accel_peak_mg: 7653 (int)\n"),
            std::string::npos)
      << text.out;
}

// A float that is not finite is spelled as kova-sim spells it, in text and
// in JSON alike: nan, inf, -inf.
TEST(KovaMsgOutputTest, NonFiniteFloatsAreSpelledAsKovaSimSpellsThem) {
  using aidl::android::frameworks::stats::VendorAtomValue;
  const struct {
    float value;
    const char* name;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), "nan"},
               {std::numeric_limits<float>::infinity(), "inf"},
               {-std::numeric_limits<float>::infinity(), "-inf"}};
  for (const auto& c : cases) {
    // Only the first float is unusual; the second stays finite, so the payload differs from an
    // ordinary one in a single field.
    const std::string peak = HexText::Encode(PayloadBytes(8).F32(0, c.value).F32(4, 1).bytes());
    // Checks the catalog's own spelling first. If that changed, this line fails and shows that the
    // expected names have to follow.
    EXPECT_EQ(kova::engine::AtomCatalog::ValueText(
                  VendorAtomValue::make<VendorAtomValue::floatValue>(c.value)),
              c.name);

    const Json json = PayloadJson({"ip_health", "3", peak});
    // JSON has no literal for these values, so they are strings here, both in the decoded payload
    // and in the atom made from it.
    EXPECT_EQ(json["payload"]["magnitude_hpa"], c.name) << json.dump();
    EXPECT_EQ(json["atom"]["values"]["magnitude_hpa"]["value"], c.name) << json.dump();
    const Result text = RunKovaMsg({"payload", "ip_health", "3", peak});
    EXPECT_NE(text.out.find(std::string("    magnitude_hpa: ") + c.name + " (float)\n"),
              std::string::npos)
        << text.out;
  }
}

// --- The motion event's handling.

TEST(KovaMsgOutputTest, MotionHandlingSaysWhatTheAtomShows) {
  const struct {
    uint32_t wakeups;
    int state;  // in the atom
    const char* handling;
  } cases[] = {
      {30, 3, "reported as atom 100248 with the event's state by a client in a fresh window"},
      {63, 3, "reported as atom 100248 with the event's state by a client in a fresh window"},
      {64, 0, "reported as atom 100248 with state 0: the event's wake-ups reach the daily limit"},
      {500, 0, "reported as atom 100248 with state 0: the event's wake-ups reach the daily limit"},
  };
  for (const auto& expected : cases) {
    const Json json = PayloadJson(
        {"ar_bridge", "4",
         HexText::Encode(PayloadBytes(16).U32(0, 3).U64(4, 5).U32(12, expected.wakeups).bytes())});
    EXPECT_EQ(json["atom"]["values"]["state"]["value"], expected.state) << expected.wakeups;
    // Only the beginning is compared, so the handling may go on with further detail after the
    // expected words.
    EXPECT_EQ(json["handling"].get<std::string>().rfind(expected.handling, 0), 0u)
        << json["handling"];
  }
}

// --- Layouts.

// A distinctive value for a field of `type` at `offset`, and its JSON.
Json Fill(PayloadBytes& payload, const PayloadLayouts::Field& field, uint32_t seed) {
  const std::string type = field.type;
  if (type == "uint64" || type == "int64") {
    // Within 2^53, so that JSON writes it as a number.
    const uint64_t value = 0x0000010203040506ull * seed;
    // The factor is 1108152157446, so the product stays within 2^53 for seeds up to 8128, far more
    // than a layout has fields. Its bytes differ from each other, so a wrong byte order or offset
    // changes the result.
    payload.U64(field.offset, value);
    return type == "uint64" ? Json(value) : Json(static_cast<int64_t>(value));
  }
  if (type == "float[3]") {
    // Three floats 4 bytes apart: seed 2 gives 3.0, 4.0 and 5.0. Multiples of one half are exact
    // as float and as double, so the parsed JSON can be compared for equality.
    for (int i = 0; i < 3; ++i) payload.F32(field.offset + 4 * i, 1.5f * seed + i);
    return Json::array({1.5 * seed, 1.5 * seed + 1, 1.5 * seed + 2});
  }
  if (type == "float") {
    payload.F32(field.offset, 0.5f + seed);
    return 0.5 + seed;
  }
  // Whatever type is left is filled as a 4-byte integer, so seed 3 gives 1003. A layout with a new
  // type of another width needs a branch of its own above.
  payload.U32(field.offset, 1000 + seed);
  return 1000 + seed;
}

TEST(KovaMsgOutputTest, LayoutsAreWhatTheLibraryDecodes) {
  // A fixed count, because an empty or shortened list would let the loop below pass without
  // checking the rest. Adding a layout means changing it.
  ASSERT_EQ(PayloadLayouts::All().size(), 7u);
  for (const PayloadLayouts::Layout& layout : PayloadLayouts::All()) {
    SCOPED_TRACE(layout.message);
    // The fields cover the payload, in order, without a gap.
    size_t end = 0;
    for (const PayloadLayouts::Field& field : layout.fields) {
      EXPECT_EQ(field.offset, end) << field.name;
      // The end of one field is the offset the next must have, so gaps, overlaps and fields out of
      // order fail here. The last end has to equal the size of the layout.
      end = field.offset + field.width;
    }
    EXPECT_EQ(end, layout.size);

    PayloadBytes payload(layout.size);
    Json expected = Json::object();
    uint32_t seed = 1;
    for (const PayloadLayouts::Field& field : layout.fields) {
      // Writes the value into the payload and records what the JSON should show for it. The seed
      // starts at 1 and grows with each field, so two fields that were swapped would not compare
      // equal.
      expected[field.name] = Fill(payload, field, seed++);
    }
    char nanoapp[24];
    // Two characters for 0x, up to 16 hex digits and the terminator need 19 of the 24 bytes. The
    // ID is passed as a number here and the name in the shorter call below, so both spellings are
    // used for each layout.
    snprintf(nanoapp, sizeof nanoapp, "0x%llx", static_cast<unsigned long long>(layout.nanoappId));
    const std::string type = std::to_string(layout.messageType);
    const Json json = PayloadJson({nanoapp, type, HexText::Encode(payload.bytes())});
    EXPECT_EQ(json["nanoapp"], layout.nanoapp);
    EXPECT_EQ(json["payload"], expected) << json.dump(2);
    // One byte short, the library drops it.
    const Json shorter = PayloadJson(
        {layout.nanoapp, type, HexText::Encode(payload.bytes()).substr(0, 2 * layout.size - 2)},
        KovaMsg::kRefused);
    // Cutting two hex digits removes one byte: a layout of 28 bytes is sent as 54 digits, or 27
    // bytes. The refusal carries no decoded fields, and its handling names the size that was
    // needed.
    EXPECT_FALSE(shorter.contains("payload"));
    EXPECT_NE(shorter["handling"].get<std::string>().find(std::to_string(layout.size) + " bytes"),
              std::string::npos);
  }
}

TEST(KovaMsgOutputTest, LayoutsCommandListsThemInTextAndJson) {
  const Result text = RunKovaMsg({"layouts", "drop_detect"});
  ASSERT_EQ(text.status, KovaMsg::kOk) << text.err;
  // Compares only the start of the output. In the first layout an 8-byte field at 0 and a 12-byte
  // field at 8 make the 20 bytes that its heading gives.
  EXPECT_EQ(text.out.rfind("drop_detect (0x5A656E7472001010) type 6: drop event V2, 20 bytes\n"
                           "  offset  width  type      field                  unit\n"
                           "       0      8  uint64    free_fall_ns           ns\n"
                           "       8     12  float[3]  accel                  m/s^2\n\n"
                           "drop_detect (0x5A656E7472001010) type 7: drop event V3, 28 bytes\n",
                           0),
            0u)
      << text.out;
  EXPECT_EQ(text.out.find("ip_health"), std::string::npos);

  const Json all = Parse(RunKovaMsg({"layouts", "--json"}).out)["layouts"];
  ASSERT_EQ(all.size(), PayloadLayouts::All().size());
  // The list follows the order of PayloadLayouts::All, so index 5 holds only as long as no layout
  // is added or moved in front of this one.
  EXPECT_EQ(all[5]["nanoapp"], "ip_health");
  EXPECT_EQ(all[5]["nanoapp_id"], "0x5A656E7472001022");
  EXPECT_EQ(all[5]["fields"][0], Json({{"offset", 0},
                                       {"width", 4},
                                       {"type", "float"},
                                       {"field", "magnitude_hpa"},
                                       {"unit", "hPa"}}));
  // The filter takes an ID as well as a name, and this nanoapp has a single layout.
  EXPECT_EQ(Parse(RunKovaMsg({"layouts", "--json", "0x5A656E747200101B"}).out)["layouts"].size(),
            1u);
}

// structural_health's client expects nothing from its nanoapp: asked for
// alone, its layouts say so; the list of every layout has none of it.
TEST(KovaMsgOutputTest, LayoutsOfANanoappWithoutPayloads) {
  for (const std::string nanoapp : {"structural_health", "0x5A656E7472001059"}) {
    const Result text = RunKovaMsg({"layouts", nanoapp});
    EXPECT_EQ(text.status, KovaMsg::kOk) << text.err;
    EXPECT_EQ(text.out, "structural_health (0x5A656E7472001059): sends no payloads\n");
    const Result json = RunKovaMsg({"layouts", "--json", nanoapp});
    EXPECT_EQ(json.status, KovaMsg::kOk) << json.err;
    // An empty array with status kOk, so a reader can loop over it as usual. An unknown nanoapp is
    // an error instead.
    EXPECT_EQ(Parse(json.out)["layouts"], Json::array()) << json.out;
  }
  EXPECT_EQ(RunKovaMsg({"layouts"}).out.find("structural_health"), std::string::npos);
}

// README's table of layouts holds a row for every field of every layout.
TEST(KovaMsgOutputTest, ReadmeListsEveryLayoutField) {
  std::ifstream readme(std::string(KOVA_SOURCE_DIR) + "/README.md");
  // Stops here if the README cannot be opened; otherwise a wrong KOVA_SOURCE_DIR would show up as
  // one failure for each field.
  ASSERT_TRUE(readme.good());
  std::stringstream contents;
  contents << readme.rdbuf();
  const std::string text = contents.str();
  for (const PayloadLayouts::Layout& layout : PayloadLayouts::All()) {
    for (const PayloadLayouts::Field& field : layout.fields) {
      // Covers offset, width, type and name, in the exact spacing of the table, so realigning its
      // columns would break the match. The row may go on after the name, so the unit is not
      // compared.
      const std::string row = "| " + std::to_string(field.offset) + " | " +
                              std::to_string(field.width) + " | " + field.type + " | `" +
                              field.name + "` |";
      EXPECT_NE(text.find(row), std::string::npos) << layout.message << ": " << row;
    }
  }
}

}  // namespace
