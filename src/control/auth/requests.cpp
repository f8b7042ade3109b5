/*
 * Builds sign-in addresses from the client's origin, sends requests without a token and maps
 * transport failures to messages for the user. It also holds the installed platform functions,
 * which a mutex guards.
 */
#include "control/auth/requests.hpp"

#include <mutex>

#include "control/auth/platform.hpp"

namespace control::auth {
namespace {

std::mutex platform_mutex;
Platform installed;

}  // namespace

void set_platform(Platform value) {
    std::lock_guard<std::mutex> guard(platform_mutex);
    installed = value;
}

Platform platform() {
    std::lock_guard<std::mutex> guard(platform_mutex);
    // Returned as a copy, so callers invoke the functions without holding the mutex.
    return installed;
}

std::optional<Url> sign_in_url(const ControlClient& client, std::string_view path) {
    // The slash is added here, so `path` comes without one: "v1/auth/config" becomes the origin
    // plus "/v1/auth/config".
    auto parsed = core::url::parse(client.base_url().origin() + "/" + std::string(path));
    if (!parsed || !parsed->host) return std::nullopt;
    return parsed;
}

core::Result<Configuration> fetch_config(const ControlClient& client) {
    auto url = sign_in_url(client, "v1/auth/config");
    if (!url) return core::fail("地址无效");
    auto answer = client.send_unauthenticated(url->href_without_fragment());
    // No head means that no answer arrived; an answer that did arrive, whatever its status, is
    // left to read_response.
    if (!answer.head) return core::fail("无法连接课堂服务，请检查服务地址和网络");
    return read_response<Configuration>(answer);
}

core::Result<Tokens> post_json(const ControlClient& client, std::string_view path, const Json& body) {
    auto url = sign_in_url(client, path);
    if (!url) return core::fail("登录地址无效");
    auto answer = client.send_unauthenticated(url->href_without_fragment(), &body);
    if (!answer.head) return core::fail("登录服务暂时无法连接");
    return read_response<Tokens>(answer);
}

}  // namespace control::auth
