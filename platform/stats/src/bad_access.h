// The stats unions' reaction to get<Tag>() with a tag they do not hold: a
// programming error, so it logs and aborts. Safe from any thread.
#pragma once

namespace aidl {
namespace android {
namespace frameworks {
namespace stats {
namespace text_form {

[[noreturn]] void AbortBadAccess(const char* type, const char* wanted, const char* held);

}  // namespace text_form
}  // namespace stats
}  // namespace frameworks
}  // namespace android
}  // namespace aidl
