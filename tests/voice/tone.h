#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "voice/voice_pcm.h"

// A test tone in the voice format, and what a recording of it shows.
namespace pavo::testing {

inline constexpr double toneHz = 1000.0;
inline constexpr int toneAmplitude = 8000;

// `samples` samples of the tone, starting at sample `first` of it.
inline std::vector<std::uint8_t> tone(std::size_t first, std::size_t samples) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < first + samples; ++i) {
    double phase = 2 * std::numbers::pi * toneHz * static_cast<double>(i) / VoicePCM::sampleRate;
    auto value = static_cast<std::int16_t>(std::lround(toneAmplitude * std::sin(phase)));
    auto raw = static_cast<std::uint16_t>(value);
    bytes.push_back(static_cast<std::uint8_t>(raw & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(raw >> 8));
  }
  return bytes;
}

struct Recording {
  std::vector<std::int16_t> samples;  // from the first sound to the last
  double frequency = 0;
  int peak = 0;
  std::size_t longestSilence = 0;  // the longest run of zero samples inside the sound
};

inline Recording analyse(const std::string& raw) {
  Recording out;
  std::vector<std::int16_t> all(raw.size() / 2);
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto low = static_cast<std::uint8_t>(raw[2 * i]);
    auto high = static_cast<std::uint8_t>(raw[2 * i + 1]);
    all[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  std::size_t first = 0, last = all.size();
  while (first < all.size() && all[first] == 0) ++first;
  while (last > first && all[last - 1] == 0) --last;
  out.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                     all.begin() + static_cast<std::ptrdiff_t>(last));
  std::size_t crossings = 0, run = 0;
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    out.peak = std::max(out.peak, std::abs(int(out.samples[i])));
    run = out.samples[i] == 0 ? run + 1 : 0;
    out.longestSilence = std::max(out.longestSilence, run);
    if (i > 0 && out.samples[i - 1] < 0 && out.samples[i] >= 0) ++crossings;
  }
  if (!out.samples.empty()) {
    out.frequency = static_cast<double>(crossings) * VoicePCM::sampleRate /
                    static_cast<double>(out.samples.size());
  }
  return out;
}

}  // namespace pavo::testing
