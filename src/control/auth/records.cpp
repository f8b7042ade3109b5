/*
 * Serialises the stored login, using ordered_json so that the members keep their insertion order.
 */
#include "control/auth/records.hpp"

namespace control::auth {

core::Status Saved::to_json(std::string& out) const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["issuer"] = issuer;
    value["client"] = client;
    value["refresh"] = refresh;
    try {
        // The strict handler throws on invalid UTF-8 before the append happens, so a failure
        // leaves `out` as it was.
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return core::fail("invalid text");
    }
    return core::ok();
}

}  // namespace control::auth
