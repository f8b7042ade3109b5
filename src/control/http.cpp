/*
 * Runs HTTP exchanges over libcurl easy handles and turns what arrives into an Answer. An exchange
 * takes a handle from the pool or makes one, sets its options, and blocks while curl calls back
 * with header lines, body pieces and requests for upload bytes. The callbacks share one Transfer
 * on the exchange's stack: the header callback records the final status, and the body callback
 * uses it to ask the caller for limits. Afterwards the handle returns to the pool under its
 * origin, so that a later exchange can reuse the connection. The idle list is shared between
 * threads behind the pool's mutex.
 */
#include "control/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/openssl.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace control::http {
namespace {

// The Agent constructor calls this, so the library is set up before an agent makes a handle. With
// call_once, agents built at the same time on several threads wait for the one initialisation.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        core::keep_openssl_until_exit();
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) core::fatal("the HTTP library could not start");
    });
}

// Its address is given to curl, so it must outlive curl_easy_perform. A pooled handle keeps the
// stale pointers until take resets it. limit_known holds the caller's limit function to at most
// one call per exchange.
struct Transfer {
    CURL* easy = nullptr;
    Answer* answer = nullptr;
    const std::function<BodyLimit(long)>* limit_for = nullptr;
    BodyLimit limit;
    bool limit_known = false;
    long last_status = 0;
    std::size_t head_bytes = 0;  // of the head being read
    bool in_head = false;
    std::FILE* file = nullptr;
};

// The status line and header fields of one answer head, at most.
constexpr std::size_t MAX_HEAD_BYTES = 65536;

// The library's own product token, as its command-line tool would send it.
std::string default_user_agent() {
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// Curl passes one header line per call, interim heads included. A status line restarts the byte
// count, so the limit applies to a single head and not to their sum. Returning anything but n
// makes curl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->in_head = true;
        t->head_bytes = 0;
    }
    if (t->in_head) {
        t->head_bytes += n;
        if (t->head_bytes > MAX_HEAD_BYTES) return 0;  // ends the exchange: no answer
    }
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        // For "HTTP/1.1 404 Not Found" the first space is at index 8, and the three characters
        // behind it give 404. A line without a space gives 0, which is not taken as a final
        // status.
        t->last_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        t->in_head = false;
        // A 1xx head is interim: with 103 followed by 200, the first blank line changes nothing
        // and the second records 200.
        if (t->last_status >= 200) {
            t->answer->head = true;
            t->answer->status = t->last_status;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->limit_known) {
        long status = t->answer->status;
        // Without a recorded final head the status is still 0, so curl's own value is used to
        // choose the limits.
        if (status == 0) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        t->limit = (*t->limit_for)(status);
        t->limit_known = true;
    }
    if (!t->limit.read) return CURL_WRITEFUNC_ERROR;
    curl_off_t received = 0;
    curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    // The two bounds differ at equality: with both at 1000, the 1000th wire byte already fails,
    // while exactly 1000 decoded bytes may be kept. Testing before the append keeps the body
    // within its bound, however far a small gzip answer expands.
    if (static_cast<std::uint64_t>(received) >= t->limit.received ||
        t->answer->body.size() + n > t->limit.kept) {
        t->answer->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->answer->body.append(data, n);
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t got = std::fread(buffer, 1, size * count, t->file);
    // fread gives 0 at the end of the file and on an error alike. Returning 0 would tell curl that
    // the upload is finished, so an error has to abort instead.
    if (got == 0 && std::ferror(t->file)) return CURL_READFUNC_ABORT;
    return got;
}

}  // namespace

// Idle handles, each keeping the one live connection of its last exchange. One handle
// serves one exchange at a time, so clones on several threads never share a
// connection. At most 10 idle connections in all and 3 to one host.
struct Agent::Pool {
    struct Idle {
        CURL* easy;
        std::string origin;  // of its last exchange, where its connection goes
    };
    std::mutex mutex;
    std::vector<Idle> idle;
    static constexpr std::size_t MAX_IDLE = 10;
    static constexpr std::size_t MAX_IDLE_PER_HOST = 3;

    // Preferably a handle whose connection goes to the same origin.
    CURL* take(const std::string& origin) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!idle.empty()) {
                // The search runs from the newest handle backwards. Without a match the newest one
                // is taken anyway, and curl opens a new connection on it.
                auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& i) { return i.origin == origin; });
                // A reverse iterator's base() lies one element further on, hence the step: for a
                // match at index 1, it.base() is index 2 and next(it).base() is index 1.
                auto at = it == idle.rend() ? idle.end() - 1 : std::next(it).base();
                CURL* easy = at->easy;
                idle.erase(at);
                // The reset clears the options and callback pointers of the last exchange but
                // keeps the live connection.
                curl_easy_reset(easy);
                return easy;
            }
        }
        return curl_easy_init();
    }
    // Takes ownership of the handle: it is either stored or cleaned up. A fourth idle handle for
    // one origin is closed, even when the pool has room. Closing happens after the mutex is
    // released, so other threads need not wait for it.
    void give_back(CURL* easy, std::string origin) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            const auto same = std::count_if(idle.begin(), idle.end(), [&](const Idle& i) { return i.origin == origin; });
            if (idle.size() < MAX_IDLE && static_cast<std::size_t>(same) < MAX_IDLE_PER_HOST) {
                idle.push_back({easy, std::move(origin)});
                return;
            }
        }
        curl_easy_cleanup(easy);
    }
};

namespace {

// Connections are pooled by origin, as the URL parser serialises it; a text that
// is no URL keys only itself.
std::string origin_of(const std::string& url) {
    const auto parsed = core::url::parse(url);
    return parsed ? parsed->origin() : url;
}

}  // namespace

Agent::Agent(Options options) : options_(options) {
    global_init();
    if (options_.pooled) pool_ = std::make_unique<Pool>();
}

// No exchange may still be running here: the idle list is walked without the mutex, and a handle
// in use is not on it.
Agent::~Agent() {
    if (pool_)
        for (const auto& i : pool_->idle) curl_easy_cleanup(i.easy);
}

Answer Agent::exchange(const Request& request, const std::function<BodyLimit(long)>& limit) const {
    Answer answer;
    Transfer t;
    t.answer = &answer;
    t.limit_for = &limit;
    t.file = request.file;
    const std::string origin = origin_of(request.url);
    CURL* easy = pool_ ? pool_->take(origin) : curl_easy_init();
    if (!easy) return answer;
    t.easy = easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options_.gzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    static const std::string user_agent = default_user_agent();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
    // One connection per handle is what lets the pool describe a handle by a single origin.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 15L);
    if (!pool_) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    // Curl copies the text of each appended line but not the list itself, so the list is freed
    // after the transfer.
    curl_slist* headers = nullptr;
    // "Name:" with nothing behind it would make curl drop the header; "Name;" sends it empty.
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
    // The body goes at once; no interim 100 Continue round.
    headers = curl_slist_append(headers, "Expect:");
    if (request.file) {
        // The file may have been read before, and the announced size counts from its start. UPLOAD
        // implies PUT, so other methods need their name set.
        std::rewind(request.file);
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file_size));
        if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        const std::string& body = request.body ? *request.body : std::string();
        // The size must be set before the copy: curl then copies that many bytes, zero bytes
        // included, instead of stopping at the first one. A copy is needed because body ends with
        // this branch, before the transfer runs.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(easy);
    if (code == CURLE_OK) {
        if (!answer.head) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
            answer.head = answer.status != 0;
        }
        // An answer without body bytes did not reach on_body, so its limits are asked for here.
        // The wire count is tested once more because bytes may have arrived after the last body
        // callback.
        if (!t.limit_known) t.limit = limit(answer.status);
        curl_off_t received = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
        if (static_cast<std::uint64_t>(received) >= t.limit.received) answer.over_limit = true;
        answer.complete = !answer.over_limit;
    }
    curl_slist_free_all(headers);
    // The handle is given back after a failed exchange too; curl itself drops a connection it
    // cannot reuse.
    if (pool_) pool_->give_back(easy, origin);
    else curl_easy_cleanup(easy);
    return answer;
}

}  // namespace control::http

