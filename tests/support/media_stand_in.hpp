#pragma once
// The stand-in for call tests: test signatures made with `secret` are accepted, and the
// engine finds the service's media server.
#include <cstdlib>
#include <memory>

#include "rtc/webrtc_engine.hpp"
#include "support/stand_in.hpp"

namespace yalo::test {

inline std::unique_ptr<StandIn> media_stand_in(const char* secret) {
    setenv("YALO_RTC_SECRET", secret, 1);
    auto service = std::make_unique<StandIn>();
    setenv(rtc::SERVICE_URL_VARIABLE, service->url().c_str(), 1);
    return service;
}

}  // namespace yalo::test
