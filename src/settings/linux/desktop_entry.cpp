#include "settings/linux/desktop_entry.h"

#include <fstream>
#include <utility>

namespace pavo {
namespace {

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The escapes of a string value, which apply before an Exec value's own quoting.
std::string unescapedString(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += value[i];
        break;
    }
  }
  return out;
}

std::string escapedString(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Field codes (%f, %U, %i...) stand for what a launcher fills in; this program fills in nothing.
std::string withoutFieldCodes(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // 100%% gives 100%, while any other code vanishes together with its letter. A % that ends the
    // word is kept.
    if (word[i] != '%' || i + 1 == word.size()) {
      out += word[i];
    } else if (word[++i] == '%') {
      out += '%';
    }
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readDesktopEntry(
    const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool inEntry = false;
  bool sawEntry = false;
  std::string line;
  while (std::getline(in, line)) {
    auto text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      // Any other group header switches collecting off, so keys of the groups that follow are not
      // mixed in.
      inEntry = text == "[Desktop Entry]";
      sawEntry = sawEntry || inEntry;
      continue;
    }
    auto equals = text.find('=');
    if (!inEntry || equals == std::string_view::npos) continue;
    // emplace keeps the first value when a key appears twice.
    keys.emplace(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)));
  }
  if (!sawEntry) return std::nullopt;
  return keys;
}

std::string stringValue(std::string_view text) {
  return escapedString(text);
}

std::string stringText(std::string_view value) {
  return unescapedString(value);
}

std::string execArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // For a$b, quoting gives "a\$b" and the string escapes then give "a\\$b". A single backslash
    // in the argument ends up as four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escapedString(quoted);
}

std::optional<std::vector<std::string>> execArguments(std::string_view value) {
  std::string text = unescapedString(value);
  std::vector<std::string> words;
  // Unset means between words, which differs from a word that is open but still empty, as after an
  // opening quote.
  std::optional<std::string> word;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < text.size()) {
        word->push_back(text[++i]);
      } else {
        word->push_back(c);
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (word) words.push_back(withoutFieldCodes(*std::exchange(word, std::nullopt)));
    } else {
      if (!word) word.emplace();
      // A quote opens or continues a word without ending it, so a"b c"d gives the single word ab
      // cd.
      if (c == '"') {
        quoted = true;
      } else {
        word->push_back(c);
      }
    }
  }
  if (quoted) return std::nullopt;
  if (word) words.push_back(withoutFieldCodes(*word));
  // A word that was only a field code is empty by now, so prog %U gives just prog. An argument
  // written as "" is dropped as well.
  std::erase(words, std::string());
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace pavo
