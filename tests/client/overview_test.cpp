// Overview loading, paging, the roster and invitations against the stand-in.
#include <gmock/gmock.h>

#include "control/invitation.hpp"
#include "control/overview.hpp"
#include "control/paging.hpp"
#include "service_fixture.hpp"

namespace client_test {
namespace {

using control::ControlClient;

class OverviewTest : public ServiceTest {
protected:
    // The school's owner is made the teacher, and the service's answer is returned whole, so
    // callers can read its id, version and teacherIds. EXPECT is used because gtest's ASSERT
    // macros return without a value and can't be used in a function that returns Json.
    Json create_course(const ControlClient& client, const School& school, const std::string& title) {
        auto course = client.request("POST", *control::tenant_path(school.tenant, "courses"),
                                     Json{{"title", title}, {"teacherIds", Json::array({school.owner_id})}});
        EXPECT_TRUE(course) << error_of(course);
        return *course;
    }
    // Every lesson gets the same 45-minute slot; only course and title vary. The +13:00 offset
    // agrees with the named zone, since Auckland is on daylight time in October. Change the dates
    // and the offset may need to change with them.
    Json create_lesson(const ControlClient& client, const School& school, const Json& course, const std::string& title) {
        auto lesson = client.request("POST", *control::tenant_path(school.tenant, "lessons"),
                                     Json{{"courseId", course["id"]}, {"title", title},
                                          {"startsAt", "2026-10-12T16:00:00+13:00"},
                                          {"endsAt", "2026-10-12T16:45:00+13:00"}, {"timeZone", "Pacific/Auckland"}});
        EXPECT_TRUE(lesson) << error_of(lesson);
        return *lesson;
    }
    // Matches by substring and keeps the order of sending, so index 0 is the earliest request. The
    // stored path includes the query string, which lets callers check cursors as well.
    std::vector<std::string> paths_seen(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& r : service().requests())
            if (r["path"].get<std::string>().find(part) != std::string::npos) out.push_back(r["path"]);
        return out;
    }
};

TEST_F(OverviewTest, LoadsEveryPageOfCoursesAndLessons) {
    // With two items a page, five courses arrive as 2, 2 and 1, and three lessons as 2 and 1, so
    // both listings end on a part-filled page.
    service().call("POST", "_test/config", {{"pageSize", 2}});
    auto school = new_school();
    auto teacher = make_client();
    sign_in(teacher, school.owner_token);
    std::vector<std::string> titles;
    Json first;
    for (int i = 0; i < 5; ++i) {
        // Chinese text and a four-byte emoji must survive the trip through JSON in both
        // directions, as the titles are compared exactly below.
        titles.push_back("课程 " + std::to_string(i) + " 🪴");
        auto course = create_course(teacher, school, titles.back());
        if (i == 0) first = course;
    }
    // All three lessons hang on the first course, so a student enrolled in that course alone
    // should later see all of them.
    for (int i = 0; i < 3; ++i) create_lesson(teacher, school, first, "课次" + std::to_string(i));
    service().clear_requests();

    auto overview = control::load_overview(teacher);
    ASSERT_TRUE(overview) << overview.error();
    ASSERT_EQ(overview->tenant, school.tenant);
    std::vector<std::string> got;
    for (const auto& c : overview->courses) got.push_back(c.title);
    // Vector equality checks order as well as content: pages must be joined in the order the
    // courses were created.
    EXPECT_EQ(got, titles);
    EXPECT_EQ(overview->lessons.size(), 3u);
    EXPECT_EQ(overview->lessons[0].course_id, first["id"]);
    // 1 account + 3 course pages + 2 lesson pages, the first of each without a cursor.
    auto courses = paths_seen("/courses");
    ASSERT_EQ(courses.size(), 3u);
    EXPECT_EQ(courses[0], "v1/tenants/" + school.tenant + "/courses");
    EXPECT_EQ(courses[1], "v1/tenants/" + school.tenant + "/courses?cursor=p2");
    EXPECT_EQ(paths_seen("/lessons").size(), 2u);
    EXPECT_EQ(service().requests().size(), 6u);

    // A student sees a course only once enrolled.
    auto student = new_member(school.tenant, "student");
    auto student_client = make_client();
    sign_in(student_client, student.token);
    auto before = control::load_overview(student_client);
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->courses.empty());
    // The enrollment is made by hand because the student isn't on the roster yet; version "0" goes
    // with such a first-time entry. The teacher's client sends it, and the final argument, true,
    // asks for active status.
    ASSERT_TRUE(control::set_enrollment_status(
        teacher, school.tenant, first["id"].get<std::string>(), control::Enrollment{student.id, "student", "active", "0"}, true));
    auto after = control::load_overview(student_client);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->courses.size(), 1u);
    EXPECT_EQ(after->courses[0].id, first["id"]);
    EXPECT_EQ(after->lessons.size(), 3u);
    // Students never change courses.
    auto path = *control::tenant_path(school.tenant, "courses/" + first["id"].get<std::string>());
    // The body is a full one, with teachers, status and version taken from the created course, and
    // the path is the course's own. Only failure is checked, not its message.
    auto changed = student_client.request("PUT", path, Json{{"title", "x"}, {"teacherIds", first["teacherIds"]},
                                                            {"status", "archived"}, {"expectedVersion", first["version"]}});
    EXPECT_FALSE(changed);
}

// The person joins the first school before the second. The last check relies on that order, since
// it expects the fallback to be the first membership.
TEST_F(OverviewTest, TenantChoiceAndNoMembership) {
    auto school = new_school();
    auto other = new_school();
    auto person = new_member(school.tenant, "teacher", "两校老师");
    auto client = make_client();
    sign_in(client, person.token);
    // Also a student of the second school, by its invitation.
    auto other_owner = make_client();
    sign_in(other_owner, other.owner_token);
    // The invitation below names this course, so accepting it gives both membership of the second
    // school and the one course expected there.
    auto course = create_course(other_owner, other, "第二所学校的课");
    auto invitation = other_owner.request("POST", *control::tenant_path(other.tenant, "invitations"),
                                          Json{{"role", "student"}, {"courseId", course["id"]}});
    ASSERT_TRUE(invitation);
    ASSERT_TRUE(client.request("POST", *control::tenant_path(other.tenant, "invitations/accept"),
                               Json{{"token", (*invitation)["token"]}}));
    auto lonely = service().call("POST", "_test/users", {{"displayName", "无机构"}});
    auto lonely_client = make_client();
    sign_in(lonely_client, lonely.body["accessToken"].get<std::string>());
    service().clear_requests();
    auto empty = control::load_overview(lonely_client);
    ASSERT_TRUE(empty);
    // Having no school is a successful result with an unset tenant, not an error. Nothing can be
    // listed without a tenant, so the account request is the only one sent.
    EXPECT_FALSE(empty->tenant);
    EXPECT_TRUE(empty->courses.empty());
    EXPECT_EQ(service().requests().size(), 1u);

    // An account without a school sets one up and becomes its owner, once.
    auto school_id = lonely_client.request("POST", "v1/account/bootstrap",
                                           Json{{"name", "真实身份课堂"}, {"homeRegion", "nz"}});
    ASSERT_TRUE(school_id) << school_id.error();
    auto owned = control::load_overview(lonely_client);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->tenant, (*school_id)["id"]);
    EXPECT_EQ(owned->account.memberships[0].role, "owner");
    // The name differs from the first attempt, so the refusal comes from the account already
    // having a school, not from a clash of names.
    EXPECT_EQ(error_of(lonely_client.request("POST", "v1/account/bootstrap",
                                             Json{{"name", "第二所"}, {"homeRegion", "nz"}})),
              "账号已属于一个机构");

    auto second = control::load_overview(client, other.tenant);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tenant, other.tenant);
    ASSERT_EQ(second->courses.size(), 1u);
    // This id has the form of a real one, unlike "school" in the roster test, so it exercises the
    // membership lookup and not the format check.
    auto unknown = control::load_overview(client, std::string("4f1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->tenant, school.tenant);  // not a member there: the first membership
}

// The cases drive list_all_pages through queued faults. Leftover faults would answer the next
// case's requests, so they are deleted between the paging cases.
TEST_F(OverviewTest, PagingLimitsAndRepeatedCursors) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    auto list = *control::tenant_path(school.tenant, "courses");

    // The hundredth page is marked as the last, so a listing of exactly 100 pages is still
    // accepted.
    fault({{"match", "/courses"}, {"mode", "pages"}, {"times", 100}, {"last", 100}});
    service().clear_requests();
    auto hundred = control::list_all_pages<control::Course>(client, list);
    EXPECT_TRUE(hundred) << error_of(hundred);
    EXPECT_EQ(service().requests().size(), 100u);

    service().call("DELETE", "_test/faults");
    // No page is marked last, and 101 answers are ready. A 101st request would have been served,
    // so a count of 100 shows that the client itself stops at the limit.
    fault({{"match", "/courses"}, {"mode", "pages"}, {"times", 101}});
    service().clear_requests();
    EXPECT_EQ(error_of(control::list_all_pages<control::Course>(client, list)), "列表超过当前加载上限，请按课程查看");
    EXPECT_EQ(service().requests().size(), 100u);

    service().call("DELETE", "_test/faults");
    // The cursor holds characters with meaning in a URL. Encoded, the space becomes +, & becomes
    // %26 and / becomes %2F; a bare & would end the parameter early. The same page is served
    // twice, so the second answer repeats the cursor and ends the listing.
    Json page{{"items", Json::array()}, {"nextCursor", "a b&/"}};
    fault({{"match", "/courses"}, {"mode", "status"}, {"status", 200}, {"body", page}, {"times", 2}});
    service().clear_requests();
    EXPECT_EQ(error_of(control::list_all_pages<control::Course>(client, list)), "服务返回了重复分页");
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["path"], list + "?cursor=a+b%26%2F");

    // Cursors the service hands out in turn: each is followed once, an empty one too,
    // and one received on any earlier page of the listing ends it.
    const struct {
        // In the row a, b, a the repeat isn't next to its first use. Comparing only with the
        // latest cursor would miss it, so all cursors of the listing must be remembered.
        std::vector<std::string> cursors;
        std::vector<std::string> queries;  // of the requests sent, in order
    } sequences[] = {
        {{"", ""}, {"", "?cursor="}},
        {{"a", "b", "a"}, {"", "?cursor=a", "?cursor=b"}},
    };
    for (const auto& row : sequences) {
        service().call("DELETE", "_test/faults");
        // Each fault answers one request, in the order queued, so the listing receives the row's
        // cursors one after another.
        for (const auto& cursor : row.cursors)
            fault({{"match", "/courses"}, {"mode", "status"}, {"status", 200},
                   {"body", Json{{"items", Json::array()}, {"nextCursor", cursor}}}});
        service().clear_requests();
        EXPECT_EQ(error_of(control::list_all_pages<control::Course>(client, list)), "服务返回了重复分页");
        std::vector<std::string> sent;
        for (const auto& r : service().requests()) sent.push_back(r["path"]);
        std::vector<std::string> expected;
        for (const auto& query : row.queries) expected.push_back(list + query);
        EXPECT_EQ(sent, expected);
    }

    // The first page is fetched normally, but the follow-up path carrying this cursor is refused
    // before it is sent, hence one request.
    service().call("DELETE", "_test/faults");
    fault({{"match", "/courses"}, {"mode", "status"}, {"status", 200},
           {"body", Json{{"items", Json::array()}, {"nextCursor", "x..y"}}}});
    service().clear_requests();
    EXPECT_EQ(error_of(control::list_all_pages<control::Course>(client, list)), "请求路径无效");
    EXPECT_EQ(service().requests().size(), 1u);

    // One failing listing fails the whole overview; the caller doesn't get courses with the
    // lessons silently left out.
    service().call("DELETE", "_test/faults");
    fault({{"match", "/lessons"}, {"mode", "status"}, {"status", 401}});
    EXPECT_EQ(error_of(control::load_overview(client)), "登录已过期，请重新登录");
    // The page itself is well formed, but its single item is a number that can't be read as a
    // course. That is reported as an error, not skipped.
    fault({{"match", "/courses"}, {"mode", "status"}, {"status", 200}, {"body", Json{{"items", Json::array({1})}}}});
    EXPECT_EQ(error_of(control::load_overview(client)), "服务返回的数据格式不正确");
}

TEST_F(OverviewTest, RosterChangesNameTheirVersion) {
    service().call("POST", "_test/config", {{"pageSize", 1}});
    auto school = new_school();
    auto teacher = make_client();
    sign_in(teacher, school.owner_token);
    auto course = create_course(teacher, school, "数学");
    std::string course_id = course["id"];
    auto a = new_member(school.tenant, "student", "甲");
    auto b = new_member(school.tenant, "student", "乙");
    // Enrolling in this order fixes the roster positions used below: teacher at 0, then a at 1 and
    // b at 2.
    for (const auto& s : {a, b})
        ASSERT_TRUE(control::set_enrollment_status(teacher, school.tenant, course_id,
                                                   control::Enrollment{s.id, "student", "active", "0"}, true));
    auto members = control::list_course_members(teacher, school.tenant, course_id);
    ASSERT_TRUE(members) << members.error();
    ASSERT_EQ(members->size(), 3u);  // the teacher and two students, over three pages
    EXPECT_EQ((*members)[0].enrollment.role, "teacher");
    // A copy that keeps the version read here. It is current for the next change and out of date
    // for every one after it.
    const control::Enrollment stale = (*members)[1].enrollment;
    EXPECT_EQ(stale.user_id, a.id);
    EXPECT_EQ((*members)[1].display_name, "甲");

    // This succeeds because the version still matches, and it moves the version on, so sending the
    // same copy again must be refused. The copy says "active" throughout; the last argument
    // decides the new status.
    ASSERT_TRUE(control::set_enrollment_status(teacher, school.tenant, course_id, stale, false));
    service().clear_requests();
    EXPECT_EQ(error_of(control::set_enrollment_status(teacher, school.tenant, course_id, stale, true)),
              "数据已被他人修改，请刷新后重试");
    // A refusal is a definite answer, so the write leaves the journal. The single request below
    // shows that the client doesn't retry a conflict by itself.
    EXPECT_EQ(teacher.pending_writes().lock()->size(), 0u);
    auto sent = service().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PUT");

    // Removal keeps the entry in the roster, at the same position, with a changed status. Reading
    // again supplies the current version, which is what lets the student be made active again.
    auto reread = control::list_course_members(teacher, school.tenant, course_id);
    ASSERT_TRUE(reread);
    EXPECT_EQ((*reread)[1].enrollment.status, "removed");
    ASSERT_TRUE(control::set_enrollment_status(teacher, school.tenant, course_id, (*reread)[1].enrollment, true));

    // A student may not read or change the roster; a bad tenant sends nothing.
    auto student = make_client();
    // This student is still enrolled in the course, so the refusals come from the role, not from
    // being an outsider.
    sign_in(student, b.token);
    EXPECT_FALSE(control::list_course_members(student, school.tenant, course_id));
    EXPECT_FALSE(control::set_enrollment_status(student, school.tenant, course_id, stale, false));
    service().clear_requests();
    EXPECT_EQ(error_of(control::list_course_members(teacher, "school", course_id)), "机构编号无效");
    EXPECT_EQ(error_of(control::set_enrollment_status(teacher, "school", "", stale, false)), "机构编号无效");
    EXPECT_TRUE(service().requests().empty());

    // Any JSON answer to a change is success; an empty answer is not, and keeps its key.
    const struct {
        std::optional<Json> body;
        std::string error;
        // The size of the whole journal after the row, not of that row's writes alone. The row
        // that leaves an entry behind is last, so the others can expect 0.
        std::size_t journalled;
    } answers[] = {
        {Json("null"), "", 0},
        {Json::object(), "", 0},
        {std::nullopt, "服务返回的数据格式不正确", 1},
    };
    for (const auto& row : answers) {
        Json answer{{"match", "/enrollments"}, {"method", "PUT"}, {"mode", "status"}, {"status", 200}};
        // An absent body leaves the key out of the fault, which gives an empty answer. That
        // differs from the first row, whose body is the JSON value null.
        if (row.body) answer["body"] = *row.body;
        fault(answer);
        // The outdated copy does no harm here, because the fault supplies the answer in place of
        // the version check.
        auto changed = control::set_enrollment_status(teacher, school.tenant, course_id, stale, false);
        EXPECT_EQ(changed ? std::string() : changed.error(), row.error);
        EXPECT_EQ(teacher.pending_writes().lock()->size(), row.journalled);
    }
}

TEST_F(OverviewTest, InvitationCodeAdmitsAStudentOnce) {
    auto school = new_school();
    auto teacher = make_client();
    sign_in(teacher, school.owner_token);
    auto course = create_course(teacher, school, "英语");
    auto invitation = teacher.request("POST", *control::tenant_path(school.tenant, "invitations"),
                                      Json{{"role", "student"}, {"courseId", course["id"]}});
    ASSERT_TRUE(invitation) << invitation.error();
    // The code carries tenant and token together, so someone who belongs to no school can learn
    // from it alone where to send the acceptance.
    std::string code = control::invitation_code({school.tenant, (*invitation)["token"].get<std::string>()});

    // A trailing newline, as copied text often has, must not spoil the code.
    auto parsed = control::parse_invitation_code(code + "\n");
    ASSERT_TRUE(parsed) << parsed.error();
    auto newcomer = service().call("POST", "_test/users", {{"displayName", "新同学"}});
    auto student = make_client();
    sign_in(student, newcomer.body["accessToken"].get<std::string>());
    auto accept = *control::tenant_path(parsed->tenant, "invitations/accept");
    ASSERT_TRUE(student.request("POST", accept, Json{{"token", parsed->token}}));
    auto overview = control::load_overview(student);
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->tenant, school.tenant);
    // Accepting also enrols the student in the course named by the invitation; no separate roster
    // change is made.
    ASSERT_EQ(overview->courses.size(), 1u);
    // A different account, already a member of the school, tries the same token. The refusal
    // therefore belongs to the invitation, which is spent for everyone after one use.
    auto again = make_client();
    sign_in(again, new_member(school.tenant, "student").token);
    EXPECT_EQ(error_of(again.request("POST", accept, Json{{"token", parsed->token}})), "邀请已被使用");
}

}  // namespace
}  // namespace client_test
