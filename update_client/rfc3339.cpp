#include "update_client/rfc3339.hpp"

namespace ostrel::update {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits.
  Result<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size()) return make_error("premature end of input");
      const char c = text_[pos_];
      if (c < '0' || c > '9') return make_error("input contains invalid characters");
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  Status expect(char wanted) {
    if (pos_ >= text_.size()) return make_error("premature end of input");
    if (text_[pos_] != wanted) return make_error("input contains invalid characters");
    ++pos_;
    return {};
  }

  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil-from-days inverse).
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
#define OSTREL_TRY(var, expr)           \
  auto var##_r = (expr);                \
  if (!var##_r) return var##_r.error(); \
  const int var = *var##_r
#define OSTREL_EXPECT(ch) \
  if (auto s = r.expect(ch); !s) return s.error()

  OSTREL_TRY(year, r.digits(4));
  OSTREL_EXPECT('-');
  OSTREL_TRY(month, r.digits(2));
  if (month < 1 || month > 12) return make_error("invalid month");
  OSTREL_EXPECT('-');
  OSTREL_TRY(day, r.digits(2));
  if (day < 1 || day > days_in_month(year, month)) return make_error("invalid day");
  // The date and time are separated by "T" (any case); a space is accepted as well.
  if (r.at_end()) return make_error("premature end of input");
  if (const char sep = r.peek(); sep == 'T' || sep == 't' || sep == ' ') {
    r.skip();
  } else {
    return make_error("input contains invalid characters");
  }
  OSTREL_TRY(hour, r.digits(2));
  if (hour > 23) return make_error("invalid hour");
  OSTREL_EXPECT(':');
  OSTREL_TRY(minute, r.digits(2));
  if (minute > 59) return make_error("invalid minute");
  OSTREL_EXPECT(':');
  OSTREL_TRY(second, r.digits(2));
  if (second > 60) return make_error("invalid second");  // 60: a leap second

  std::uint32_t nanos = 0;
  if (r.peek() == '.') {
    r.skip();
    int count = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) return make_error("no digits after the decimal point");
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  int offset = 0;
  if (r.at_end()) return make_error("premature end of input");
  if (const char z = r.peek(); z == 'Z' || z == 'z') {
    r.skip();
  } else if (z == '+' || z == '-') {
    r.skip();
    OSTREL_TRY(off_h, r.digits(2));
    if (off_h > 23) return make_error("invalid offset");
    OSTREL_EXPECT(':');
    OSTREL_TRY(off_m, r.digits(2));
    if (off_m > 59) return make_error("invalid offset");
    offset = (off_h * 60 + off_m) * (z == '-' ? -1 : 1);
  } else {
    return make_error("input contains invalid characters");
  }
  if (!r.at_end()) return make_error("trailing input");
#undef OSTREL_TRY
#undef OSTREL_EXPECT

  Timestamp t;
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                             std::min(second, 59) + (second == 60 ? 1 : 0);
  t.unix_seconds = local - std::int64_t{offset} * 60;
  t.nanoseconds = nanos;
  t.offset_minutes = offset;
  t.text = std::string(text);
  return t;
}

}  // namespace ostrel::update
