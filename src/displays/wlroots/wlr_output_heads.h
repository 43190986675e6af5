#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wayland/wayland_connection.h"
#include "wayland/wayland_outputs.h"

struct zwlr_output_manager_v1;

namespace pavo {

// A size to give one output.
struct OutputModeRequest {
  std::string name;
  int width = 0;  // pixels
  int height = 0;
  int refreshMilliHertz = 0;  // 0: the compositor's choice
};

// The compositor's heads over wlr-output-management, followed on the connection's thread, and
// new modes applied through one configuration. Headless wlroots heads are reported disabled
// with one 0x0 mode although they are on, so what is on comes from the outputs that are listed:
// a configuration enables each of them at its own place and size, and disables only heads that
// have no output.
class WlrOutputHeads {
 public:
  // `connection` must outlive it. False from `available` when the compositor has no output
  // management.
  explicit WlrOutputHeads(WaylandConnection& connection);
  ~WlrOutputHeads();
  WlrOutputHeads(const WlrOutputHeads&) = delete;
  WlrOutputHeads& operator=(const WlrOutputHeads&) = delete;

  bool available() const { return available_; }
  // Any thread but the connection's. Gives `request.name` that size (one of the head's modes
  // when it has one of that size, else a custom mode), the other outputs as `outputs` lists
  // them. False when the compositor refused or did not answer within 2 s.
  bool apply(const OutputModeRequest& request, const std::vector<WaylandOutput>& outputs);

  struct Head;
  struct Mode;
  struct Events;

 private:
  bool applyNow(const OutputModeRequest& request, const std::vector<WaylandOutput>& outputs);

  WaylandConnection& connection_;
  bool available_ = false;
  // Connection thread state.
  zwlr_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Head>> heads_;
  std::uint32_t serial_ = 0;
};

}  // namespace pavo
