/*
 * Starts a child process under resource limits and moves bytes to and from it, once for Windows
 * and once for POSIX. Process::start prepares the limits and the channel, launches the child and
 * returns an object that owns both. write_all and read_exact repeat partial transfers that do not
 * block, and while nothing can move they wait until the deadline. kill ends the child, waits for
 * it and closes the channel; the destructors call it too.
 */
#include "pdf_worker/process.hpp"

#include <algorithm>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include "core/platform.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace pdf_worker {

#ifdef _WIN32

namespace {

// Owns the job, the process and the parent's two pipe ends. Null marks a closed handle, which lets
// kill() run again from the destructor.
class WindowsProcess final : public Process {
public:
    WindowsProcess(HANDLE job, HANDLE process, DWORD id, HANDLE to_child, HANDLE from_child)
        : job_(job), process_(process), id_(id), to_child_(to_child), from_child_(from_child) {}
    ~WindowsProcess() override { kill(); }

    Io write_all(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) override {
        while (size > 0) {
            DWORD n = 0;
            // At most 1 MiB a call, which also keeps a large size within a DWORD.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
            if (!::WriteFile(to_child_, data, chunk, &n, nullptr)) return Io::closed;
            if (n == 0) {
                // The pipe is in no-wait mode: full means wait a little for the child.
                if (Clock::now() >= deadline) return Io::timeout;
                ::Sleep(1);
                continue;
            }
            data += n;
            size -= n;
        }
        return Io::ok;
    }

    Io read_exact(std::uint8_t* data, std::size_t size, Clock::time_point deadline) override {
        while (size > 0) {
            DWORD available = 0;
            // The read end is left in blocking mode, so ReadFile on an empty pipe could wait past
            // the deadline; peeking first avoids that. It fails once the pipe is drained and the
            // child's end is closed.
            if (!::PeekNamedPipe(from_child_, nullptr, 0, nullptr, &available, nullptr)) return Io::closed;
            if (available == 0) {
                if (Clock::now() >= deadline) return Io::timeout;
                ::Sleep(1);
                continue;
            }
            DWORD n = 0;
            // Asks for no more than is there: with 100 bytes wanted and 40 available it reads 40,
            // then loops for 60.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>({size, available, std::size_t{1} << 20}));
            if (!::ReadFile(from_child_, data, chunk, &n, nullptr) || n == 0) return Io::closed;
            data += n;
            size -= n;
        }
        return Io::ok;
    }

    void kill() override {
        if (job_) {
            // Closing the job (kill on close) ends the worker and anything it started.
            ::TerminateJobObject(job_, 1);
            ::CloseHandle(job_);
            job_ = nullptr;
        }
        // The process has been told to end by now, so the unlimited wait finishes, and the child
        // is gone when kill() returns.
        if (process_) {
            ::WaitForSingleObject(process_, INFINITE);
            ::CloseHandle(process_);
            process_ = nullptr;
        }
        for (HANDLE* h : {&to_child_, &from_child_}) {
            if (*h) ::CloseHandle(*h);
            *h = nullptr;
        }
    }

    std::int64_t id() const override { return id_; }

private:
    HANDLE job_;
    HANDLE process_;
    DWORD id_;
    HANDLE to_child_;
    HANDLE from_child_;
};

}  // namespace

core::Result<std::unique_ptr<Process>> Process::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      const Limits& limits) {
    // Created without security attributes, so the child does not inherit the handle. The parent's
    // is the last one, and closing it ends the child.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return core::fail("无法启动 PDF 进程");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (limits.memory_bytes > 0) {
        info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
    }
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        ::CloseHandle(job);
        return core::fail("无法启动 PDF 进程");
    }

    // Both ends of each pipe start out inheritable, and the parent's ends are taken out again
    // below. A child with its own copy of to_child would not see its input end when the parent
    // closes it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
    if (!::CreatePipe(&child_in, &to_child, &inherit, 1 << 20) ||
        !::CreatePipe(&from_child, &child_out, &inherit, 1 << 20)) {
        for (HANDLE h : {child_in, to_child, from_child, child_out})
            if (h) ::CloseHandle(h);
        ::CloseHandle(job);
        return core::fail("无法启动 PDF 进程");
    }
    ::SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ::SetNamedPipeHandleState(to_child, &no_wait, nullptr, nullptr);

    // CreateProcessW may write into its command line, so it gets a modifiable buffer.
    std::wstring line = core::platform::command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // Suspended until it is inside the job, so that it never runs without its limits.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    // The child's pipe ends are closed by now in either case. If the parent kept child_out open,
    // read_exact would not notice that the child had gone.
    if (!started) {
        ::CloseHandle(to_child);
        ::CloseHandle(from_child);
        ::CloseHandle(job);
        return core::fail("无法启动 PDF 进程");
    }
    if (!::AssignProcessToJobObject(job, child.hProcess)) {
        ::TerminateProcess(child.hProcess, 1);
        ::CloseHandle(child.hThread);
        // Takes over the handles so that its destructor closes them. This child is outside the
        // job, so without TerminateProcess above the wait in kill() would not end.
        WindowsProcess doomed(job, child.hProcess, child.dwProcessId, to_child, from_child);
        return core::fail("无法启动 PDF 进程");
    }
    ::ResumeThread(child.hThread);
    ::CloseHandle(child.hThread);
    return std::unique_ptr<Process>(
        new WindowsProcess(job, child.hProcess, child.dwProcessId, to_child, from_child));
}

#else

namespace {

// Milliseconds left until `deadline`, at least 0.
int remaining_ms(Clock::time_point deadline) {
    // Cut to whole milliseconds, then capped so that it fits poll's int. A deadline 90 s away
    // gives 60000, and wait_for loops for the rest.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

class PosixProcess final : public Process {
public:
    PosixProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PosixProcess() override { kill(); }

    Io write_all(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) override {
        while (size > 0) {
            // MSG_DONTWAIT makes this one call non-blocking. MSG_NOSIGNAL turns a vanished child
            // into an error instead of a SIGPIPE, which by default would end the parent.
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const Io waited = wait_for(POLLOUT, deadline); waited != Io::ok) return waited;
                continue;
            }
            return Io::closed;
        }
        return Io::ok;
    }

    Io read_exact(std::uint8_t* data, std::size_t size, Clock::time_point deadline) override {
        while (size > 0) {
            const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return Io::closed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const Io waited = wait_for(POLLIN, deadline); waited != Io::ok) return waited;
                continue;
            }
            return Io::closed;
        }
        return Io::ok;
    }

    void kill() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Reaps the child, which would otherwise stay a zombie; a signal may interrupt the
            // wait, so it is repeated.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            // A reaped pid can be given to another process, so it must not be signalled again.
            pid_ = -1;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::int64_t id() const override { return pid_; }

private:
    Io wait_for(short events, Clock::time_point deadline) {
        while (true) {
            const int left = remaining_ms(deadline);
            // With less than a millisecond left the rounded value is already 0 although the
            // deadline has not passed; poll then returns at once and the loop goes round again.
            if (left == 0 && Clock::now() >= deadline) return Io::timeout;
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Io::closed;
            if (ready == 0) continue;  // the loop checks the deadline
            // Readable data or room to write, or a hang-up that the next call reads as closed.
            return Io::ok;
        }
    }

    pid_t pid_;
    int fd_;
};

}  // namespace

core::Result<std::unique_ptr<Process>> Process::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      const Limits& limits) {
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls run.
    std::string path = program.string();
    std::vector<std::string> owned{path};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken once the list is complete, since growing it could move the strings.
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = limits.environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so a given "A=1" replaces the inherited "A=2" but leaves "AB=3"
        // alone.
        const auto name = text.substr(0, text.find('=') + 1);
        if (std::none_of(variables.begin(), variables.end(), [&](const std::string& v) { return v.starts_with(name); }))
            variables.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int ends[2];
    // The parent keeps ends[0] and the child gets ends[1]. Close-on-exec keeps both out of
    // programs that other threads start meanwhile.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return core::fail("无法启动 PDF 进程");
    const rlimit memory{static_cast<rlim_t>(limits.memory_bytes), static_cast<rlim_t>(limits.memory_bytes)};
    const rlimit no_core{0, 0};

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return core::fail("无法启动 PDF 进程");
    }
    // dup2 gives a copy without close-on-exec, for example from 5 to 3. Onto the same number it
    // changes nothing and the flag would stay set, so a socket that already is 3 has it cleared
    // directly.
    if (pid == 0) {
        // The child's end becomes descriptor 3, inherited across exec; nothing else is.
        if (ends[1] == 3) ::fcntl(3, F_SETFD, 0);
        else if (::dup2(ends[1], 3) < 0) ::_exit(127);
        ::close_range(4, ~0u, 0);
        // Set in the child so that the parent's own limits stay as they are. If it cannot be set,
        // the child exits rather than run without a ceiling.
        if (limits.memory_bytes > 0 && ::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
        ::setrlimit(RLIMIT_CORE, &no_core);
        // The worker bounds itself with an alarm and ends when the client goes away:
        // neither may stay ignored or blocked from the client's threads.
        struct sigaction standard{};
        // Exec resets caught signals, but ignored ones and the signal mask carry over to the new
        // program.
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGALRM, &standard, nullptr);
        ::sigaction(SIGPIPE, &standard, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    // With the parent's copy of the child's end closed, recv reports the end of the stream once
    // the child exits. A failed exec also shows up that way, on first use of the channel, and not
    // as an error from here.
    return std::unique_ptr<Process>(new PosixProcess(pid, ends[0]));
}

#endif

}  // namespace pdf_worker
