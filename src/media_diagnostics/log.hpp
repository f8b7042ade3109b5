#pragma once
// The JSON-lines diagnostics log: one file per run, written by a thread of its own
// behind a bounded queue. Writing a record never blocks on the disk and never fails.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace media_diagnostics {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view VERSION = "0.23.0";
inline constexpr std::size_t QUEUE_CAPACITY = 128;
inline constexpr std::uint64_t MAX_BYTES = 8'388'608;

// Writes one record to the process's log; opens the log on the first call of the run.
void event(std::string_view name, Json data);

// Closes the process log's queue and waits, at most `timeout`, for the writer to
// write what was queued. Called before a self-test ends the process so that its
// verdict reaches the file. Later records are dropped.
void close_and_drain(std::chrono::milliseconds timeout);

// The folder the log goes into on this platform: LOCALAPPDATA, else XDG_STATE_HOME,
// else ~/.local/state, followed by "Yalo Classroom/Logs". None when no base is set.
std::optional<std::filesystem::path> default_folder();

// One log: the process has one (behind `event`); tests make their own.
class Log {
public:
    struct Options {
        std::optional<std::filesystem::path> folder;  // none: unavailable
        std::size_t queue_capacity = QUEUE_CAPACITY;
        std::uint64_t max_bytes = MAX_BYTES;
        bool announce = true;  // print "Media diagnostics: <path>" on opening
        // Runs on the writer thread before each line is written (tests stall it here).
        std::function<void()> before_write;
    };

    explicit Log(Options options);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void event(std::string_view name, Json data);
    void close_and_drain(std::chrono::milliseconds timeout);

    // The file path once opened; none before the first record or when unavailable.
    std::optional<std::filesystem::path> path() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The current UTC time as RFC 3339 text with a +00:00 offset (fraction of 0, 3, 6 or 9 digits).
std::string now_rfc3339();
std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> at);

// Room and user identifiers of the real-time service: 1 to 32 of [A-Za-z0-9_-].
bool is_valid_rtc_id(std::string_view text);

// Per media session: what was last recorded, and when the last frame record was written.
struct MediaDiagnosticState {
    Json last = nullptr;
    std::chrono::steady_clock::time_point last_frames = std::chrono::steady_clock::now();
};

// Called on every poll of the media session; writes "media-state" on a change and
// "media-frames" after it, or every 5 s while an unchanged call is up. `unchanged`: the
// caller knows `native_state` is the state it gave last, so it is not compared again.
void record_media_state(MediaDiagnosticState& state, const Json& native_state, std::uint64_t ui_frames,
                        const std::function<void(std::string_view, Json)>& write = {}, bool unchanged = false);

}  // namespace media_diagnostics
