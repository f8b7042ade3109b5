/*
 * Decides whether a reading-control lease is still held by a given identity, parsing the lease's
 * expiry text into milliseconds since 1970 to do so. The parser checks the fixed positions, then
 * the ranges, then walks the optional fraction and the required offset with one index that must
 * stop exactly at the end of the text. A parse failure is an empty result, which the lease check
 * takes as not held.
 */
#include "model/reading.hpp"

namespace model {
namespace {

bool digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so the leap day comes last. 1970-01-01 becomes year 1969, day
    // 306: era 4, day 135080 of it, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> rfc3339_to_ms(std::string_view t) {
    int year, month, day, hour, minute, second;
    // The length test must stay ahead of t[4] and the later direct indexing, which have no bounds
    // check of their own.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
        t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
        return std::nullopt;
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows 29 days in February, so the leap test is what refuses 1900-02-29 while
    // 2000-02-29 passes. Second 60 is accepted and equals second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        std::size_t start = i;
        int scale = 100;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // The weight runs 100, 10, 1, then 0, so .1239 gives 123 and further digits add
            // nothing.
            millis += (t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    if (i >= t.size()) return std::nullopt;
    std::int64_t offset_minutes = 0;
    if (t[i] == 'Z' || t[i] == 'z') {
        ++i;
    } else if (t[i] == '+' || t[i] == '-') {
        int oh, om;
        if (!digits(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(t, i + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time is ahead of UTC by the offset, hence the subtraction: 1970-01-01T01:00:00+01:00
    // gives 3600 - 3600 = 0.
    std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return secs * 1000 + millis;
}

bool Controller::is_held_by(const std::optional<Controller>& controller, const ReadingIdentity& identity,
                            std::int64_t now_ms) {
    if (!controller) return false;
    if (controller->participant_id != identity.participant_id ||
        controller->participant_version.value() != identity.participant_version ||
        controller->connection_id != identity.connection_id ||
        controller->lease_term.value() != identity.lease_term)
        return false;
    auto expires = rfc3339_to_ms(controller->expires_at);
    // The expiry instant itself no longer counts as held.
    return expires && now_ms < *expires;
}

}  // namespace model
