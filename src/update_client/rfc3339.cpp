#include "update_client/rfc3339.hpp"

#include <algorithm>

namespace ostrel::update_client {
namespace {

// Reads the text left to right; the first problem is kept as the reason.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits.
  bool digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return fail("premature end of input");
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }

  bool expect(std::string_view one_of) {
    if (at_end()) return fail("premature end of input");
    if (one_of.find(text_[pos_]) == std::string_view::npos) {
      return fail("input contains invalid characters");
    }
    ++pos_;
    return true;
  }

  bool fail(const char* reason) {
    if (reason_.empty()) reason_ = reason;
    return false;
  }

  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }
  [[nodiscard]] Error error() const { return make_error(reason_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string reason_;
};

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.expect("-") || !r.digits(2, month)) return r.error();
  if (month < 1 || month > 12) return make_error("invalid month");
  if (!r.expect("-") || !r.digits(2, day)) return r.error();
  if (day < 1 || day > days_in_month(year, month)) return make_error("invalid day");
  // Date and time are separated by "T" in either case; a space is accepted as well.
  if (!r.expect("Tt ") || !r.digits(2, hour)) return r.error();
  if (hour > 23) return make_error("invalid hour");
  if (!r.expect(":") || !r.digits(2, minute)) return r.error();
  if (minute > 59) return make_error("invalid minute");
  if (!r.expect(":") || !r.digits(2, second)) return r.error();
  if (second > 60) return make_error("invalid second");  // 60: a leap second

  std::uint32_t nanos = 0;
  if (r.peek() == '.') {
    r.skip();
    int count = 0;
    for (; !r.at_end() && r.peek() >= '0' && r.peek() <= '9'; ++count, r.skip()) {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
    }
    if (count == 0) return make_error("no digits after the decimal point");
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  int offset = 0;
  const char zone = r.peek();
  if (!r.expect("Zz+-")) return r.error();
  if (zone == '+' || zone == '-') {
    int off_h = 0, off_m = 0;
    if (!r.digits(2, off_h) || !r.expect(":") || !r.digits(2, off_m)) return r.error();
    if (off_h > 23 || off_m > 59) return make_error("invalid offset");
    offset = (off_h * 60 + off_m) * (zone == '-' ? -1 : 1);
  }
  if (!r.at_end()) return make_error("trailing input");

  Timestamp t;
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                             second;  // a leap second counts as the next one
  t.unix_seconds = local - std::int64_t{offset} * 60;
  t.nanoseconds = nanos;
  t.offset_minutes = offset;
  t.text = std::string(text);
  return t;
}

}  // namespace ostrel::update_client
