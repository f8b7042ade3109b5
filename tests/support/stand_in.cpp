/*
 * Runs a Python service as a child process, learns its port from the first line it prints, and
 * talks to it over HTTP with libcurl. The constructor forks, reads that line and sets pid_, port_
 * and url_. Requests build on url_, and the destructor uses pid_ to end the child and reap it.
 */
#include "support/stand_in.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifndef YALO_SOURCE_DIR
#error "YALO_SOURCE_DIR must name the source tree"
#endif

namespace yalo::test {
namespace {

// The body may arrive in several pieces, so each is appended to the string given as
// CURLOPT_WRITEDATA. Returning any other count than the one received makes libcurl abort the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

StandIn::StandIn(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string script = std::string(YALO_SOURCE_DIR) + "/tools/classroom-service/run";
    std::vector<std::string> argv_text = {"/usr/bin/python3", script, "--port", "0", "--test-endpoints"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    bool show_log = std::getenv("YALO_STAND_IN_LOG") != nullptr;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The kernel sends this signal when the thread that forked ends, so a crashed test leaves
        // no service running; the setting outlasts execv.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], STDOUT_FILENO);
        if (!show_log) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
        }
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file at once
    // instead of using up the 20 seconds.
    close(out[1]);
    // Read the first line: "listening on http://127.0.0.1:PORT".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix)) {
        // A throwing constructor gets no destructor call, so the child is ended and reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("the stand-in service did not start: " + line);
    }
    port_ = std::atoi(line.c_str() + prefix.size());
    url_ = "http://127.0.0.1:" + std::to_string(port_);
}

StandIn::~StandIn() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 100 checks 20 ms apart give the service about two seconds to end by itself before
    // SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

StandIn::Reply StandIn::call(std::string_view method, std::string_view path, const nlohmann::ordered_json& body,
                             std::string_view token, const std::vector<std::string>& extra) const {
    Reply reply;
    CURL* easy = curl_easy_init();
    if (!easy) return reply;
    std::string url = url_ + "/" + std::string(path);
    std::string payload = body.dump();
    // A Content-Type among the extra headers replaces the JSON one.
    const bool typed = std::any_of(extra.begin(), extra.end(), [](const std::string& line) {
        return line.size() >= 13 && strncasecmp(line.c_str(), "Content-Type:", 13) == 0;
    });
    curl_slist* headers = typed ? nullptr : curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + std::string(token)).c_str());
    for (const auto& line : extra) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    if (method == "POST" || method == "PUT") {
        // libcurl keeps only the pointer to these bytes, so payload must live until the transfer
        // is done.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.raw);
    // An HTTP error such as 404 still counts as CURLE_OK and sets status; a failed transfer leaves
    // it 0.
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    // With exceptions off, text that is not JSON, an empty body included, parses to a discarded
    // value, which becomes null.
    reply.body = nlohmann::ordered_json::parse(reply.raw, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

// On a null body, operator[] makes an object with a null "items", so a request without an answer
// yields null, not an exception.
nlohmann::ordered_json StandIn::requests() const { return call("GET", "_test/requests").body["items"]; }

void StandIn::clear_requests() const { call("DELETE", "_test/requests"); }

}  // namespace yalo::test
