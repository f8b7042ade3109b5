#pragma once
// The stand-in's sample school for a benchmark: the development teacher and student
// signed in, and the first sample lesson.
#include <string>

#include "control/checks/checks.hpp"
#include "control/overview.hpp"

namespace bench {

struct SampleLesson {
    control::ControlClient teacher;
    control::ControlClient student;
    control::Overview overview;  // the teacher's
    std::string tenant;
    std::string lesson;

    explicit SampleLesson(const std::string& url)
        : teacher(*control::ControlClient::create(url)), student(*control::ControlClient::create(url)) {
        (void)control::dev_login(teacher, "teacher");
        (void)control::dev_login(student, "student");
        overview = *control::load_overview(teacher);
        tenant = *overview.tenant;
        for (const auto& l : overview.lessons)
            if (l.title == "第一课：问候") lesson = l.id;
    }
};

}  // namespace bench
