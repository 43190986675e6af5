#pragma once

// The JSON value rules shared by control messages, video formats and pairing codes. A record
// lists its members once in `Fields<T>`; reading and writing both walk that list, so the two
// directions cannot drift apart.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/control.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"
#include "wire/uuid.h"

namespace pavo::jsonwire {

using Json = nlohmann::json;

// Why a read failed; `keyCount` is the one failure with its own sentence.
enum class Fault : std::uint8_t { none, format, keyCount };

PavoError faultError(Fault fault);
PavoError encodeError();

// The whole input as one JSON value, or none when it is not JSON or nests deeper than
// jsonDepthLimit.
std::optional<Json> parseDocument(std::span<const std::uint8_t> bytes);
// Compact UTF-8 without \u escapes; fails for a non-finite number or text that is not UTF-8.
Result<Bytes> dumpDocument(const Json& document);

template <class S, class M>
struct Field {
  std::string_view name;
  M S::*member;
};

template <class S, class M>
constexpr Field<S, M> field(std::string_view name, M S::*member) {
  return {name, member};
}

// Specialised for every record with `static constexpr std::tuple list{field(...), ...}`.
template <class T>
struct Fields;

template <class T>
concept Record = requires {
  Fields<T>::list;
};

// The single member of `object` whose name is in `names`, as for a message or DisplayTarget.
struct CaseMember {
  std::size_t index = 0;
  const Json* payload = nullptr;
};
Fault findCase(const Json& object, std::span<const std::string_view> names, CaseMember& out);

Fault readValue(const Json& json, bool& out);
Fault readValue(const Json& json, std::int64_t& out);
Fault readValue(const Json& json, std::uint32_t& out);
Fault readValue(const Json& json, std::uint16_t& out);
Fault readValue(const Json& json, std::uint8_t& out);
Fault readValue(const Json& json, double& out);
Fault readValue(const Json& json, std::string& out);
Fault readValue(const Json& json, Bytes& out);
Fault readValue(const Json& json, Uuid& out);
Fault readValue(const Json& json, VideoQuality& out);
Fault readValue(const Json& json, StreamCodec& out);
Fault readValue(const Json& json, IssueScope& out);
Fault readValue(const Json& json, DisplayTarget& out);
template <Record T>
Fault readValue(const Json& json, T& out);
template <Record T>
Fault readValue(const Json& json, std::vector<T>& out);

Json writeValue(bool value);
Json writeValue(std::int64_t value);
Json writeValue(std::uint32_t value);
Json writeValue(std::uint16_t value);
Json writeValue(std::uint8_t value);
Json writeValue(double value);
Json writeValue(const std::string& value);
Json writeValue(const Bytes& value);
Json writeValue(const Uuid& value);
Json writeValue(VideoQuality value);
Json writeValue(StreamCodec value);
Json writeValue(IssueScope value);
Json writeValue(const DisplayTarget& value);
template <Record T>
Json writeValue(const T& value);
template <Record T>
Json writeValue(const std::vector<T>& value);

// Missing and null are the same: a failure for required members.
template <class T>
Fault readMember(const Json& object, std::string_view name, T& out) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return Fault::format;
  return readValue(*found, out);
}

template <class T>
Fault readMember(const Json& object, std::string_view name, std::optional<T>& out) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    out.reset();
    return Fault::none;
  }
  T value{};
  Fault fault = readValue(*found, value);
  if (fault == Fault::none) out = std::move(value);
  return fault;
}

template <class T>
void writeMember(Json& object, std::string_view name, const T& value) {
  object[name] = writeValue(value);
}

// Absent optionals are left out, never written as null.
template <class T>
void writeMember(Json& object, std::string_view name, const std::optional<T>& value) {
  if (value) object[name] = writeValue(*value);
}

template <Record T>
Fault readValue(const Json& json, T& out) {
  if (!json.is_object()) return Fault::format;
  Fault fault = Fault::none;
  // Members in declaration order, stopping at the first failure.
  std::apply(
      [&](const auto&... fields) {
        static_cast<void>(
            (... && ((fault = readMember(json, fields.name, out.*fields.member)) == Fault::none)));
      },
      Fields<T>::list);
  return fault;
}

template <Record T>
Fault readValue(const Json& json, std::vector<T>& out) {
  if (!json.is_array()) return Fault::format;
  out.resize(json.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (Fault fault = readValue(json[i], out[i]); fault != Fault::none) return fault;
  }
  return Fault::none;
}

template <Record T>
Json writeValue(const T& value) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... fields) { (writeMember(object, fields.name, value.*fields.member), ...); },
      Fields<T>::list);
  return object;
}

template <Record T>
Json writeValue(const std::vector<T>& value) {
  Json array = Json::array();
  for (const T& element : value) array.push_back(writeValue(element));
  return array;
}

// A whole document holding one record, as a `format` payload or a pairing code carries.
template <Record T>
Result<T> decodeRecord(std::span<const std::uint8_t> bytes) {
  std::optional<Json> document = parseDocument(bytes);
  if (!document) return faultError(Fault::format);
  T value{};
  if (Fault fault = readValue(*document, value); fault != Fault::none) return faultError(fault);
  return value;
}

template <Record T>
Result<Bytes> encodeRecord(const T& value) {
  return dumpDocument(writeValue(value));
}

}  // namespace pavo::jsonwire
