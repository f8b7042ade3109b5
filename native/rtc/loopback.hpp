#pragma once
// The loopback rule of calls: a media server on this machine takes only loopback ICE
// candidates, and its address must pass the client's transfer rule.
#include <string>

#include "core/result.hpp"

namespace rtc {

// The media server's address as the service named it, checked against the transfer
// rule for `service`; the failure text otherwise.
core::Result<std::string> check_media_server(const std::string& service, const std::string& media_server);
// Whether the media server's address names this machine ("localhost", "127.0.0.1" or
// "[::1]" as the URL parser reads its host): the engine then takes only loopback.
bool server_on_loopback(const std::string& url);

// Whether every ICE candidate of a session description ("a=candidate:" lines) and a
// single candidate line ("candidate:...") is on a loopback address. The engine, when it
// takes only loopback, ends the call with ERR_NOT_LOOPBACK on any other.
bool sdp_candidates_on_loopback(const std::string& sdp);
bool candidate_on_loopback(const std::string& candidate);

}  // namespace rtc
