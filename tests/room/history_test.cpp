// The chat history read against answers the stand-in gives in place of the real ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/overview.hpp"
#include "control/room/room.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"

namespace {

using control::Json;
using namespace control::room;

// Builds one chat answer with the ids m<first> upwards: chat_page(0, 2, "c1") holds m0, m1 and
// nextCursor "c1". The running ids let a test see which pages were kept and in what order.
Json chat_page(int first, int count, const Json& next) {
    Json page = Json::object();
    page["items"] = Json::array();
    for (int i = first; i < first + count; ++i) page["items"].push_back(Json{{"id", "m" + std::to_string(i)}});
    // A discarded value leaves the member out, while nullptr writes a JSON null. The reader treats
    // the two differently: no cursor ends the history, a null one is a failure.
    if (!next.is_discarded()) page["nextCursor"] = next;
    return page;
}

const Json NO_CURSOR = Json(Json::value_t::discarded);

// The members are built in the order written, so service has to stay above teacher, which asks it
// for its url.
struct History : ::testing::Test {
    yalo::test::StandIn service;
    control::ControlClient teacher = *control::ControlClient::create(service.url());
    SessionPath session;

    // A failed assertion here keeps the test body from running, so the tests can use session
    // without checking it again.
    void SetUp() override {
        ASSERT_TRUE(control::dev_login(teacher, "teacher"));
        auto overview = control::load_overview(teacher);
        ASSERT_TRUE(overview && overview->tenant);
        session = *SessionPath::make(*overview->tenant, core::Uuid::random().to_string());
        // Forgets the login and overview requests, so that a test starts with an empty request
        // list.
        service.clear_requests();
    }

    // Each answer is given once, in order, to the chat requests.
    void answer_with(const std::vector<Json>& pages) {
        // ASSERT_EQ needs a void function and leaves only this helper when it fails; the calling
        // test records the failure and runs on.
        for (const Json& page : pages) {
            // The match text is shared by the first request and the ones that add a cursor after
            // it, so one fault form serves page one and its followers.
            Json fault{{"match", "/chat?limit=100"}, {"mode", "status"}, {"status", 200}, {"body", page}};
            ASSERT_EQ(service.call("POST", "_test/faults", fault).status, 200);
        }
    }

    std::vector<std::string> chat_paths() {
        std::vector<std::string> out;
        for (const auto& r : service.requests()) {
            const std::string path = r["path"];
            if (path.find("/chat?") != std::string::npos) out.push_back(path);
        }
        return out;
    }
};

TEST_F(History, PagesCursorsAndFailures) {
    struct Case {
        const char* name;
        std::vector<Json> pages;
        std::string failure;  // empty: the history reads
        std::size_t requests;
    };
    // The failures fall into three texts: a cursor that is not a string, a cursor that does not
    // move on, and items that are not a list. The empty cursor is a string, so it counts as not
    // moving on.
    const Case cases[] = {
        {"one page without a cursor", {chat_page(0, 2, NO_CURSOR)}, "", 1},
        {"two pages", {chat_page(0, 2, "c1"), chat_page(2, 1, NO_CURSOR)}, "", 2},
        {"null cursor", {chat_page(0, 2, nullptr)}, "聊天游标无效", 1},
        {"number cursor", {chat_page(0, 2, 5)}, "聊天游标无效", 1},
        {"empty cursor on the first page", {chat_page(0, 2, "")}, "聊天游标没有前进", 1},
        {"repeated cursor", {chat_page(0, 1, "c1"), chat_page(1, 1, "c1")}, "聊天游标没有前进", 2},
        {"items missing", {Json{{"nextCursor", "c1"}}}, "聊天记录格式无效", 1},
        {"items not a list", {Json{{"items", Json::object()}}}, "聊天记录格式无效", 1},
        {"bad second page drops the first", {chat_page(0, 3, "c1"), Json{{"items", nullptr}}}, "聊天记录格式无效", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away answers an earlier case left unread; otherwise they would be given to this
        // case's requests first.
        ASSERT_EQ(service.call("DELETE", "_test/faults").status, 200);
        service.clear_requests();
        answer_with(c.pages);
        auto history = load_chat_history(teacher, session);
        if (c.failure.empty()) {
            ASSERT_TRUE(history) << history.error();
            std::size_t expected = 0;
            // For the two pages above this adds 2 and 1, so the history must hold 3 messages.
            for (const Json& page : c.pages) expected += page["items"].size();
            EXPECT_EQ(history->size(), expected);
        } else {
            ASSERT_FALSE(history);
            EXPECT_EQ(history.error(), c.failure);
        }
        // Checked after failures too: it shows that the reader stops at the page that broke the
        // rules and asks for nothing more.
        EXPECT_EQ(chat_paths().size(), c.requests);
    }
}

TEST_F(History, KeepsTheNewest500InTheServiceOrder) {
    std::vector<Json> pages;
    // Six full pages with the cursors c0 to c5, all different so that the read goes on, and then
    // 20 messages without a cursor: 620 in total, m0 to m619.
    for (int p = 0; p < 6; ++p) pages.push_back(chat_page(p * 100, 100, "c" + std::to_string(p)));
    pages.push_back(chat_page(600, 20, NO_CURSOR));
    answer_with(pages);
    auto history = load_chat_history(teacher, session);
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 500u);
    // 620 messages less the limit of 500 leaves out the first 120, m0 to m119.
    EXPECT_EQ(history->front()["id"], "m120");
    EXPECT_EQ(history->back()["id"], "m619");
}

TEST_F(History, CursorIsFormEncodedAndPagingStopsAfter100Requests) {
    answer_with({chat_page(0, 1, "a b&c/\u00e9"), chat_page(1, 1, NO_CURSOR)});
    ASSERT_TRUE(load_chat_history(teacher, session));
    auto paths = chat_paths();
    ASSERT_EQ(paths.size(), 2u);
    // The first request carries no cursor parameter at all, not an empty one.
    EXPECT_EQ(paths[0], session.text() + "/chat?limit=100");
    // Form encoding writes the space as a plus, and the accented letter as its two UTF-8 bytes C3
    // and A9.
    EXPECT_EQ(paths[1], session.text() + "/chat?limit=100&cursor=a+b%26c%2F%C3%A9");

    // Every page names a new cursor: the read ends after the 100th request, without failure.
    service.clear_requests();
    // 1000 lies far above the 100 requests expected, so it is the reader that ends the paging and
    // not the supply of pages.
    Json endless{{"match", "/chat?limit=100"}, {"mode", "pages"}, {"times", 1000}};
    ASSERT_EQ(service.call("POST", "_test/faults", endless).status, 200);
    auto history = load_chat_history(teacher, session);
    ASSERT_TRUE(history) << history.error();
    EXPECT_TRUE(history->empty());
    EXPECT_EQ(chat_paths().size(), 100u);
}

}  // namespace
