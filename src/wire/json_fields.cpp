/*
 * Turns single values into JSON and back and holds the steps around them. Incoming bytes pass
 * parseDocument, which bounds the depth before parsing; findCase then picks the one known key, and
 * a readValue overload chosen by the C++ type checks the JSON type and range. Outgoing values go
 * through writeValue and finally dumpDocument. Readers report problems as a Fault, which
 * faultError turns into the error the caller sees.
 */
#include "wire/json_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/base64.h"

namespace pavo::jsonwire {
namespace {

// Indexed by DisplayTarget::Case and used for reading and writing, so the order must match that
// enumeration.
constexpr std::array<std::string_view, 4> displayTargetNames{"main", "screen", "extended",
                                                             "primary"};

// Bounds the nesting before the parser builds anything. Up to the first syntax error the count
// equals the real depth, and the parser stops there, so stray closers cannot hide depth.
bool withinDepthLimit(std::span<const std::uint8_t> bytes) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::uint8_t byte : bytes) {
    // Brackets inside a string are text, not nesting. The escaped flag keeps the quote in "a\"["
    // from ending the string early.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
      }
    } else if (byte == '"') {
      inString = true;
    } else if (byte == '[' || byte == '{') {
      if (++depth > jsonDepthLimit) return false;
    } else if (byte == ']' || byte == '}') {
      --depth;
    }
  }
  return true;
}

// nlohmann writes NaN and infinities as null, which would change the value.
bool allFinite(const Json& json) {
  // Goes by the stored type: integers cannot be NaN or infinite and fall through to true with
  // strings, booleans and null.
  if (json.is_number_float()) return std::isfinite(json.get<double>());
  if (!json.is_structured()) return true;
  return std::all_of(json.begin(), json.end(), [](const Json& child) { return allFinite(child); });
}

// Refuses what does not fit instead of narrowing it: for std::uint8_t 255 passes and 256 fails.
// out changes only on success.
template <class U>
Fault readUnsigned(const Json& json, U& out) {
  // The parser stores integers written with a minus sign as signed, so those (even "-0") fail.
  if (!json.is_number_unsigned()) return Fault::format;
  auto value = json.get<std::uint64_t>();
  if (value > std::numeric_limits<U>::max()) return Fault::format;
  out = static_cast<U>(value);
  return Fault::none;
}

// The function passed in selects the text table, so one body serves each enumeration. A text it
// does not know is a format fault.
template <class Enum>
Fault readEnum(const Json& json, std::optional<Enum> (*fromWire)(std::string_view), Enum& out) {
  if (!json.is_string()) return Fault::format;
  std::optional<Enum> value = fromWire(json.get_ref<const std::string&>());
  if (!value) return Fault::format;
  out = *value;
  return Fault::none;
}

}  // namespace

PavoError faultError(Fault fault) {
  // Only a wrong number of known keys has its own message; other faults share the general one.
  if (fault == Fault::keyCount) return PavoError{"Invalid number of keys found, expected one."};
  return PavoError{"The data couldn’t be read because it isn’t in the correct format."};
}

PavoError encodeError() {
  return PavoError{"Couldn’t encode the message."};
}

std::optional<Json> parseDocument(std::span<const std::uint8_t> bytes) {
  if (!withinDepthLimit(bytes)) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  // With exceptions off, a syntax error comes back as a discarded value, which the next line
  // tests. Empty input and extra text after the document count as syntax errors too.
  Json document = Json::parse(begin, begin + bytes.size(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

Result<Bytes> dumpDocument(const Json& document) {
  // Has to come before dump, which would write a non-finite number as null without reporting it.
  if (!allFinite(document)) return encodeError();
  try {
    std::string text =
        document.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    return Bytes(text.begin(), text.end());
  } catch (const Json::type_error&) {
    return encodeError();  // a text that is not UTF-8
  }
}

// Looks for exactly one key from names and ignores unknown ones: {"main":{},"note":1} is accepted,
// {"main":{},"extended":{}} gives keyCount. out may be written even when the result is a fault,
// and its payload points into object, which must outlive it.
Fault findCase(const Json& object, std::span<const std::string_view> names, CaseMember& out) {
  if (!object.is_object()) return Fault::format;
  std::size_t count = 0;
  for (auto member = object.begin(); member != object.end(); ++member) {
    auto name = std::find(names.begin(), names.end(), member.key());
    if (name == names.end()) continue;
    ++count;
    out = {static_cast<std::size_t>(name - names.begin()), &member.value()};
  }
  if (count != 1) return Fault::keyCount;
  // Reached only with count 1, so payload has been set.
  return out.payload->is_object() ? Fault::none : Fault::format;
}

Fault readValue(const Json& json, bool& out) {
  if (!json.is_boolean()) return Fault::format;
  out = json.get<bool>();
  return Fault::none;
}

Fault readValue(const Json& json, std::int64_t& out) {
  // The parser stores numbers without a minus sign as unsigned, so the upper bound needs its own
  // test: 9223372036854775807 fits, one more is refused.
  if (json.is_number_unsigned()) {
    auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Fault::format;
    }
    out = static_cast<std::int64_t>(value);
    return Fault::none;
  }
  // Only negative integers pass from here on; a number written as 1.0 is stored as floating point
  // and refused.
  if (!json.is_number_integer()) return Fault::format;
  out = json.get<std::int64_t>();
  return Fault::none;
}

Fault readValue(const Json& json, std::uint32_t& out) {
  return readUnsigned(json, out);
}
Fault readValue(const Json& json, std::uint16_t& out) {
  return readUnsigned(json, out);
}
Fault readValue(const Json& json, std::uint8_t& out) {
  return readUnsigned(json, out);
}

Fault readValue(const Json& json, double& out) {
  // Accepts integers as well, since a whole coordinate may be written without a decimal point.
  if (!json.is_number()) return Fault::format;
  out = json.get<double>();
  return Fault::none;
}

Fault readValue(const Json& json, std::string& out) {
  if (!json.is_string()) return Fault::format;
  out = json.get_ref<const std::string&>();
  return Fault::none;
}

Fault readValue(const Json& json, Bytes& out) {
  if (!json.is_string()) return Fault::format;
  std::optional<Bytes> bytes = base64Decode(json.get_ref<const std::string&>());
  if (!bytes) return Fault::format;
  out = std::move(*bytes);
  return Fault::none;
}

Fault readValue(const Json& json, Uuid& out) {
  if (!json.is_string()) return Fault::format;
  std::optional<Uuid> uuid = Uuid::parse(json.get_ref<const std::string&>());
  if (!uuid) return Fault::format;
  out = *uuid;
  return Fault::none;
}

Fault readValue(const Json& json, VideoQuality& out) {
  return readEnum(json, &videoQualityFromWire, out);
}
Fault readValue(const Json& json, StreamCodec& out) {
  return readEnum(json, &streamCodecFromWire, out);
}
Fault readValue(const Json& json, IssueScope& out) {
  return readEnum(json, &issueScopeFromWire, out);
}

// The position in displayTargetNames becomes the enumerator. screenID starts at 0 and is read only
// for screen, so {"main":{"_0":5}} yields main with 0. If reading the number fails, out has
// already been changed.
Fault readValue(const Json& json, DisplayTarget& out) {
  CaseMember found;
  if (Fault fault = findCase(json, displayTargetNames, found); fault != Fault::none) return fault;
  out = DisplayTarget{static_cast<DisplayTarget::Case>(found.index), 0};
  if (out.which != DisplayTarget::Case::screen) return Fault::none;
  return readMember(*found.payload, "_0", out.screenID);
}

Json writeValue(bool value) {
  return value;
}
Json writeValue(std::int64_t value) {
  return value;
}
Json writeValue(std::uint32_t value) {
  return value;
}
Json writeValue(std::uint16_t value) {
  return value;
}
// Written as a number, not as a character.
Json writeValue(std::uint8_t value) {
  return value;
}
Json writeValue(double value) {
  return value;
}
Json writeValue(const std::string& value) {
  return value;
}
// Without this overload the bytes would not take the base64 form that the matching readValue
// expects.
Json writeValue(const Bytes& value) {
  return base64Encode(value);
}
Json writeValue(const Uuid& value) {
  return value.text();
}
Json writeValue(VideoQuality value) {
  return std::string(wireString(value));
}
Json writeValue(StreamCodec value) {
  return std::string(wireString(value));
}
Json writeValue(IssueScope value) {
  return std::string(wireString(value));
}

// The reverse of the DisplayTarget reader: screen 7 becomes {"screen":{"_0":7}} and main becomes
// {"main":{}}. The payload object is written even when empty, because findCase insists on one.
Json writeValue(const DisplayTarget& value) {
  Json payload = Json::object();
  if (value.which == DisplayTarget::Case::screen) payload["_0"] = value.screenID;
  Json object = Json::object();
  object[displayTargetNames[static_cast<std::size_t>(value.which)]] = std::move(payload);
  return object;
}

}  // namespace pavo::jsonwire
