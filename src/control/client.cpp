/*
 * Sends requests to one service address, adding a bearer token and, for writes, an idempotency
 * key. An authorised request runs in two halves: send resolves the path, gets a token, takes a
 * write's key from the journal and makes the exchange, then settle removes the journal entry once
 * the outcome is known. An entry that stays lets a repeat of the same write find its earlier key.
 * Sign-in and public requests go through send_unauthenticated and touch neither session nor
 * journal. Those two have separate locks, which send and start_session take one after the other,
 * never together.
 */
#include "control/client.hpp"

#include <cctype>
#include <mutex>

#include "control/auth/requests.hpp"
#include "core/uuid.hpp"

namespace control {
namespace {

// Guards default_refresher only. access_token copies the function under this lock and calls the
// copy after releasing it, so a slow refresh does not hold up set_default_session_refresher.
std::mutex default_refresher_mutex;
SessionRefresher default_refresher;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void append_encoded(std::string& out, unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
}

// Only `a` is folded to lower case, so `b` must be given in lower case already.
bool lower_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// A segment that the URL rules would read as ".." (also written with %2e), which
// would take the request out of the API's paths.
bool is_double_dot_segment(std::string_view segment) {
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // i + 2 is the index of the escape's last digit, so an escape at the very end still
        // counts: in ".%2E" the one at index 1 gives 3 < 4, and the segment decodes to "..".
        if (segment[i] == '%' && i + 2 < segment.size() && lower_equals(segment.substr(i, 3), "%2e")) {
            decoded.push_back('.');
            i += 2;
        } else {
            decoded.push_back(segment[i]);
        }
    }
    return decoded == "..";
}

bool has_api_prefix(std::string_view path) {
    return path.starts_with("v1/") || path.starts_with("asset-api/v1/");
}

const std::string PATH_INVALID = "请求路径无效";

// For http and https the URL Standard reads a backslash as a slash, so two backslashes introduce
// an authority just as "//" does.
bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// URL resolution of `reference` against a base whose path is "/" and which has no
// user name, query or fragment (a service address), for the special schemes http
// and https.
std::optional<Url> resolve_against_root(const Url& base, std::string_view reference) {
    // What the parser ignores anyway: C0 controls and spaces around, tabs and newlines.
    std::string input;
    for (char c : reference)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    // The cast matters for bytes of 0x80 and above, as in UTF-8 text: where char is signed they
    // are negative and would be trimmed as if they were spaces.
    auto ignorable = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && ignorable(input.back())) input.pop_back();
    std::size_t start = 0;
    while (start < input.size() && ignorable(input[start])) ++start;
    std::string_view rest = std::string_view(input).substr(start);

    // A reference with a scheme of its own stands for itself, unless it names the
    // base's scheme without an authority ("https:v1/x"), which is relative.
    std::size_t colon = 0;
    // `colon` ends as the length of the scheme, or 0 for none, which is unambiguous because a
    // scheme needs at least one letter. "v1/x:y" stops at the slash, finds no colon there and
    // stays relative.
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        colon = 1;
        while (colon < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[colon])) ||
                                        rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
            ++colon;
        if (colon >= rest.size() || rest[colon] != ':') colon = 0;
    }
    if (colon != 0) {
        std::string scheme(rest.substr(0, colon));
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != base.scheme) return core::url::parse(rest);
        rest.remove_prefix(colon + 1);
    }
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]))
        return core::url::parse(base.scheme + ":" + std::string(rest));  // another authority
    if (!rest.empty() && is_slash(rest[0])) return core::url::parse(base.origin() + std::string(rest));
    // An empty reference also ends here and gives the root.
    return core::url::parse(base.origin() + "/" + std::string(rest));
}

void set_default_session_refresher(SessionRefresher refresher) {
    std::lock_guard<std::mutex> guard(default_refresher_mutex);
    default_refresher = std::move(refresher);
}

core::Result<ControlClient> ControlClient::create(std::string_view address) { return create(address, Options{}); }

core::Result<ControlClient> ControlClient::create(std::string_view address, Options options) {
    auto base = parse_service_address(address);
    if (!base) return core::fail(std::move(base.error()));
    // Request paths are later joined straight to the origin, so a path in the base address would
    // be dropped without notice.
    if (base->path != "/") return core::fail("服务地址不能包含路径");
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    shared->agent = std::make_unique<http::Agent>(http::Agent::Options{shared->options.timeout, true, true});
    return ControlClient(std::move(*base), std::move(shared));
}

// The journal's lock is released before the session slot is locked. If the slot cannot be locked,
// the journal is already empty and the earlier login stays in place.
core::Status ControlClient::start_session(LoginSession session) const {
    {
        auto journal = pending_writes().lock();
        if (!journal) return core::fail("请求状态不可用");
        journal->clear();
    }
    auto slot = this->session().lock();
    if (!slot) return core::fail("登录状态不可用");
    *slot = std::move(session);
    return core::ok();
}

// The slot stays locked during a refresh, so callers arriving meanwhile wait and then find the
// renewed token instead of starting a second refresh. A refresher must therefore work on the
// session it is handed: calling access_token or start_session on the same client would ask for a
// lock its own thread already holds.
core::Result<std::string> ControlClient::access_token() const {
    auto slot = session().lock();
    if (!slot) return core::fail("登录状态不可用");
    if (!slot->has_value()) return core::fail("请先登录");
    LoginSession& current = **slot;
    // The comparison is strict: with 31 s left the token is used as it is, with exactly 30 s it is
    // renewed.
    if (current.expires_at > std::chrono::system_clock::now() + std::chrono::seconds(30)) return current.access_token;
    SessionRefresher refresher = shared_->options.refresher;
    if (!refresher) {
        std::lock_guard<std::mutex> guard(default_refresher_mutex);
        refresher = default_refresher;
    }
    if (!refresher) return core::fail("登录已过期，请重新登录");
    auto refreshed = refresher(*this, current);
    if (!refreshed) return core::fail(std::move(refreshed.error()));
    // The refresher returns only a status and changes `current` in place, so the new token is read
    // from the slot.
    return current.access_token;
}

core::Result<Url> ControlClient::resolve_request_path(std::string_view path) const {
    // This search covers the query as well, so "v1/x?q=a..b" is refused. Dots written as escapes
    // pass it and are caught by the segment loop, which looks at the path part alone.
    if (!has_api_prefix(path) || path.find("..") != std::string_view::npos) return core::fail(PATH_INVALID);
    // A fragment or a backslash would move the request elsewhere once parsed.
    if (path.find('#') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return core::fail(PATH_INVALID);
    std::string_view rest = path.substr(0, path.find('?'));
    while (true) {
        auto slash = rest.find('/');
        // For the last segment `slash` is npos and substr takes all that is left. In "v1/%2e%2e/x"
        // the segment "v1" passes, then "%2e%2e" decodes to ".." and the path is refused.
        if (is_double_dot_segment(rest.substr(0, slash))) return core::fail(PATH_INVALID);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The base's path is "/", so resolving the relative path is joining it to the
    // origin; the parser writes it as the URL Standard does.
    auto parsed = core::url::parse(base_.origin() + "/" + std::string(path));
    if (!parsed || !parsed->host) return core::fail(PATH_INVALID);
    if (parsed->origin() != base_.origin() || !parsed->username.empty() || !parsed->password.empty())
        return core::fail("请求来源无效");
    // The prefix rule once more, on what will actually be requested.
    std::string_view resolved(parsed->path);
    if (!resolved.starts_with("/v1/") && !resolved.starts_with("/asset-api/v1/")) return core::fail(PATH_INVALID);
    return *parsed;
}

// Each check that can fail comes before key_for, so a write turned down here adds no journal
// entry. After that only a missing answer fails; request then returns without calling settle, and
// the entry remains for a repeat.
core::Result<ControlClient::Sent> ControlClient::send(std::string_view method, std::string_view path,
                                                      const std::optional<Json>& body) const {
    auto url = resolve_request_path(path);
    if (!url) return core::fail(std::move(url.error()));
    auto token = access_token();
    if (!token) return core::fail(std::move(token.error()));
    if (method != "GET" && method != "POST" && method != "PUT") return core::fail("请求方法无效");
    bool write = method != "GET";
    Sent sent;
    http::Request request;
    request.method = std::string(method);
    request.url = url->href_without_fragment();
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (write) {
        // A write without a body is fingerprinted and sent as {}, which makes it the same write as
        // one given an empty object.
        const Json empty = Json::object();
        const Json& value = body ? *body : empty;
        std::string fingerprint = PendingWrites::fingerprint(method, path, &value);
        std::string key;
        {
            auto journal = pending_writes().lock();
            if (!journal) return core::fail("请求状态不可用");
            // A full journal still admits a write it already holds, since repeating that one needs
            // no new entry.
            if (journal->full() && !journal->contains(fingerprint))
                return core::fail("待核对请求过多，请重新登录后核对操作结果");
            key = journal->key_for(fingerprint);
        }
        request.headers.emplace_back("Idempotency-Key", key);
        request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        // With `replace`, invalid UTF-8 becomes the replacement character; the default handler
        // would make dump throw.
        request.body = value.dump(2, ' ', false, Json::error_handler_t::replace);
        sent.fingerprint = std::move(fingerprint);
    }
    sent.answer = agent().exchange(request, response_limit);
    if (!sent.answer.head) return core::fail(std::string(texts::UNFINISHED));
    return sent;
}

// Decides whether a write's outcome is certain enough to forget its key. A readable answer or a
// plain refusal such as 409 removes the entry. A 503, 408 or 429 that could not be read as a
// result keeps it, as does a 200 with an unreadable body, because the write may have taken effect
// or may be tried again.
core::Status ControlClient::settle(const Sent& sent, bool read_ok) const {
    if (!sent.fingerprint) return core::ok();
    long status = sent.answer.status;
    bool refused = status >= 400 && status <= 499 && status != 408 && status != 429;
    if (!read_ok && !refused) return core::ok();
    auto journal = pending_writes().lock();
    if (!journal) return core::fail("请求状态不可用");
    journal->remove(*sent.fingerprint);
    return core::ok();
}

core::Result<Json> ControlClient::get_public(std::string_view path) const {
    auto url = resolve_against_root(base_, path);
    if (!url) return core::fail("地址无效");
    auto answer = send_unauthenticated(url->href_without_fragment());
    if (!answer.head) return core::fail("无法连接课堂服务，请检查服务地址和网络");
    return read_response<Json>(answer);
}

http::Answer ControlClient::send_unauthenticated(const std::string& url, const Json* body,
                                                 const std::string* bearer) const {
    // The body pointer alone picks the method: null gives a GET, and a pointer to an empty object
    // still gives a POST.
    http::Request request;
    request.method = body ? "POST" : "GET";
    request.url = url;
    if (body) request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (body) request.body = body->dump(2, ' ', false, Json::error_handler_t::replace);
    return agent().exchange(request, response_limit);
}

// `rest` is appended as it stands, so an id inside it has to go through path_segment first.
core::Result<std::string> tenant_path(std::string_view tenant, std::string_view rest) {
    if (!core::Uuid::parse(tenant)) return core::fail("机构编号无效");
    return "v1/tenants/" + std::string(tenant) + "/" + std::string(rest);
}

core::Result<std::string> path_segment(std::string_view id, std::string_view invalid_text) {
    if (core::Uuid::parse(id)) return std::string(id);
    // Dots are unreserved and would pass the encoding below unchanged, yet "." and ".." as
    // segments are resolved away by a URL parser.
    if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return core::fail(std::string(invalid_text));
    std::string out;
    // Encoding works byte by byte: "a/b%" becomes "a%2Fb%25", and a two-byte UTF-8 character
    // becomes two escapes.
    for (unsigned char c : id) {
        if (is_unreserved(c)) out.push_back(static_cast<char>(c));
        else append_encoded(out, c);
    }
    return out;
}

core::Status dev_login(const ControlClient& client, std::string_view role) {
    const std::string refused = "此服务不允许本机测试身份";
    // The host is checked before the configuration is fetched, so an address that is not loopback
    // receives no request from here.
    if (!is_loopback_host(client.base_url())) return core::fail(refused);
    auto config = auth::fetch_config(client);
    if (!config) return core::fail(std::move(config.error()));
    if (!config->development_only || (role != "teacher" && role != "student")) return core::fail(refused);
    auto url = core::url::parse(client.base_url().origin() + "/dev/login");
    if (!url) return core::fail("地址无效");
    Json body = Json::object();
    body["role"] = std::string(role);
    auto answer = client.send_unauthenticated(url->href(), &body);
    if (!answer.head) return core::fail("登录服务不可用");
    auto value = read_response<Json>(answer);
    if (!value) return core::fail(std::move(value.error()));
    // An answer that is not an object and an object without the key both give end(), which must be
    // ruled out before `token` is dereferenced.
    auto token = value->is_object() ? value->find("accessToken") : value->end();
    if (token == value->end() || !token->is_string() || token->get<std::string>().empty())
        return core::fail("登录响应缺少凭证");
    return client.start_session(LoginSession::from_access_token(token->get<std::string>()));
}

}  // namespace control
