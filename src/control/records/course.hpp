#pragma once
// Courses and scheduled lessons of a tenant. Every text is kept as received.
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace control {

struct Course {
    std::string id;
    std::string title;
    std::vector<std::string> teacher_ids;
    std::string status;   // "active", "archived", or any other text
    std::string version;  // sent back unchanged as "expectedVersion"

    static constexpr auto json_fields() {
        return core::json::record<Course>("struct Course", core::json::field("id", &Course::id),
                                          core::json::field("title", &Course::title),
                                          core::json::field("teacherIds", &Course::teacher_ids),
                                          core::json::field("status", &Course::status),
                                          core::json::field("version", &Course::version));
    }
    CORE_JSON_BYTE_RECORD(Course)
    bool operator==(const Course&) const = default;
};

struct Lesson {
    std::string id;
    std::string course_id;
    std::string title;
    std::string starts_at;  // RFC 3339 text, parsed by its users
    std::string ends_at;
    std::string time_zone;
    std::string status;   // "scheduled", "cancelled", or any other text
    std::string version;  // sent back unchanged as "expectedVersion"

    static constexpr auto json_fields() {
        return core::json::record<Lesson>(
            "struct Lesson", core::json::field("id", &Lesson::id), core::json::field("courseId", &Lesson::course_id),
            core::json::field("title", &Lesson::title), core::json::field("startsAt", &Lesson::starts_at),
            core::json::field("endsAt", &Lesson::ends_at), core::json::field("timeZone", &Lesson::time_zone),
            core::json::field("status", &Lesson::status), core::json::field("version", &Lesson::version));
    }
    CORE_JSON_BYTE_RECORD(Lesson)
    bool operator==(const Lesson&) const = default;
};

}  // namespace control
