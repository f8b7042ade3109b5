#pragma once
// One stand-in service per test program, and clients signed in to fresh tenants.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/client.hpp"
#include "support/stand_in.hpp"

namespace client_test {

using Json = nlohmann::ordered_json;

// The failure text of a result, or a marker when it succeeded (so that a success
// fails the comparison instead of reading an empty error).
template <class T>
std::string error_of(const core::Result<T>& result) {
    // The marker is not empty, so an unexpected success shows up as "<succeeded>" in the failed
    // comparison.
    return result ? std::string("<succeeded>") : result.error();
}

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The check keeps a service that is already running; starting another would lose the
        // pointer to it.
        if (!service_) service_ = new yalo::test::StandIn();
    }
    static void TearDownTestSuite() {
        delete service_;
        // Back to null so that the next suite in the same program starts its own service.
        service_ = nullptr;
    }
    static yalo::test::StandIn& service() { return *service_; }

    // Faults and configuration live in the service and would otherwise leak from one test into the
    // next. A fixture that overrides SetUp has to call this one.
    void SetUp() override {
        service().call("DELETE", "_test/faults");
        service().call("POST", "_test/config", {{"pageSize", 20}, {"processingPolls", 1}});
    }

    static control::ControlClient::Options fast_options() {
        control::ControlClient::Options options;
        options.timeout = std::chrono::milliseconds(1500);
        options.upload_poll_interval = std::chrono::milliseconds(20);
        return options;
    }

    // The default argument can call fast_options() because that is static; a default argument has
    // no object to call a member on.
    static control::ControlClient make_client(control::ControlClient::Options options = fast_options()) {
        auto client = control::ControlClient::create(service().url(), std::move(options));
        EXPECT_TRUE(client.has_value());
        return std::move(*client);
    }

    static void sign_in(const control::ControlClient& client, const std::string& token) {
        // Replaces the session held by the client, which its clones share. Unlike dev_login it
        // leaves the journal of pending writes alone.
        auto slot = client.session().lock();
        *slot = control::LoginSession::from_access_token(token);
    }

    // A new school whose owner is signed in on the returned client.
    struct School {
        std::string tenant;
        std::string owner_id;
        std::string owner_token;
    };
    // Creates the tenant in the service and signs in no client; pass owner_token to sign_in() for
    // that.
    static School new_school() {
        auto reply = service().call("POST", "_test/tenants", {{"name", "测试学校"}});
        EXPECT_EQ(reply.status, 200);
        return {reply.body["tenantId"].get<std::string>(), reply.body["owner"]["user"]["id"].get<std::string>(),
                reply.body["owner"]["accessToken"].get<std::string>()};
    }
    struct Person {
        std::string id;
        std::string token;
    };
    static Person new_member(const std::string& tenant, const std::string& role, const std::string& name = "学生") {
        auto reply = service().call("POST", "_test/users", {{"displayName", name}, {"tenantId", tenant}, {"role", role}});
        return {reply.body["user"]["id"].get<std::string>(), reply.body["accessToken"].get<std::string>()};
    }
    // Checks that the service took the fault. A rejected one would otherwise show up later as a
    // request that strangely succeeds.
    static void fault(Json spec) { EXPECT_EQ(service().call("POST", "_test/faults", spec).status, 200); }

private:
    static inline yalo::test::StandIn* service_ = nullptr;
};

}  // namespace client_test
