/*
 * Declares the control messages and the calls that turn them into JSON and back. A Control wraps a
 * variant that holds one case struct: the sender builds it from that struct and passes it to
 * encodeControl, and the receiver takes the result of decodeControl and asks with is or get which
 * case it has. The order of the variant's alternatives and of the enumerators is part of the
 * contract, because both serve as indexes into the text tables in control.cpp. The records are
 * plain values compared member by member.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wire/packet.h"
#include "wire/pavo_error.h"
#include "wire/uuid.h"

namespace pavo {

// Enumerations with a text wire value; cases in declaration order.
enum class VideoQuality { automatic, saver, balanced, detail };
// The raw value is the index into streamCodecStrings, so a codec added in the middle needs its
// text at the same place there.
enum class StreamCodec { h264, hevc };
enum class StreamScale { high, medium, low };
enum class IssueScope { clipboard, voice, display, session };

// A new enumerator has to be added here by hand: the size is deduced from the entries, and nothing
// compares it with the enumeration.
inline constexpr std::array allVideoQualities{VideoQuality::automatic, VideoQuality::saver,
                                              VideoQuality::balanced, VideoQuality::detail};
inline constexpr std::array allStreamCodecs{StreamCodec::h264, StreamCodec::hevc};
inline constexpr std::array allStreamScales{StreamScale::high, StreamScale::medium,
                                            StreamScale::low};

// Takes declared enumerators only, since the raw number indexes an array unchecked. The view
// refers to constant text and does not expire.
std::string_view wireString(VideoQuality value);
std::string_view wireString(StreamCodec value);
std::string_view wireString(StreamScale value);
std::string_view wireString(IssueScope value);

// Case-sensitive: "h.264" is not a codec.
std::optional<VideoQuality> videoQualityFromWire(std::string_view text);
// Empty for text that is not in the table: "HEVC" gives hevc, while "hevc" gives nothing.
std::optional<StreamCodec> streamCodecFromWire(std::string_view text);
std::optional<StreamScale> streamScaleFromWire(std::string_view text);
std::optional<IssueScope> issueScopeFromWire(std::string_view text);

// Payload of both Open and Viewer. The optional members keep "not set" apart from false or 0, and
// equality does too: an empty viewOnly differs from one that holds false.
struct ViewerPreferences {
  VideoQuality quality = VideoQuality::automatic;
  StreamCodec codec = StreamCodec::h264;
  bool localCursor = false;
  std::optional<bool> supportsMonitors;
  std::optional<std::uint32_t> videoRevision;
  std::optional<bool> viewOnly;
  bool operator==(const ViewerPreferences&) const = default;
};

// The counters are signed, and the JSON reader accepts negative numbers, so code that uses a
// report cannot rely on values of 0 or more.
struct LinkReport {
  std::int64_t bitrate = 0;
  std::int64_t frameAgeMS = 0;
  std::int64_t queueDepth = 0;
  std::int64_t encodeMS = 0;
  std::int64_t gaps = 0;
  std::int64_t discardedMS = 0;
  std::int64_t bufferedMS = 0;
  bool operator==(const LinkReport&) const = default;
};

// Names a display by kind, plus a number for one of the kinds. Equality compares screenID whatever
// the kind, so it has to stay 0 for the others; the factories below and the JSON reader both see
// to that.
struct DisplayTarget {
  enum class Case { main, screen, extended, primary };
  Case which = Case::main;
  std::uint32_t screenID = 0;  // only for `screen`

  static DisplayTarget main() { return {Case::main, 0}; }
  // Any 32-bit number is accepted, 0 included. Test which, not screenID, to learn whether a screen
  // was chosen.
  static DisplayTarget screen(std::uint32_t id) { return {Case::screen, id}; }
  static DisplayTarget extended() { return {Case::extended, 0}; }
  static DisplayTarget primary() { return {Case::primary, 0}; }
  bool isVirtual() const { return which == Case::extended || which == Case::primary; }
  bool operator==(const DisplayTarget&) const = default;
};

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool main = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct MonitorList {
  std::vector<MonitorInfo> screens;
  DisplayTarget selection;
  bool virtualAllowed = false;  // JSON "virtual", a C++ keyword
  // A flag of its own, not derived from selection, which may hold DisplayTarget::primary
  // independently.
  bool primary = false;
  std::optional<bool> supportsVirtual;
  std::optional<bool> hasVoiceRoute;
  bool operator==(const MonitorList&) const = default;
};

struct Peer {
  std::string name;
  std::string address;
  // Three states: true, false and not set. Check for a value before reading it.
  std::optional<bool> online;
  bool operator==(const Peer&) const = default;
};

// Payload of a `format` packet.
struct VideoFormat {
  // Raw bytes in memory; JSON carries each of these members as a base64 string.
  Bytes sps;
  Bytes pps;
  std::optional<Bytes> vps;  // HEVC only
  bool operator==(const VideoFormat&) const = default;
};

// One control message. Each case is a struct named for the case; unlabelled payload values
// (JSON "_0", "_1") get a descriptive field name here.
struct Control {
  struct Open {
    ViewerPreferences preferences;
    bool operator==(const Open&) const = default;
  };
  // Carries two sizes side by side. Nothing here ties the logical pair to width and height or
  // keeps any of the four above zero.
  struct Negotiate {
    StreamCodec codec = StreamCodec::h264;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool cursor = false;
    std::int64_t logicalWidth = 0;
    std::int64_t logicalHeight = 0;
    bool operator==(const Negotiate&) const = default;
  };
  struct Issue {
    IssueScope scope = IssueScope::session;
    std::string message;
    bool operator==(const Issue&) const = default;
  };
  struct Report {
    LinkReport report;
    bool operator==(const Report&) const = default;
  };
  struct Enroll {
    std::string name;
    bool operator==(const Enroll&) const = default;
  };
  struct Enrolled {
    // Has no fixed length. Decoding checks that the base64 text is well formed, not how many bytes
    // it yields.
    Bytes key;
    bool operator==(const Enrolled&) const = default;
  };
  struct Viewer {
    ViewerPreferences preferences;
    bool operator==(const Viewer&) const = default;
  };
  struct Observe {
    bool viewOnly = false;
    bool operator==(const Observe&) const = default;
  };
  struct Monitors {
    MonitorList list;
    bool operator==(const Monitors&) const = default;
  };
  struct SelectDisplay {
    DisplayTarget target;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const SelectDisplay&) const = default;
  };
  struct Viewport {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool adjust = false;
    bool operator==(const Viewport&) const = default;
  };
  struct End {
    std::string reason;
    bool operator==(const End&) const = default;
  };
  struct DisplayOptions {
    bool allowed = false;
    bool operator==(const DisplayOptions&) const = default;
  };
  struct Quality {
    VideoQuality quality = VideoQuality::automatic;
    bool operator==(const Quality&) const = default;
  };
  // Coordinates must be finite, or encodeControl returns an error. No other range is enforced
  // here, and the same holds for the other cases with double members.
  struct Point {
    double x = 0;
    double y = 0;
    bool drag = false;
    bool operator==(const Point&) const = default;
  };
  struct Welcome {
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool input = false;
    bool operator==(const Welcome&) const = default;
  };
  struct Click {
    double x = 0;
    double y = 0;
    bool right = false;
    bool operator==(const Click&) const = default;
  };
  struct Move {
    double dx = 0;
    double dy = 0;
    bool drag = false;
    bool operator==(const Move&) const = default;
  };
  struct Button {
    bool down = false;
    bool right = false;
    bool operator==(const Button&) const = default;
  };
  struct Scroll {
    double dx = 0;
    double dy = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct SecureField {
    std::string text;
    bool operator==(const SecureField&) const = default;
  };
  // The field widths are the limits on the wire: decoding refuses a code above 65535 or modifiers
  // above 255 instead of cutting them down.
  struct Key {
    std::uint16_t code = 0;
    std::uint8_t modifiers = 0;
    bool operator==(const Key&) const = default;
  };
  struct Sky {
    bool on = false;
    bool operator==(const Sky&) const = default;
  };
  struct Forwarding {
    bool on = false;
    bool operator==(const Forwarding&) const = default;
  };
  // Without payload the type itself is the message, and two of these always compare equal.
  struct ToggleWindow {
    bool operator==(const ToggleWindow&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct RequestClipboard {
    Uuid id;
    bool operator==(const RequestClipboard&) const = default;
  };
  struct ClipboardText {
    Uuid id;
    std::string text;
    bool operator==(const ClipboardText&) const = default;
  };
  struct SetClipboard {
    std::string text;
    bool operator==(const SetClipboard&) const = default;
  };
  struct Disconnect {
    bool operator==(const Disconnect&) const = default;
  };
  struct Browse {
    bool operator==(const Browse&) const = default;
  };
  struct StartDesktop {
    bool operator==(const StartDesktop&) const = default;
  };
  struct Directory {
    std::vector<Peer> peers;
    bool operator==(const Directory&) const = default;
  };
  struct Cursor {
    double x = 0;
    double y = 0;
    bool operator==(const Cursor&) const = default;
  };

  // Alternatives in the cases' declaration order.
  using Case = std::variant<Open, Negotiate, Issue, Report, Enroll, Enrolled, Viewer, Observe,
                            Monitors, SelectDisplay, Viewport, End, DisplayOptions, Quality, Point,
                            Welcome, Click, Move, Button, Scroll, Text, SecureField, Key, Sky,
                            Forwarding, ToggleWindow, Error, RequestClipboard, ClipboardText,
                            SetClipboard, Disconnect, Browse, StartDesktop, Directory, Cursor>;

  // Control has no default constructor, so a message cannot be created without choosing a case.
  Case value;

  // Not explicit, so a case struct can be passed or returned where a Control is expected. The
  // constraint removes this constructor for types the variant cannot be built from.
  template <class T>
  requires std::is_constructible_v<Case, T> Control(T message) : value(std::move(message)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // Null when another case is held. The pointer leads into this message, so it must not be used
  // after the message is destroyed or given a new value.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // The variant compares the index before the contents: a Point and a Click with the same
  // coordinates differ.
  bool operator==(const Control&) const = default;
};

// Case names in declaration order (index = the variant's index).
extern const std::array<std::string_view, 35> controlCaseNames;
std::string_view caseName(const Control& message);

// Compact JSON bytes; fails only for a non-finite number (or text that is not UTF-8).
Result<Bytes> encodeControl(const Control& message);
// Strict decoding; at most `jsonDepthLimit` levels of nesting are read.
Result<Control> decodeControl(std::span<const std::uint8_t> json);

// VideoFormat is not one of Control's cases, so it has its own pair of calls and decodeControl
// does not accept it.
Result<Bytes> encodeVideoFormat(const VideoFormat& format);
Result<VideoFormat> decodeVideoFormat(std::span<const std::uint8_t> json);

// Objects and arrays count alike. Input that opens a 33rd level is refused before it is parsed.
inline constexpr int jsonDepthLimit = 32;

}  // namespace pavo
