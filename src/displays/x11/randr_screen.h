#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavo::randr {

// The screen's resources as they are now, freed with the object.
class Resources {
 public:
  explicit Resources(Display* display)
      : resources_(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {}
  ~Resources() {
    if (resources_ != nullptr) XRRFreeScreenResources(resources_);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  explicit operator bool() const { return resources_ != nullptr; }
  XRRScreenResources* get() const { return resources_; }

 private:
  XRRScreenResources* resources_;
};

// Nobody else changes the screen while this lives.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XFlush(display_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

// A CRTC that shows something, and what it shows.
struct Crtc {
  RRCrtc id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  RRMode mode = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

struct Output {
  RROutput id = 0;
  std::string name;
  bool connected = false;
  RRCrtc crtc = 0;
  std::vector<RRCrtc> crtcs;
};

std::vector<Output> outputs(Display* display, const Resources& resources);
std::vector<Crtc> activeCrtcs(Display* display, const Resources& resources);
// A CRTC that drives no output, among those this output can use.
std::optional<RRCrtc> freeCrtc(Display* display, const Resources& resources, const Output& output);
// Outputs that drivers offer for virtual screens: the dummy driver's, Intel's VIRTUAL ones.
bool isVirtualOutput(const std::string& name);

struct Extent {
  int width = 0;
  int height = 0;
};
// The smallest screen that holds every CRTC.
Extent extentOf(const std::vector<Crtc>& crtcs);
// Keeps the screen's dots per inch.
void setScreenSize(Display* display, Extent extent);
Status placeCrtc(Display* display, const Resources& resources, const Crtc& crtc);
Status switchOff(Display* display, const Resources& resources, RRCrtc crtc);

// A mode of exactly this size at 60 Hz, made with reduced blanking unless one of that name
// exists already.
RRMode pavoMode(Display* display, const Resources& resources, int width, int height);
// Takes the mode off the output and out of the server, unless another output still uses it.
void dropMode(Display* display, RROutput output, RRMode mode);

std::vector<std::uint8_t> readEdid(Display* display, RROutput output);
void writeEdid(Display* display, RROutput output, const std::vector<std::uint8_t>& edid);
void removeEdid(Display* display, RROutput output);

}  // namespace pavo::randr
