#pragma once
// The stand-in classroom service for a benchmark: started on a free loopback port with
// the given arguments, stopped when the object goes; `url` stays empty when it did not
// start.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct Service {
    pid_t pid = -1;
    int output = -1;
    std::string url;
    explicit Service(std::vector<std::string> args = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        std::string script = std::string(__FILE__);
        script = script.substr(0, script.rfind('/')) + "/../tools/classroom-service/run";
        std::vector<std::string> all = {"/usr/bin/python3", script, "--port", "0", "--test-endpoints"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char buffer[256] = {};
        ssize_t n = read(out[0], buffer, sizeof buffer - 1);
        output = out[0];  // kept open: the service's later lines must not end it
        std::string line(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::string prefix = "listening on ";
        if (line.starts_with(prefix)) url = line.substr(prefix.size(), line.find('\n') - prefix.size());
    }
    ~Service() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

}  // namespace bench
