/*
 * Turns typed argument lists into VendorAtoms. Every createVendorAtom overload passes its
 * arguments to BuildAtom, which converts them one by one through MakeValue and appends them in
 * parameter order. A value's position is therefore its parameter number, which AnnotateIfAtom
 * relies on when it attaches annotations. The annotating overloads build first, because
 * AnnotateIfAtom reads the ID from the finished atom.
 */
#include "reporting/vendor_atom_builders.h"

#include <initializer_list>
#include <utility>

namespace android {
namespace hardware {
namespace zentra {
namespace vetro {
namespace vendor {
namespace chreatoms {
namespace {

using ::aidl::android::frameworks::stats::Annotation;
using ::aidl::android::frameworks::stats::AnnotationId;
using ::aidl::android::frameworks::stats::AnnotationSet;
using ::aidl::android::frameworks::stats::AnnotationValue;
using ::aidl::android::frameworks::stats::VendorAtomValue;

// One value per parameter type. The deleted template catches any type
// without an exact rule, so no value is ever converted on the way in.
template <class T>
VendorAtomValue MakeValue(const T&) = delete;
// A non-template wins over the deleted template when both match exactly, so int lands here. A long
// matches only the template exactly and fails to compile instead of narrowing.
VendorAtomValue MakeValue(int value) {
  return VendorAtomValue::make<VendorAtomValue::intValue>(value);
}
VendorAtomValue MakeValue(long long value) {
  // On 64-bit Android int64_t is long, a different type from long long though equally wide; the
  // cast bridges the two without changing the value.
  return VendorAtomValue::make<VendorAtomValue::longValue>(static_cast<int64_t>(value));
}
VendorAtomValue MakeValue(float value) {
  return VendorAtomValue::make<VendorAtomValue::floatValue>(value);
}
// Needs its own rule: promoting bool to int ranks below the template's exact match, so a bool
// would otherwise hit the deleted overload.
VendorAtomValue MakeValue(bool value) {
  return VendorAtomValue::make<VendorAtomValue::boolValue>(value);
}
VendorAtomValue MakeValue(const std::vector<int>& value) {
  return VendorAtomValue::make<VendorAtomValue::repeatedIntValue>(
      std::vector<int32_t>(value.begin(), value.end()));
}
VendorAtomValue MakeValue(const std::vector<float>& value) {
  return VendorAtomValue::make<VendorAtomValue::repeatedFloatValue>(value);
}

// The comma fold runs left to right, which fixes the indexes: values 7, true give values[0] =
// intValue 7 and values[1] = boolValue true.
template <class... Values>
VendorAtom BuildAtom(int atomId, const char* reverseDomainName, const Values&... values) {
  VendorAtom atom;
  atom.atomId = atomId;
  atom.reverseDomainName = reverseDomainName;
  atom.values.reserve(sizeof...(values));
  (atom.values.push_back(MakeValue(values)), ...);
  return atom;
}

struct BoolAnnotation {
  AnnotationId id;
  bool value;
};

// When the atom is `annotatedAtomId`, gives value `valueIndex` the annotations
// in order; any other atom is left without valuesAnnotations.
void AnnotateIfAtom(VendorAtom* atom, int annotatedAtomId, int valueIndex,
                    std::initializer_list<BoolAnnotation> annotations) {
  // Overloads are chosen by argument types alone, so the ID has to be checked at run time: 100311
  // passed to the overload that annotates 100310 returns here.
  if (atom->atomId != annotatedAtomId) return;
  AnnotationSet set;
  // Zero-based position in atom->values; it must be updated if parameters are inserted or
  // reordered before the annotated one.
  set.valueIndex = valueIndex;
  for (const BoolAnnotation& annotation : annotations) {
    Annotation entry;
    entry.annotationId = annotation.id;
    entry.value = AnnotationValue::make<AnnotationValue::boolValue>(annotation.value);
    set.annotations.push_back(std::move(entry));
  }
  // Creates the empty list that the next line dereferences. It would also discard an earlier list,
  // so call this function at most once per atom.
  atom->valuesAnnotations.emplace();
  atom->valuesAnnotations->emplace_back(std::move(set));
}

}  // namespace

// Arguments convert to the parameter type at the call, before MakeValue sees them: an int 5 passed
// as v0 is stored as true.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, bool v0) {
  return BuildAtom(atomId, reverseDomainName, v0);
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, bool v1, bool v2,
                            int v3, int v4, int v5, int v6) {
  VendorAtom atom = BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6);
  AnnotateIfAtom(&atom, 100310, 0, {{AnnotationId::IS_UID, true}});
  return atom;
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2);
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            int v3, bool v4, float v5, float v6, float v7, float v8, float v9,
                            float v10, float v11, float v12, float v13, float v14,
                            const std::vector<float>& v15, float v16, int v17, bool v18, int v19,
                            const std::vector<int>& v20) {
  VendorAtom atom = BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6, v7, v8, v9,
                              v10, v11, v12, v13, v14, v15, v16, v17, v18, v19, v20);
  // Index 20 is v20, the last of 21 values. The whole list is one value, so the annotation covers
  // all its elements.
  AnnotateIfAtom(&atom, 100222, 20, {{AnnotationId::IS_UID, true}});
  return atom;
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            float v3, float v4, int v5, bool v6, int v7, int v8, int v9, int v10,
                            int v11, float v12, float v13, float v14, float v15, int v16) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12,
                   v13, v14, v15, v16);
}

// Each vector fills one slot whatever its length, so v5 stays at index 5 even when v3 and v4 are
// empty.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            const std::vector<int>& v3, const std::vector<int>& v4, int v5, int v6,
                            int v7) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6, v7);
}

// Only v1's type separates this from the three-int overload: an int there selects the other one,
// which adds no annotations even for atom 100248.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, long long v1,
                            int v2) {
  VendorAtom atom = BuildAtom(atomId, reverseDomainName, v0, v1, v2);
  AnnotateIfAtom(&atom, 100248, 0,
                 {{AnnotationId::EXCLUSIVE_STATE, true}, {AnnotationId::STATE_NESTED, false}});
  return atom;
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, long long v1, int v2,
                            int v3, int v4, int v5, const std::vector<float>& v6) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6);
}

// The only overload with five values, so integers passed for v1 to v4 convert to float: 3 is
// stored as 3.0.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, float v1, float v2,
                            float v3, float v4) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4);
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, long long v0, long long v1,
                            int v2, int v3, float v4, float v5, int v6, int v7, int v8, int v9,
                            int v10, int v11, int v12, int v13, int v14, int v15, int v16, int v17,
                            int v18, int v19, int v20, int v21, int v22, int v23, int v24, int v25,
                            int v26, int v27) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12,
                   v13, v14, v15, v16, v17, v18, v19, v20, v21, v22, v23, v24, v25, v26, v27);
}

VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, float v0, int v1, float v2,
                            int v3) {
  return BuildAtom(atomId, reverseDomainName, v0, v1, v2, v3);
}

}  // namespace chreatoms
}  // namespace vendor
}  // namespace vetro
}  // namespace zentra
}  // namespace hardware
}  // namespace android
