#pragma once
// The client of one classroom service address. Clones share the HTTP agent, the
// session slot and the write journal; each holds an equal copy of the base address.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/address.hpp"
#include "control/guarded.hpp"
#include "control/http.hpp"
#include "control/login_session.hpp"
#include "control/pending_writes.hpp"
#include "control/response.hpp"
#include "core/result.hpp"

namespace control {

class ControlClient;

// URL resolution of `reference` against a service address (path "/", no user name,
// query or fragment), as the URL Standard resolves a relative reference.
std::optional<Url> resolve_against_root(const Url& base, std::string_view reference);

// Renews a session that is about to run out, in place (the sign-in services provide
// it). Called with the session slot locked.
using SessionRefresher = std::function<core::Status(const ControlClient&, LoginSession&)>;

// The process-wide refresher used by clients that were given none. Without one a
// session that is due fails with "登录已过期，请重新登录".
void set_default_session_refresher(SessionRefresher refresher);

class ControlClient {
public:
    struct Options {
        // The time limit of one exchange with the service (12 s by default;
        // tests shorten it).
        std::chrono::milliseconds timeout{12000};
        // The time limit of an upload's file transfer and of a file download.
        std::chrono::milliseconds transfer_timeout{180000};
        std::chrono::milliseconds download_timeout{90000};
        // The pause between two polls of an upload being processed, and their number.
        std::chrono::milliseconds upload_poll_interval{1000};
        int upload_poll_limit = 180;
        SessionRefresher refresher;  // empty: the process-wide one
    };

    // Builds a client of the typed address; nothing is sent.
    static core::Result<ControlClient> create(std::string_view address);
    static core::Result<ControlClient> create(std::string_view address, Options options);

    const Url& base_url() const { return base_; }
    std::string base_text() const { return base_.href(); }
    const Options& options() const { return shared_->options; }

    Guarded<std::optional<LoginSession>>& session() const { return shared_->session; }
    Guarded<PendingWrites>& pending_writes() const { return shared_->journal; }
    const http::Agent& agent() const { return *shared_->agent; }

    // Puts a new login in the session slot; the writes journalled under the previous
    // login are forgotten first, so none of them is repeated as the new user.
    core::Status start_session(LoginSession session) const;

    // The bearer token, refreshed first when 30 s or less remain.
    core::Result<std::string> access_token() const;

    // An unauthenticated GET of a path joined to the base address.
    core::Result<Json> get_public(std::string_view path) const;

    // The authorised request core: path rules, bearer token, idempotency key for
    // writes, the response rule, and the journal outcome.
    template <class T = Json>
    core::Result<T> request(std::string_view method, std::string_view path,
                            std::optional<Json> body = std::nullopt) const {
        auto sent = send(method, path, body);
        if (!sent) return core::fail(std::move(sent.error()));
        auto result = read_response<T>(sent->answer);
        auto settled = settle(*sent, result.has_value());
        if (!settled) return core::fail(std::move(settled.error()));
        return result;
    }

    // The one way to send a request outside the core (sign-in and public requests):
    // no stored login, no key. A GET, or a JSON POST when `body` is given; `bearer` is
    // a token the caller holds itself. The answer is handed back unread; `head` false
    // means no answer came.
    http::Answer send_unauthenticated(const std::string& url, const Json* body = nullptr,
                                      const std::string* bearer = nullptr) const;

    struct Sent {
        http::Answer answer;
        std::optional<std::string> fingerprint;  // writes only
    };
    core::Result<Sent> send(std::string_view method, std::string_view path, const std::optional<Json>& body) const;
    core::Status settle(const Sent& sent, bool read_ok) const;

private:
    // Resolves a request path against the base address under the core's path rules
    // ("请求路径无效", "请求来源无效"); the prefix rule holds for the resolved path.
    core::Result<Url> resolve_request_path(std::string_view path) const;

    struct Shared {
        Options options;
        std::unique_ptr<http::Agent> agent;
        Guarded<std::optional<LoginSession>> session;
        Guarded<PendingWrites> journal;
    };
    ControlClient(Url base, std::shared_ptr<Shared> shared) : base_(std::move(base)), shared_(std::move(shared)) {}

    Url base_;
    std::shared_ptr<Shared> shared_;
};

// "v1/tenants/{tenant}/{rest}"; the tenant must read as a UUID ("机构编号无效").
core::Result<std::string> tenant_path(std::string_view tenant, std::string_view rest);

// One id as a path segment: a UUID goes in unchanged; any other id is
// percent-encoded so that "/", "?", "#" or "%" in it cannot change the path; an id
// that is empty, "." or holds ".." is refused with `invalid_text`.
core::Result<std::string> path_segment(std::string_view id, std::string_view invalid_text);

// Signs the client in with the local test identity of a development-only service.
core::Status dev_login(const ControlClient& client, std::string_view role);

}  // namespace control
