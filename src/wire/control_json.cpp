// The JSON members of every record and message case; json_fields.h reads and writes them.

#include <utility>

#include "wire/control.h"
#include "wire/json_fields.h"

namespace pavo {
namespace jsonwire {

using C = Control;

// Each entry pairs a JSON key with a pointer to member, and the member's type selects the
// readValue or writeValue overload. The key is the wire contract: renaming the C++ member is
// harmless, changing the string is not.
template <>
struct Fields<ViewerPreferences> {
  using T = ViewerPreferences;
  static constexpr std::tuple list{field("quality", &T::quality),
                                   field("codec", &T::codec),
                                   field("localCursor", &T::localCursor),
                                   field("supportsMonitors", &T::supportsMonitors),
                                   field("videoRevision", &T::videoRevision),
                                   field("viewOnly", &T::viewOnly)};
};

// The members are all std::int64_t, so a fraction such as 1.5 is refused and a negative number is
// accepted.
template <>
struct Fields<LinkReport> {
  using T = LinkReport;
  static constexpr std::tuple list{field("bitrate", &T::bitrate),
                                   field("frameAgeMS", &T::frameAgeMS),
                                   field("queueDepth", &T::queueDepth),
                                   field("encodeMS", &T::encodeMS),
                                   field("gaps", &T::gaps),
                                   field("discardedMS", &T::discardedMS),
                                   field("bufferedMS", &T::bufferedMS)};
};

// id is read as std::uint32_t, so a negative number or one above 4294967295 makes the whole entry
// fail.
template <>
struct Fields<MonitorInfo> {
  using T = MonitorInfo;
  static constexpr std::tuple list{field("id", &T::id), field("name", &T::name),
                                   field("width", &T::width), field("height", &T::height),
                                   field("main", &T::main)};
};

// Nests two other forms: screens holds objects described by the MonitorInfo list, and selection is
// the one-key object of a DisplayTarget. The key "virtual" differs from its member's name.
template <>
struct Fields<MonitorList> {
  using T = MonitorList;
  static constexpr std::tuple list{field("screens", &T::screens),
                                   field("selection", &T::selection),
                                   field("virtual", &T::virtualAllowed),
                                   field("primary", &T::primary),
                                   field("supportsVirtual", &T::supportsVirtual),
                                   field("hasVoiceRoute", &T::hasVoiceRoute)};
};

template <>
struct Fields<Peer> {
  static constexpr std::tuple list{field("name", &Peer::name), field("address", &Peer::address),
                                   field("online", &Peer::online)};
};

// The members are Bytes, so they pass through base64: a one-byte sps of 0x41 is written as "QQ==".
template <>
struct Fields<VideoFormat> {
  static constexpr std::tuple list{field("sps", &VideoFormat::sps), field("pps", &VideoFormat::pps),
                                   field("vps", &VideoFormat::vps)};
};

// Cases without payload still read and write an (empty) object.
struct NoFields {
  static constexpr std::tuple<> list{};
};

// The preferences stay an object of their own under "_0" and are not merged into the payload:
// {"open":{"_0":{"quality":"Automatic", ...}}}.
template <>
struct Fields<C::Open> {
  static constexpr std::tuple list{field("_0", &C::Open::preferences)};
};

// Mixes both kinds of key: the codec is unlabelled, the rest go by name, as in
// {"negotiate":{"_0":"HEVC","width":1920, ...}}.
template <>
struct Fields<C::Negotiate> {
  static constexpr std::tuple list{field("_0", &C::Negotiate::codec),
                                   field("width", &C::Negotiate::width),
                                   field("height", &C::Negotiate::height),
                                   field("cursor", &C::Negotiate::cursor),
                                   field("logicalWidth", &C::Negotiate::logicalWidth),
                                   field("logicalHeight", &C::Negotiate::logicalHeight)};
};

// The numbers in "_0" and "_1" are positions in the payload. Swapping them would put the message
// where the scope is expected, and its text would be refused unless it happened to be a scope
// string.
template <>
struct Fields<C::Issue> {
  static constexpr std::tuple list{field("_0", &C::Issue::scope), field("_1", &C::Issue::message)};
};

template <>
struct Fields<C::Report> {
  static constexpr std::tuple list{field("_0", &C::Report::report)};
};

template <>
struct Fields<C::Enroll> {
  static constexpr std::tuple list{field("_0", &C::Enroll::name)};
};

template <>
struct Fields<C::Enrolled> {
  static constexpr std::tuple list{field("_0", &C::Enrolled::key)};
};

// The same payload as Open; on the wire only the case name tells the two apart.
template <>
struct Fields<C::Viewer> {
  static constexpr std::tuple list{field("_0", &C::Viewer::preferences)};
};

template <>
struct Fields<C::Observe> {
  static constexpr std::tuple list{field("_0", &C::Observe::viewOnly)};
};

// The deepest message so far, at five levels: document, payload, list, screens array and one
// monitor. That is far below jsonDepthLimit.
template <>
struct Fields<C::Monitors> {
  static constexpr std::tuple list{field("_0", &C::Monitors::list)};
};

// The target is a one-key object with a payload of its own, so "_0" can occur twice:
// {"selectDisplay":{"_0":{"screen":{"_0":7}},"width":800,"height":600}}. The inner one is the
// screen's number.
template <>
struct Fields<C::SelectDisplay> {
  static constexpr std::tuple list{field("_0", &C::SelectDisplay::target),
                                   field("width", &C::SelectDisplay::width),
                                   field("height", &C::SelectDisplay::height)};
};

template <>
struct Fields<C::Viewport> {
  static constexpr std::tuple list{field("width", &C::Viewport::width),
                                   field("height", &C::Viewport::height),
                                   field("adjust", &C::Viewport::adjust)};
};

template <>
struct Fields<C::End> {
  static constexpr std::tuple list{field("_0", &C::End::reason)};
};

template <>
struct Fields<C::DisplayOptions> {
  static constexpr std::tuple list{field("_0", &C::DisplayOptions::allowed)};
};

template <>
struct Fields<C::Quality> {
  static constexpr std::tuple list{field("_0", &C::Quality::quality)};
};

// The coordinates are doubles, and the reader takes integers for them as well: 3 is read as 3.0.
template <>
struct Fields<C::Point> {
  static constexpr std::tuple list{field("x", &C::Point::x), field("y", &C::Point::y),
                                   field("drag", &C::Point::drag)};
};

// Every value is labelled here, so there is no "_0", although Enroll sends its name under that
// key.
template <>
struct Fields<C::Welcome> {
  static constexpr std::tuple list{
      field("name", &C::Welcome::name), field("width", &C::Welcome::width),
      field("height", &C::Welcome::height), field("input", &C::Welcome::input)};
};

template <>
struct Fields<C::Click> {
  static constexpr std::tuple list{field("x", &C::Click::x), field("y", &C::Click::y),
                                   field("right", &C::Click::right)};
};

// Uses "dx" and "dy" where Point uses "x" and "y"; the keys are not interchangeable.
template <>
struct Fields<C::Move> {
  static constexpr std::tuple list{field("dx", &C::Move::dx), field("dy", &C::Move::dy),
                                   field("drag", &C::Move::drag)};
};

template <>
struct Fields<C::Button> {
  static constexpr std::tuple list{field("down", &C::Button::down),
                                   field("right", &C::Button::right)};
};

template <>
struct Fields<C::Scroll> {
  static constexpr std::tuple list{field("dx", &C::Scroll::dx), field("dy", &C::Scroll::dy)};
};

template <>
struct Fields<C::Text> {
  static constexpr std::tuple list{field("_0", &C::Text::text)};
};

template <>
struct Fields<C::SecureField> {
  static constexpr std::tuple list{field("_0", &C::SecureField::text)};
};

// The members are narrower than the JSON number: a code of 65536 or a modifiers value of 256 is an
// error, not a wrapped 0.
template <>
struct Fields<C::Key> {
  static constexpr std::tuple list{field("_0", &C::Key::code),
                                   field("modifiers", &C::Key::modifiers)};
};

template <>
struct Fields<C::Sky> {
  static constexpr std::tuple list{field("_0", &C::Sky::on)};
};

template <>
struct Fields<C::Forwarding> {
  static constexpr std::tuple list{field("_0", &C::Forwarding::on)};
};

// Written as {"toggleWindow":{}}. The empty object is required, because findCase refuses a payload
// that is null or any other type.
template <>
struct Fields<C::ToggleWindow> : NoFields {};

template <>
struct Fields<C::Error> {
  static constexpr std::tuple list{field("_0", &C::Error::message)};
};

// The Uuid travels as its text form, and text that Uuid::parse does not accept fails the message.
template <>
struct Fields<C::RequestClipboard> {
  static constexpr std::tuple list{field("_0", &C::RequestClipboard::id)};
};

// Here the Uuid comes first and the text second. SetClipboard has text alone and so uses "_0" for
// it.
template <>
struct Fields<C::ClipboardText> {
  static constexpr std::tuple list{field("_0", &C::ClipboardText::id),
                                   field("_1", &C::ClipboardText::text)};
};

template <>
struct Fields<C::SetClipboard> {
  static constexpr std::tuple list{field("_0", &C::SetClipboard::text)};
};

template <>
struct Fields<C::Disconnect> : NoFields {};

template <>
struct Fields<C::Browse> : NoFields {};

template <>
struct Fields<C::StartDesktop> : NoFields {};

// An array of Peer objects under "_0", each read with the Peer list above.
template <>
struct Fields<C::Directory> {
  static constexpr std::tuple list{field("_0", &C::Directory::peers)};
};

template <>
struct Fields<C::Cursor> {
  static constexpr std::tuple list{field("x", &C::Cursor::x), field("y", &C::Cursor::y)};
};

// Reads the payload into a fresh T and wraps it only when every step succeeded, so a half-filled
// message never leaves this function.
template <class T>
Result<Control> decodeCase(const Json& payload) {
  T message{};
  if (Fault fault = readValue(payload, message); fault != Fault::none) return faultError(fault);
  return Control{std::move(message)};
}

using CaseDecoder = Result<Control> (*)(const Json&);

// Indexed like controlCaseNames and the variant.
template <std::size_t... I>
constexpr std::array<CaseDecoder, sizeof...(I)> makeDecoders(std::index_sequence<I...>) {
  // Expands to one function pointer for each alternative, in index order: entry 0 is
  // decodeCase<Control::Open>, entry 1 decodeCase<Control::Negotiate>.
  return {&decodeCase<std::variant_alternative_t<I, Control::Case>>...};
}

// Grows with the variant by itself, but a new case also needs a Fields specialization, and that
// must stand above this line because the table instantiates decodeCase for every alternative.
constexpr auto caseDecoders =
    makeDecoders(std::make_index_sequence<std::variant_size_v<Control::Case>>{});

}  // namespace jsonwire

// Builds an object with a single key, the case name, and the payload as its value: Sky with on set
// becomes {"sky":{"_0":true}}.
Result<Bytes> encodeControl(const Control& message) {
  jsonwire::Json document = jsonwire::Json::object();
  document[caseName(message)] =
      std::visit([](const auto& value) { return jsonwire::writeValue(value); }, message.value);
  return jsonwire::dumpDocument(document);
}

Result<Control> decodeControl(std::span<const std::uint8_t> json) {
  using namespace jsonwire;
  // found.payload will point into this document, so it has to live until the decoder has run.
  std::optional<Json> document = parseDocument(json);
  if (!document) return faultError(Fault::format);
  CaseMember found;
  // Other top-level keys are skipped, but exactly one known case name must be present.
  if (Fault fault = findCase(*document, controlCaseNames, found); fault != Fault::none) {
    return faultError(fault);
  }
  // The index comes from controlCaseNames, whose length is checked against the variant in
  // control.cpp, so it is always within the table.
  return caseDecoders[found.index](*found.payload);
}

Result<Bytes> encodeVideoFormat(const VideoFormat& format) {
  return jsonwire::encodeRecord(format);
}

// The template argument fixes the type; no case name is looked up here as it is in decodeControl.
Result<VideoFormat> decodeVideoFormat(std::span<const std::uint8_t> json) {
  return jsonwire::decodeRecord<VideoFormat>(json);
}

}  // namespace pavo
