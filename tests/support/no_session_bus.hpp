#pragma once
// A session bus address that leads nowhere: no bus, found at once.
//
// With an X display and no session bus, the D-Bus library forks to start a bus for the
// display. That fork comes from a process with many threads; in the instrumented build
// the forked child can stop for good on a lock the sanitizer's allocator held at the
// fork, before it execs, and the caller waits on it for ever. Every program a test runs
// on an X server of its own, and the test programs that stand for a desktop with no
// keyring, take this address instead.
namespace yalo::test {

inline constexpr const char* NO_SESSION_BUS = "unix:path=/nonexistent/yalo-no-bus";

}  // namespace yalo::test
