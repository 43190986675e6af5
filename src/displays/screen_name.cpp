/*
 * Finds a screen's display name by walking the descriptors of an EDID block and taking the first
 * usable product name, with the connector as fallback. Input that fails the block check is never
 * indexed, which the fixed offsets below rely on.
 */
#include "displays/screen_name.h"

#include "displays/edid_layout.h"
#include "wire/utf8.h"

namespace pavo {
namespace {

constexpr std::size_t nameLimit = 64;

// A display descriptor (not a detailed timing) starts with a zero pixel clock.
bool namesMonitor(std::span<const std::uint8_t> descriptor) {
  return descriptor[0] == 0 && descriptor[1] == 0 && descriptor[2] == 0 &&
         descriptor[3] == edid::productNameTag;
}

std::string descriptorText(std::span<const std::uint8_t> descriptor) {
  std::string text;
  // Text starts after five header bytes and ends at a line feed; bytes outside printable ASCII are
  // dropped, so A, tab, B, space, line feed gives "AB".
  for (std::uint8_t byte : descriptor.subspan(5)) {
    if (byte == '\n') break;
    if (byte >= 0x20 && byte < 0x7F) text.push_back(static_cast<char>(byte));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> edidMonitorName(std::span<const std::uint8_t> edid) {
  if (!edid::isBlock(edid)) return std::nullopt;
  for (std::size_t i = 0; i < edid::descriptorCount; ++i) {
    auto descriptor =
        edid.subspan(edid::firstDescriptor + i * edid::descriptorSize, edid::descriptorSize);
    if (!namesMonitor(descriptor)) continue;
    std::string text = descriptorText(descriptor);
    // A blank name does not end the search; a later descriptor may still hold one.
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::string screenName(std::span<const std::uint8_t> edid, std::string_view connector) {
  auto monitor = edidMonitorName(edid);
  return firstCharacters(monitor ? *monitor : connector, nameLimit);
}

}  // namespace pavo
