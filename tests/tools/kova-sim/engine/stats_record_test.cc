// The stats service's record of atoms in a long run: forgetting it gives its
// memory back, the simulated device's service keeps none (the device keeps
// its own), and what a record holds is counted as the allocator counts it.
#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "sim/fake_stats_service.h"
#include "tools/kova-sim/engine/observed_stats_service.h"

namespace kova {
namespace engine {
namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

VendorAtom Drop(int confidence) {
  VendorAtom atom;
  atom.atomId = 100031;
  atom.reverseDomainName = "com.zentra.vetro.vendor.chreatoms";  // longer than fits inline
  for (int i = 0; i < 17; ++i) {
    atom.values.push_back(VendorAtomValue::make<VendorAtomValue::intValue>(confidence + i));
  }
  return atom;
}

TEST(StatsRecordTest, ForgettingTheRecordGivesItsMemoryBack) {
  auto service = ndk::SharedRefBase::make<sim::FakeStatsService>();
  EXPECT_EQ(service->RecordBytes(), 0u);
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(service->reportVendorAtom(Drop(i)).isOk());
  const size_t full = service->RecordBytes();
  // At least each atom's object, values and name.
  EXPECT_GE(full, 20000 * (sizeof(VendorAtom) + 17 * sizeof(VendorAtomValue) + 33));
  service->ForgetAtoms();
  // Not only cleared: the vector's capacity went too.
  EXPECT_EQ(service->RecordBytes(), 0u);
  EXPECT_TRUE(service->Atoms().empty());
  EXPECT_EQ(service->AtomCount(), 20000u);
  ASSERT_TRUE(service->reportVendorAtom(Drop(1)).isOk());
  EXPECT_EQ(service->Atoms().size(), 1u);
}

TEST(StatsRecordTest, TheSimulatedDevicesServiceKeepsNoRecord) {
  int observed = 0;
  auto service = ndk::SharedRefBase::make<ObservedStatsService>(
      [&](const VendorAtom&, bool accepted) { observed += accepted ? 1 : 0; });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(service->reportVendorAtom(Drop(i)).isOk());
  EXPECT_EQ(observed, 100);
  EXPECT_EQ(service->AtomCount(), 100u);
  EXPECT_TRUE(service->Atoms().empty());
  EXPECT_EQ(service->RecordBytes(), 0u);
}

// The bytes of an atom's own blocks, as mallinfo2 counts them in use.
TEST(StatsRecordTest, AnAtomsHeapBytesAreItsBlocks) {
  const VendorAtom atom = Drop(1);
  const size_t values =
      malloc_usable_size(const_cast<VendorAtomValue*>(atom.values.data())) + sizeof(size_t);
  const size_t name =
      malloc_usable_size(const_cast<char*>(atom.reverseDomainName.data())) + sizeof(size_t);
  EXPECT_EQ(sim::FakeStatsService::HeapBytes(atom), values + name);
  EXPECT_EQ(sim::FakeStatsService::BlockBytes(nullptr), 0u);

  VendorAtom repeated;
  repeated.values.push_back(
      VendorAtomValue::make<VendorAtomValue::repeatedIntValue>(std::vector<int32_t>(100, 7)));
  repeated.values.push_back(
      VendorAtomValue::make<VendorAtomValue::stringValue>(std::string(40, 'x')));
  EXPECT_GE(sim::FakeStatsService::HeapBytes(repeated),
            2 * sizeof(VendorAtomValue) + 100 * sizeof(int32_t) + 40);
}

}  // namespace
}  // namespace engine
}  // namespace kova
