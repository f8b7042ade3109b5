// The .env syntax of the RTC test credential file.
#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "rtc_auth/credentials.hpp"

namespace rtc_auth {
namespace {

const char* const MALFORMED = ".env 格式错误";
// Substitutions can double a value per line; a small file must not expand without bound.
constexpr std::size_t MAX_VALUE_BYTES = 1u << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
    Parser(std::string_view text, const Environment& environment) : s_(text), env_(environment) {}

    core::Result<std::vector<std::pair<std::string, std::string>>> run() {
        // The file is text: bytes that are no UTF-8 cannot be read as its lines, and a
        // value made of them would reach the signing or the call as garbage.
        if (!core::is_valid_utf8(s_)) return core::fail(MALFORMED);
        while (i_ < s_.size()) {
            if (!line()) return core::fail(MALFORMED);
        }
        return std::move(entries_);
    }

private:
    bool at_line_end() const { return i_ >= s_.size() || s_[i_] == '\n' || (s_[i_] == '\r' && next_is('\n')); }
    bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }
    void skip_blanks() {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    }
    void skip_to_next_line() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        if (i_ < s_.size()) ++i_;
    }
    // After a value: blanks, then the line's end or a comment.
    bool finish_line() {
        skip_blanks();
        if (at_line_end() || s_[i_] == '#') {
            skip_to_next_line();
            return true;
        }
        return false;
    }

    bool line() {
        skip_blanks();
        if (at_line_end() || s_[i_] == '#') {
            skip_to_next_line();
            return true;
        }
        if (s_.substr(i_, 6) == "export" && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
            i_ += 6;
            skip_blanks();
        }
        std::string name;
        if (i_ >= s_.size() || !(is_letter(s_[i_]) || s_[i_] == '_')) return false;
        while (i_ < s_.size() && (is_letter(s_[i_]) || is_digit(s_[i_]) || s_[i_] == '_' || s_[i_] == '.'))
            name.push_back(s_[i_++]);
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '=') return false;
        ++i_;
        skip_blanks();
        std::string value;
        if (at_line_end() || s_[i_] == '#') {
            skip_to_next_line();
        } else if (s_[i_] == '\'') {
            ++i_;
            auto close = s_.find('\'', i_);
            if (close == std::string_view::npos) return false;
            value = std::string(s_.substr(i_, close - i_));
            i_ = close + 1;
            if (!finish_line()) return false;
        } else if (s_[i_] == '"') {
            ++i_;
            bool closed = false;
            while (i_ < s_.size()) {
                char c = s_[i_];
                if (c == '"') {
                    ++i_;
                    closed = true;
                    break;
                }
                if (!step(value)) return false;
            }
            if (!closed || !finish_line()) return false;
        } else {
            while (i_ < s_.size() && !is_blank(s_[i_]) && !at_line_end()) {
                if (!step(value)) return false;
            }
            if (!finish_line()) return false;
        }
        expanded_ += value.size();
        if (expanded_ > MAX_VALUE_BYTES) return false;
        known_[name] = value;
        entries_.emplace_back(std::move(name), std::move(value));
        return true;
    }

    // One character (or escape, or substitution) of a double-quoted or bare value.
    bool step(std::string& value) {
        char c = s_[i_];
        if (c == '\\') {
            if (i_ + 1 >= s_.size()) return false;
            char n = s_[i_ + 1];
            if (n == '\\' || n == '"' || n == '\'' || n == '$' || n == ' ') value.push_back(n);
            else if (n == 'n') value.push_back('\n');
            else return false;
            i_ += 2;
            return true;
        }
        if (c == '$') {
            std::size_t j = i_ + 1;
            std::string name;
            if (j < s_.size() && s_[j] == '{') {
                ++j;
                while (j < s_.size() && (is_letter(s_[j]) || is_digit(s_[j]))) name.push_back(s_[j++]);
                if (j >= s_.size() || s_[j] != '}') return false;
                ++j;
            } else {
                while (j < s_.size() && (is_letter(s_[j]) || is_digit(s_[j]))) name.push_back(s_[j++]);
                if (name.empty()) {
                    value.push_back('$');
                    ++i_;
                    return true;
                }
            }
            const std::string found = lookup(name);
            if (found.size() > MAX_VALUE_BYTES - std::min(value.size(), MAX_VALUE_BYTES)) return false;
            value += found;
            i_ = j;
            return true;
        }
        value.push_back(c);
        ++i_;
        return true;
    }

    std::string lookup(const std::string& name) const {
        if (env_) {
            if (auto v = env_(name)) return *v;
        }
        auto it = known_.find(name);
        return it == known_.end() ? std::string() : it->second;
    }

    std::string_view s_;
    const Environment& env_;
    std::size_t i_ = 0;
    std::size_t expanded_ = 0;  // bytes of all values so far
    std::map<std::string, std::string> known_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace

core::Result<std::vector<std::pair<std::string, std::string>>> parse_env(std::string_view text,
                                                                         const Environment& environment) {
    return Parser(text, environment).run();
}

}  // namespace rtc_auth
