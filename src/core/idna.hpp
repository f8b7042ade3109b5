#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::idna {

// UTS #46 ToASCII as URL hosts need it: nontransitional, CheckBidi and CheckJoiners on,
// CheckHyphens, STD3 rules and the DNS length check off. Takes valid UTF-8; nullopt on
// any error. The result is lower-case ASCII ("xn--" labels for the rest).
std::optional<std::string> to_ascii(std::string_view domain);

}  // namespace core::idna
