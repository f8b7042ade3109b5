#pragma once
// The few operating-system calls with no portable form in the standard library or
// Boost; everything else below the UI uses those.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::platform {

// std::fopen for a path in the system's own encoding (wide on Windows). The file is
// not handed on to child processes.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);
// Opens an existing file to read it in binary, letting other programs read, write,
// rename or delete it meanwhile (Windows' default open keeps them from deleting it).
std::FILE* open_shared_for_reading(const std::filesystem::path& path);

// What the system reports for an open file, whatever its path names by now.
struct OpenFileInfo {
    bool regular = false;
    std::uint64_t size = 0;
};
std::optional<OpenFileInfo> open_file_info(std::FILE* file);

// Large blocks straight from the system and back to it when freed, at a fixed size
// instead of one that grows with each large block freed: otherwise a client that pages a
// long PDF or shows many photos keeps every raster its threads ever made.
void tune_allocator();
// Gives the system back the free memory the allocator still holds.
void release_free_memory();

struct ChildRun {
    enum Stage { NotStarted, InputNotWritten, NotWaited, Exited } stage = NotStarted;
    int exit_code = -1;  // with Exited: 0 only for a normal exit with status 0
};

// Runs `program` (a bare name is looked up on the search path) with `arguments`, its
// output discarded, writes `input` to its standard input, closes that and waits for its
// exit. A child that stops reading early neither blocks this process nor ends it with a
// signal.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::string_view input);

#ifdef _WIN32
// The command line of `program` with `arguments`, each quoted as the C runtime's
// parser reads it back.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);
#endif

// Names the calling thread for debuggers and process listings (at most 15 bytes show
// on Linux).
void name_this_thread(const char* name);

}  // namespace core::platform
