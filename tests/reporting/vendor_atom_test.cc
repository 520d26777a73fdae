// The stats stand-in types: union access, value semantics and the text form
// that the reporter logs.
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using ::aidl::android::frameworks::stats::Annotation;
using ::aidl::android::frameworks::stats::AnnotationId;
using ::aidl::android::frameworks::stats::AnnotationSet;
using ::aidl::android::frameworks::stats::AnnotationValue;
using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using V = VendorAtomValue;

// One value of every kind, in tag order.
std::vector<VendorAtomValue> EveryKind() {
  // The order must match kEveryKindText, since the tests compare the whole list as one string. The
  // values sit on the edges of the text form: 1 << 40 is 1099511627776, which 32 bits cannot hold,
  // one list is empty, and one string is absent while its neighbour is empty.
  return {
      V::make<V::intValue>(-3),
      V::make<V::longValue>(int64_t{1} << 40),
      V::make<V::floatValue>(1.5f),
      V::make<V::stringValue>("a b"),
      V::make<V::boolValue>(true),
      V::make<V::repeatedIntValue>(std::vector<int32_t>{1, -2}),
      V::make<V::repeatedLongValue>(std::vector<int64_t>{}),
      V::make<V::repeatedFloatValue>(std::vector<float>{0.1f, 3.0f}),
      V::make<V::repeatedStringValue>(
          std::vector<std::optional<std::string>>{"x", std::nullopt, ""}),
      V::make<V::repeatedBoolValue>(std::vector<bool>{false, true}),
      V::make<V::byteArrayValue>(std::vector<uint8_t>{0, 255}),
  };
}

// The adjacent literals join into one string, written in the order of EveryKind(). In the repeated
// strings the absent item prints as (null) and the empty one as nothing, so that list ends in ",
// ]" with the separator still there.
const char kEveryKindText[] =
    "[VendorAtomValue{intValue: -3}, VendorAtomValue{longValue: 1099511627776}, "
    "VendorAtomValue{floatValue: 1.500000}, VendorAtomValue{stringValue: a b}, "
    "VendorAtomValue{boolValue: true}, VendorAtomValue{repeatedIntValue: [1, -2]}, "
    "VendorAtomValue{repeatedLongValue: []}, "
    "VendorAtomValue{repeatedFloatValue: [0.100000, 3.000000]}, "
    "VendorAtomValue{repeatedStringValue: [x, (null), ]}, "
    "VendorAtomValue{repeatedBoolValue: [false, true]}, "
    "VendorAtomValue{byteArrayValue: [0, 255]}]";

// Builds an annotation that holds a bool; an annotation of another kind, such as the int one for
// IS_UID below, is filled in by hand.
Annotation BoolAnnotation(AnnotationId id, bool value) {
  Annotation annotation;
  annotation.annotationId = id;
  annotation.value = AnnotationValue::make<AnnotationValue::boolValue>(value);
  return annotation;
}

// Neither annotation list is assigned here, so both stay absent and print as (null) rather than
// [].
TEST(VendorAtomTextTest, AtomWithEveryValueKindAndNoAnnotations) {
  VendorAtom atom;
  atom.reverseDomainName = "com.example";
  atom.atomId = 100031;
  atom.values = EveryKind();
  EXPECT_EQ(atom.toString(),
            std::string("VendorAtom{reverseDomainName: com.example, atomId: 100031, "
                        "values: ") +
                kEveryKindText + ", valuesAnnotations: (null), atomAnnotations: (null)}");
}

// Covers absence at each level: a list inside a value, an item inside a list, and a string left at
// its default, which prints as nothing between "reverseDomainName: " and the comma.
TEST(VendorAtomTextTest, AtomWithAnnotationsAbsentItemsAndAbsentRepeatedValues) {
  VendorAtom atom;
  atom.atomId = 100248;
  // The union still holds a tag although its list is absent, so the text names the kind and then
  // says (null).
  atom.values = {V::make<V::repeatedIntValue>(std::nullopt),
                 V::make<V::byteArrayValue>(std::nullopt)};
  AnnotationSet set;
  set.valueIndex = 0;
  set.annotations = {BoolAnnotation(AnnotationId::EXCLUSIVE_STATE, true),
                     BoolAnnotation(AnnotationId::STATE_NESTED, false)};
  // The absent second item keeps its place in the list and prints as (null), so the positions of
  // the items stay visible in a log.
  atom.valuesAnnotations = std::vector<std::optional<AnnotationSet>>{set, std::nullopt};
  Annotation uid;
  uid.annotationId = AnnotationId::IS_UID;
  uid.value = AnnotationValue::make<AnnotationValue::intValue>(7);
  // The text form has no name for 2, so it prints the bare number. The cast is how an id without a
  // printed name gets into the atom.
  Annotation unnamed = BoolAnnotation(static_cast<AnnotationId>(2), true);
  atom.atomAnnotations = std::vector<std::optional<Annotation>>{uid, std::nullopt, unnamed};
  EXPECT_EQ(
      atom.toString(),
      "VendorAtom{reverseDomainName: , atomId: 100248, values: "
      "[VendorAtomValue{repeatedIntValue: (null)}, VendorAtomValue{byteArrayValue: (null)}], "
      "valuesAnnotations: [AnnotationSet{valueIndex: 0, annotations: "
      "[Annotation{annotationId: EXCLUSIVE_STATE, value: AnnotationValue{boolValue: true}}, "
      "Annotation{annotationId: STATE_NESTED, value: AnnotationValue{boolValue: false}}]}, "
      "(null)], "
      "atomAnnotations: [Annotation{annotationId: IS_UID, value: AnnotationValue{intValue: 7}}, "
      "(null), Annotation{annotationId: 2, value: AnnotationValue{boolValue: true}}]}");
}

// A float prints as std::to_string(float) does: "%f", six decimals, never an
// exponent; alone and as the items of a repeated value.
TEST(VendorAtomTextTest, FloatsPrintAsToStringDoes) {
  struct Case {
    float value;
    const char* text;
  };
  // The expected texts are literals, so this test does not lean on std::to_string as the next one
  // does. The rows cover the sign of zero, values that round away at six decimals, the full digits
  // of very large floats, and NaN, whose sign shows while its signaling bit does not.
  const Case cases[] = {
      {1.5f, "1.500000"},
      {100.0f, "100.000000"},
      {-1.0f, "-1.000000"},
      {0.1f, "0.100000"},
      {-0.0f, "-0.000000"},
      {1e-7f, "0.000000"},
      {2.5e-6f, "0.000002"},  // the float is just below 2.5e-6
      {1e30f, "1000000015047466219876688855040.000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
      {std::numeric_limits<float>::signaling_NaN(), "nan"},
  };
  std::vector<float> values;
  std::string items;
  for (const Case& c : cases) {
    // Each case is printed alone here and gathered for one repeated value below, so both forms are
    // held to the same table.
    EXPECT_EQ(V::make<V::floatValue>(c.value).toString(),
              std::string("VendorAtomValue{floatValue: ") + c.text + "}")
        << c.text;
    values.push_back(c.value);
    // The separator goes before each item but the first: after two cases the text is "1.500000,
    // 100.000000".
    items += (items.empty() ? "" : ", ") + std::string(c.text);
  }
  EXPECT_EQ(V::make<V::repeatedFloatValue>(values).toString(),
            "VendorAtomValue{repeatedFloatValue: [" + items + "]}");
}

// The same rule across the range of floats: every exponent, both signs, NaNs.
TEST(VendorAtomTextTest, FloatTextIsToStringsAcrossTheRange) {
  // The counter has 64 bits because a 32-bit one would wrap and satisfy the condition forever. The
  // step is far below 2^23, the number of patterns that share a sign and exponent, so each
  // exponent is met over a hundred times with either sign. That makes about 65,550 patterns in
  // all.
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 65521) {
    const uint32_t pattern = static_cast<uint32_t>(bits);
    float value;
    // Copying the bytes gives the float with exactly this bit pattern, NaNs included; a numeric
    // conversion would give the float nearest to the number instead.
    std::memcpy(&value, &pattern, sizeof(value));
    // An assertion that stops at the first mismatch, since a wrong rule would otherwise report
    // thousands of failures. The hex pattern names the float even where its text is only "nan".
    ASSERT_EQ(V::make<V::floatValue>(value).toString(),
              "VendorAtomValue{floatValue: " + std::to_string(value) + "}")
        << std::hex << pattern;
  }
}

TEST(VendorAtomValueTest, UnionAccessFollowsTheHeldTag) {
  // A value built without arguments holds the int kind with 0, so it can be read with
  // get<intValue>() at once.
  V value;
  EXPECT_EQ(value.getTag(), V::intValue);
  EXPECT_EQ(value.get<V::intValue>(), 0);
  // set() changes the tag along with the content; after it, reading the int kind would abort as
  // the death test below shows.
  value.set<V::repeatedFloatValue>(std::vector<float>{2.0f});
  EXPECT_EQ(value.getTag(), V::repeatedFloatValue);
  ASSERT_TRUE(value.get<V::repeatedFloatValue>().has_value());
  // get() hands out the held list itself and not a copy, so the appended item shows up in the
  // comparison that follows.
  value.get<V::repeatedFloatValue>()->push_back(4.0f);
  EXPECT_EQ(value, V::make<V::repeatedFloatValue>(std::vector<float>{2.0f, 4.0f}));
  EXPECT_EQ(toString(V::byteArrayValue), "byteArrayValue");
  EXPECT_EQ(toString(AnnotationId::STATE_NESTED), "STATE_NESTED");
}

TEST(VendorAtomValueDeathTest, GetWithAnotherTagAborts) {
  const V value = V::make<V::boolValue>(true);
  // The message is matched as a regular expression, hence the escaped parentheses. It names both
  // the kind asked for and the kind held.
  EXPECT_DEATH(value.get<V::intValue>(), "get<intValue>\\(\\) on a value holding boolValue");
}

TEST(VendorAtomTest, CopiesCompareEqualAndEveryDifferenceCounts) {
  VendorAtom atom;
  atom.atomId = 1;
  atom.values = EveryKind();
  const VendorAtom copy = atom;
  EXPECT_EQ(copy, atom);

  // Same number, other tag: an int is not a long, a bool not an int.
  VendorAtom other = atom;
  // Both atoms get the number 0 in the same place, one as an int and one as a long, so the tag is
  // the only difference left.
  other.values[1] = V::make<V::intValue>(0);
  atom.values[1] = V::make<V::longValue>(0);
  EXPECT_NE(other, atom);
  other.values[1] = V::make<V::longValue>(0);
  EXPECT_EQ(other, atom);
  EXPECT_NE(V::make<V::boolValue>(true), V::make<V::intValue>(1));

  // An absent list is not an empty one, an absent vector not an empty one.
  other.valuesAnnotations.emplace();
  // The emplaced list is empty but present, while atom has none.
  EXPECT_NE(other, atom);
  EXPECT_NE(V::make<V::repeatedIntValue>(std::nullopt),
            V::make<V::repeatedIntValue>(std::vector<int32_t>{}));
  // Starting again from an equal copy leaves the name as the only thing that can make the atoms
  // differ.
  other = atom;
  other.reverseDomainName = "x";
  EXPECT_NE(other, atom);
}

}  // namespace
