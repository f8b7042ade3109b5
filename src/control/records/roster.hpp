#pragma once
// Roster rows of a course: the enrollment with the member's name and account flag.
#include <string>

#include "core/json/codec.hpp"

namespace control {

struct Enrollment {
    std::string user_id;
    std::string role;     // "student", "teacher", or any other text
    std::string status;   // "active", "removed", or any other text
    std::string version;  // sent back unchanged as "expectedVersion"

    static constexpr auto json_fields() {
        return core::json::record<Enrollment>(
            "struct Enrollment", core::json::field("userId", &Enrollment::user_id),
            core::json::field("role", &Enrollment::role), core::json::field("status", &Enrollment::status),
            core::json::field("version", &Enrollment::version));
    }
    CORE_JSON_BYTE_RECORD(Enrollment)
    bool operator==(const Enrollment&) const = default;
};

struct CourseMember {
    Enrollment enrollment;
    std::string display_name;
    bool account_available = false;

    static constexpr auto json_fields() {
        return core::json::record<CourseMember>(
            "struct CourseMember", core::json::field("enrollment", &CourseMember::enrollment),
            core::json::field("displayName", &CourseMember::display_name),
            core::json::field("accountAvailable", &CourseMember::account_available));
    }
    CORE_JSON_BYTE_RECORD(CourseMember)
    bool operator==(const CourseMember&) const = default;
};

}  // namespace control
