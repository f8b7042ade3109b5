#pragma once
// The service client bound to one class session and to the room connection of the
// moment it was made; it does not follow later re-joins.
#include <string>

#include "control/client.hpp"

namespace control::room {

struct SessionClient {
    ControlClient client;
    std::string tenant;
    std::string session_id;
    std::string connection_id;
    std::string lease_term;  // exactly as the service sent it
};

}  // namespace control::room
