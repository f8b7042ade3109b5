#pragma once
// A worker child process with one two-way byte channel to it, and the limits it runs
// under. On POSIX the channel is a socket pair (the child finds its end as file
// descriptor 3) and the memory ceiling is the child's address-space limit; on Windows
// the channel is the child's standard input and output and the ceiling a job object's
// process memory limit. Either way the child dies with its Process object.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pdf_worker {

using Clock = std::chrono::steady_clock;

struct Limits {
    std::uint64_t memory_bytes = 1ull << 30;  // 0: no ceiling
    // "NAME=value" entries that replace or join the child's inherited environment
    // (POSIX; instrumented builds pass their runtime's own memory limit this way).
    std::vector<std::string> environment;
};

enum class Io { ok, closed, timeout };

class Process {
public:
    // Starts `program` with `arguments` (after the program name) under `limits`.
    static core::Result<std::unique_ptr<Process>> start(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         const Limits& limits);
    virtual ~Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Whole writes and reads, each bounded by `deadline`. A failed or late transfer
    // leaves the channel in an unknown state: the caller then kills the process.
    virtual Io write_all(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) = 0;
    virtual Io read_exact(std::uint8_t* data, std::size_t size, Clock::time_point deadline) = 0;
    // Ends the process at once and waits for it. Safe to call more than once.
    virtual void kill() = 0;
    // The process id, for tests that end a worker from outside.
    virtual std::int64_t id() const = 0;

protected:
    Process() = default;
};

}  // namespace pdf_worker
