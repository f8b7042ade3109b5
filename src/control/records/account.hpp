/*
 * Ties plain account records to their JSON member names through static field lists handed to the
 * codec. Account nests the user and the memberships, so one read of an account fills all three
 * record types.
 */
#pragma once
// The signed-in account, its tenants, and the payload of an invitation code.
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace control {

struct User {
    std::string id;
    std::string display_name;

    // The quoted names are the JSON side and the member pointers the C++ side: "displayName" fills
    // display_name. Renaming a member leaves the JSON format alone; changing a quoted name does
    // not.
    static constexpr auto json_fields() {
        return core::json::record<User>("struct User", core::json::field("id", &User::id),
                                        core::json::field("displayName", &User::display_name));
    }
    CORE_JSON_BYTE_RECORD(User)
    bool operator==(const User&) const = default;
};

struct Membership {
    std::string tenant_id;
    std::string role;  // "owner", "admin", "teacher" are compared; any text reads

    static constexpr auto json_fields() {
        return core::json::record<Membership>("struct Membership",
                                              core::json::field("tenantId", &Membership::tenant_id),
                                              core::json::field("role", &Membership::role));
    }
    CORE_JSON_BYTE_RECORD(Membership)
    bool operator==(const Membership&) const = default;
};

// Equality compares memberships in order, so the same entries in another order make two accounts
// unequal.
struct Account {
    User user;
    std::vector<Membership> memberships;

    static constexpr auto json_fields() {
        return core::json::record<Account>("struct Account", core::json::field("user", &Account::user),
                                           core::json::field("memberships", &Account::memberships));
    }
    CORE_JSON_BYTE_RECORD(Account)
    bool operator==(const Account&) const = default;
};

// Unlike the other records here, this one also carries the writer macro.
struct Invitation {
    std::string tenant;
    std::string token;

    static constexpr auto json_fields() {
        return core::json::record<Invitation>("struct Invitation",
                                              core::json::field("tenant", &Invitation::tenant),
                                              core::json::field("token", &Invitation::token));
    }
    CORE_JSON_BYTE_RECORD(Invitation)
    CORE_JSON_WRITER(Invitation)
    bool operator==(const Invitation&) const = default;
};

}  // namespace control
