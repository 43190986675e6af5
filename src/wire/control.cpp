/*
 * Holds the fixed texts of the control protocol: one table for each enumeration and one with the
 * names of the message cases. Each table is indexed by raw value or variant index, so writing is
 * an array access and reading is a search whose position is cast back to the enumeration. Both
 * directions share one table and so cannot drift apart, but the order of entries must follow the
 * declarations in control.h.
 */
#include "wire/control.h"

#include <algorithm>

namespace pavo {
namespace {

template <class Enum, std::size_t N>
std::optional<Enum> fromWire(const std::array<std::string_view, N>& strings,
                             std::string_view text) {
  // Exact comparison, entry by entry. "Balanced" is found at position 2, which is
  // VideoQuality::balanced.
  auto found = std::find(strings.begin(), strings.end(), text);
  if (found == strings.end()) return std::nullopt;
  return static_cast<Enum>(found - strings.begin());
}

// Indexed by the enumerations' raw values.
constexpr std::array<std::string_view, 4> videoQualityStrings{"Automatic", "Data Saver", "Balanced",
                                                              "High Detail"};
constexpr std::array<std::string_view, 2> streamCodecStrings{"H.264", "HEVC"};
// The first text belongs to StreamScale::high, so the words need not match the enumerator names.
constexpr std::array<std::string_view, 3> streamScaleStrings{"Native", "Medium", "Low"};
constexpr std::array<std::string_view, 4> issueScopeStrings{"clipboard", "voice", "display",
                                                            "session"};

}  // namespace

const std::array<std::string_view, 35> controlCaseNames{
    "open",           "negotiate",     "issue",      "report",
    "enroll",         "enrolled",      "viewer",     "observe",
    "monitors",       "selectDisplay", "viewport",   "end",
    "displayOptions", "quality",       "point",      "welcome",
    "click",          "move",          "button",     "scroll",
    "text",           "secureField",   "key",        "sky",
    "forwarding",     "toggleWindow",  "error",      "requestClipboard",
    "clipboardText",  "setClipboard",  "disconnect", "browse",
    "startDesktop",   "directory",     "cursor",
};

// Stops the build when a case is added to the variant without a name here. It compares counts
// only; the order has to be kept by hand.
static_assert(std::variant_size_v<Control::Case> == 35);

std::string_view caseName(const Control& message) {
  return controlCaseNames[message.value.index()];
}

// The cast has no range check: value must be one of the declared enumerators.
std::string_view wireString(VideoQuality value) {
  return videoQualityStrings[static_cast<std::size_t>(value)];
}
std::string_view wireString(StreamCodec value) {
  return streamCodecStrings[static_cast<std::size_t>(value)];
}
std::string_view wireString(StreamScale value) {
  return streamScaleStrings[static_cast<std::size_t>(value)];
}
std::string_view wireString(IssueScope value) {
  return issueScopeStrings[static_cast<std::size_t>(value)];
}

std::optional<VideoQuality> videoQualityFromWire(std::string_view text) {
  return fromWire<VideoQuality>(videoQualityStrings, text);
}
std::optional<StreamCodec> streamCodecFromWire(std::string_view text) {
  return fromWire<StreamCodec>(streamCodecStrings, text);
}
std::optional<StreamScale> streamScaleFromWire(std::string_view text) {
  return fromWire<StreamScale>(streamScaleStrings, text);
}
std::optional<IssueScope> issueScopeFromWire(std::string_view text) {
  return fromWire<IssueScope>(issueScopeStrings, text);
}

}  // namespace pavo
