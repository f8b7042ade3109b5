/*
 * Lets two processes keep in step through files in a shared folder, and turns elapsed time into
 * wait results. Role words and step numbers are joined into file names; one side publishes such a
 * file with BarrierFolder::write_own while the other polls for it with exists or read. Both sides
 * must build identical names, so a change to a format has to reach both processes. Polling and
 * sleeping are left to the caller: Wait::check only judges a single moment.
 */
#include "checks/media_barrier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text.hpp"

namespace checks::room_media {

namespace fs = std::filesystem;

Role role_of(std::string text) {
    // The comparison has to come before the move on the next line, which may leave text empty.
    const bool teacher = text == "teacher";
    return Role{std::move(text), teacher};
}

core::Result<Role> role_from_env() {
    const auto role = core::env("YALO_MEDIA_ROLE");
    if (!role) return core::fail("YALO_MEDIA_ROLE is not set");
    return role_of(*role);
}

// Always one of the two fixed words. A peer whose own files carry another role text, such as
// "Teacher", is never found under this name.
std::string_view peer_word(bool teacher) { return teacher ? "student" : "teacher"; }
std::string_view own_word(bool teacher) { return teacher ? "teacher" : "student"; }

std::string renewed_file(std::string_view word) { return "renewed-" + std::string(word); }
std::string rejoined_file(std::string_view word) { return "rejoined-" + std::string(word); }

std::string permission_file(std::uint32_t step, std::string_view word) {
    return "permission-" + std::to_string(step) + "-" + std::string(word);
}

std::string live_file(std::uint32_t step, std::string_view word) {
    return "live-" + std::to_string(step) + "-" + std::string(word);
}

// Turn 2 of the student gives "view-2-ready-student"; the matching end of the turn is
// "view-2-done-student".
std::string view_ready_file(std::uint32_t turn, std::string_view word) {
    return "view-" + std::to_string(turn) + "-ready-" + std::string(word);
}

std::string view_done_file(std::uint32_t turn, std::string_view word) {
    return "view-" + std::to_string(turn) + "-done-" + std::string(word);
}

std::string ink_pdf_file(std::string_view point, std::string_view word) {
    return std::string(point) + "-" + std::string(word);
}

std::int64_t whole_seconds(Clock::time_point start, Clock::time_point now) {
    // A now before start counts as zero rather than as a negative time. Otherwise the cast drops
    // the fraction, so 12.9 s gives 12.
    if (now <= start) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
}

// Since fractions are dropped, a limit of 45 is still open at 44.9 s and reached at 45.0 s. A
// limit of zero or less is reached at once.
bool limit_reached(Clock::time_point start, Clock::time_point now, std::int64_t limit) {
    return whole_seconds(start, now) >= limit;
}

WaitState Wait::check(bool ready, Clock::time_point now) const {
    // Readiness is tested before the limit, so a file that turns up in the very last check still
    // counts as success.
    if (ready) return WaitState::Done;
    return limit_reached(start, now, limit) ? WaitState::Failed : WaitState::Waiting;
}

core::Result<BarrierFolder> BarrierFolder::from_env() {
    const auto folder = core::env("YALO_MEDIA_INK_BARRIER");
    if (!folder) return core::fail("YALO_MEDIA_INK_BARRIER is not set");
    return BarrierFolder(*folder);
}

namespace {

// Barrier names are made by this program from fixed words and numbers; anything that
// would leave the folder is refused all the same.
bool single_name(std::string_view name) {
    // Windows also parts a path at '\\' and names a drive or a stream after ':'.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// The failure names the file system's own reason, so a missing or read-only folder
// shows as such.
core::Status write_failed(const fs::path& path, int error) {
    return core::fail("cannot write " + path.string() + ": " + std::generic_category().message(error));
}

core::Status write_file(const fs::path& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return write_failed(path, errno);
    std::string_view rest = contents;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // A signal can interrupt the write before anything was written; the same bytes are then
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The error is saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return write_failed(path, error);
        }
        // write may take only part of the data, so the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so success is not claimed before
    // this.
    if (::close(fd) != 0) return write_failed(path, errno);
    return core::ok();
}

}  // namespace

core::Status BarrierFolder::write_own(std::string_view name, std::string_view contents) const {
    if (!single_name(name)) return core::fail("not a barrier file name: " + std::string(name));
    const fs::path target = folder_ / std::string(name);
    // The temporary file sits in the same folder, since rename cannot cross file systems. The
    // process id keeps two writers apart: "renewed-teacher" from process 4711 becomes
    // ".renewed-teacher.4711.part".
    const fs::path part = folder_ / ("." + std::string(name) + "." + std::to_string(::getpid()) + ".part");
    if (auto written = write_file(part, contents); !written) return written;
    std::error_code error;
    fs::rename(part, target, error);
    if (error) {
        // A second error code keeps a failing removal from replacing the reason of the rename,
        // which is the one reported.
        std::error_code ignored;
        fs::remove(part, ignored);
        return write_failed(target, error.value());
    }
    return core::ok();
}

bool BarrierFolder::exists(std::string_view name) const {
    // A refused name looks just like a file that has not arrived, so a caller waiting for it runs
    // into its limit.
    if (!single_name(name)) return false;
    return file_exists(folder_ / std::string(name));
}

bool BarrierFolder::both_exist(std::string_view teacher_name, std::string_view student_name) const {
    return exists(teacher_name) && exists(student_name);
}

core::Result<std::string> BarrierFolder::read(std::string_view name) const {
    if (!single_name(name)) return core::fail("not a barrier file name: " + std::string(name));
    std::ifstream in(folder_ / std::string(name), std::ios::binary);
    if (!in) return core::fail("cannot read " + (folder_ / std::string(name)).string());
    std::ostringstream text;
    text << in.rdbuf();
    // Only the input stream is tested. Copying an empty file sets the fail bit on text, not on in,
    // so an empty file reads as an empty string.
    if (in.bad()) return core::fail("cannot read " + (folder_ / std::string(name)).string());
    return text.str();
}

// Writes straight to the final path, so a reader can see the marker while it is still empty or
// partial. The path is taken as given, without the single-name rule.
core::Status write_marker(const fs::path& path, std::string_view contents) { return write_file(path, contents); }

bool file_exists(const fs::path& path) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined reads as
    // absent.
    return fs::exists(path, error);
}

}  // namespace checks::room_media
