// A refusal's text: the service's message, or the status text when the message is
// empty or blank (the shared board reads an empty failure text as no failure).
#include <gtest/gtest.h>

#include "control/response.hpp"

namespace {

TEST(FailureText, BlankMessagesFallBackToTheStatusText) {
    struct Case {
        long status;
        std::string body;
        std::string_view text;
    } cases[] = {
        {409, R"({"message":"白板已被他人修改"})", "白板已被他人修改"},
        {409, R"({"message":""})", control::texts::CONFLICT},
        {409, R"({"message":"  \t\n"})", control::texts::CONFLICT},
        {403, R"({"message":" "})", control::texts::FORBIDDEN},
        {500, R"({"message":""})", control::texts::UNAVAILABLE},
        {409, R"({"message":" 说明 "})", " 说明 "},
    };
    for (const auto& c : cases) {
        control::http::Answer answer{true, c.status, c.body, true, false};
        EXPECT_EQ(control::error_text(answer), c.text) << c.body;
    }
}

}  // namespace
