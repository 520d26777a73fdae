// Byte-level helpers for host messages, shared by the fuzz targets that take
// them (their seeds) and the tests of the protocol code and of kova-msg:
//   - a finished buffer as bytes, one encoder's output, one message of the
//     object API framed as the host frames it, and a string as the schema's
//     byte vectors carry it;
//   - a finished buffer read through its vtables by byte offset
//     (independently of the generated accessors), and scalars patched at
//     exact offsets;
//   - containers that the generated builders refuse to make (missing
//     required fields, unknown union types) and buffers assembled byte by
//     byte.
// It lives under fuzz/ so that the fuzz targets need nothing from tests/;
// tests include it from here. Plain functions and a read-only view: any
// thread. ReadAt, WriteAt and TableView throw std::out_of_range (or
// std::logic_error for an absent field) rather than read outside the buffer;
// the fuzz targets use only the builders, which do not throw.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/host_protocol_host.h"

namespace kova {
namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A finished buffer as bytes.
inline Bytes Finished(const flatbuffers::FlatBufferBuilder& builder) {
  return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// What `encode` writes into a fresh builder (and finishes), as bytes.
template <typename Encode>
Bytes Encoded(Encode encode) {
  flatbuffers::FlatBufferBuilder builder(1024);
  encode(builder);
  return Finished(builder);
}

// One message of the object API, framed as the host frames it.
template <typename Object>
Bytes Packed(::chre::fbs::ChreMessage type, const Object& object, uint16_t hostClientId = 0) {
  flatbuffers::FlatBufferBuilder builder(1024);
  android::chre::HostProtocolHost::finalize(
      builder, type, Object::TableType::Pack(builder, &object).Union(), hostClientId);
  return Finished(builder);
}

// A copy of an unpacked container, as a handler keeps one: by the copy
// constructor where FlatBuffers generates one (from 2.0 on), else packed and
// unpacked again. Either way every nested table is copied, so a union naming
// a table that is absent must have been made none first.
template <typename Container = ::chre::fbs::MessageContainerT>
std::unique_ptr<Container> CopyOf(const Container& container) {
  if constexpr (std::is_copy_constructible_v<Container>) {
    return std::make_unique<Container>(container);
  } else {
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(Container::TableType::Pack(builder, &container));
    return std::unique_ptr<Container>(
        flatbuffers::GetRoot<typename Container::TableType>(builder.GetBufferPointer())->UnPack());
  }
}

// A string as the schema's byte vectors carry it: its characters and a NUL.
inline std::vector<int8_t> TextBytes(const std::string& value) {
  std::vector<int8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}

template <typename T>
T ReadAt(const Bytes& bytes, size_t position) {
  if (position + sizeof(T) > bytes.size()) throw std::out_of_range("read past the buffer");
  T value;
  memcpy(&value, bytes.data() + position, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(Bytes& bytes, size_t position, T value) {
  if (position + sizeof(T) > bytes.size()) throw std::out_of_range("write past the buffer");
  memcpy(bytes.data() + position, &value, sizeof(T));
}

// A table at a byte position of a buffer. Field `vt` is the vtable offset
// (4 for the first field, 6 for the second, ...).
class TableView {
 public:
  TableView(const Bytes& bytes, size_t position) : bytes_(&bytes), position_(position) {}

  static TableView Root(const Bytes& bytes) { return TableView(bytes, ReadAt<uint32_t>(bytes, 0)); }

  size_t position() const { return position_; }
  size_t vtablePosition() const {
    return position_ - static_cast<size_t>(ReadAt<int32_t>(*bytes_, position_));
  }
  // Number of fields that the vtable has room for.
  size_t fieldSlots() const { return (ReadAt<uint16_t>(*bytes_, vtablePosition()) - 4) / 2; }

  bool Has(uint16_t vt) const { return fieldOffset(vt) != 0; }
  // Byte position of a present field.
  size_t FieldPosition(uint16_t vt) const {
    const uint16_t offset = fieldOffset(vt);
    if (offset == 0) throw std::logic_error("field " + std::to_string(vt) + " is absent");
    return position_ + offset;
  }
  template <typename T>
  T Get(uint16_t vt) const {
    return ReadAt<T>(*bytes_, FieldPosition(vt));
  }
  // Byte position that an offset field points at.
  size_t Target(uint16_t vt) const {
    const size_t field = FieldPosition(vt);
    return field + ReadAt<uint32_t>(*bytes_, field);
  }
  TableView Table(uint16_t vt) const { return TableView(*bytes_, Target(vt)); }
  // The elements of a vector of 1-byte scalars.
  Bytes ByteVector(uint16_t vt) const {
    const size_t vector = Target(vt);
    const uint32_t length = ReadAt<uint32_t>(*bytes_, vector);
    return Bytes(bytes_->begin() + static_cast<long>(vector + 4),
                 bytes_->begin() + static_cast<long>(vector + 4 + length));
  }

 private:
  uint16_t fieldOffset(uint16_t vt) const {
    const size_t vtable = vtablePosition();
    if (vt >= ReadAt<uint16_t>(*bytes_, vtable)) return 0;
    return ReadAt<uint16_t>(*bytes_, vtable + vt);
  }

  const Bytes* bytes_;
  size_t position_;
};

// The vtable offsets of MessageContainer.
inline constexpr uint16_t kVtMessageType = chre::fbs::MessageContainer::VT_MESSAGE_TYPE;
inline constexpr uint16_t kVtMessage = chre::fbs::MessageContainer::VT_MESSAGE;
inline constexpr uint16_t kVtHostAddress = chre::fbs::MessageContainer::VT_HOST_ADDRESS;

// The container's member table.
inline TableView Member(const Bytes& bytes) { return TableView::Root(bytes).Table(kVtMessage); }

inline flatbuffers::Offset<void> EmptyTable(flatbuffers::FlatBufferBuilder& builder) {
  return flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
}

using MemberMaker = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

struct ContainerParts {
  bool writeType = true;  // also when the type is 0
  bool writeHostAddress = true;
  uint16_t hostClientId = 0;
};

// A container of union type `type` whose member `makeMember` writes (a null
// offset leaves the member out), built field by field so that nothing checks
// what it holds.
inline Bytes BuildContainer(uint8_t type, const MemberMaker& makeMember,
                            ContainerParts parts = ContainerParts()) {
  flatbuffers::FlatBufferBuilder builder(1024);
  const flatbuffers::Offset<void> member = makeMember(builder);
  const chre::fbs::HostAddress hostAddress(parts.hostClientId);
  const auto start = builder.StartTable();
  if (!member.IsNull()) builder.AddOffset(kVtMessage, member);
  if (parts.writeHostAddress) builder.AddStruct(kVtHostAddress, &hostAddress);
  if (parts.writeType) {
    // Written also when 0: the builder leaves out a scalar equal to its
    // default unless defaults are forced.
    builder.ForceDefaults(true);
    builder.AddElement<uint8_t>(kVtMessageType, type, 0);
    builder.ForceDefaults(false);
  }
  builder.Finish(flatbuffers::Offset<chre::fbs::MessageContainer>(builder.EndTable(start)));
  return Finished(builder);
}

// The smallest member of union type `type` that verifies: the required
// vectors present and empty, everything else left out. Types without a table
// of their own get an empty table.
inline flatbuffers::Offset<void> MinimalMember(flatbuffers::FlatBufferBuilder& builder,
                                               uint8_t type) {
  namespace fbs = chre::fbs;
  switch (static_cast<fbs::ChreMessage>(type)) {
    case fbs::ChreMessage::NanoappMessage:
      return fbs::CreateNanoappMessage(builder, 0, 0, 0, builder.CreateVector<uint8_t>({})).Union();
    case fbs::ChreMessage::NanoappListResponse:
      return fbs::CreateNanoappListResponse(
                 builder, builder.CreateVector<flatbuffers::Offset<fbs::NanoappListEntry>>({}))
          .Union();
    case fbs::ChreMessage::LoadNanoappRequest:
      return fbs::CreateLoadNanoappRequest(builder, 0, 0, 0, 0, builder.CreateVector<uint8_t>({}))
          .Union();
    default:
      return EmptyTable(builder);
  }
}

inline Bytes MinimalContainer(uint8_t type, ContainerParts parts = ContainerParts()) {
  return BuildContainer(
      type,
      [type](flatbuffers::FlatBufferBuilder& builder) { return MinimalMember(builder, type); },
      parts);
}

// A container assembled byte by byte: union type 4 (an empty table) with its
// host address at byte `hostAddressField` of the container table. Even values
// are well-formed; odd ones misalign the address and nothing else.
inline Bytes HandAssembledContainer(uint8_t hostAddressField, uint16_t hostClientId) {
  Bytes bytes(36, 0);
  WriteAt<uint32_t>(bytes, 0, 16);  // root table at 16
  // Container vtable at 4: size, table size, type, message, host address.
  WriteAt<uint16_t>(bytes, 4, 10);
  WriteAt<uint16_t>(bytes, 6, 12);
  WriteAt<uint16_t>(bytes, 8, 4);
  WriteAt<uint16_t>(bytes, 10, 8);
  WriteAt<uint16_t>(bytes, 12, hostAddressField);
  WriteAt<int32_t>(bytes, 16, 16 - 4);  // container table at 16
  bytes[20] = 4;
  WriteAt<uint16_t>(bytes, 16 + hostAddressField, hostClientId);
  WriteAt<uint32_t>(bytes, 24, 32 - 24);  // the member at 32
  // Member vtable at 28 (empty), member table at 32.
  WriteAt<uint16_t>(bytes, 28, 4);
  WriteAt<uint16_t>(bytes, 30, 4);
  WriteAt<int32_t>(bytes, 32, 32 - 28);
  return bytes;
}

// A NanoappListResponse with `count` entries that all share one entry table,
// so the verifier visits count + 2 tables in a buffer of about 4 * count bytes.
inline Bytes ListResponseWithSharedEntries(size_t count) {
  namespace fbs = chre::fbs;
  flatbuffers::FlatBufferBuilder builder(1024);
  const auto entry = fbs::CreateNanoappListEntry(builder, 0x5A656E7472001010);
  const std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries(count, entry);
  const auto response = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  const fbs::HostAddress hostAddress(0);
  builder.Finish(fbs::CreateMessageContainer(builder, fbs::ChreMessage::NanoappListResponse,
                                             response.Union(), &hostAddress));
  return Finished(builder);
}

}  // namespace fuzz
}  // namespace kova
