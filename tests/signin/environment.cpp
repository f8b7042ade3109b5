// The Qt application object that the native credential store and the URL opener need,
// made on the main thread before any test runs.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_signin";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
