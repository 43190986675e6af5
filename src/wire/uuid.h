#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pavo {

// A UUID; written in upper case, read in either case (8-4-4-4-12 hexadecimal digits).
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static std::optional<Uuid> parse(std::string_view text);
  std::string text() const;
  bool operator==(const Uuid&) const = default;
};

}  // namespace pavo
