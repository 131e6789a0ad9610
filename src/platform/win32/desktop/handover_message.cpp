#include "platform/win32/desktop/handover_message.hpp"

#include <cstdint>

namespace ostrel::win32 {
namespace {

constexpr std::string_view kTag = "OSH1";

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads one little-endian number from the front of `in`, consuming it.
std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  in.remove_prefix(4);
  return value;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string out(kTag);
  put_u32(out, static_cast<std::uint32_t>(handover.args.size() + 1));
  auto put_text = [&out](const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  };
  put_text(handover.cwd);
  for (const auto& arg : handover.args) put_text(arg);
  return out;
}

std::optional<Handover> decode_handover(std::string_view message) {
  if (message.size() > kMaxHandoverBytes || message.substr(0, kTag.size()) != kTag) {
    return std::nullopt;
  }
  std::string_view in = message.substr(kTag.size());
  auto count = take_u32(in);
  // Each text takes at least its 4-byte length: a count beyond that is a lie.
  if (!count || *count == 0 || *count > in.size() / 4) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto length = take_u32(in);
    if (!length || *length > in.size()) return std::nullopt;
    texts.emplace_back(in.substr(0, *length));
    in.remove_prefix(*length);
  }
  if (!in.empty()) return std::nullopt;
  Handover handover;
  handover.cwd = std::move(texts.front());
  handover.args.assign(std::make_move_iterator(texts.begin() + 1),
                       std::make_move_iterator(texts.end()));
  return handover;
}

}  // namespace ostrel::win32
