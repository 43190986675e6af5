/*
 * Picks a display mode to suit a viewport and later puts the earlier mode back. Applying reads the
 * current mode, narrows the list to modes like it, scores their sizes and switches to the lowest
 * score. What it replaced is held in saved_, which both applying and restoring compare with the
 * live mode, so that a change from elsewhere is left standing.
 */
#include "displays/match_display.h"

#include <cmath>

namespace pavo {
namespace {

constexpr double minimumWidth = 1024;
constexpr double minimumHeight = 680;
constexpr double aspectWeight = 10;
constexpr double widthWeight = 0.15;
constexpr double widthFactor = 1.65;

constexpr char noModes[] = "No compatible Mac display modes.";
constexpr char changedOutside[] = "Display changed on the Mac. Match Display paused.";
constexpr char declined[] = "The Mac declined this display mode. Try Fit Entire Desktop.";

// Zero is a perfect fit and lower is better; logarithms make twice and half the ideal cost the
// same. A width twice the ideal adds 0.15 × ln 2, about 0.10, no more than an aspect ratio 1% or
// so off.
double score(const ModeSize& size, double width, double height) {
  return aspectWeight * std::abs(std::log((size.width / size.height) / (width / height))) +
         widthWeight * std::abs(std::log(size.width / (widthFactor * width)));
}

// The modes Match Display may pick: usable, at the current refresh rate and of its density.
std::vector<DisplayMode> candidates(const std::vector<DisplayMode>& all,
                                    const DisplayMode& current) {
  std::vector<DisplayMode> fitting;
  for (const auto& mode : all) {
    if (mode.usable && mode.refreshRate == current.refreshRate &&
        mode.highResolution() == current.highResolution()) {
      fitting.push_back(mode);
    }
  }
  return fitting;
}

}  // namespace

std::optional<std::size_t> chooseModeSize(const std::vector<ModeSize>& sizes, double width,
                                          double height) {
  // Written as negations so that NaN is refused too.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i].width < minimumWidth || sizes[i].height < minimumHeight) continue;
    if (!best || score(sizes[*best], width, height) > score(sizes[i], width, height)) best = i;
  }
  return best;
}

Result<void> MatchDisplay::apply(DisplayID display, double width, double height) {
  auto current = modes_.currentMode(display);
  auto all = modes_.allModes(display);
  if (!current || all.empty()) return PavoError{noModes};
  // A refusal here forgets the saved mode, so the next apply starts afresh from the current one.
  if (saved_ && (saved_->id != display || saved_->selected != current->id)) {
    saved_.reset();
    return PavoError{changedOutside};
  }
  auto fitting = candidates(all, *current);
  std::vector<ModeSize> sizes;
  for (const auto& mode : fitting) sizes.push_back({mode.width, mode.height});
  auto chosen = chooseModeSize(sizes, width, height);
  if (!chosen) return PavoError{noModes};
  const DisplayMode& mode = fitting[*chosen];
  if (mode.id == current->id) return {};
  if (!modes_.setMode(display, mode)) return PavoError{declined};
  // A repeated apply keeps the first original: after A to B to C, restoring goes back to A.
  saved_ = Saved{display, saved_ ? saved_->original : *current, mode.id};
  return {};
}

bool MatchDisplay::restore() {
  if (!saved_) return true;
  Saved saved = *saved_;
  // Forgotten before the attempt, so a failed restore is not retried.
  saved_.reset();
  auto current = modes_.currentMode(saved.id);
  if (!current || current->id != saved.selected) return true;
  return modes_.setMode(saved.id, saved.original);
}

}  // namespace pavo
