#pragma once
// The process's log sink: Error and Warn records go to standard error, Errors are counted.
#include <cstdint>
#include <cstdio>

#include "core/log.hpp"

namespace shell {

class ProcessLogger final : public core::log::Sink {
public:
    // Where lines go; standard error unless a test points it elsewhere.
    explicit ProcessLogger(std::FILE* out = stderr) : out_(out) {}

    bool enabled(core::log::Level level) const override;
    void log(const core::log::Record& record) override;
    void flush() override {}

    // Error records seen by any ProcessLogger of this process; never lowered.
    static std::uint64_t error_count();

    // Installs the process's logger with the maximum level Warn. A second
    // installation is a broken invariant and stops the process.
    static void install();

private:
    std::FILE* out_;
};

}  // namespace shell
