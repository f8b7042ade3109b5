#pragma once
// For the test programs whose application is `ui_app`'s: it ends when their tests are
// done (support/app_end.hpp says why). Any number of their files may include this.
#include "support/app_end.hpp"
#include "support/ui_app.hpp"

namespace test_support {

inline ::testing::Environment* const ui_app_end = end_after_tests(ui_app_instance());

}  // namespace test_support
