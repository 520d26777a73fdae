// The createVendorAtom family, overload by overload: the tag, order and value
// of every built value, and which (overload, atom ID) pairs are annotated.
#include "reporting/vendor_atom_builders.h"

#include <android-base/no_destructor.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::aidl::android::frameworks::stats::Annotation;
using ::aidl::android::frameworks::stats::AnnotationId;
using ::aidl::android::frameworks::stats::AnnotationSet;
using ::aidl::android::frameworks::stats::AnnotationValue;
using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using ::android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom;
using V = VendorAtomValue;

// The argument for value index k of each parameter type. Distinct per index,
// so a value built from the wrong argument shows; L gives long longs that do
// not fit in 32 bits, S ones that do.
int I(int k) { return k % 2 == 0 ? 1000 + k : -1000 - k; }
// Bit 40 is set, so a cut to 32 bits would show: L(1) is 1099511627777, but its low 32 bits hold
// just 1.
long long L(int k) { return (1LL << 40) + k; }
long long S(int k) { return k; }
// The quarter is exact in binary, so the built floats can be compared with plain equality, and a
// trip through an int would lose it: F(4) is 4.25, not 4.
float F(int k) { return static_cast<float>(k) + 0.25f; }
// With two values to choose from, neighbouring indexes differ but indexes of the same parity do
// not: B(1) is true, B(2) and B(4) are false.
bool B(int k) { return k % 2 == 1; }
std::vector<int> VI(int k) { return {k, -k, INT_MAX}; }
// Built on F, so the elements are exact too: VF(15) is {15.25, -15.25}.
std::vector<float> VF(int k) { return {F(k), -F(k)}; }
// Typed constants, since a bare {} argument would not say which element type is meant when an
// overload is chosen.
const std::vector<int> kNoInts;
const std::vector<float> kNoFloats;

// The values expected from a signature: one letter per value parameter,
// i int, l long long (L), s long long (S), f float, b bool, v std::vector<int> (VI), w
// std::vector<float> (VF), e empty std::vector<int>, x empty std::vector<float>.
std::vector<VendorAtomValue> Expected(const std::string& signature) {
  std::vector<VendorAtomValue> values;
  // k is both the place in the signature and the argument to the generator, so the calls in
  // Cases() must pass the same index: "isi" expects I(0), S(1), I(2), that is 1000, 1, 1002.
  for (int k = 0; k < static_cast<int>(signature.size()); ++k) {
    switch (signature[k]) {
      case 'i':
        values.push_back(V::make<V::intValue>(I(k)));
        break;
      case 'l':
        values.push_back(V::make<V::longValue>(static_cast<int64_t>(L(k))));
        break;
      case 's':
        // The tag follows the parameter's type, not the size of the number: S(1) is 1 and would
        // fit an intValue, yet a longValue is expected.
        values.push_back(V::make<V::longValue>(static_cast<int64_t>(S(k))));
        break;
      case 'f':
        values.push_back(V::make<V::floatValue>(F(k)));
        break;
      case 'b':
        values.push_back(V::make<V::boolValue>(B(k)));
        break;
      case 'v': {
        const std::vector<int> ints = VI(k);
        values.push_back(
            V::make<V::repeatedIntValue>(std::vector<int32_t>(ints.begin(), ints.end())));
        break;
      }
      case 'w':
        values.push_back(V::make<V::repeatedFloatValue>(VF(k)));
        break;
      case 'e':
        // An empty vector still takes up one value, so the indexes after it do not shift, and its
        // tag still tells ints from floats.
        values.push_back(V::make<V::repeatedIntValue>(std::vector<int32_t>{}));
        break;
      case 'x':
        values.push_back(V::make<V::repeatedFloatValue>(std::vector<float>{}));
        break;
      default:
        // The non-fatal form is needed because this function returns a value, which gtest's fatal
        // assertions do not allow. Nothing is pushed for the bad letter, so the expected list also
        // comes out one short.
        ADD_FAILURE() << "bad signature letter " << signature[k];
    }
  }
  return values;
}

// The set for the value at valueIndex, counted from 0 in the atom's values. The annotations keep
// the order given here, and the comparison in the test depends on that order.
AnnotationSet Annotated(int valueIndex, std::vector<std::pair<AnnotationId, bool>> annotations) {
  AnnotationSet set;
  set.valueIndex = valueIndex;
  for (const auto& [id, value] : annotations) {
    Annotation annotation;
    annotation.annotationId = id;
    annotation.value = AnnotationValue::make<AnnotationValue::boolValue>(value);
    set.annotations.push_back(annotation);
  }
  return set;
}

// One call of one overload, with what it should build. The signature and the arguments inside
// build describe the same list twice and must be changed together.
struct Case {
  const char* name;
  // The value parameters, as for Expected().
  std::string signature;
  // The argument types written in the lambda pick the overload at compile time, so each entry is
  // tied to its overload whatever atom ID is passed at run time.
  std::function<VendorAtom(int atomId, const char* name)> build;
  // The one atom ID that this overload annotates, if any, and how.
  std::optional<int> annotatedAtomId;
  // Set exactly when annotatedAtomId is set; {} in the table leaves it empty.
  std::optional<AnnotationSet> annotation;
};

const std::vector<Case>& Cases() {
  // Built on the first call and never destroyed, so the returned reference holds until the process
  // ends.
  static const android::base::NoDestructor<std::vector<Case>> cases(std::vector<Case>{
      {"1 bool",
       "b",
       [](int id, const char* n) { return createVendorAtom(id, n, B(0)); },
       std::nullopt,
       {}},
      {"2 int bool x2 int x4", "ibbiiii",
       [](int id, const char* n) {
         // The two neighbouring bools are true and false, so swapping them would be seen.
         return createVendorAtom(id, n, I(0), B(1), B(2), I(3), I(4), I(5), I(6));
       },
       100310, Annotated(0, {{AnnotationId::IS_UID, true}})},
      {"3 int x3",
       "iii",
       [](int id, const char* n) { return createVendorAtom(id, n, I(0), I(1), I(2)); },
       std::nullopt,
       {}},
      {"4 int x4 bool float x10 floats float int bool int ints", "iiiibffffffffffwfibiv",
       [](int id, const char* n) {
         return createVendorAtom(id, n, I(0), I(1), I(2), I(3), B(4), F(5), F(6), F(7), F(8), F(9),
                                 F(10), F(11), F(12), F(13), F(14), VF(15), F(16), I(17), B(18),
                                 I(19), VI(20));
       },
       100222, Annotated(20, {{AnnotationId::IS_UID, true}})},
      {"4 with empty vectors", "iiiibffffffffffxfibie",
       [](int id, const char* n) {
         // The empty vector at index 20 is still the annotated value, so the annotation must not
         // depend on the vector having elements.
         return createVendorAtom(id, n, I(0), I(1), I(2), I(3), B(4), F(5), F(6), F(7), F(8), F(9),
                                 F(10), F(11), F(12), F(13), F(14), kNoFloats, F(16), I(17), B(18),
                                 I(19), kNoInts);
       },
       100222, Annotated(20, {{AnnotationId::IS_UID, true}})},
      {"5 int x3 float x2 int bool int x5 float x4 int",
       "iiiffibiiiiiffffi",
       [](int id, const char* n) {
         return createVendorAtom(id, n, I(0), I(1), I(2), F(3), F(4), I(5), B(6), I(7), I(8), I(9),
                                 I(10), I(11), F(12), F(13), F(14), F(15), I(16));
       },
       std::nullopt,
       {}},
      {"6 int x3 ints x2 int x3",
       "iiivviii",
       [](int id, const char* n) {
         // Two vectors of one type side by side: {3, -3, INT_MAX} and {4, -4, INT_MAX} differ, so
         // a swap shows.
         return createVendorAtom(id, n, I(0), I(1), I(2), VI(3), VI(4), I(5), I(6), I(7));
       },
       std::nullopt,
       {}},
      {"6 with empty vectors",
       "iiieeiii",
       [](int id, const char* n) {
         return createVendorAtom(id, n, I(0), I(1), I(2), kNoInts, kNoInts, I(5), I(6), I(7));
       },
       std::nullopt,
       {}},
      {"7 int long long int (small long)", "isi",
       [](int id, const char* n) { return createVendorAtom(id, n, I(0), S(1), I(2)); }, 100248,
       Annotated(0, {{AnnotationId::EXCLUSIVE_STATE, true}, {AnnotationId::STATE_NESTED, false}})},
      {"7 int long long int (large long)", "ili",
       [](int id, const char* n) { return createVendorAtom(id, n, I(0), L(1), I(2)); }, 100248,
       Annotated(0, {{AnnotationId::EXCLUSIVE_STATE, true}, {AnnotationId::STATE_NESTED, false}})},
      {"8 int long long int x4 floats",
       "iliiiiw",
       [](int id, const char* n) {
         return createVendorAtom(id, n, I(0), L(1), I(2), I(3), I(4), I(5), VF(6));
       },
       std::nullopt,
       {}},
      {"8 with an empty vector",
       "iliiiix",
       [](int id, const char* n) {
         return createVendorAtom(id, n, I(0), L(1), I(2), I(3), I(4), I(5), kNoFloats);
       },
       std::nullopt,
       {}},
      {"9 int float x4",
       "iffff",
       [](int id, const char* n) { return createVendorAtom(id, n, I(0), F(1), F(2), F(3), F(4)); },
       std::nullopt,
       {}},
      {"10 long long x2 int x2 float x2 int x22",
       "sliiffiiiiiiiiiiiiiiiiiiiiii",
       [](int id, const char* n) {
         // A small long long next to a large one, both expected as longValue; the 22 ints at the
         // end run from index 6 to 27.
         return createVendorAtom(id, n, S(0), L(1), I(2), I(3), F(4), F(5), I(6), I(7), I(8), I(9),
                                 I(10), I(11), I(12), I(13), I(14), I(15), I(16), I(17), I(18),
                                 I(19), I(20), I(21), I(22), I(23), I(24), I(25), I(26), I(27));
       },
       std::nullopt,
       {}},
      {"11 float int float int",
       "fifi",
       [](int id, const char* n) { return createVendorAtom(id, n, F(0), I(1), F(2), I(3)); },
       std::nullopt,
       {}},
  });
  return *cases;
}

// Every annotated ID, one the library sends unannotated, and odd ones.
constexpr int kAtomIds[] = {100310, 100222, 100248, 100031, 0, -1};

// Runs every case against every ID, so an ID that one overload annotates is also passed to the
// others: 100222 given to the overload for 100310 must come back without annotations.
TEST(CreateVendorAtomTest, BuildsValuesInOrderAndAnnotatesOnlyItsOwnAtomId) {
  for (const Case& c : Cases()) {
    for (int atomId : kAtomIds) {
      SCOPED_TRACE(std::string(c.name) + ", atom " + std::to_string(atomId));
      const std::vector<VendorAtomValue> expected = Expected(c.signature);
      const VendorAtom atom = c.build(atomId, "");
      EXPECT_EQ(atom.atomId, atomId);
      EXPECT_EQ(atom.reverseDomainName, "");
      EXPECT_EQ(atom.values, expected) << atom.toString();
      // An empty optional equals no int, so a case without an annotated ID takes the else branch
      // for each ID, 0 and -1 included.
      if (c.annotatedAtomId == atomId) {
        // These two checks are fatal because front() below needs a present, non-empty list; a
        // failure here ends the whole test, not just this pair.
        ASSERT_TRUE(atom.valuesAnnotations.has_value()) << atom.toString();
        ASSERT_EQ(atom.valuesAnnotations->size(), 1u);
        EXPECT_EQ(atom.valuesAnnotations->front(), c.annotation);
      } else {
        EXPECT_FALSE(atom.valuesAnnotations.has_value()) << atom.toString();
      }
      EXPECT_FALSE(atom.atomAnnotations.has_value());
    }
  }
}

TEST(CreateVendorAtomTest, CopiesTheNameAndStoresExtremeValuesUnchanged) {
  const float kInf = std::numeric_limits<float>::infinity();
  const VendorAtom atom =
      createVendorAtom(100047, "com.zentra.vetro", -kInf, INT_MIN, 1e-45f, INT_MAX);
  EXPECT_EQ(atom.reverseDomainName, "com.zentra.vetro");
  // Infinity equals itself, so plain equality works here; a NaN could not be checked this way.
  EXPECT_EQ(atom.values, (std::vector<VendorAtomValue>{
                             V::make<V::floatValue>(-kInf), V::make<V::intValue>(INT_MIN),
                             V::make<V::floatValue>(1e-45f), V::make<V::intValue>(INT_MAX)}));
  // LLONG_MIN has type long long, which selects the int, long long, int overload; its low 32 bits
  // are all zero, so a narrowed value would read 0.
  const VendorAtom longs = createVendorAtom(100248, "", 0, LLONG_MIN, 0);
  EXPECT_EQ(longs.values[1], V::make<V::longValue>(int64_t{LLONG_MIN}));
}

}  // namespace
