#include "update_client/json_reader.hpp"

#include <optional>
#include <string>

namespace ostrel::update_client {
namespace {

using nlohmann::json;

// nlohmann's own tree builder, stopped as soon as the document nests too deep or holds too many
// values. Parse errors go to the builder, which throws them with the reader's usual texts.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, const JsonLimits& limits) : dom_(root, true), limits_(limits) {}

  bool null() { return value() && dom_.null(); }
  bool boolean(bool v) { return value() && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return value() && dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return value() && dom_.string(v); }
  bool binary(json::binary_t& v) { return value() && dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

  [[nodiscard]] const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  bool value() {
    if (++values_ <= limits_.max_values) return true;
    refusal_ =
        "the JSON document holds more than " + std::to_string(limits_.max_values) + " values";
    return false;
  }
  bool open() {
    if (!value()) return false;
    if (++depth_ <= limits_.max_depth) return true;
    refusal_ =
        "the JSON document nests deeper than " + std::to_string(limits_.max_depth) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  JsonLimits limits_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::optional<std::string> refusal_;
};

}  // namespace

Result<json> read_json(std::span<const std::uint8_t> text, const JsonLimits& limits) {
  json value;
  BoundedBuilder builder(value, limits);
  try {
    const bool complete = json::sax_parse(text.begin(), text.end(), &builder);
    if (!complete) {
      if (builder.refusal()) return make_error(*builder.refusal());
      return make_error("the JSON document could not be read");
    }
  } catch (const json::exception& e) {
    return make_error(e.what());
  }
  return value;
}

}  // namespace ostrel::update_client
