#pragma once
// Where the two processes of the classroom media check meet: small files in a shared
// folder (each process writes its own and waits for the other's) and marker files
// that tell an outside harness a process is ready. Waits have whole-second limits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace checks::room_media {

using Clock = std::chrono::steady_clock;

// The role of this process: the teacher only when the text is exactly "teacher".
struct Role {
    std::string text;  // `YALO_MEDIA_ROLE` unchanged
    bool teacher = false;
};
// Any text is a role: "Teacher" or "teacher " is a student whose own files carry that
// text. A role that would name a path outside the folder is refused where an own file
// is written (`BarrierFolder::write_own`).
Role role_of(std::string text);
// `YALO_MEDIA_ROLE`; absent: the failure text.
core::Result<Role> role_from_env();

// The word that names the peer's barrier files: the role the other side must have.
std::string_view peer_word(bool teacher);
// The fixed word of this side, whatever the role text: "teacher" or "student". The ink
// on PDF pages check names its own files by it.
std::string_view own_word(bool teacher);

// Barrier file names.
std::string renewed_file(std::string_view word);
std::string rejoined_file(std::string_view word);
std::string permission_file(std::uint32_t step, std::string_view word);
std::string live_file(std::uint32_t step, std::string_view word);
std::string view_ready_file(std::uint32_t turn, std::string_view word);
std::string view_done_file(std::uint32_t turn, std::string_view word);
// The points of the ink on PDF pages check: "initial", "drawing", ..., "moved", ...
std::string ink_pdf_file(std::string_view point, std::string_view word);

// Whole seconds elapsed since `start`, and whether a limit of `limit` whole seconds
// is reached at `now`.
std::int64_t whole_seconds(Clock::time_point start, Clock::time_point now);
bool limit_reached(Clock::time_point start, Clock::time_point now, std::int64_t limit);

enum class WaitState { Done, Waiting, Failed };

// One check of a wait: done when ready, failed once the limit is reached, else on.
struct Wait {
    Clock::time_point start;
    std::int64_t limit = 0;
    WaitState check(bool ready, Clock::time_point now) const;
};

class BarrierFolder {
public:
    explicit BarrierFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // `YALO_MEDIA_INK_BARRIER`; absent: the failure text.
    static core::Result<BarrierFolder> from_env();

    // Writes the own file whole under a temporary name and renames it into place, so
    // the peer never sees it half written. Names are single file names.
    core::Status write_own(std::string_view name, std::string_view contents) const;
    // A file exists when its metadata can be read (a folder of that name counts).
    bool exists(std::string_view name) const;
    bool both_exist(std::string_view teacher_name, std::string_view student_name) const;
    core::Result<std::string> read(std::string_view name) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// Creates or truncates a marker file and writes the contents.
core::Status write_marker(const std::filesystem::path& path, std::string_view contents);
bool file_exists(const std::filesystem::path& path);

}  // namespace checks::room_media
