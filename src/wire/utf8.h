#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo {

// UTF-8 as every part of the host reads it: strictly, since most of it comes from a viewer or
// another program and nothing about it is trusted.

// The code point at `at`, which moves past it; none for an ill-formed sequence (an overlong
// form, a surrogate, a value above U+10FFFF, a stray or missing continuation byte), and `at`
// then stays where it was.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& at);

// The code points of `text`; each ill-formed byte gives none.
std::vector<char32_t> utf8CodePoints(std::string_view text);

// The first `count` characters of `text`, never cut inside a sequence.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace pavo
