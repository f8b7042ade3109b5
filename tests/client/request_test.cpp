// The request core against the stand-in: path rules, token, journal, response rule
// and failure injection.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "control/paging.hpp"
#include "control/records/account.hpp"
#include "service_fixture.hpp"

namespace client_test {
namespace {

using control::ControlClient;
using ::testing::HasSubstr;

class RequestTest : public ServiceTest {
protected:
    // Dereferences the result without a check, so the tenant has to be in a UUID form that
    // tenant_path accepts; the ids from new_school() are.
    std::string courses_path(const School& school) { return *control::tenant_path(school.tenant, "courses"); }
    // Equal arguments give the same members in the same order, hence the same fingerprint. The
    // tests that repeat a write rely on this.
    Json course_body(const School& school, const std::string& title) {
        return Json{{"title", title}, {"teacherIds", Json::array({school.owner_id})}};
    }
    // The lock guard is a temporary that ends with the return statement, so the journal is free
    // again when the caller goes on.
    std::size_t journal_size(const ControlClient& client) { return client.pending_writes().lock()->size(); }
    // Idempotency keys of the writes to paths containing `part`, in order.
    std::vector<std::string> keys_sent(const std::string& part) {
        // Looks at what the service has logged since the last clear_requests(). Requests without a
        // key, such as a GET, are logged with null and skipped, so the size of the result is the
        // number of keyed writes sent.
        std::vector<std::string> keys;
        for (const auto& r : service().requests())
            if (r["path"].get<std::string>().find(part) != std::string::npos && r["idempotencyKey"].is_string())
                keys.push_back(r["idempotencyKey"].get<std::string>());
        return keys;
    }
};

TEST_F(RequestTest, DevLoginSignsInAndEmptiesTheJournal) {
    auto client = make_client();
    // Plants a pending key first. Without it the size of 0 below would also hold for a login that
    // leaves the journal alone.
    client.pending_writes().lock()->key_for("POST:v1/x:0");
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    EXPECT_EQ(journal_size(client), 0u);
    auto account = client.request(std::string("GET"), "v1/account");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["user"]["displayName"], "开发老师");
    EXPECT_EQ((*account)["memberships"][0]["role"], "owner");

    // Role names are compared exactly: "Teacher" with a capital is refused just like the unknown
    // role "admin", although this service does permit the local test login.
    EXPECT_EQ(error_of(control::dev_login(client, "Teacher")), "此服务不允许本机测试身份");
    EXPECT_EQ(error_of(control::dev_login(client, "admin")), "此服务不允许本机测试身份");
    // A clone shares the session: it acts as the same user.
    ControlClient clone = client;
    // The copy is made after the refused logins, so this also shows that a refusal leaves the
    // session usable.
    EXPECT_TRUE(clone.request("GET", "v1/account"));
}

TEST_F(RequestTest, DevLoginReadsTheWholeSignInConfiguration) {
    // A configuration that says "developmentOnly" but is not a whole configuration is
    // a failed read, not a permission; the earlier session stays.
    auto client = make_client();
    // The student session is the one that has to survive the failed logins. Its token is copied
    // into a string now because the same client is asked again afterwards.
    ASSERT_TRUE(control::dev_login(client, "student"));
    const std::string before = *client.access_token();
    // Status 200 with the one member that would grant permission. Reading just that member would
    // let the login through; reading the whole record fails with the format text.
    fault({{"match", "v1/auth/config"}, {"mode", "status"}, {"status", 200}, {"body", {{"developmentOnly", true}}}});
    service().clear_requests();
    EXPECT_EQ(error_of(control::dev_login(client, "teacher")), "服务返回的数据格式不正确");
    // The configuration read may appear in the log, but the login call that would follow it must
    // not.
    for (const auto& r : service().requests()) EXPECT_EQ(r["path"].get<std::string>().find("dev/login"), std::string::npos);
    EXPECT_EQ(*client.access_token(), before);
    // A configuration that can't be fetched reports the service's failure, not the refusal of test
    // identities, so the user can tell an outage from a ban.
    fault({{"match", "v1/auth/config"}, {"mode", "status"}, {"status", 503}});
    EXPECT_EQ(error_of(control::dev_login(client, "teacher")), "服务暂时无法完成请求");
}

TEST_F(RequestTest, DevLoginRefusesARemoteServiceWithoutSending) {
    // create() succeeds without contacting the host. Names under .invalid are reserved and don't
    // resolve, so an attempt to send would end in the network text instead of the refusal expected
    // here.
    auto client = ControlClient::create("https://classroom.example.invalid");
    ASSERT_TRUE(client);
    EXPECT_EQ(error_of(control::dev_login(*client, "teacher")), "此服务不允许本机测试身份");
}

TEST_F(RequestTest, PathRulesRefuseBeforeSending) {
    auto client = make_client();
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    // The login has sent requests of its own; they are cleared so that the log must be empty at
    // the end.
    service().clear_requests();
    // The prefix has to be exactly "v1/" or "asset-api/v1/", in lower case and without a leading
    // slash. Two dots in a row are refused even inside a query, and so are their escaped forms in
    // either case, half escaped as in ".%2e" too. Fragments and backslashes are refused because
    // URL parsing would cut the path or treat them as slashes.
    const char* bad[] = {
        "v1", "V1/account", "/v1/account", "v2/account", "asset-api/v2/x", "v1/tenants?cursor=a..b",
        "v1/%2e%2e/dev/login", "v1/tenants/x/uploads/%2E%2e/abort", "v1/x/.%2e/y", "v1/account#x",
        "v1/tenants\\..\\x",
    };
    for (const char* path : bad) {
        auto result = client.request("GET", path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "请求路径无效") << path;
        // The same path is tried as a write, because a write also passes through the journal. The
        // size of 0 after the loop shows that a refused path leaves no key behind.
        EXPECT_EQ(error_of(client.request("POST", path, Json::object())), "请求路径无效") << path;
    }
    EXPECT_TRUE(service().requests().empty());
    EXPECT_EQ(journal_size(client), 0u);
}

TEST_F(RequestTest, MethodIsCheckedAfterTheToken) {
    auto client = make_client();
    // Both the token and the method are wrong here, and the missing login is what gets reported.
    // With a session in place the same call below reports the method.
    EXPECT_EQ(error_of(client.request("DELETE", "v1/account")), "请先登录");
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    EXPECT_EQ(error_of(client.request("DELETE", "v1/account")), "请求方法无效");
    // Method names are case-sensitive: "get" is not taken for "GET".
    EXPECT_EQ(error_of(client.request("get", "v1/account")), "请求方法无效");
}

TEST_F(RequestTest, ServiceIdsCannotSteerTheRequestElsewhere) {
    // An id that the service sent goes into a path as one segment: its "/", "?", "#"
    // and "%" are escaped, so the request reaches the named resource or nothing.
    struct Case {
        const char* id;
        const char* segment;
    } cases[] = {
        {"x/abort", "x%2Fabort"}, {"x?y=1", "x%3Fy%3D1"}, {"x#y", "x%23y"}, {"%2e%2e", "%252e%252e"},
        {"8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C", "8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C"}, {"a b", "a%20b"},
    };
    // In "%2e%2e" the percent signs themselves are escaped, giving "%252e%252e". A server that
    // decodes once gets the literal text "%2e%2e" back and not two dots. A UUID needs no escaping
    // and passes unchanged.
    for (const auto& c : cases) {
        auto segment = control::path_segment(c.id, "素材编号无效");
        ASSERT_TRUE(segment) << c.id;
        EXPECT_EQ(*segment, c.segment);
    }
    // Dots are not changed by percent-escaping, so these ids can't be made harmless that way and
    // are refused instead. An empty id would leave an empty segment. The second argument of
    // path_segment is the text reported on refusal.
    for (const char* id : {"", ".", "..", "a..b"})
        EXPECT_EQ(error_of(control::path_segment(id, "素材编号无效")), "素材编号无效") << id;

    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    service().clear_requests();
    auto rest = "uploads/" + *control::path_segment("x/abort", "素材编号无效");
    // The path is accepted by the client since an escaped slash is allowed; the failure comes from
    // the service, which has no such upload. The single logged request below confirms that it was
    // sent.
    auto result = client.request("POST", "asset-api/v1/tenants/" + school.tenant + "/" + rest,
                                 Json{{"expectedRevision", "1"}});
    EXPECT_FALSE(result);
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    // The log holds the path as it travelled, still escaped. With a plain slash it would have
    // named the abort action of upload "x".
    EXPECT_THAT(seen[0]["path"].get<std::string>(), HasSubstr("/uploads/x%2Fabort"));
}

TEST_F(RequestTest, TenantPathAcceptsUuidFormsUnchanged) {
    // The id is checked but not normalised: upper case stays, and so do the braces below. An empty
    // rest still leaves the slash after the id.
    EXPECT_EQ(*control::tenant_path("8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C", "courses"),
              "v1/tenants/8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C/courses");
    EXPECT_EQ(*control::tenant_path("{8a1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c}", ""),
              "v1/tenants/{8a1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c}/");
    // A readable name is no UUID, and neither is a relative path, so both fail before a path is
    // built.
    EXPECT_EQ(error_of(control::tenant_path("school-1", "courses")), "机构编号无效");
    EXPECT_EQ(error_of(control::tenant_path("../x", "courses")), "机构编号无效");
}

TEST_F(RequestTest, TransportFailureKeepsTheKeyAndARepeatIsAppliedOnce) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    service().clear_requests();
    // The service applies the write and then the connection drops before the answer.
    fault({{"match", "/courses"}, {"method", "POST"}, {"mode", "drop_after"}});
    auto first = client.request("POST", courses_path(school), course_body(school, "一次"));
    EXPECT_EQ(error_of(first), "网络请求未完成，请刷新后核对结果");
    // No answer means the client can't know whether the course exists. It therefore keeps the key,
    // which lets a later repeat be recognised by the service.
    EXPECT_EQ(journal_size(client), 1u);

    // Method, path and body are the same as before, so the fingerprint finds the kept key and the
    // request goes out with it. The fault has been used up by the first POST, so this one gets its
    // answer.
    auto second = client.request("POST", courses_path(school), course_body(school, "一次"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(journal_size(client), 0u);
    auto keys = keys_sent("/courses");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], keys[1]);

    auto listed = client.request("GET", courses_path(school));
    ASSERT_TRUE(listed);
    // The school is new and had no courses, so one item means that the two POSTs were applied as
    // one.
    EXPECT_EQ((*listed)["items"].size(), 1u) << "the repeat must not create a second course";

    // Once answered, an identical write is a new write with a new key.
    ASSERT_TRUE(client.request("POST", courses_path(school), course_body(school, "一次")));
    keys = keys_sent("/courses");
    ASSERT_EQ(keys.size(), 3u);
    // The answer to the second POST removed the entry, so the third finds no key under its
    // fingerprint and gets a fresh one. Keeping the old key would make a deliberate second course
    // impossible.
    EXPECT_NE(keys[2], keys[0]);
}

TEST_F(RequestTest, JournalOutcomeByAnswer) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    struct Case {
        Json fault;  // null: no fault, the service answers itself
        std::string expected_text;
        std::size_t journal_after;
    };
    // The key stays when the outcome is open: 503, 429, 408, a redirect, or a 201 whose body can't
    // be read, where the write may well have been applied. It goes when the service has given a
    // definite refusal, here 409, 404 and 400. A message that isn't a string is ignored and the
    // status text is used.
    std::vector<Case> cases = {
        {Json{{"mode", "status"}, {"status", 503}}, "服务暂时无法完成请求", 1},
        {Json{{"mode", "status"}, {"status", 429}}, "服务暂时无法完成请求", 1},
        {Json{{"mode", "status"}, {"status", 408}}, "服务暂时无法完成请求", 1},
        {Json{{"mode", "status"}, {"status", 201}, {"body", "not json"}}, "服务返回的数据格式不正确", 1},
        {Json{{"mode", "status"}, {"status", 201}}, "服务返回的数据格式不正确", 1},
        {Json{{"mode", "redirect"}}, "服务暂时无法完成请求", 1},
        {Json{{"mode", "status"}, {"status", 409}}, "数据已改变，请刷新后重试", 0},
        {Json{{"mode", "status"}, {"status", 404}, {"body", Json{{"message", "课程不存在"}}}}, "课程不存在", 0},
        {Json{{"mode", "status"}, {"status", 400}, {"body", Json{{"message", 5}}}}, "服务暂时无法完成请求", 0},
    };
    int n = 0;
    for (auto& c : cases) {
        // Starts each case from an empty journal. Otherwise the six kept keys of the first cases
        // would still be counted when the 409 case expects 0.
        client.pending_writes().lock()->clear();
        c.fault["match"] = "/courses";
        fault(c.fault);
        // The running number makes every title, and so every fingerprint, different; no case can
        // pick up the key of another.
        auto result = client.request("POST", courses_path(school), course_body(school, "课" + std::to_string(n++)));
        ASSERT_FALSE(result) << c.fault.dump();
        EXPECT_EQ(result.error(), c.expected_text) << c.fault.dump();
        EXPECT_EQ(journal_size(client), c.journal_after) << c.fault.dump();
    }
    // The redirect was handed back, not followed.
    for (const auto& r : service().requests()) EXPECT_NE(r["path"], "_test/elsewhere");
}

TEST_F(RequestTest, StaleVersionIsRefusedAndDropsTheKey) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    auto course = client.request("POST", courses_path(school), course_body(school, "语文"));
    ASSERT_TRUE(course);
    auto path = *control::tenant_path(school.tenant, "courses/" + (*course)["id"].get<std::string>());
    // expectedVersion names the version the edit is based on. The service compares it with the
    // stored one and moves the version on when it accepts the update.
    Json update{{"title", "语文二"}, {"teacherIds", (*course)["teacherIds"]}, {"status", "active"},
                {"expectedVersion", (*course)["version"]}};
    auto updated = client.request("PUT", path, update);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_NE((*updated)["version"], (*course)["version"]);
    update["title"] = "语文三";  // still names the old version
    // The new title makes this a new write with its own key, so it is judged afresh and not
    // answered from the earlier PUT. The text differs from the client's own 409 text, which shows
    // that the service's message is passed on. A refusal is an answer, so the journal is empty
    // afterwards.
    EXPECT_EQ(error_of(client.request("PUT", path, update)), "数据已被他人修改，请刷新后重试");
    EXPECT_EQ(journal_size(client), 0u);
}

TEST_F(RequestTest, ServiceRefusesAReusedKeyWithAnotherBody) {
    auto school = new_school();
    auto path = "v1/tenants/" + school.tenant + "/courses";
    // The key is set by hand and sent with service().call, past the client. The client derives
    // keys from the body and would not send one key with two bodies.
    std::vector<std::string> key = {"Idempotency-Key: 7d3c1a52-3f0e-4a57-9d5e-2f4b6c1d8e90"};
    auto first = service().call("POST", path, course_body(school, "甲"), school.owner_token, key);
    EXPECT_EQ(first.status, 201);
    // Same key and same body: the first answer is repeated with its status and id, and no second
    // course is made. Below, another body under this key gets 422.
    auto same = service().call("POST", path, course_body(school, "甲"), school.owner_token, key);
    EXPECT_EQ(same.status, 201);
    EXPECT_EQ(same.body["id"], first.body["id"]);
    auto other = service().call("POST", path, course_body(school, "乙"), school.owner_token, key);
    EXPECT_EQ(other.status, 422);
    EXPECT_TRUE(other.body["message"].is_string());
}

TEST_F(RequestTest, FullJournalRefusesNewWritesButLetsARepeatOut) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    Json body = course_body(school, "重复");
    // Built from the same method, path and body as the request sent later, so that the key planted
    // under it is the one the client looks up.
    auto fingerprint = control::PendingWrites::fingerprint("POST", courses_path(school), &body);
    std::string old_key;
    {
        auto journal = client.pending_writes().lock();
        old_key = journal->key_for(fingerprint);
        // The limit is tested on the size, while the counter serves to make the fingerprints
        // distinct. The block ends before the next request, which needs the journal lock itself.
        for (int i = 0; journal->size() < control::PendingWrites::CAPACITY; ++i)
            journal->key_for("POST:v1/other:" + std::to_string(i));
    }
    service().clear_requests();
    // A new title needs a new entry and there is no room. The write is refused before sending,
    // since without a stored key it could not be repeated safely after a lost answer.
    EXPECT_EQ(error_of(client.request("POST", courses_path(school), course_body(school, "新的"))),
              "待核对请求过多，请重新登录后核对操作结果");
    EXPECT_TRUE(service().requests().empty());
    ASSERT_TRUE(client.request("POST", courses_path(school), body));
    // The repeat already has its entry and needs no room, so a full journal doesn't block it, and
    // it goes out with the key stored before.
    EXPECT_EQ(keys_sent("/courses"), std::vector<std::string>{old_key});
    // A GET is never journalled and carries no key.
    ASSERT_TRUE(client.request("GET", courses_path(school)));
    auto seen = service().requests();
    // The GET is the last request sent, so its record is at the back of the log.
    EXPECT_TRUE(seen.back()["idempotencyKey"].is_null());
}

TEST_F(RequestTest, PoisonedJournalRefusesWritesButNotReads) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    // Marks the journal as unusable. A write can't record its key then and is refused unsent,
    // while a GET doesn't use the journal and still works.
    client.pending_writes().poison();
    service().clear_requests();
    for (const char* method : {"POST", "PUT"})
        EXPECT_EQ(error_of(client.request(method, courses_path(school), course_body(school, "毒"))), "请求状态不可用")
            << method;
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(client.request("GET", courses_path(school)));
}

TEST_F(RequestTest, FingerprintFollowsMethodPathAndMemberOrder) {
    Json ab{{"a", 1}, {"b", 2}};
    Json ba{{"b", 2}, {"a", 1}};
    auto f = [](const char* m, const char* p, const Json* b) { return control::PendingWrites::fingerprint(m, p, b); };
    // Json is an ordered type, so the members are hashed in the order they were added. Whoever
    // repeats a write has to build the body in the same order, or it counts as a new write and
    // gets a new key.
    EXPECT_NE(f("POST", "v1/x", &ab), f("POST", "v1/x", &ba));
    EXPECT_NE(f("POST", "v1/x", &ab), f("PUT", "v1/x", &ab));
    EXPECT_EQ(f("POST", "v1/x", nullptr), "POST:v1/x:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    Json empty = Json::object();
    // A missing body is hashed as an empty object. A write without a body and one with "{}"
    // therefore share a fingerprint and a key.
    EXPECT_EQ(f("POST", "v1/x", nullptr), f("POST", "v1/x", &empty));
}

TEST_F(RequestTest, ResponseRuleTexts) {
    auto client = make_client();
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    // 250 characters of three bytes each make 750 bytes. The expected text is the first 600 bytes,
    // which is 200 whole characters.
    std::string long_message;
    for (int i = 0; i < 250; ++i) long_message += "错";
    std::string exact;
    // 199 letters and one emoji are 200 characters but 203 bytes, and 201 units in UTF-16. The
    // message must come back whole, so the limit of 200 counts code points.
    for (int i = 0; i < 199; ++i) exact += "a";
    exact += "😀";
    // A non-empty string in "message" wins. Otherwise the status decides: 401, 403 and 409 have
    // their own texts and the other failures share a general one. A success status with a missing,
    // malformed or too large body gives the format text, while a too large body on a 409 just
    // falls back to the status text.
    struct Case {
        Json fault;
        std::string text;
    } cases[] = {
        {{{"mode", "status"}, {"status", 401}, {"body", Json{{"message", "请重新登录吧"}}}}, "请重新登录吧"},
        {{{"mode", "status"}, {"status", 401}}, "登录已过期，请重新登录"},
        {{{"mode", "status"}, {"status", 403}, {"body", "<html>forbidden</html>"}}, "没有此操作权限"},
        {{{"mode", "status"}, {"status", 409}, {"body", Json{{"message", 7}}}}, "数据已改变，请刷新后重试"},
        {{{"mode", "status"}, {"status", 404}}, "服务暂时无法完成请求"},
        {{{"mode", "status"}, {"status", 500}}, "服务暂时无法完成请求"},
        // An empty message would read as no failure: the status text stands in.
        {{{"mode", "status"}, {"status", 418}, {"body", Json{{"message", ""}}}}, "服务暂时无法完成请求"},
        {{{"mode", "status"}, {"status", 400}, {"body", Json{{"message", long_message}}}}, long_message.substr(0, 600)},
        {{{"mode", "status"}, {"status", 400}, {"body", Json{{"message", exact}}}}, exact},
        {{{"mode", "status"}, {"status", 204}}, "服务返回的数据格式不正确"},
        {{{"mode", "status"}, {"status", 200}, {"body", ""}}, "服务返回的数据格式不正确"},
        {{{"mode", "status"}, {"status", 200}, {"body", "{} x"}}, "服务返回的数据格式不正确"},
        {{{"mode", "oversize"}}, "服务返回的数据格式不正确"},
        {{{"mode", "oversize_error"}, {"status", 409}}, "数据已改变，请刷新后重试"},
        {{{"mode", "redirect"}}, "服务暂时无法完成请求"},
        {{{"mode", "sized"}, {"status", 200}, {"size", 4194304}}, "服务返回的数据格式不正确"},
    };
    for (auto& c : cases) {
        c.fault["match"] = "v1/account";
        fault(c.fault);
        auto result = client.request("GET", "v1/account");
        // The dump is cut because some cases carry messages of hundreds of bytes.
        ASSERT_FALSE(result) << c.fault.dump().substr(0, 200);
        EXPECT_EQ(result.error(), c.text) << c.fault.dump().substr(0, 200);
    }
    // One byte below the 4194304 refused in the table, so the largest accepted body is 4194303
    // bytes.
    fault({{"match", "v1/account"}, {"mode", "sized"}, {"status", 200}, {"size", 4194303}});
    auto largest = client.request("GET", "v1/account");
    ASSERT_TRUE(largest) << largest.error();
    // The frame {"pad":""} takes 10 bytes, 8 before the text and 2 after it, so the text is
    // 4194293 characters long.
    EXPECT_EQ((*largest)["pad"].get<std::string>().size(), 4194303u - 10);
}

TEST_F(RequestTest, DeeplyNestedAnswersAreRefusedAsBadFormat) {
    auto client = make_client();
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    auto real = client.request<Json>("GET", "v1/account");
    ASSERT_TRUE(real) << real.error();
    // For example, nested(3) is "[[[]]]". The text is built directly, since a parsed value this
    // deep is the very thing under test.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The account with one more member that the reader skips.
    auto account_with = [&](const std::string& extra) {
        // Drops the closing brace, appends the member and closes the object again. This needs the
        // account to be a non-empty object, because the new member starts with a comma.
        std::string text = real->dump();
        text.pop_back();
        return text + ",\"extra\":" + extra + "}";
    };
    // Shows first that the plain answer can be read as a record, so that the refusals below can be
    // put down to the nesting.
    ASSERT_TRUE(client.request<control::Account>("GET", "v1/account"));
    // as_record selects whether the answer is read into control::Account or into plain Json. Both
    // have to apply the depth limit, the record even inside a member it has no field for. With the
    // 409 the message lies in a body too deep to read, so the status text is given.
    struct Case {
        std::string body;
        int status;
        bool as_record;
        std::string text;
    } cases[] = {
        // about 140 KB: far beyond what a stack holds when the value is copied
        {nested(70000), 200, false, "服务返回的数据格式不正确"},
        {account_with(nested(129)), 200, false, "服务返回的数据格式不正确"},
        {account_with(nested(129)), 200, true, "服务返回的数据格式不正确"},
        {account_with("{\"a\":" + nested(200) + "}"), 200, true, "服务返回的数据格式不正确"},
        {"{\"message\":\"嵌套\",\"pad\":" + nested(5000) + "}", 409, false, "数据已改变，请刷新后重试"},
    };
    for (const auto& c : cases) {
        fault({{"match", "v1/account"}, {"mode", "status"}, {"status", c.status}, {"body", c.body}});
        const std::string error = c.as_record ? error_of(client.request<control::Account>("GET", "v1/account"))
                                              : error_of(client.request<Json>("GET", "v1/account"));
        EXPECT_EQ(error, c.text) << c.body.substr(0, 200);
    }
    // The deepest nesting still read.
    for (bool as_record : {false, true}) {
        // 127 arrays inside the account object make 128 levels, which both readers accept. The 129
        // arrays refused above make 130.
        fault({{"match", "v1/account"}, {"mode", "status"}, {"status", 200}, {"body", account_with(nested(127))}});
        const bool read = as_record ? bool(client.request<control::Account>("GET", "v1/account"))
                                    : bool(client.request<Json>("GET", "v1/account"));
        EXPECT_TRUE(read) << as_record;
    }
}

TEST_F(RequestTest, DroppedConnectionAndSlowAnswerAreUnfinished) {
    auto client = make_client();  // a 1.5 s exchange limit instead of 12 s
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    // Twice: the HTTP client resends once by itself when a reused connection turns
    // out to be closed before any answer.
    fault({{"match", "v1/account"}, {"mode", "drop"}, {"times", 2}});
    EXPECT_EQ(error_of(client.request("GET", "v1/account")), "网络请求未完成，请刷新后核对结果");
    // Clears what is left of the fault. If the client needed just one attempt, the second drop
    // would still be waiting and would hit the next request.
    service().call("DELETE", "_test/faults");
    // Three seconds against a limit of 1.5: the client gives up first and reports the same text as
    // for a lost connection.
    fault({{"match", "v1/account"}, {"mode", "delay"}, {"seconds", 3}});
    EXPECT_EQ(error_of(client.request("GET", "v1/account")), "网络请求未完成，请刷新后核对结果");
    service().call("DELETE", "_test/faults");
    // Neither failure harms the client: the same session works again once the faults are gone.
    EXPECT_TRUE(client.request("GET", "v1/account"));
}

TEST_F(RequestTest, CompressedAnswersAndPublicReads) {
    auto client = make_client();
    ASSERT_TRUE(control::dev_login(client, "teacher"));
    // The body arrives compressed and must be unpacked before it is parsed; the caller sees no
    // difference.
    fault({{"match", "v1/account"}, {"mode", "gzip"}});
    auto account = client.request("GET", "v1/account");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["user"]["displayName"], "开发老师");

    auto config = client.get_public("v1/auth/config");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ((*config)["developmentOnly"], true);
    service().clear_requests();
    // The path rules of request() don't apply to get_public: the request is sent and the failure
    // comes from the service's answer.
    EXPECT_EQ(error_of(client.get_public("other/path")), "服务暂时无法完成请求");
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);  // sent, although outside the API paths, and without a token
    EXPECT_EQ(seen[0]["authorization"], false);

    // The path is a reference resolved against the service address: an authority or a
    // scheme of its own is followed, the service's own scheme alone is not.
    const std::string authority = service().url().substr(std::string("http:").size());
    struct Case {
        std::string path;
        std::string result;  // "" for a read configuration
    } cases[] = {
        {authority + "/v1/auth/config", ""},
        {service().url() + "/v1/auth/config", ""},
        {"http:v1/auth/config", ""},
        {" /v1/auth/config", ""},
        {"http://[", "地址无效"},
    };
    for (const auto& c : cases) {
        auto read = client.get_public(c.path);
        EXPECT_EQ(read ? std::string() : read.error(), c.result) << c.path;
        if (read) {
            EXPECT_EQ((*read)["developmentOnly"], true) << c.path;
        }
    }
}

TEST_F(RequestTest, ClonesRequestFromManyThreadsAtOnce) {
    auto school = new_school();
    auto client = make_client();
    sign_in(client, school.owner_token);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The clone is copied into the capture on the main thread, so each thread owns its client
        // object while session and journal are shared. The captures by reference stay valid
        // because the threads are joined before the test ends.
        threads.emplace_back([&, clone = ControlClient(client), t] {
            for (int i = 0; i < 10; ++i) {
                // Each title is unique. Equal bodies would have equal fingerprints, and writes in
                // flight at the same time could then share a key and end up as one course.
                auto title = "课 " + std::to_string(t) + "-" + std::to_string(i);
                // A round counts when both the write and the read succeed: 8 threads with 10
                // rounds each give 80.
                if (clone.request("POST", courses_path(school), course_body(school, title)) &&
                    clone.request("GET", courses_path(school)))
                    ++succeeded;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, 80);
    EXPECT_EQ(journal_size(client), 0u);
    // SetUp sets a page size of 20, so the 80 courses fill four pages and one plain GET would not
    // show them.
    auto listed = control::list_all_pages<Json>(client, courses_path(school));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 80u);
}

TEST_F(RequestTest, AccessTokenRefreshRule) {
    std::atomic<int> refreshes{0};
    auto options = fast_options();
    // Renews the session in place through the reference. The counter in the token tells which
    // refresh it came from, and the new expiry an hour ahead means that the next caller finds
    // nothing due.
    options.refresher = [&](const ControlClient&, control::LoginSession& session) -> core::Status {
        ++refreshes;
        // Keeps the refresh running long enough for a second caller to arrive while it is under
        // way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session.access_token = "renewed-" + std::to_string(refreshes.load());
        session.expires_at = std::chrono::system_clock::now() + std::chrono::hours(1);
        return core::ok();
    };
    auto client = make_client(options);
    EXPECT_EQ(error_of(client.access_token()), "请先登录");
    // Installs a session with the token "first" and the given time left. The lock ends with the
    // lambda, before access_token() needs the session.
    auto set_expiry = [&](std::chrono::seconds from_now) {
        auto slot = client.session().lock();
        *slot = control::LoginSession::from_access_token("first");
        (*slot)->expires_at = std::chrono::system_clock::now() + from_now;
    };
    // A token is due when 30 seconds or less remain. With 31 it is returned as it is; with 30,
    // below, it is renewed first.
    set_expiry(std::chrono::seconds(31));
    EXPECT_EQ(*client.access_token(), "first");
    EXPECT_EQ(refreshes, 0);
    set_expiry(std::chrono::seconds(30));
    EXPECT_EQ(*client.access_token(), "renewed-1");

    // Two callers that find the token due cause one refresh; both get the new token.
    set_expiry(std::chrono::seconds(0));
    std::string a, b;
    std::thread other([&] { a = *client.access_token(); });
    b = *ControlClient(client).access_token();
    other.join();
    // One refresh from the 30-second case and one more for both callers together. A caller that
    // had waited and then refreshed again would make it 3.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(a, "renewed-2");
    EXPECT_EQ(b, "renewed-2");

    // Without a refresher a due session reports the expired login.
    auto plain = make_client();
    {
        auto slot = plain.session().lock();
        *slot = control::LoginSession::from_access_token("t");
        (*slot)->expires_at = std::chrono::system_clock::now();
    }
    EXPECT_EQ(error_of(plain.access_token()), "登录已过期，请重新登录");
    // A poisoned session has its own text, distinct from both a missing and an expired login.
    plain.session().poison();
    EXPECT_EQ(error_of(plain.access_token()), "登录状态不可用");
    plain.pending_writes().poison();
    // Session and journal are both poisoned by now, and dev_login reports the journal.
    EXPECT_EQ(error_of(control::dev_login(plain, "teacher")), "请求状态不可用");
}

}  // namespace
}  // namespace client_test
