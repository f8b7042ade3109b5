/*
 * Keeps one process-wide sink and a level threshold in atomics, so that write filters and forwards
 * records without a lock.
 */
#include "core/log.hpp"

#include <atomic>

namespace core::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
}  // namespace

bool set_sink(Sink* sink) {
    Sink* expected = nullptr;
    // The exchange succeeds only from null, so the first sink stays installed.
    return g_sink.compare_exchange_strong(expected, sink);
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

void write(Level level, std::string_view message) {
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
    Sink* sink = g_sink.load();
    if (!sink || !sink->enabled(level)) return;
    sink->log(Record{level, message});
}

}  // namespace core::log
