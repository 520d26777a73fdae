// Host-message buffers that must be refused, and buffers at the edges of what
// must be accepted, each built from a real encoder's output or assembled at
// exact byte offsets (with fuzz/message_bytes.h): tables of cases for the
// protocol tests and kova-msg's. Plain functions; any thread.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "chre/protocol/host_protocol_host.h"
#include "fuzz/message_bytes.h"

namespace kova {
namespace test {

// The size is separate from the bytes so that a case can pass on only a prefix while the rest of
// the encoding stays in memory behind the cut.
struct SampleBuffer {
  std::string name;
  fuzz::Bytes bytes;
  size_t size;  // bytes passed on; at most bytes.size()
};

// GoogleTest finds this by argument-dependent lookup and prints the name and sizes in place of the
// raw bytes.
inline void PrintTo(const SampleBuffer& sample, std::ostream* out) {
  *out << sample.name << " (" << sample.size << " of " << sample.bytes.size() << " bytes)";
}

// An intact message with a 4-byte payload; MalformedMessages() cuts it short or patches copies of
// it.
inline fuzz::Bytes EncodedNanoappMessage() {
  flatbuffers::FlatBufferBuilder builder(1024);
  const uint8_t payload[4] = {1, 2, 3, 4};
  chre::HostProtocolCommon::encodeNanoappMessage(builder, 0x5A656E7472001010, 6, 0x9010, payload,
                                                 sizeof payload, 0, 0, false, false, 0);
  return fuzz::Finished(builder);
}

inline fuzz::Bytes EncodedListResponse() {
  namespace fbs = chre::fbs;
  flatbuffers::FlatBufferBuilder builder(1024);
  std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries;
  for (uint64_t id : {0x5A656E7472001010ull, 0x5A656E7472001022ull}) {
    // FlatBuffers does not allow nested building, so each entry is finished before the vector, and
    // the vector before the response that refers to it.
    entries.push_back(fbs::CreateNanoappListEntry(builder, id, 3, true));
  }
  const auto response = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  chre::HostProtocolCommon::finalize(builder, fbs::ChreMessage::NanoappListResponse,
                                     response.Union(), 0);
  return fuzz::Finished(builder);
}

// A RegisterMessageHub whose hub carries a VendorHubInfo through its union.
inline fuzz::Bytes EncodedRegisterMessageHub() {
  namespace fbs = chre::fbs;
  flatbuffers::FlatBufferBuilder builder(1024);
  const auto name = chre::HostProtocolCommon::addStringAsByteVector(builder, "vendor hub");
  const auto info = fbs::CreateVendorHubInfo(builder, name, 2);
  const auto hub =
      fbs::CreateMessageHub(builder, 0x1234, fbs::MessageHubDetails::VendorHubInfo, info.Union());
  const auto message = fbs::CreateRegisterMessageHub(builder, hub);
  chre::HostProtocolCommon::finalize(builder, fbs::ChreMessage::RegisterMessageHub, message.Union(),
                                     0);
  return fuzz::Finished(builder);
}

// A member table of `type` with one 4-byte field and none of its required
// fields, built raw so that nothing checks it.
inline fuzz::Bytes ContainerLackingRequiredField(uint8_t type) {
  return fuzz::BuildContainer(type, [](flatbuffers::FlatBufferBuilder& builder) {
    const auto start = builder.StartTable();
    // 6 is a vtable offset, not an index: slots start at 4 and take 2 bytes each, so this is the
    // second field. The value 7 differs from the default 0, else the builder would leave the field
    // out.
    builder.AddElement<uint32_t>(6, 7, 0);
    return flatbuffers::Offset<void>(builder.EndTable(start));
  });
}

inline SampleBuffer Whole(std::string name, fuzz::Bytes bytes) {
  // Read before the bytes are moved into the result, after which their size could no longer be
  // relied on.
  const size_t size = bytes.size();
  return {std::move(name), std::move(bytes), size};
}

// The cases go from truncation through absent parts to broken offsets, misalignment and the table
// limit. Each patch is made on a copy, so a case carries one defect and the intact encoding stays
// usable for finding positions.
inline std::vector<SampleBuffer> MalformedMessages() {
  namespace fbs = chre::fbs;
  std::vector<SampleBuffer> cases;
  const fuzz::Bytes message = EncodedNanoappMessage();
  // A buffer starts with a 4-byte root offset: sizes 0 to 3 cut into it, and size 4 holds it with
  // no table behind it.
  for (size_t size = 0; size <= 4; ++size) {
    cases.push_back({"first " + std::to_string(size) + " bytes", message, size});
  }
  // The builder grows from the end of the buffer towards its start, so the last byte belongs to
  // what was encoded early, not to the container at the front.
  cases.push_back({"all but the last byte", message, message.size() - 1});
  cases.push_back({"first half", message, message.size() / 2});
  const fuzz::Bytes list = EncodedListResponse();
  cases.push_back({"list response without its last byte", list, list.size() - 1});

  fuzz::ContainerParts noHostAddress;
  noHostAddress.writeHostAddress = false;
  cases.push_back(Whole("no host address", fuzz::MinimalContainer(4, noHostAddress)));
  // The null offset leaves the member out while the container still states type 4.
  cases.push_back(Whole("no message", fuzz::BuildContainer(4, [](flatbuffers::FlatBufferBuilder&) {
                          return flatbuffers::Offset<void>();
                        })));
  fuzz::ContainerParts noType;
  noType.writeType = false;
  cases.push_back(Whole(
      "no message and no type",
      fuzz::BuildContainer(
          0, [](flatbuffers::FlatBufferBuilder&) { return flatbuffers::Offset<void>(); }, noType)));
  // The types 1, 5 and 6 come back in EdgeMessages() with their vectors present but empty: absent
  // is refused, empty is accepted.
  cases.push_back(Whole("nanoapp message without payload", ContainerLackingRequiredField(1)));
  cases.push_back(Whole("list response without nanoapps", ContainerLackingRequiredField(5)));
  cases.push_back(Whole("load request without binary", ContainerLackingRequiredField(6)));

  fuzz::Bytes rootPastEnd = message;
  // The root offset counts from byte 0, so the buffer's size is the smallest value outside it:
  // with 100 bytes, 99 is the last position and 100 is past it.
  fuzz::WriteAt<uint32_t>(rootPastEnd, 0, static_cast<uint32_t>(rootPastEnd.size()));
  cases.push_back(Whole("root offset at the end", rootPastEnd));
  fuzz::Bytes rootZero = message;
  fuzz::WriteAt<uint32_t>(rootZero, 0, 0);
  cases.push_back(Whole("root offset zero", rootZero));
  fuzz::Bytes vtablePastEnd = message;
  // A table starts with a signed distance that is subtracted from its own position to find the
  // vtable. Subtracting -4096 puts the vtable 4096 bytes further on, beyond this small buffer.
  fuzz::WriteAt<int32_t>(vtablePastEnd, fuzz::TableView::Root(message).position(), -4096);
  cases.push_back(Whole("container vtable past the end", vtablePastEnd));
  fuzz::Bytes payloadPastEnd = message;
  // The target of a vector field is its length word, so this claims 65536 payload bytes where 4
  // were written.
  fuzz::WriteAt<uint32_t>(payloadPastEnd,
                          fuzz::Member(message).Target(fbs::NanoappMessage::VT_MESSAGE), 0x10000);
  cases.push_back(Whole("payload length past the end", payloadPastEnd));
  fuzz::Bytes entryBroken = list;
  // Adding 4 skips the vector's length word and lands on its first element, the offset of the
  // first entry.
  const size_t firstEntry = fuzz::Member(list).Target(fbs::NanoappListResponse::VT_NANOAPPS) + 4;
  // Just below 2^31, so it stays positive even as a signed 32-bit number and is out of range by
  // distance, not by sign.
  fuzz::WriteAt<uint32_t>(entryBroken, firstEntry, 0x7FFFFFF0);
  cases.push_back(Whole("list entry offset past the end", entryBroken));
  const fuzz::Bytes hub = EncodedRegisterMessageHub();
  fuzz::Bytes hubBroken = hub;
  // Walks from the message to the hub, through the union to its details and on to the name, so
  // only a check that follows the nested union can notice the bad length.
  const size_t vendorName = fuzz::Member(hub)
                                .Table(fbs::RegisterMessageHub::VT_HUB)
                                .Table(fbs::MessageHub::VT_DETAILS)
                                .Target(fbs::VendorHubInfo::VT_NAME);
  fuzz::WriteAt<uint32_t>(hubBroken, vendorName, 0x10000);
  cases.push_back(Whole("vendor hub name inside a nested union past the end", hubBroken));
  cases.push_back(Whole("host address misaligned", fuzz::HandAssembledContainer(5, 0)));
  // The container and the list response are tables too: 999,999 entries and these 2 make
  // 1,000,001, one above the FlatBuffers verifier's default limit of 1,000,000.
  cases.push_back(Whole("one table more than the verifier allows",
                        fuzz::ListResponseWithSharedEntries(1000000 - 2 + 1)));
  return cases;
}

// Unusual buffers that must be accepted.
inline std::vector<SampleBuffer> EdgeMessages() {
  std::vector<SampleBuffer> cases;
  cases.push_back(Whole("nanoapp message with empty payload", fuzz::MinimalContainer(1)));
  cases.push_back(Whole("list response with zero entries", fuzz::MinimalContainer(5)));
  cases.push_back(Whole("load request with empty binary", fuzz::MinimalContainer(6)));
  cases.push_back(Whole("type 0 with a member", fuzz::MinimalContainer(0)));
  // These containers differ only in their type; 255 is the largest that its single byte can hold.
  for (int type : {56, 200, 255}) {
    cases.push_back(
        Whole("type " + std::to_string(type), fuzz::MinimalContainer(static_cast<uint8_t>(type))));
  }
  // The intact form of the buffer whose vendor name MalformedMessages() breaks.
  cases.push_back(Whole("vendor hub inside a nested union", EncodedRegisterMessageHub()));
  cases.push_back(Whole("hand-assembled container", fuzz::HandAssembledContainer(6, 0x0102)));
  // 999,998 entries with the container and the response make exactly 1,000,000 tables; one entry
  // more is refused above.
  cases.push_back(Whole("as many tables as the verifier allows",
                        fuzz::ListResponseWithSharedEntries(1000000 - 2)));
  return cases;
}

// GoogleTest accepts only letters, digits and underscores here, so "first 0 bytes" becomes
// "first_0_bytes". Names must stay distinct after this change, or two cases collide.
inline std::string CaseName(const ::testing::TestParamInfo<SampleBuffer>& info) {
  std::string name;
  // The cast matters where char is signed: isalnum is undefined for negative values other than
  // EOF.
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace test
}  // namespace kova
