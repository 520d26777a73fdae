// OpenDescriptorCount: how many file descriptors the calling process has open
// now, from /proc/self/fd (the one that the count itself opens is left out).
// Tests compare it before and after a piece of work to show that no
// descriptor was leaked. A plain function, safe from any thread; -1 when
// /proc/self/fd cannot be read. Another thread that opens or closes a
// descriptor meanwhile changes the count: compare at quiet moments.
#pragma once

namespace kova {
namespace test {

int OpenDescriptorCount();

}  // namespace test
}  // namespace kova
