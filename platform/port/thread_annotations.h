// Clang thread-safety annotations: the platform's own macros
// (android-base/thread_annotations.h, GUARDED_BY, CAPABILITY, REQUIRES and
// the rest), as a device build has them, so that code including both this
// and the platform's header sees one definition. Annotated code is checked
// where clang runs -Wthread-safety.
#pragma once

#include <android-base/thread_annotations.h>

#if !defined(__clang__)
// g++ knows none of these attributes and would warn of each one; the
// platform's macros all expand through this one.
#undef THREAD_ANNOTATION_ATTRIBUTE__
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif
