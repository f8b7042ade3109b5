/*
 * Decides which addresses count as this machine and prepares the media server's address for use.
 * ICE candidates are judged by the literal text of their address field, without looking up names,
 * while the server is judged by the host of its parsed URL.
 */
#include "rtc/loopback.hpp"

#include <sstream>

#include "control/address.hpp"
#include "rtc/webrtc_engine.hpp"

namespace rtc {
namespace {

// The connection address of an ICE candidate line ("candidate:f c proto prio addr port ...").
std::string candidate_address(const std::string& line) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i < 5 && (in >> field); ++i) {
    }
    return field;
}

bool loopback_address(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

}  // namespace

bool candidate_on_loopback(const std::string& candidate) {
    return candidate.rfind("candidate:", 0) == 0 && loopback_address(candidate_address(candidate));
}

bool sdp_candidates_on_loopback(const std::string& sdp) {
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Dropping "a=" leaves the form candidate_on_loopback expects. A description without
        // candidates passes.
        if (line.rfind("a=candidate:", 0) == 0 && !candidate_on_loopback(line.substr(2))) return false;
    }
    return true;
}

bool server_on_loopback(const std::string& url) {
    auto parsed = core::url::parse(url);
    return parsed && control::is_loopback_host(*parsed);
}

core::Result<std::string> check_media_server(const std::string& service, const std::string& media_server) {
    auto parsed = core::url::parse(service);
    if (!parsed || !parsed->host) return core::fail(MEDIA_SERVER_REFUSED_TEXT);
    auto url = control::materials::check_file_url(*parsed, media_server);
    if (!url) return core::fail(MEDIA_SERVER_REFUSED_TEXT);
    // Trailing slashes go because the session appends paths that begin with one.
    std::string text = url->href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace rtc
