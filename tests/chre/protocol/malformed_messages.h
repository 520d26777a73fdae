// Host-message buffers that must be refused, and buffers at the edges of what
// must be accepted, each built from a real encoder's output or assembled at
// exact byte offsets.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "tests/chre/protocol/message_bytes.h"

namespace kova {
namespace testing {

// Builds two lists of FlatBuffers-encoded messages, one for a decoder to refuse and one for it to
// accept. The encoding functions produce well-formed buffers; MalformedMessages then cuts them
// short, overwrites one offset or length in a copy, or assembles containers with a part left out.
// EdgeMessages holds close counterparts that stay just inside the limits. Every case is a
// SampleBuffer, which parameterised tests can take as it is, with CaseName and PrintTo supplying
// readable labels. Nothing is shared between calls: each one encodes its buffers afresh.
struct SampleBuffer {
  std::string name;
  Bytes bytes;
  size_t size;  // bytes passed on; at most bytes.size()
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SampleBuffer. Without it a failure would not show the case's name and sizes.
inline void PrintTo(const SampleBuffer& sample, std::ostream* out) {
  *out << sample.name << " (" << sample.size << " of " << sample.bytes.size() << " bytes)";
}

inline Bytes EncodedNanoappMessage() {
  flatbuffers::FlatBufferBuilder builder(1024);
  const uint8_t payload[4] = {1, 2, 3, 4};
  chre::HostProtocolCommon::encodeNanoappMessage(builder, 0x5A656E7472001010, 6, 0x9010, payload,
                                                 sizeof payload, 0, 0, false, false, 0);
  return Finished(builder);
}

inline Bytes EncodedListResponse() {
  namespace fbs = chre::fbs;
  flatbuffers::FlatBufferBuilder builder(1024);
  std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries;
  for (uint64_t id : {0x5A656E7472001010ull, 0x5A656E7472001022ull}) {
    // Each entry is finished before the vector and the response begin, because a FlatBufferBuilder
    // cannot nest one table or vector inside another under construction.
    entries.push_back(fbs::CreateNanoappListEntry(builder, id, 3, true));
  }
  const auto response = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  chre::HostProtocolCommon::finalize(builder, fbs::ChreMessage::NanoappListResponse,
                                     response.Union(), 0);
  return Finished(builder);
}

// A RegisterMessageHub whose hub carries a VendorHubInfo through its union.
inline Bytes EncodedRegisterMessageHub() {
  namespace fbs = chre::fbs;
  flatbuffers::FlatBufferBuilder builder(1024);
  // Built from the inside out: name, info, hub, message. Each step needs the offset that the one
  // before it returned.
  const auto name = chre::HostProtocolCommon::addStringAsByteVector(builder, "vendor hub");
  const auto info = fbs::CreateVendorHubInfo(builder, name, 2);
  const auto hub = fbs::CreateMessageHub(builder, 0x1234, fbs::MessageHubDetails::VendorHubInfo,
                                         info.Union());
  const auto message = fbs::CreateRegisterMessageHub(builder, hub);
  chre::HostProtocolCommon::finalize(builder, fbs::ChreMessage::RegisterMessageHub,
                                     message.Union(), 0);
  return Finished(builder);
}

// A member table of `type` with one 4-byte field and none of its required
// fields, built raw so that nothing checks it.
inline Bytes ContainerLackingRequiredField(uint8_t type) {
  return BuildContainer(type, [](flatbuffers::FlatBufferBuilder& builder) {
    // The generated Create functions assert that required fields are set; a bare StartTable and
    // EndTable pair does not.
    const auto start = builder.StartTable();
    // 6 is a vtable offset, not an index: the first field sits at 4, the second at 6. The value
    // stored is 7.
    builder.AddElement<uint32_t>(6, 7);
    return flatbuffers::Offset<void>(builder.EndTable(start));
  });
}

inline SampleBuffer Whole(std::string name, Bytes bytes) {
  // Read before the move below, which may leave the vector empty.
  const size_t size = bytes.size();
  return {std::move(name), std::move(bytes), size};
}

inline std::vector<SampleBuffer> MalformedMessages() {
  namespace fbs = chre::fbs;
  std::vector<SampleBuffer> cases;
  const Bytes message = EncodedNanoappMessage();
  // The root offset takes four bytes, so sizes 0 to 3 cannot hold it, and size 4 holds it with
  // nothing behind it. The vector keeps the whole message; only the size passed on shrinks.
  for (size_t size = 0; size <= 4; ++size) {
    cases.push_back({"first " + std::to_string(size) + " bytes", message, size});
  }
  cases.push_back({"all but the last byte", message, message.size() - 1});
  cases.push_back({"first half", message, message.size() / 2});
  const Bytes list = EncodedListResponse();
  // The builder writes from back to front, so the byte cut off belongs to the first entry created,
  // not to the container.
  cases.push_back({"list response without its last byte", list, list.size() - 1});

  ContainerParts noHostAddress;
  noHostAddress.writeHostAddress = false;
  cases.push_back(Whole("no host address", MinimalContainer(4, noHostAddress)));
  cases.push_back(Whole("no message", BuildContainer(4, [](flatbuffers::FlatBufferBuilder&) {
                          return flatbuffers::Offset<void>();
                        })));
  // Type 0 is NONE in a FlatBuffers union. EdgeMessages has type 0 with a member as an accepted
  // case, so here it is the absent message that counts.
  ContainerParts noType;
  noType.writeType = false;
  cases.push_back(Whole("no message and no type", BuildContainer(
                                                      0,
                                                      [](flatbuffers::FlatBufferBuilder&) {
                                                        return flatbuffers::Offset<void>();
                                                      },
                                                      noType)));
  cases.push_back(Whole("nanoapp message without payload", ContainerLackingRequiredField(1)));
  cases.push_back(Whole("list response without nanoapps", ContainerLackingRequiredField(5)));
  cases.push_back(Whole("load request without binary", ContainerLackingRequiredField(6)));

  Bytes rootPastEnd = message;
  // The root offset counts from the start of the buffer, so a value equal to the size points just
  // behind the last byte.
  WriteAt<uint32_t>(rootPastEnd, 0, static_cast<uint32_t>(rootPastEnd.size()));
  cases.push_back(Whole("root offset at the end", rootPastEnd));
  Bytes rootZero = message;
  WriteAt<uint32_t>(rootZero, 0, 0);
  cases.push_back(Whole("root offset zero", rootZero));
  Bytes vtablePastEnd = message;
  // A table finds its vtable by subtracting this signed value from its own position, so -4096
  // points 4096 bytes forward, beyond this small message.
  WriteAt<int32_t>(vtablePastEnd, TableView::Root(message).position(), -4096);
  cases.push_back(Whole("container vtable past the end", vtablePastEnd));
  Bytes payloadPastEnd = message;
  // Target is looked up in the intact message; the copy has the same layout, so the position holds
  // there too. The length becomes 65536, far more than the buffer contains.
  WriteAt<uint32_t>(payloadPastEnd, Member(message).Target(fbs::NanoappMessage::VT_MESSAGE),
                    0x10000);
  cases.push_back(Whole("payload length past the end", payloadPastEnd));
  Bytes entryBroken = list;
  // Skips the vector's four-byte length to reach the first entry's offset.
  const size_t firstEntry = Member(list).Target(fbs::NanoappListResponse::VT_NANOAPPS) + 4;
  // Still positive as a signed 32-bit number, so it is the range that rules it out, not the sign.
  WriteAt<uint32_t>(entryBroken, firstEntry, 0x7FFFFFF0);
  cases.push_back(Whole("list entry offset past the end", entryBroken));
  const Bytes hub = EncodedRegisterMessageHub();
  Bytes hubBroken = hub;
  // Follows the hub, then its details union, to the length of the name, so the verifier has to
  // descend through both to notice the change.
  const size_t vendorName = Member(hub)
                                .Table(fbs::RegisterMessageHub::VT_HUB)
                                .Table(fbs::MessageHub::VT_DETAILS)
                                .Target(fbs::VendorHubInfo::VT_NAME);
  WriteAt<uint32_t>(hubBroken, vendorName, 0x10000);
  cases.push_back(Whole("vendor hub name inside a nested union past the end", hubBroken));
  cases.push_back(Whole("host address misaligned", HandAssembledContainer(5, 0)));
  // 999,999 entries plus the container and the response make 1,000,001 tables, one above
  // FlatBuffers' default limit. The verifier counts visits, so a shared entry counts each time it
  // is referenced.
  cases.push_back(Whole("one table more than the verifier allows",
                        ListResponseWithSharedEntries(1000000 - 2 + 1)));
  return cases;
}

// Unusual buffers that must be accepted.
inline std::vector<SampleBuffer> EdgeMessages() {
  std::vector<SampleBuffer> cases;
  // Types 1, 5 and 6 are refused in MalformedMessages when a required field is missing; an empty
  // one is enough to pass.
  cases.push_back(Whole("nanoapp message with empty payload", MinimalContainer(1)));
  cases.push_back(Whole("list response with zero entries", MinimalContainer(5)));
  cases.push_back(Whole("load request with empty binary", MinimalContainer(6)));
  cases.push_back(Whole("type 0 with a member", MinimalContainer(0)));
  // A generated union verifier returns true for a type it does not know. 255 is the largest value
  // the one-byte type can hold.
  for (int type : {56, 200, 255}) {
    cases.push_back(Whole("type " + std::to_string(type), MinimalContainer(static_cast<uint8_t>(type))));
  }
  cases.push_back(Whole("vendor hub inside a nested union", EncodedRegisterMessageHub()));
  cases.push_back(Whole("hand-assembled container", HandAssembledContainer(6, 0x0102)));
  // 999,998 entries plus the same two tables reach exactly 1,000,000, which is still allowed.
  cases.push_back(Whole("as many tables as the verifier allows",
                        ListResponseWithSharedEntries(1000000 - 2)));
  return cases;
}

inline std::string CaseName(const ::testing::TestParamInfo<SampleBuffer>& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
  // so "type 56" becomes "type_56", and two names differing only in punctuation would clash. The
  // cast keeps negative char values out of isalnum, where they are undefined.
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace testing
}  // namespace kova
