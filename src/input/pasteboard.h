#pragma once

#include <optional>
#include <string>

#include "wire/pavo_error.h"

namespace pavo {

// The desktop's clipboard, as plain UTF-8 text.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The clipboard's text, or none when it holds no text or its owner did not answer in time.
  virtual std::optional<std::string> readText() = 0;
  // Replaces the clipboard's contents with `text`; false when the clipboard refused it.
  virtual bool writeText(const std::string& text) = 0;
  // Fails while the window system is out of reach (its server went away), with the text to
  // end the session with; reads and writes meanwhile fail.
  virtual Result<void> connection() { return {}; }
};

}  // namespace pavo
