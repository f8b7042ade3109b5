#pragma once
// A test program's application ends when its tests are done, as the product's entry ends
// its own. Left to the end of the process, the web engine's and the media threads still
// ran while the process's statics went, which corrupted the heap now and then.
#include <gtest/gtest.h>

#include "gui/app.hpp"

namespace test_support {

class AppEnd : public ::testing::Environment {
public:
    explicit AppEnd(gui::App*& app) : app_(app) {}
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    gui::App*& app_;
};

// Registers the end of `app` (made later, on first use) for when the tests are done.
inline ::testing::Environment* end_after_tests(gui::App*& app) {
    return ::testing::AddGlobalTestEnvironment(new AppEnd(app));
}

}  // namespace test_support
