/*
 * Turns a QR code drawn in text back into modules and has zbarimg read it. The drawing becomes a
 * grid of dark and light cells, the grid a binary greyscale picture on disk, and the program's
 * printed output the returned text.
 */
#include "support/half_block_code.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace pavo::testing {

std::vector<std::vector<bool>> halfBlockModules(const std::string& drawing) {
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(drawing);
  std::size_t width = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<bool> top, bottom;
    for (std::size_t i = 0; i < line.size();) {
      // The block characters take three bytes in UTF-8 and a space takes one. Other multi-byte
      // characters would be split wrongly.
      std::size_t length = (static_cast<unsigned char>(line[i]) & 0x80) ? 3 : 1;
      std::string cell = line.substr(i, length);
      top.push_back(cell == "█" || cell == "▀");
      bottom.push_back(cell == "█" || cell == "▄");
      i += length;
    }
    width = std::max(width, top.size());
    rows.push_back(top);
    rows.push_back(bottom);
  }
  // Lines may lack trailing spaces, so short rows are filled up with light modules.
  for (auto& row : rows) row.resize(width, false);
  return rows;
}

std::string decodeHalfBlockCode(const std::string& drawing, const std::filesystem::path& image) {
  auto rows = halfBlockModules(drawing);
  if (rows.empty()) return {};
  constexpr int scale = 6;
  std::ofstream file(image, std::ios::binary);
  // A grid 29 modules wide and 30 rows high gives a picture of 174 by 180 pixels.
  file << "P5\n" << rows.at(0).size() * scale << " " << rows.size() * scale << "\n255\n";
  for (const auto& row : rows) {
    std::string line;
    for (bool dark : row) line.append(scale, dark ? '\0' : '\xff');
    for (int i = 0; i < scale; ++i) file << line;
  }
  // Flushes the picture before the other program opens it.
  file.close();
  ChildProcess zbar({"zbarimg", "--raw", "-q", image.string()});
  zbar.wait(10);
  // Its last line; the lines before are the library's complaints about a missing D-Bus.
  auto text = zbar.output();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With a single line rfind returns npos, and adding 1 wraps to 0, so the whole text is returned.
  return text.substr(text.rfind('\n') + 1);
}

}  // namespace pavo::testing
