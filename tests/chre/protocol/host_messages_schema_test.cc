// The wire format of the host messages, pinned against the schema: the
// ChreMessage union's numbering and every member's fields, in order, with
// their types, nested tables and unions included, for all 55 members and not
// only those that the library builds. The schema's side comes from the
// mini-reflection tables that flatc generates (--reflect-names); the
// expected side is the protocol's layout, written out below.
//
// A table's fields appear in its type table in vtable order (field i has
// vtable offset 4 + 2i; deprecated fields keep their place), so the order
// checked here is the order on the wire.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "chre/protocol/host_messages_generated.h"
#include "chre/protocol/type_codes.h"

namespace {

using flatbuffers::ElementaryType;
using flatbuffers::SequenceType;
using flatbuffers::TypeFunction;
using flatbuffers::TypeTable;

// Type holds pointers to Layout and to a vector of Member, while Layout in turn holds Types by way
// of Field. The forward declarations break that circle; pointers to the incomplete types are
// enough until the definitions below.
struct Layout;
struct Member;
using UnionLayout = std::vector<Member>;

// A field's type as the protocol fixes it. Where it gives only a width, any
// scalar of that width (as listed in `scalars`) is accepted.
struct Type {
  // The shape decides which of the members below are read: ExpectField switches on it and looks at
  // the scalars, layout, members or enumTable that belong to that case. A new shape needs its own
  // case there.
  enum class Shape {
    kScalar,
    kScalarVector,
    kEnum,
    kUnionType,
    kUnion,
    kTable,
    kTableVector,
    kStruct,
  };
  Shape shape;
  std::vector<ElementaryType> scalars;   // kScalar, kScalarVector, kEnum
  // The pointers do not own what they point to. They refer to the constants below, which live as
  // long as the program.
  const Layout* layout = nullptr;        // kTable, kTableVector, kStruct
  const UnionLayout* members = nullptr;  // kUnion
  TypeFunction enumTable = nullptr;      // kEnum
  const char* text = "";                 // as the protocol writes it
};

struct Field {
  // The constructor is implicit so that a field list can mix bare types with name and type pairs:
  // {k8Byte, k8Byte} gives two fields with open names, {"offset", kInt64} one field whose name is
  // checked.
  Field(Type fieldType) : type(std::move(fieldType)) {}  // NOLINT: the name is not fixed
  Field(const char* fieldName, Type fieldType) : name(fieldName), type(std::move(fieldType)) {}
  const char* name = nullptr;  // null: the protocol leaves the name open
  Type type;
};

// An aggregate, so a constant can stop after its field list and leave the other two members at
// their defaults. A null typeTable skips the identity check in ExpectNested; structSize is
// compared only for structs.
struct Layout {
  std::vector<Field> fields;
  // The generated type of a table that the protocol names where it nests
  // it; null for a nested table known by its layout only.
  TypeFunction typeTable = nullptr;
  // Structs: the size in bytes.
  size_t structSize = 0;
};

// The index repeats the position in the list on purpose: ExpectUnion checks one against the other,
// so a row left out of a long list is noticed at that row.
struct Member {
  int index;
  const char* name;
  const Layout* layout;
};

// The text appears only in failure messages; the scalars are what is compared, and one match in
// the list is enough.
Type Scalars(const char* text, std::initializer_list<ElementaryType> scalars) {
  return {Type::Shape::kScalar, scalars, nullptr, nullptr, nullptr, text};
}
Type ScalarVector(const char* text, std::initializer_list<ElementaryType> scalars) {
  return {Type::Shape::kScalarVector, scalars, nullptr, nullptr, nullptr, text};
}

// Exact types.
const Type kBool = Scalars("bool", {flatbuffers::ET_BOOL});
// The constants below copy these Type values while they are initialized. That works because
// variables in one source file are initialized from top to bottom, so a type has to be defined
// above the layouts that use it.
const Type kInt8 = Scalars("byte", {flatbuffers::ET_CHAR});
const Type kUint8 = Scalars("ubyte", {flatbuffers::ET_UCHAR});
const Type kUint16 = Scalars("uint16", {flatbuffers::ET_USHORT});
const Type kUint32 = Scalars("uint32", {flatbuffers::ET_UINT});
const Type kInt64 = Scalars("int64", {flatbuffers::ET_LONG});
const Type kUint64 = Scalars("uint64", {flatbuffers::ET_ULONG});
const Type kFloat = Scalars("32-bit float", {flatbuffers::ET_FLOAT});
const Type kUbyteVector = ScalarVector("[ubyte]", {flatbuffers::ET_UCHAR});
const Type kByteVector = ScalarVector("[byte]", {flatbuffers::ET_CHAR});
// Widths.
const Type k1Byte =
    Scalars("1-byte", {flatbuffers::ET_BOOL, flatbuffers::ET_CHAR, flatbuffers::ET_UCHAR});
const Type k2Byte = Scalars("2-byte", {flatbuffers::ET_SHORT, flatbuffers::ET_USHORT});
const Type k4Byte =
    Scalars("4-byte", {flatbuffers::ET_INT, flatbuffers::ET_UINT, flatbuffers::ET_FLOAT});
// Unlike k4Byte this leaves out the float, so a field that turns from an integer into a float of
// the same width is reported.
const Type k4ByteInteger = Scalars("4-byte integer", {flatbuffers::ET_INT, flatbuffers::ET_UINT});
const Type k8Byte =
    Scalars("8-byte", {flatbuffers::ET_LONG, flatbuffers::ET_ULONG, flatbuffers::ET_DOUBLE});
const Type k8ByteInteger = Scalars("8-byte integer", {flatbuffers::ET_LONG, flatbuffers::ET_ULONG});
// A vector of 1-byte elements.
const Type kBytes = ScalarVector("[1-byte]", {flatbuffers::ET_CHAR, flatbuffers::ET_UCHAR});
const Type kUnionType = {Type::Shape::kUnionType, {}, nullptr, nullptr, nullptr, "union type"};

// Either signedness of the byte is accepted, but the enum has to be the generated one: ExpectField
// compares enumTable with the function that the field refers to.
Type Enum1(const char* text, TypeFunction enumTable) {
  return {Type::Shape::kEnum,
          {flatbuffers::ET_CHAR, flatbuffers::ET_UCHAR},
          nullptr,
          nullptr,
          enumTable,
          text};
}
// Stores the address of its argument, so pass a named constant; a temporary Layout would be gone
// before the tests run. The same holds for Tables, Struct and Union.
Type Table(const Layout& layout) {
  return {Type::Shape::kTable, {}, &layout, nullptr, nullptr, "table"};
}
Type Tables(const Layout& layout) {
  return {Type::Shape::kTableVector, {}, &layout, nullptr, nullptr, "vector of tables"};
}
Type Struct(const Layout& layout) {
  return {Type::Shape::kStruct, {}, &layout, nullptr, nullptr, "struct"};
}
Type Union(const UnionLayout& members) {
  return {Type::Shape::kUnion, {}, nullptr, &members, nullptr, "union"};
}

// --- The protocol's layout --------------------------------------------------

const Layout kEmpty = {{}};

// Nested tables.
const Layout kEndpointId = {{k8Byte, k8Byte}, chre::fbs::EndpointIdTypeTable};
// Naming the type table here makes ExpectNested insist on this very type wherever the layout is
// nested, not just on a table with the same two widths.
const Layout kDataFlowId = {{k8Byte, k4Byte}, chre::fbs::DataFlowIdTypeTable};
const Layout kService = {{k1Byte, kBytes, k4Byte, k4Byte}, chre::fbs::ServiceTypeTable};
const Layout kBtSocketLeCocCapabilities = {{k4Byte, k4Byte},
                                           chre::fbs::BtSocketLeCocCapabilitiesTypeTable};
// Has the same fields as kBtSocketLeCocCapabilities but no type table, so where it is nested a
// table of two 4-byte fields passes whatever its name.
const Layout kTwoFourByte = {{k4Byte, k4Byte}};
const Layout kOneByte = {{k1Byte}};
const Layout kFourThenOneByte = {{k4Byte, k1Byte}};
const Layout kNanoappRpcService = {{{"service_id", kUint64}, {"version", kUint32}},
                                   chre::fbs::NanoappRpcServiceTypeTable};
// The six fields take the vtable offsets 4 to 14, with rpc_services last at 4 + 2 * 5 = 14.
// Inserting one in the middle would move those after it and so change the wire format.
const Layout kNanoappListEntry = {{{"nanoapp_id", kUint64},
                                   {"version", kUint32},
                                   {"enabled", kBool},
                                   {"is_system", kBool},
                                   {"permissions", kUint32},
                                   {"rpc_services", Tables(kNanoappRpcService)}},
                                  chre::fbs::NanoappListEntryTypeTable};

// Members, and the tables nested in them.
const Layout kNanoappMessage = {{{"nanoapp_id", kUint64},
                                 {"message_type", kUint32},
                                 {"host_endpoint", kUint16},
                                 {"message", kUbyteVector},
                                 {"message_permissions", kUint32},
                                 {"permissions", kUint32},
                                 {"woke_host", kBool},
                                 {"is_reliable", kBool},
                                 {"message_sequence_number", kUint32}}};
// Thirteen fields, at the offsets 4 to 28. The layout serves both as member 3 of the ChreMessage
// union and as the first member of the details union in kMessageHub.
const Layout kHubInfoResponse = {
    {kBytes, kBytes, kBytes, k4ByteInteger, k4ByteInteger, kFloat, kFloat, kFloat, kFloat,
     k4ByteInteger, k8ByteInteger, k4ByteInteger, k1Byte},
    chre::fbs::HubInfoResponseTypeTable};
const Layout kNanoappListResponse = {{{"nanoapps", Tables(kNanoappListEntry)}}};
// The names are part of the check here. The binary_file_name field is number 7 and so sits at
// offset 18, and respond_before_start is number 9, at offset 22; FieldOrderIsVtableOrder tests the
// same two numbers on the generated constants.
const Layout kLoadNanoappRequest = {{{"transaction_id", kUint32},
                                     {"nanoapp_id", kUint64},
                                     {"nanoapp_version", kUint32},
                                     {"target_api_version", kUint32},
                                     {"nanoapp_binary", kUbyteVector},
                                     {"fragment_id", kUint32},
                                     {"total_size", kUint32},
                                     {"binary_file_name", kByteVector},
                                     {"nanoapp_flags", kUint32},
                                     {"respond_before_start", kBool}}};
const Layout kLoadNanoappResponse = {{k4Byte, kBool, k4Byte}};
const Layout kUnloadNanoappRequest = {
    {{"transaction_id", kUint32}, {"nanoapp_id", kUint64}, {"allow_system_unload", kBool}}};
const Layout kUnloadNanoappResponse = {{k4Byte, kBool}};
// Shared by members 10 and 13, whose tables both consist of one byte vector. A change meant for
// one of them needs a layout of its own.
const Layout kOneByteVector = {{kBytes}};
const Layout kTimeSyncMessage = {{{"offset", kInt64}}};
const Layout kDebugDumpResponse = {{kBool, k4Byte}};
const Layout kSettingChangeMessage = {
    {{"setting", Enum1("1-byte enum Setting", chre::fbs::SettingTypeTable)},
     {"state", Enum1("1-byte enum SettingState", chre::fbs::SettingStateTypeTable)}}};
const Layout kLogMessageV2 = {{kBytes, k4Byte}};
const Layout kSelfTestResponse = {{kBool}};
const Layout kHostEndpointConnected = {{{"host_endpoint", kUint16},
                                        {"type", kUint8},
                                        {"package_name", kByteVector},
                                        {"attribution_tag", kByteVector}}};
const Layout kHostEndpointDisconnected = {{{"host_endpoint", kUint16}}};
// Used twice: as member 24 itself, and as the element of the vector in BatchedMetricLog, where the
// type table is compared too.
const Layout kMetricLog = {{k4Byte, kBytes}, chre::fbs::MetricLogTypeTable};
const Layout kBatchedMetricLog = {{Tables(kMetricLog)}};
const Layout kNanConfigurationUpdate = {{{"enabled", kBool}}};
const Layout kDebugConfiguration = {{{"debug_flag", kBool}}};
const Layout kNanoappTokenDatabaseInfo = {{k4Byte, k8Byte, k4Byte, k4Byte}};
// Besides being member 32, this is nested in kEndpointSessionMessageDeliveryStatus. An edit here
// therefore changes what is expected of both messages.
const Layout kMessageDeliveryStatus = {
    {{"message_sequence_number", kUint32}, {"error_code", kInt8}},
    chre::fbs::MessageDeliveryStatusTypeTable};
const Layout kLeCocChannelInfo = {
    {k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte}};
// Differs from kLeCocChannelInfo in the last of its nine fields only, which is one byte wide
// instead of four.
const Layout kRfcommChannelInfo = {
    {k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k4Byte, k1Byte}};
// The numbers start at 1 because 0 stands for no member in a FlatBuffers union.
const UnionLayout kChannelInfo = {{1, "LeCocChannelInfo", &kLeCocChannelInfo},
                                  {2, "RfcommChannelInfo", &kRfcommChannelInfo}};
// A union takes two slots, its type and then its value, so kUnionType has to stand right before
// Union. Here they are fields 3 and 4, at the offsets 10 and 12.
const Layout kBtSocketOpen = {
    {k8Byte, kBytes, k4Byte, kUnionType, Union(kChannelInfo), k8Byte, k8Byte}};
const Layout kBtSocketOpenResponse = {{k8Byte, k1Byte, kBytes}};
const Layout kBtSocketClose = {{k8Byte, kBytes}};
const Layout kOneEightByte = {{k8Byte}};
const Layout kVendorHubInfo = {{kBytes, k4Byte, kBytes}, chre::fbs::VendorHubInfoTypeTable};
const UnionLayout kMessageHubDetails = {{1, "HubInfoResponse", &kHubInfoResponse},
                                        {2, "VendorHubInfo", &kVendorHubInfo}};
const Layout kMessageHub = {{k8Byte, kUnionType, Union(kMessageHubDetails), Table(kOneByte)},
                            chre::fbs::MessageHubTypeTable};
// Nested layouts are stored by address, so kEndpointId, kService and kFourThenOneByte have to be
// declared above this line. The eight fields end at offset 18.
const Layout kEndpointInfo = {{Table(kEndpointId), k1Byte, kBytes, k4Byte, k4Byte, Tables(kService),
                               kBytes, Table(kFourThenOneByte)},
                              chre::fbs::EndpointInfoTypeTable};
const Layout kGetMessageHubsAndEndpointsResponse = {{Tables(kMessageHub), Tables(kEndpointInfo)}};
const Layout kRegisterMessageHub = {{Table(kMessageHub)}};
const Layout kRegisterEndpoint = {{Table(kEndpointInfo)}};
const Layout kOneEndpointId = {{Table(kEndpointId)}};
const Layout kOpenEndpointSessionRequest = {
    {k8Byte, k2Byte, Table(kEndpointId), Table(kEndpointId), kBytes}};
const Layout kEndpointSessionOpened = {{k8Byte, k2Byte}};
const Layout kEndpointSessionClosed = {{k8Byte, k2Byte, k1Byte}};
// Also nested as the last field of kRegisterDataFlowSink, at offset 18. It has no type table, so
// there it is recognized by its seven fields alone.
const Layout kEndpointSessionMessage = {{k8Byte, k2Byte, k4Byte, k4Byte, kBytes, k4Byte, k4Byte}};
const Layout kEndpointSessionMessageDeliveryStatus = {
    {k8Byte, k2Byte, Table(kMessageDeliveryStatus)}};
const Layout kBtSocketCapabilitiesResponse = {
    {Table(kBtSocketLeCocCapabilities), Table(kTwoFourByte)}};
const Layout kAddServiceToEndpoint = {{Table(kEndpointId), Table(kService)}};
const Layout kRegisterDataFlowSink = {{Table(kDataFlowId), Table(kEndpointId), Table(kEndpointId),
                                       k4Byte, k4Byte, k4Byte, k4Byte,
                                       Table(kEndpointSessionMessage)}};
const Layout kUnregisterDataFlowSink = {{Table(kDataFlowId), Table(kEndpointId)}};
const Layout kDataFlowStopped = {{Table(kDataFlowId), Tables(kEndpointId)}};
const Layout kDataFlowAlert = {{Table(kDataFlowId), Tables(kEndpointId), k1Byte}};

// The union, by index. The members that the protocol leaves unnamed (13,
// 15, 16, 17, 26, 30, 36, 37, 40, 48, 51) carry the names that this schema
// gave them; they are part of the generated interface as well.
const UnionLayout kChreMessage = {
    {1, "NanoappMessage", &kNanoappMessage},
    {2, "HubInfoRequest", &kEmpty},
    {3, "HubInfoResponse", &kHubInfoResponse},
    {4, "NanoappListRequest", &kEmpty},
    {5, "NanoappListResponse", &kNanoappListResponse},
    {6, "LoadNanoappRequest", &kLoadNanoappRequest},
    {7, "LoadNanoappResponse", &kLoadNanoappResponse},
    {8, "UnloadNanoappRequest", &kUnloadNanoappRequest},
    {9, "UnloadNanoappResponse", &kUnloadNanoappResponse},
    {10, "LogMessage", &kOneByteVector},
    {11, "TimeSyncMessage", &kTimeSyncMessage},
    {12, "DebugDumpRequest", &kEmpty},
    {13, "DebugDumpData", &kOneByteVector},
    {14, "DebugDumpResponse", &kDebugDumpResponse},
    {15, "TimeSyncRequest", &kEmpty},
    {16, "LowPowerMicAccessRequest", &kEmpty},
    {17, "LowPowerMicAccessRelease", &kEmpty},
    {18, "SettingChangeMessage", &kSettingChangeMessage},
    {19, "LogMessageV2", &kLogMessageV2},
    {20, "SelfTestRequest", &kEmpty},
    {21, "SelfTestResponse", &kSelfTestResponse},
    {22, "HostEndpointConnected", &kHostEndpointConnected},
    {23, "HostEndpointDisconnected", &kHostEndpointDisconnected},
    {24, "MetricLog", &kMetricLog},
    {25, "BatchedMetricLog", &kBatchedMetricLog},
    {26, "NanConfigurationRequest", &kOneByte},
    {27, "NanConfigurationUpdate", &kNanConfigurationUpdate},
    {28, "DebugConfiguration", &kDebugConfiguration},
    {29, "PulseRequest", &kEmpty},
    {30, "PulseResponse", &kEmpty},
    {31, "NanoappTokenDatabaseInfo", &kNanoappTokenDatabaseInfo},
    {32, "MessageDeliveryStatus", &kMessageDeliveryStatus},
    {33, "BtSocketOpen", &kBtSocketOpen},
    {34, "BtSocketOpenResponse", &kBtSocketOpenResponse},
    {35, "BtSocketClose", &kBtSocketClose},
    {36, "BtSocketCloseResponse", &kOneEightByte},
    {37, "GetMessageHubsAndEndpointsRequest", &kEmpty},
    {38, "GetMessageHubsAndEndpointsResponse", &kGetMessageHubsAndEndpointsResponse},
    {39, "RegisterMessageHub", &kRegisterMessageHub},
    {40, "UnregisterMessageHub", &kOneEightByte},
    {41, "RegisterEndpoint", &kRegisterEndpoint},
    {42, "EndpointReady", &kOneEndpointId},
    {43, "OpenEndpointSessionRequest", &kOpenEndpointSessionRequest},
    {44, "EndpointSessionOpened", &kEndpointSessionOpened},
    {45, "EndpointSessionClosed", &kEndpointSessionClosed},
    {46, "EndpointSessionMessage", &kEndpointSessionMessage},
    {47, "EndpointSessionMessageDeliveryStatus", &kEndpointSessionMessageDeliveryStatus},
    {48, "BtSocketCapabilitiesRequest", &kEmpty},
    {49, "BtSocketCapabilitiesResponse", &kBtSocketCapabilitiesResponse},
    {50, "AddServiceToEndpoint", &kAddServiceToEndpoint},
    {51, "UnregisterEndpoint", &kOneEndpointId},
    {52, "RegisterDataFlowSink", &kRegisterDataFlowSink},
    {53, "UnregisterDataFlowSink", &kUnregisterDataFlowSink},
    {54, "DataFlowStopped", &kDataFlowStopped},
    {55, "DataFlowAlert", &kDataFlowAlert},
};

// The only struct among the layouts, and so the only one with a size: one uint16, 2 bytes. Structs
// are stored inline without a vtable, so their size is part of the wire format.
const Layout kHostAddress = {{{"client_id", kUint16}}, chre::fbs::HostAddressTypeTable, 2};
// The root of the comparison. Its fields sit at the offsets 4, 6 and 8, and the message union
// leads to the layouts of the members.
const Layout kMessageContainer = {{{"message_type", kUnionType},
                                   {"message", Union(kChreMessage)},
                                   {"host_address", Struct(kHostAddress)}}};

// --- Comparing with the generated type tables ------------------------------

const char* FieldName(const TypeTable* table, size_t i) {
  // Without generated names this yields "?", which keeps the failure paths printable but fails the
  // comparison wherever the layout fixes a name.
  return table->names != nullptr ? table->names[i] : "?";
}

// The generated table of what field `i` of `table` refers to, or null.
const TypeTable* Referenced(const TypeTable* table, size_t i) {
  // A negative reference marks a field of plain type, which refers to no other table. Otherwise it
  // is an index into type_refs, whose entries are functions that return the nested type table.
  const int ref = table->type_codes[i].sequence_ref;
  if (ref < 0 || table->type_refs == nullptr) return nullptr;
  return table->type_refs[ref]();
}

// Declared ahead because the comparison is recursive: ExpectLayout calls ExpectField, which
// reaches ExpectLayout again through ExpectNested or ExpectUnion. It comes to an end because each
// expected layout refers only to constants defined before it, so there are no cycles.
void ExpectLayout(const TypeTable* actual, const Layout& expected, SequenceType kind,
                  const std::string& path);
void ExpectUnion(const TypeTable* actual, const UnionLayout& expected, const std::string& path);

void ExpectScalar(ElementaryType base, const Type& type, const std::string& path) {
  bool allowed = false;
  // One match is enough. For k1Byte, for example, a bool, a byte and a ubyte all pass, while for
  // kUint8 only the ubyte does.
  for (ElementaryType scalar : type.scalars) allowed = allowed || scalar == base;
  EXPECT_TRUE(allowed) << path << ": base type " << flatbuffers::ElementaryTypeNames()[base]
                       << ", expected " << type.text;
}

// The nested type that field `i` refers to is a table (or struct) of the
// expected layout.
void ExpectNested(const TypeTable* table, size_t i, const Layout& expected, SequenceType kind,
                  const std::string& path) {
  const TypeTable* nested = Referenced(table, i);
  // A failed ASSERT leaves only this function. The caller's loop goes on with the next field, so
  // one run can report several differences.
  ASSERT_NE(nested, nullptr) << path;
  if (expected.typeTable != nullptr) {
    // Compares the generated functions themselves. This tells apart types with equal fields, such
    // as two tables of two 4-byte integers, which the walk through the fields cannot do. The index
    // is valid here because Referenced returned a table.
    EXPECT_EQ(table->type_refs[table->type_codes[i].sequence_ref], expected.typeTable) << path;
  }
  ExpectLayout(nested, expected, kind, path);
}

void ExpectField(const TypeTable* table, size_t i, const Field& field, const std::string& path) {
  const flatbuffers::TypeCode& code = table->type_codes[i];
  // The type code keeps the base type in a narrow integer bit-field, so it is cast back to the
  // enum for the comparisons and for the name lookup.
  const auto base = static_cast<ElementaryType>(code.base_type);
  const bool repeating = ::chre::isRepeating(code);
  const Type& type = field.type;
  switch (type.shape) {
    case Type::Shape::kScalar:
      EXPECT_FALSE(repeating) << path;
      // An enum field has the base type of its underlying integer plus a reference to the enum's
      // table. Without this check a ubyte enum would pass as a plain ubyte.
      EXPECT_EQ(code.sequence_ref, -1) << path << ": an enum, expected " << type.text;
      ExpectScalar(base, type, path);
      break;
    case Type::Shape::kScalarVector:
      EXPECT_TRUE(repeating) << path << ": expected " << type.text;
      ExpectScalar(base, type, path);
      break;
    case Type::Shape::kEnum: {
      EXPECT_FALSE(repeating) << path;
      ExpectScalar(base, type, path);
      const TypeTable* values = Referenced(table, i);
      // Has to be an ASSERT: the next lines read through the pointer and use the reference as an
      // index.
      ASSERT_NE(values, nullptr) << path << ": expected " << type.text;
      EXPECT_EQ(values->st, flatbuffers::ST_ENUM) << path;
      EXPECT_EQ(table->type_refs[code.sequence_ref], type.enumTable) << path;
      break;
    }
    case Type::Shape::kUnionType:
      EXPECT_FALSE(repeating) << path;
      // The type field of a union has a base type of its own, so a plain ubyte in this place is
      // refused although it is just as wide.
      EXPECT_EQ(base, flatbuffers::ET_UTYPE) << path << ": expected " << type.text;
      break;
    case Type::Shape::kUnion: {
      EXPECT_FALSE(repeating) << path;
      ASSERT_EQ(base, flatbuffers::ET_SEQUENCE) << path << ": expected " << type.text;
      // A union field takes the slot after its type field.
      ASSERT_GT(i, 0u) << path;
      // The ASSERT above guards the index: for field 0, i - 1 would wrap around to a huge value.
      EXPECT_EQ(table->type_codes[i - 1].base_type, flatbuffers::ET_UTYPE) << path;
      const TypeTable* members = Referenced(table, i);
      ASSERT_NE(members, nullptr) << path;
      // Union fills in the members pointer, so it is set whenever the shape is kUnion.
      ExpectUnion(members, *type.members, path);
      break;
    }
    case Type::Shape::kTable:
    case Type::Shape::kTableVector:
    case Type::Shape::kStruct:
      // One comparison covers both directions: a table or struct must not repeat, and a vector of
      // tables must.
      EXPECT_EQ(repeating, type.shape == Type::Shape::kTableVector)
          << path << ": expected " << type.text;
      ASSERT_EQ(base, flatbuffers::ET_SEQUENCE) << path << ": expected " << type.text;
      // The expected kind is passed on because tables and structs have the same base type; only
      // the st value of the nested type table separates them.
      ExpectNested(
          table, i, *type.layout,
          type.shape == Type::Shape::kStruct ? flatbuffers::ST_STRUCT : flatbuffers::ST_TABLE,
          path);
      break;
  }
}

void ExpectLayout(const TypeTable* actual, const Layout& expected, SequenceType kind,
                  const std::string& path) {
  ASSERT_EQ(actual->st, kind) << path;
  // Stops here on a mismatch, since the loop below reads the generated arrays by the expected
  // index and would run past their end if the schema had fewer fields. Equality, not a minimum,
  // also reports a field that was added.
  ASSERT_EQ(actual->num_elems, expected.fields.size()) << path << ": number of fields";
  for (size_t i = 0; i < expected.fields.size(); ++i) {
    const Field& field = expected.fields[i];
    // The path grows with each level, so a failure names its exact place, as in
    // "MessageContainer.message (vt 6)[1 NanoappMessage].nanoapp_id (vt 4)".
    const std::string fieldPath =
        path + "." + FieldName(actual, i) + " (vt " + std::to_string(4 + 2 * i) + ")";
    if (field.name != nullptr) {
      EXPECT_STREQ(FieldName(actual, i), field.name) << fieldPath;
    }
    ExpectField(actual, i, field, fieldPath);
  }
  if (kind == flatbuffers::ST_STRUCT) {
    // A struct's type table lists each field's offset, then the size.
    ASSERT_NE(actual->values, nullptr) << path;
    // For HostAddress, with one field, the values are its offset and then the size, so entry 1 has
    // to be 2.
    EXPECT_EQ(actual->values[actual->num_elems], static_cast<int64_t>(expected.structSize)) << path;
  }
}

void ExpectUnion(const TypeTable* actual, const UnionLayout& expected, const std::string& path) {
  ASSERT_EQ(actual->st, flatbuffers::ST_UNION) << path;
  // Index 0 is none; member N has union type N.
  ASSERT_EQ(actual->num_elems, expected.size() + 1) << path << ": number of members";
  // The entry for no member comes first, which is why the expected list is one shorter than the
  // generated one: 55 members against 56 entries.
  EXPECT_STREQ(FieldName(actual, 0), "NONE") << path;
  for (size_t i = 1; i < actual->num_elems; ++i) {
    const Member& member = expected[i - 1];
    // This checks the expected list, not the schema. It stops at the first gap, because the rows
    // after it would be compared with the wrong members.
    ASSERT_EQ(member.index, static_cast<int>(i)) << "the expected table skips an index";
    const std::string memberPath = path + "[" + std::to_string(i) + " " + member.name + "]";
    // Where the table has no explicit values there is nothing more to compare: the position is
    // then the number, and the name check below ties it to the member.
    if (actual->values != nullptr) {
      EXPECT_EQ(actual->values[i], static_cast<int64_t>(i)) << memberPath;
    }
    EXPECT_STREQ(FieldName(actual, i), member.name) << memberPath;
    // Members have to be tables. The base type is checked here, and ExpectLayout then refuses a
    // struct by its kind.
    ASSERT_EQ(actual->type_codes[i].base_type, flatbuffers::ET_SEQUENCE) << memberPath;
    const TypeTable* table = Referenced(actual, i);
    ASSERT_NE(table, nullptr) << memberPath;
    ExpectLayout(table, *member.layout, flatbuffers::ST_TABLE, memberPath);
  }
}

// --- Tests ------------------------------------------------------------------

TEST(HostMessagesSchemaTest, ContainerUnionAndEveryMemberHaveTheProtocolsLayout) {
  // One call covers the whole protocol, since the walk goes from the container through the union
  // into each member and its nested tables.
  ExpectLayout(chre::fbs::MessageContainerTypeTable(), kMessageContainer, flatbuffers::ST_TABLE,
               "MessageContainer");
}

// The type tables above are data for reflection and separate from the C++ enumerators that code is
// compiled against, so those are checked on their own.
TEST(HostMessagesSchemaTest, UnionTypesOfTheGeneratedEnumMatchTheirIndex) {
  // The enumerators that the codec dispatches on, and the last one.
  struct Case {
    chre::fbs::ChreMessage type;
    int index;
  };
  // MAX has to equal the last member, so adding a member 56 to the schema fails here as well as in
  // the count that ExpectUnion makes.
  const Case cases[] = {
      {chre::fbs::ChreMessage::NONE, 0},
      {chre::fbs::ChreMessage::NanoappMessage, 1},
      {chre::fbs::ChreMessage::HubInfoResponse, 3},
      {chre::fbs::ChreMessage::NanoappListRequest, 4},
      {chre::fbs::ChreMessage::NanoappListResponse, 5},
      {chre::fbs::ChreMessage::LoadNanoappResponse, 7},
      {chre::fbs::ChreMessage::UnloadNanoappResponse, 9},
      {chre::fbs::ChreMessage::DebugDumpData, 13},
      {chre::fbs::ChreMessage::DebugDumpResponse, 14},
      {chre::fbs::ChreMessage::SelfTestResponse, 21},
      {chre::fbs::ChreMessage::MessageDeliveryStatus, 32},
      {chre::fbs::ChreMessage::BtSocketOpenResponse, 34},
      {chre::fbs::ChreMessage::BtSocketClose, 35},
      {chre::fbs::ChreMessage::BtSocketCapabilitiesResponse, 49},
      {chre::fbs::ChreMessage::DataFlowAlert, 55},
      {chre::fbs::ChreMessage::MAX, 55},
  };
  for (const Case& c : cases) {
    // The name labels the failure; the numbers alone would not say which enumerator moved.
    EXPECT_EQ(static_cast<int>(c.type), c.index) << chre::fbs::EnumNameChreMessage(c.type);
  }
}

// Field i sits at vtable offset 4 + 2i, as the comparison above assumes:
// spot checks on the generated offsets of the tables that the library builds.
TEST(HostMessagesSchemaTest, FieldOrderIsVtableOrder) {
  // The expected numbers follow from the field's place in its table: MessageContainer has
  // message_type as field 0, message as field 1 and host_address as field 2, so 4, 6 and 8.
  EXPECT_EQ(chre::fbs::MessageContainer::VT_MESSAGE_TYPE, 4);
  EXPECT_EQ(chre::fbs::MessageContainer::VT_MESSAGE, 6);
  EXPECT_EQ(chre::fbs::MessageContainer::VT_HOST_ADDRESS, 8);
  EXPECT_EQ(chre::fbs::NanoappMessage::VT_NANOAPP_ID, 4);
  EXPECT_EQ(chre::fbs::NanoappMessage::VT_MESSAGE, 10);
  EXPECT_EQ(chre::fbs::NanoappMessage::VT_MESSAGE_PERMISSIONS, 12);
  // Two fields of the same type and similar name lie side by side, message_permissions at 12 and
  // permissions at 14. Exchanged, they would still decode without an error, so both offsets are
  // fixed.
  EXPECT_EQ(chre::fbs::NanoappMessage::VT_PERMISSIONS, 14);
  EXPECT_EQ(chre::fbs::NanoappMessage::VT_MESSAGE_SEQUENCE_NUMBER, 20);
  EXPECT_EQ(chre::fbs::LoadNanoappRequest::VT_BINARY_FILE_NAME, 18);
  EXPECT_EQ(chre::fbs::LoadNanoappRequest::VT_RESPOND_BEFORE_START, 22);
  EXPECT_EQ(chre::fbs::NanoappListEntry::VT_RPC_SERVICES, 14);
  EXPECT_EQ(chre::fbs::HostEndpointConnected::VT_ATTRIBUTION_TAG, 10);
  EXPECT_EQ(chre::fbs::MessageDeliveryStatus::VT_ERROR_CODE, 6);
  // The struct is stored inline in the container, so its C++ size and alignment have to match the
  // bytes on the wire.
  EXPECT_EQ(sizeof(chre::fbs::HostAddress), 2u);
  EXPECT_EQ(alignof(chre::fbs::HostAddress), 2u);
}

}  // namespace
