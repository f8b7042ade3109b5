/*
 * Stamps events as JSON records and passes them from any calling thread to one detached writer,
 * which appends them to a file. The first event opens the file and starts the writer; if that
 * fails, later events are dropped without another try. A mutex guards the queue and the two end
 * flags, while formatting and disk work happen outside it. Closing stops new records but lets the
 * writer finish those queued. On top of this, record_media_state reduces a polled session state to
 * records worth keeping.
 */
#include "media_diagnostics/log.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/json/member.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace media_diagnostics {
namespace fs = std::filesystem;

// Held jointly by the Log and its writer thread, so it lives until the later of the two is gone.
// The options are filled in before the writer exists and only read afterwards.
struct Log::Shared {
    Options options;

    std::once_flag opened;
    // Turns true only once the file is open and the writer runs; both this and file_path are set
    // inside the one-time opening.
    bool available = false;
    std::optional<fs::path> file_path;

    std::mutex mutex;
    std::condition_variable ready;     // a record is waiting, or the queue closed
    std::condition_variable finished;  // the writer stopped
    std::deque<Json> queue;
    bool closed = false;         // no more records are accepted
    bool writer_done = false;    // the writer thread has stopped
};

namespace {

// The calendar fields of a UTC second: year, month, day, hour, minute, second.
struct UtcFields {
    int year;
    unsigned month, day;
    long hours, minutes, seconds;
};

UtcFields utc_fields(std::chrono::sys_seconds at) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so times before the epoch work too: one second before
    // it is 23:59:59 of the previous day, not a negative time.
    auto day = floor<days>(at);
    year_month_day date{day};
    hh_mm_ss time{at - day};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
            static_cast<long>(time.seconds().count())};
}

// The epoch with pid 42 gives media-19700101T000000Z-42.jsonl. The pid keeps apart processes that
// start in the same second.
std::string file_name_for(std::chrono::system_clock::time_point at, long pid) {
    auto f = utc_fields(std::chrono::floor<std::chrono::seconds>(at));
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02ld%02ld%02ldZ", f.year, f.month, f.day, f.hours, f.minutes,
                  f.seconds);
    return "media-" + std::string(stamp) + "-" + std::to_string(pid) + ".jsonl";
}

// Owns the file and runs until the queue is closed and empty, the size limit is reached or a write
// fails. All three ends lead to the same shutdown below the loop.
void writer_thread(std::shared_ptr<Log::Shared> shared, std::unique_ptr<std::FILE, int (*)(std::FILE*)> file) {
    core::platform::name_this_thread("media-log");
    std::uint64_t written = 0;
    for (;;) {
        Json record;
        {
            // The lock covers only taking one record out, so a slow disk does not hold up callers
            // of event.
            std::unique_lock lock(shared->mutex);
            shared->ready.wait(lock, [&] { return !shared->queue.empty() || shared->closed; });
            if (shared->queue.empty()) break;  // closed and drained
            record = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        if (shared->options.before_write) shared->options.before_write();
        // Indent -1 keeps the record on one line. Invalid UTF-8 is replaced because the default
        // handler would throw, and an exception leaving this thread would end the process.
        std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
        // With a limit of 100 and 90 bytes written, a text of 11 stops the writer. Shorter records
        // after it are given up as well, so the file has no gap in the middle.
        if (written + line.size() > shared->options.max_bytes) break;
        line.push_back('\n');
        // Flushing after each record hands the line to the system, so it remains even if the
        // process then ends abruptly.
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() || std::fflush(file.get()) != 0) break;
        written += line.size();
    }
    // The file is closed before writer_done is set, so whoever waits in close_and_drain finds it
    // complete.
    file.reset();
    std::lock_guard lock(shared->mutex);
    shared->writer_done = true;
    // Drops what an early stop left behind. event checks writer_done under the same mutex, so
    // nothing is queued after this.
    shared->queue.clear();
    shared->finished.notify_all();
}

void open_log(const std::shared_ptr<Log::Shared>& shared) {
    const auto& folder = shared->options.folder;
    if (!folder) return;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec || !fs::is_directory(*folder)) return;
    fs::path path = *folder / file_name_for(std::chrono::system_clock::now(), static_cast<long>(::getpid()));
    // "x": create as a new file only; an existing file of the same name means no log.
    std::FILE* raw = core::platform::open_file(path, "wx");
    if (!raw) return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
    try {
        // Nobody joins this thread; its own reference to the shared state lets it outlast the Log.
        // If no thread can be started, the file handle is closed on the way out and the log stays
        // unavailable.
        std::thread(writer_thread, shared, std::move(file)).detach();
    } catch (const std::system_error&) {
        return;
    }
    if (shared->options.announce) {
        std::string line = "Media diagnostics: " + path.string() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    shared->file_path = path;
    shared->available = true;
}

}  // namespace

Log::Log(Options options) : shared_(std::make_shared<Shared>()) { shared_->options = std::move(options); }

Log::~Log() {
    // The writer may still hold the shared state; closing lets it finish on its own.
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->ready.notify_all();
}

void Log::event(std::string_view name, Json data) {
    // Callers that arrive together wait here until the opening is over, so the check below sees
    // its final result.
    std::call_once(shared_->opened, [this] { open_log(shared_); });
    if (!shared_->available) return;
    Json record = Json::object();
    // The time is taken in the calling thread before queueing, so it tells when the event
    // happened, not when it was written.
    record["at"] = now_rfc3339();
    record["version"] = VERSION;
    record["pid"] = static_cast<std::uint32_t>(::getpid());
    record["event"] = name;
    record["data"] = std::move(data);
    std::lock_guard lock(shared_->mutex);
    // A full queue drops the new record and keeps the older ones: with a capacity of 128, a 129th
    // waiting record is lost and the caller is not delayed.
    if (shared_->closed || shared_->writer_done || shared_->queue.size() >= shared_->options.queue_capacity) return;
    shared_->queue.push_back(std::move(record));
    shared_->ready.notify_one();
}

void Log::close_and_drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // Closing comes before the wait, so the queue can only shrink meanwhile. The wait releases the
    // mutex, which the writer needs to take records and to report its end.
    shared_->closed = true;
    shared_->ready.notify_all();
    // Without a writer nothing would ever set writer_done, and the wait would use up the whole
    // timeout.
    if (!shared_->available) return;
    shared_->finished.wait_for(lock, timeout, [&] { return shared_->writer_done; });
}

std::optional<fs::path> Log::path() const {
    if (!shared_->available) return std::nullopt;
    return shared_->file_path;
}

std::optional<fs::path> default_folder() {
    const fs::path sub = fs::path("Yalo Classroom") / "Logs";
    // A variable that is set but empty counts as missing, so the next one is tried.
    if (auto v = core::env("LOCALAPPDATA"); v && !v->empty()) return fs::path(*v) / sub;
    if (auto v = core::env("XDG_STATE_HOME"); v && !v->empty()) return fs::path(*v) / sub;
    if (auto v = core::env("HOME"); v && !v->empty()) return fs::path(*v) / ".local" / "state" / sub;
    return std::nullopt;
}

namespace {
Log& process_log() {
    // Never destroyed: records may arrive from any thread until the process ends.
    static Log* log = new Log(Log::Options{.folder = default_folder()});
    return *log;
}
}  // namespace

void event(std::string_view name, Json data) { process_log().event(name, std::move(data)); }

void close_and_drain(std::chrono::milliseconds timeout) { process_log().close_and_drain(timeout); }

std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> at) {
    using namespace std::chrono;
    // Rounding down keeps the rest between 0 and 999,999,999, also before the epoch.
    auto secs = floor<seconds>(at);
    long long nanos = (at - secs).count();
    auto f = utc_fields(secs);
    char base[64];
    std::snprintf(base, sizeof base, "%04d-%02u-%02uT%02ld:%02ld:%02ld", f.year, f.month, f.day, f.hours, f.minutes,
                  f.seconds);
    std::string out = base;
    char frac[32];
    // Uses the shortest group of digits that loses nothing: 250,000,000 ns gives .250, 1,234,000
    // gives .001234 and 1,500 gives .000001500. A whole second gets no fraction.
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1'000'000);
        out += frac;
    } else if (nanos % 1'000 == 0) {
        std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1'000);
        out += frac;
    } else {
        std::snprintf(frac, sizeof frac, ".%09lld", nanos);
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool is_valid_rtc_id(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {
// Only these members are compared between polls. A change in any other member writes no state
// record.
constexpr std::string_view STATE_KEYS[] = {
    "phase", "sdk", "error", "warning", "mic", "camera", "synthetic", "cameraPermission", "micPermission",
    "cameraDeviceCount", "cameraAttempt", "cameraStartRequested", "micStartRequested", "cameraReady", "micReady",
    "firstLocal", "firstRemote", "firstAudio", "frameDelegateResult", "remoteFrameDelegateResult", "remotePresent",
    "remoteVideo", "exitReason", "windowVisible", "windowOccluded"};
// These are copied into frame records but not compared, so counters that move on every poll do not
// count as a state change.
constexpr std::string_view FRAME_KEYS[] = {"localFrames", "remoteFrames", "renderCallbacks", "rejectedFrames",
                                           "renderFormat", "txVideo", "rxVideo", "txAudio", "rxAudio",
                                           "rxFps", "rtt"};

template <std::size_t N>
Json pick(const Json& from, const std::string_view (&keys)[N]) {
    // Members come out in the order of the key list, whatever their order in the input. Absent
    // keys are left out, and an input that is not an object gives an empty one.
    Json out = Json::object();
    if (!from.is_object()) return out;
    for (auto key : keys) {
        auto it = from.find(key);
        if (it != from.end()) out[std::string(key)] = *it;
    }
    return out;
}
}  // namespace

void record_media_state(MediaDiagnosticState& state, const Json& native_state, std::uint64_t ui_frames,
                        const std::function<void(std::string_view, Json)>& write, bool unchanged) {
    auto emit = [&](std::string_view name, Json data) {
        if (write) write(name, std::move(data));
        else event(name, std::move(data));
    };
    auto write_frames = [&] {
        Json frames = pick(native_state, FRAME_KEYS);
        frames["uiFrames"] = ui_frames;
        emit("media-frames", std::move(frames));
        // Restarts the interval for both kinds of frame record, the one after a change and the
        // periodic one.
        state.last_frames = std::chrono::steady_clock::now();
    };

    if (!unchanged) {
        Json kept = pick(native_state, STATE_KEYS);
        // A phase that turns from 2 into 2.0 is a change, and no longer a call.
        if (!core::json::same_kind_equal(kept, state.last)) {
            // Passed as a copy, because kept is moved into state.last right after.
            emit("media-state", kept);
            state.last = std::move(kept);
            write_frames();
            return;
        }
    }
    // state.last holds the picked members of this state now.
    auto phase = state.last.find("phase");
    // Only the integer 2 counts; 2.0 written with a fraction is a float in the JSON value.
    bool in_call = phase != state.last.end() && phase->is_number_integer() && *phase == 2;
    // Checked only when polled, so the record comes with the first poll at or after 5 seconds. The
    // steady clock keeps changes of the system time out of it.
    if (in_call && std::chrono::steady_clock::now() - state.last_frames >= std::chrono::seconds(5)) write_frames();
}

}  // namespace media_diagnostics
