/*
 * Speaks the media server's session protocol over HTTP with curl. Requests take one path:
 * Session::post completes a body, http_request sends it, and reply_of turns the exchange into JSON
 * or an error code. create() has to succeed first, because it stores the session id that the other
 * paths contain and starts the poll thread, which hands events to on_event_ until the session is
 * lost or destroyed. Both sides share stopping_, which cancels their transfers and ends the poll.
 */
#include "rtc/janus_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>

#include "core/json/member.hpp"
#include "core/openssl.hpp"

namespace rtc::janus {
namespace {

constexpr long REQUEST_LIMIT_MS = 10'000;
constexpr long POLL_LIMIT_MS = 45'000;  // the server answers an idle poll after 30 s

// Stops the transfer (a short count makes curl fail it) once the answer outgrows the limit.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* reply = static_cast<HttpReply*>(out);
    // The size is checked before the append, so the body never exceeds MAX_ANSWER_BYTES; an answer
    // of exactly that length still passes.
    if (reply->body.size() + size * count > MAX_ANSWER_BYTES) {
        reply->too_large = true;
        return 0;
    }
    reply->body.append(data, size * count);
    return size * count;
}

// A nonzero result makes curl abort the transfer, which leaves the status at 0 like any failed
// exchange.
int progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

std::string escape(const std::string& text) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    // Bytes are taken as unsigned, so those from 0x80 up are valid for isalnum and index hex
    // within 0 to 15. For '/', 0x2F, the high half gives '2' and the low half, 15, gives 'F':
    // "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The negative codes are made here: -1 for no answer, -2 for one too large or unreadable, -3 for
// an error object without an integer code. Of the HTTP status only 0 matters, so the server's
// error object is read whatever status came with it.
Reply reply_of(const HttpReply& http) {
    Reply reply;
    // Tested first, because a transfer cut off for its size also has status 0 and would pass for
    // no answer.
    if (http.too_large) {
        reply.error = -2;
        reply.reason = "answer too large";
        return reply;
    }
    if (http.status == 0) {
        reply.error = -1;
        reply.reason = "no answer";
        return reply;
    }
    auto answer = read_object(http.body);
    if (!answer) {
        reply.error = -2;
        reply.reason = "unreadable answer";
        return reply;
    }
    reply.json = std::move(*answer);
    if (text(reply.json, "janus") == "error") {
        const Json& e = core::json::member(reply.json, "error");
        reply.error = e.is_object() ? integer(e, "code", -3) : -3;
        reply.reason = e.is_object() ? text(e, "reason") : "";
    }
    return reply;
}

}  // namespace

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body, long timeout_ms,
                       const std::atomic<bool>* cancel) {
    HttpReply out;
    core::keep_openssl_until_exit();
    CURL* curl = curl_easy_init();
    if (!curl) return out;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the media server is never behind a proxy
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    if (cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // The status is taken only from a completed transfer, so a timeout, a cancel or a cut-off
    // answer leaves it at 0 even if part of a body came.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    if (out.too_large) out.body.clear();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

Session::Session(std::string server_url, std::string token, std::function<void(Json)> on_event)
    : url_(std::move(server_url)), token_(std::move(token)), on_event_(std::move(on_event)) {}

Session::~Session() { destroy(); }

Reply Session::post(const std::string& path, Json request) {
    request["transaction"] = "t" + std::to_string(next_tx_++);
    if (!token_.empty()) request["token"] = token_;
    return reply_of(http_request("POST", url_ + path, request.dump(), REQUEST_LIMIT_MS, &stopping_));
}

Reply Session::create() {
    Reply reply = post("", Json{{"janus", "create"}});
    if (!reply.ok()) return reply;
    const Json& data = core::json::member(reply.json, "data");
    if (!core::json::member(data, "id").is_number_unsigned()) {
        reply.error = -2;
        reply.reason = "no session id";
        return reply;
    }
    // The id is stored before the thread starts, since poll_loop reads it without a lock. Create
    // one session per object: assigning over a joinable std::thread terminates the program.
    id_ = core::json::member(data, "id").get<std::uint64_t>();
    poller_ = std::thread([this] { poll_loop(); });
    return reply;
}

std::optional<std::uint64_t> Session::attach(const char* plugin, Reply* failure) {
    Reply reply = post("/" + std::to_string(id_), Json{{"janus", "attach"}, {"plugin", plugin}});
    const Json& id = core::json::member(core::json::member(reply.json, "data"), "id");
    // An accepted request without an unsigned id also yields no handle; *failure then holds error
    // 0, so callers must test the returned handle and not the code.
    if (reply.ok() && id.is_number_unsigned()) return id.get<std::uint64_t>();
    if (failure) *failure = reply;
    return std::nullopt;
}

Reply Session::message(std::uint64_t handle, const Json& body, const Json& jsep) {
    Json request{{"janus", "message"}, {"body", body}};
    if (!jsep.is_null()) request["jsep"] = jsep;
    return post("/" + std::to_string(id_) + "/" + std::to_string(handle), std::move(request));
}

Reply Session::trickle(std::uint64_t handle, const Json& candidate) {
    return post("/" + std::to_string(id_) + "/" + std::to_string(handle),
                Json{{"janus", "trickle"}, {"candidate", candidate}});
}

Reply Session::detach(std::uint64_t handle) {
    return post("/" + std::to_string(id_) + "/" + std::to_string(handle), Json{{"janus", "detach"}});
}

Reply Session::keepalive() { return post("/" + std::to_string(id_), Json{{"janus", "keepalive"}}); }

void Session::destroy() {
    // A repeated call, such as the destructor's after an explicit destroy(), sends nothing. This
    // request gets no cancel flag and waits two seconds at most.
    if (id_ != 0 && !stopping_) {
        // Said before the poll is cancelled, so the server frees the session at once.
        http_request("POST", url_ + "/" + std::to_string(id_),
                     Json{{"janus", "destroy"}, {"transaction", "bye"}, {"token", token_}}.dump(), 2000);
    }
    // The join waits for the poll thread, so destroy() must not be called from on_event_, which
    // runs on that thread.
    stopping_ = true;
    if (poller_.joinable()) poller_.join();
}

void Session::poll_loop() {
    int failures = 0;
    while (!stopping_) {
        const auto rid = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string url = url_ + "/" + std::to_string(id_) + "?rid=" + std::to_string(rid) + "&maxev=10";
        // The one token in a query: the media server's HTTP API reads a long poll's token
        // from nowhere else (every POST carries it in the body).
        if (!token_.empty()) url += "&token=" + escape(token_);
        HttpReply http = http_request("GET", url, "", POLL_LIMIT_MS, &stopping_);
        // A poll cut off by destroy() is no failure and must not be reported as a lost session.
        if (stopping_) return;
        auto events = read_events(http.body);
        if (http.status != 200 || !events) {
            // The session is gone or the server is: one report, then the poll ends.
            const bool error = events && events->size() == 1 && text(events->front(), "janus") == "error";
            // A first failed poll is retried at once; a second in a row, a 404 or a lone error
            // object ends the loop.
            if (++failures >= 2 || http.status == 404 || error) {
                on_event_(Json{{"janus", "lost"}});
                return;
            }
            continue;
        }
        failures = 0;
        for (Json& event : *events) {
            const std::string kind = text(event, "janus");
            if (kind == "keepalive") continue;
            if (kind == "error") {
                on_event_(Json{{"janus", "lost"}});
                return;
            }
            on_event_(std::move(event));
        }
    }
}

}  // namespace rtc::janus
