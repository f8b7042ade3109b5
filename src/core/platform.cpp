/*
 * Wraps file opening, file status, child processes, thread names and allocator tuning, with a
 * Windows and a POSIX body where the systems differ. run_child has the longest path: it makes a
 * pipe, starts the child with the read end as standard input, feeds it the input, closes the write
 * end so that the child sees end of file, and then waits. How far it came is reported as a
 * ChildRun stage. The functions share no state of their own.
 */
#include "core/platform.hpp"

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace core::platform {

#ifdef _WIN32

namespace {

std::wstring widen(std::string_view text) {
    // MultiByteToWideChar treats a length of zero as an error. Below, the first call measures and
    // the second fills; with explicit lengths no terminator is counted.
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only in front of a quote. There they are doubled
        // and one more escapes the quote, so one backslash and a quote come out as three
        // backslashes and a quote.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled too; otherwise the last
    // one would escape it and the next argument would run into this one.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, widen(argument));
    }
    return line;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wide(mode, mode + std::strlen(mode));
    // The N flag keeps the handle from being inherited, as "e" does in the POSIX version.
    wide += L'N';
    return ::_wfopen(path.c_str(), wide.c_str());
}

std::FILE* open_shared_for_reading(const std::filesystem::path& path) {
    // _wfopen would keep others from deleting or renaming the file while it is open.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    // The descriptor has owned the handle since _open_osfhandle succeeded, so closing it releases
    // both.
    if (!file) ::_close(fd);
    return file;
}

std::optional<OpenFileInfo> open_file_info(std::FILE* file) {
    struct _stat64 info {};
    if (::_fstat64(::_fileno(file), &info) != 0) return std::nullopt;
    return OpenFileInfo{(info.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::uint64_t>(info.st_size)};
}

ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::string_view input) {
    // Handles made with this can be inherited, which the read end and the null device need. The
    // write end has the flag cleared again: a child holding a copy would never see its own input
    // end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
    std::wstring line = command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = null_device;
    startup.hStdError = null_device;
    PROCESS_INFORMATION child{};
    // A null application name makes CreateProcessW take the program from the command line and
    // search for it, which a bare name needs. A name with a directory is passed as it is.
    BOOL started = null_device != INVALID_HANDLE_VALUE &&
                   ::CreateProcessW(program.has_parent_path() ? program.c_str() : nullptr, line.data(), nullptr,
                                    nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
    ::CloseHandle(read_end);
    if (null_device != INVALID_HANDLE_VALUE) ::CloseHandle(null_device);
    if (!started) {
        ::CloseHandle(write_end);
        return {};
    }
    ::CloseHandle(child.hThread);
    bool written = true;
    // WriteFile may take less than it was offered, so the loop drops what went through and
    // continues. Chunks of at most 1 MiB also keep the size within a DWORD.
    while (!input.empty()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size(), 1 << 20));
        if (!::WriteFile(write_end, input.data(), chunk, &n, nullptr) || n == 0) {
            written = false;
            break;
        }
        input.remove_prefix(n);
    }
    ::CloseHandle(write_end);
    ChildRun run;
    DWORD code = 0;
    if (!written) {
        run.stage = ChildRun::InputNotWritten;
    } else if (::WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
               !::GetExitCodeProcess(child.hProcess, &code)) {
        run.stage = ChildRun::NotWaited;
    } else {
        run.stage = ChildRun::Exited;
        run.exit_code = static_cast<int>(code);
    }
    ::CloseHandle(child.hProcess);
    return run;
}

void name_this_thread(const char* name) {
    // Windows 10 1607 and later; looked up, since older systems and headers lack it.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (!found) return;
    const std::wstring wide = widen(name);
    reinterpret_cast<Describe>(reinterpret_cast<void*>(found))(::GetCurrentThread(), wide.c_str());
}

#else

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // Interrupted before any byte was written, so the same bytes are tried again. With SIGPIPE
        // blocked by run_child, a child that closed its input shows up below as an ordinary
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

// POSIX lets others rename or delete a file that is open, so a plain open is enough.
std::FILE* open_shared_for_reading(const std::filesystem::path& path) { return open_file(path, "rb"); }

std::optional<OpenFileInfo> open_file_info(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return std::nullopt;
    return OpenFileInfo{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::string_view input) {
    int pipe_ends[2];
    // Both ends close on exec. The dup2 onto standard input yields a copy without that flag, so
    // the child keeps just its reading end, and its input ends once this process closes the write
    // end.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, so they are taken after its last insertion; a
    // later reallocation could leave them dangling.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = posix_spawnp(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[0]);
    if (spawned != 0) {
        ::close(pipe_ends[1]);
        return {};
    }
    // A write to a child that has stopped reading raises SIGPIPE: block it on this
    // thread for the write and drop the one raised.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool written = write_all(pipe_ends[1], input);
    timespec none{0, 0};
    // The zero timeout makes this a poll that takes a pending SIGPIPE off the thread. If it were
    // still pending, restoring the old mask below could deliver it.
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(pipe_ends[1]);
    ChildRun run;
    if (!written) {
        run.stage = ChildRun::InputNotWritten;
        return run;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        run.stage = ChildRun::NotWaited;
        return run;
    }
    run.stage = ChildRun::Exited;
    // A child ended by a signal has no exit status and is reported as -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

#endif

void tune_allocator() {
#ifdef __GLIBC__
    // Blocks from 256 KiB up are mapped on their own, and the top of the heap is given back once
    // more than 1 MiB lies free there. Setting these values also stops glibc from adjusting the
    // mapping threshold itself.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace core::platform
