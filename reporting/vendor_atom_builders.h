// The createVendorAtom family: eleven overloads, each building one VendorAtom
// from an atom ID, a reverse domain name (a NUL-terminated string, never null)
// and a fixed list of typed values. The values become VendorAtomValues one to
// one, in parameter order: int -> intValue, long long -> longValue, float ->
// floatValue, bool -> boolValue, std::vector<int> -> repeatedIntValue and
// std::vector<float> -> repeatedFloatValue (present even when empty), all
// stored unchanged. Parameters are named after the index of the value they
// become.
//
// Overloads 2, 4 and 7 annotate one value, and only for one atom ID each
// (any other ID gives no valuesAnnotations):
//   2: atom 100310, value 0: IS_UID true
//   4: atom 100222, value 20: IS_UID true
//   7: atom 100248, value 0: EXCLUSIVE_STATE true, then STATE_NESTED false
// atomAnnotations is never set. Pure functions, safe from any thread.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <vector>

namespace android {
namespace hardware {
namespace zentra {
namespace vetro {
namespace vendor {
namespace chreatoms {

using ::aidl::android::frameworks::stats::VendorAtom;

// 1: bool.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, bool v0);

// 2: int, bool x2, int x4. Annotated for atom 100310.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, bool v1, bool v2,
                            int v3, int v4, int v5, int v6);

// 3: int x3.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2);

// 4: int x4, bool, float x10, std::vector<float>, float, int, bool, int,
// std::vector<int>. Annotated for atom 100222.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            int v3, bool v4, float v5, float v6, float v7, float v8, float v9,
                            float v10, float v11, float v12, float v13, float v14,
                            const std::vector<float>& v15, float v16, int v17, bool v18, int v19,
                            const std::vector<int>& v20);

// 5: int x3, float x2, int, bool, int x5, float x4, int.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            float v3, float v4, int v5, bool v6, int v7, int v8, int v9, int v10,
                            int v11, float v12, float v13, float v14, float v15, int v16);

// 6: int x3, std::vector<int> x2, int x3.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, int v1, int v2,
                            const std::vector<int>& v3, const std::vector<int>& v4, int v5, int v6,
                            int v7);

// 7: int, long long, int. Annotated for atom 100248.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, long long v1,
                            int v2);

// 8: int, long long, int x4, std::vector<float>.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, long long v1, int v2,
                            int v3, int v4, int v5, const std::vector<float>& v6);

// 9: int, float x4.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, int v0, float v1, float v2,
                            float v3, float v4);

// 10: long long x2, int x2, float x2, int x22.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, long long v0, long long v1,
                            int v2, int v3, float v4, float v5, int v6, int v7, int v8, int v9,
                            int v10, int v11, int v12, int v13, int v14, int v15, int v16, int v17,
                            int v18, int v19, int v20, int v21, int v22, int v23, int v24, int v25,
                            int v26, int v27);

// 11: float, int, float, int.
VendorAtom createVendorAtom(int atomId, const char* reverseDomainName, float v0, int v1, float v2,
                            int v3);

}  // namespace chreatoms
}  // namespace vendor
}  // namespace vetro
}  // namespace zentra
}  // namespace hardware
}  // namespace android
