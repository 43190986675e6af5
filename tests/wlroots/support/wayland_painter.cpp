// A witness for the wlroots tests: a full-screen Wayland window of one colour that reports on
// standard output what reaches it. Lines: "shown W H" once a picture of that size is on screen,
// "motion X Y", "button CODE STATE", "axis AXIS VALUE", "discrete AXIS STEPS", "source S",
// "keymap N" (the Nth keymap received), "key CODE STATE", "text HEX" (the UTF-8 bytes a press
// types, in hex). Standard input takes "colour R G B" and "rect X Y W H R G B" to paint.
//
//   pavo_wayland_painter R G B
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// The state that listeners reach through their data pointer. buffer and pixels are two views of
// the same shared memory, width * height pixels of four bytes, and makeBuffer replaces them
// together; a width of 0 means there is no buffer yet.
struct Painter {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_seat* seat = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::uint32_t colour = 0;
  // Cleared when the size changes, so the next frame callback prints a "shown" line again.
  bool shown = false;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  int keymaps = 0;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
  // the line in time.
  std::fflush(stdout);
}

// Clips the rectangle to the buffer: x = -5 with w = 10 paints columns 0 to 4. It only writes
// memory; present tells the compositor about it.
void fill(Painter& p, int x, int y, int w, int h, std::uint32_t colour) {
  for (int row = std::max(0, y); row < std::min(p.height, y + h); ++row) {
    for (int col = std::max(0, x); col < std::min(p.width, x + w); ++col) {
      p.pixels[row * p.width + col] = colour;
    }
  }
}

// A frame callback fires once, so it is destroyed here, and present asks for a new one with each
// commit.
void frameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* p = static_cast<Painter*>(data);
  wl_callback_destroy(callback);
  if (!p->shown) {
    p->shown = true;
    say("shown " + std::to_string(p->width) + " " + std::to_string(p->height));
  }
}

constexpr wl_callback_listener frameListener = {.done = frameDone};

// Attach, damage and the frame request are only pending state until the commit, which therefore
// comes last.
void present(Painter& p, int x, int y, int w, int h) {
  wl_surface_attach(p.surface, p.buffer, 0, 0);
  wl_surface_damage_buffer(p.surface, x, y, w, h);
  wl_callback_add_listener(wl_surface_frame(p.surface), &frameListener, &p);
  wl_surface_commit(p.surface);
}

void makeBuffer(Painter& p, int width, int height) {
  // The old mapping's length comes from the old width and height, so it has to go before they are
  // overwritten.
  if (p.buffer) {
    wl_buffer_destroy(p.buffer);
    munmap(p.pixels, std::size_t(p.width * p.height * 4));
  }
  p.width = width;
  p.height = height;
  const int stride = width * 4;
  const std::size_t size = std::size_t(stride * height);
  int fd = memfd_create("painter", MFD_CLOEXEC);
  // A new memfd has length zero, and touching a mapping beyond the file's end raises SIGBUS, so it
  // is sized first. For 1920x1080 the stride is 7680 and the size 8294400 bytes.
  if (ftruncate(fd, off_t(size)) != 0) std::exit(1);
  p.pixels =
      static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, int(size));
  p.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive and the mapping outlasts its descriptor, so both
  // handles can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  fill(p, 0, 0, width, height, p.colour);
}

// Ends a configure sequence: the acknowledgement must come before the commit that answers it,
// which present makes.
void configureSurface(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* p = static_cast<Painter*>(data);
  xdg_surface_ack_configure(surface, serial);
  // The compositor may send 0x0 to leave the size to the client; then no buffer exists yet and
  // this size is used.
  if (p->width <= 0) makeBuffer(*p, 1920, 1080);
  present(*p, 0, 0, p->width, p->height);
}

// Only prepares the buffer; the surface's configure event that follows presents it. An unchanged
// size keeps the painted pixels, while a new one starts over in the colour from the command line.
void configureToplevel(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*) {
  auto* p = static_cast<Painter*>(data);
  if (width > 0 && height > 0 && (width != p->width || height != p->height)) {
    makeBuffer(*p, width, height);
    p->shown = false;
  }
}

void closeToplevel(void*, xdg_toplevel*) {
  std::exit(0);
}

// A client that leaves pings unanswered may be treated as hung.
void ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}

constexpr xdg_surface_listener surfaceListener = {.configure = configureSurface};
// The two null events belong to later versions of xdg_wm_base than version 1, which global binds,
// so they do not arrive.
constexpr xdg_toplevel_listener toplevelListener = {.configure = configureToplevel,
                                                    .close = closeToplevel,
                                                    .configure_bounds = nullptr,
                                                    .wm_capabilities = nullptr};
constexpr xdg_wm_base_listener shellListener = {.ping = ping};

// Entering the surface brings a position without a motion event, so it is reported as one. The
// conversion drops the fraction: 10.75 becomes 10.
void pointerEnter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  say("motion " + std::to_string(wl_fixed_to_int(x)) + " " + std::to_string(wl_fixed_to_int(y)));
}
// Handlers with nothing to report still have to exist, because libwayland aborts when an event
// arrives for a null entry.
void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void pointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  say("motion " + std::to_string(wl_fixed_to_int(x)) + " " + std::to_string(wl_fixed_to_int(y)));
}
void pointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                   std::uint32_t state) {
  say("button " + std::to_string(button) + " " + std::to_string(state));
}
void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
  say("axis " + std::to_string(axis) + " " + std::to_string(wl_fixed_to_int(value)));
}
void pointerFrame(void*, wl_pointer*) {}
void pointerSource(void*, wl_pointer*, std::uint32_t source) {
  say("source " + std::to_string(source));
}
void pointerStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerDiscrete(void*, wl_pointer*, std::uint32_t axis, std::int32_t steps) {
  say("discrete " + std::to_string(axis) + " " + std::to_string(steps));
}

// The seat is bound at version 5, which brings the frame, source, stop and discrete events;
// axis_value120 came in version 8 and can stay null.
constexpr wl_pointer_listener pointerListener = {
    .enter = pointerEnter,
    .leave = pointerLeave,
    .motion = pointerMotion,
    .button = pointerButton,
    .axis = pointerAxis,
    .frame = pointerFrame,
    .axis_source = pointerSource,
    .axis_stop = pointerStop,
    .axis_discrete = pointerDiscrete,
    .axis_value120 = nullptr,
};

void keymap(void* data, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t size) {
  auto* p = static_cast<Painter*>(data);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The descriptor is this client's to close, whether or not the mapping worked, and the mapping
  // does not need it.
  close(fd);
  if (mapped == MAP_FAILED) return;
  if (p->state) xkb_state_unref(p->state);
  if (p->keymap) xkb_keymap_unref(p->keymap);
  p->keymap = xkb_keymap_new_from_string(p->xkb, static_cast<const char*>(mapped),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(mapped, size);
  // When the keymap does not compile, the state is null: key codes are still reported, but no
  // text, and the keymap is counted all the same.
  p->state = p->keymap ? xkb_state_new(p->keymap) : nullptr;
  say("keymap " + std::to_string(++p->keymaps));
}
void keyEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void keyLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code,
         std::uint32_t state) {
  auto* p = static_cast<Painter*>(data);
  say("key " + std::to_string(code) + " " + std::to_string(state));
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !p->state) return;
  char text[64] = {};
  // Wayland sends evdev codes and XKB numbers the same keys 8 higher, so code 30 is looked up as
  // 38.
  xkb_state_key_get_utf8(p->state, code + 8, text, sizeof text);
  std::ostringstream hex;
  for (const char* c = text; *c; ++c) {
    char byte[3];
    // The cast to unsigned char stops sign extension, which would turn the byte c3 into ffffffc3
    // where char is signed. An é comes out as "c3a9".
    std::snprintf(byte, sizeof byte, "%02x", unsigned(static_cast<unsigned char>(*c)));
    hex << byte;
  }
  // Keys that type nothing, such as Shift, give a "key" line only.
  if (text[0]) say("text " + hex.str());
}
// The compositor tracks the modifiers and key does not update the state, so without this Shift
// with A would still be reported as a lower-case letter.
void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
               std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto* p = static_cast<Painter*>(data);
  if (p->state) xkb_state_update_mask(p->state, depressed, latched, locked, 0, 0, group);
}
void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

constexpr wl_keyboard_listener keyboardListener = {
    .keymap = keymap,
    .enter = keyEnter,
    .leave = keyLeave,
    .key = key,
    .modifiers = modifiers,
    .repeat_info = repeat,
};

// The event comes again when the seat's devices change. The static flags keep a second pointer or
// keyboard object from being made, which would report each event twice.
void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
  static bool pointer = false, keyboard = false;
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = true;
    wl_pointer_add_listener(wl_seat_get_pointer(seat), &pointerListener, data);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
    keyboard = true;
    wl_keyboard_add_listener(wl_seat_get_keyboard(seat), &keyboardListener, data);
  }
}
void seatName(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener seatListener = {.capabilities = capabilities, .name = seatName};

// Binds the globals as they are announced. Version 4 of the compositor is needed for
// wl_surface_damage_buffer, and the listeners are added at once so that no early event is missed.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* p = static_cast<Painter*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    p->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    p->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    p->shell =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(p->shell, &shellListener, p);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    p->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
    wl_seat_add_listener(p->seat, &seatListener, p);
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener registryListener = {.global = global, .global_remove = globalRemove};

// Keeps the low eight bits of each part, so 256 becomes 0; 255, 128, 0 gives 0xff8000.
std::uint32_t rgb(int red, int green, int blue) {
  return std::uint32_t((red & 255) << 16 | (green & 255) << 8 | (blue & 255));
}

// "colour" paints the whole window, since the rectangle starts out as the full size; "rect" reads
// its four numbers before the colour. Other verbs are ignored.
void command(Painter& p, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  int x = 0, y = 0, w = p.width, h = p.height, r = 0, g = 0, b = 0;
  if (verb == "rect") words >> x >> y >> w >> h;
  if (verb != "rect" && verb != "colour") return;
  words >> r >> g >> b;
  fill(p, x, y, w, h, rgb(r, g, b));
  present(p, x, y, w, h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Painter p;
  p.colour = rgb(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
  p.display = wl_display_connect(nullptr);
  if (!p.display) return 1;
  wl_registry_add_listener(wl_display_get_registry(p.display), &registryListener, &p);
  // The round trip returns once the announced globals have been handled, so the check below sees
  // what was bound.
  wl_display_roundtrip(p.display);
  if (!p.compositor || !p.shm || !p.shell) return 1;
  p.surface = wl_compositor_create_surface(p.compositor);
  p.xdgSurface = xdg_wm_base_get_xdg_surface(p.shell, p.surface);
  xdg_surface_add_listener(p.xdgSurface, &surfaceListener, &p);
  p.toplevel = xdg_surface_get_toplevel(p.xdgSurface);
  xdg_toplevel_add_listener(p.toplevel, &toplevelListener, &p);
  xdg_toplevel_set_fullscreen(p.toplevel, nullptr);
  // This first commit carries no buffer on purpose: xdg-shell wants the initial configure
  // acknowledged before a buffer is attached.
  wl_surface_commit(p.surface);
  std::string input;
  // Preparing a read fails while events are still queued, so those are dispatched first. Each
  // prepared read must then end in a read or a cancel before the next turn.
  while (true) {
    while (wl_display_prepare_read(p.display) != 0) wl_display_dispatch_pending(p.display);
    // Requests wait in a local buffer, including those a command made in the last turn, so they
    // are sent before poll sleeps.
    wl_display_flush(p.display);
    pollfd fds[2] = {{wl_display_get_fd(p.display), POLLIN, 0}, {0, POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(p.display) < 0) return 1;
    } else {
      wl_display_cancel_read(p.display);
    }
    if (wl_display_dispatch_pending(p.display) < 0) return 1;
    // A closed pipe may show up only as POLLHUP; read then returns 0 and the painter ends with
    // whoever drove it.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      ssize_t n = read(0, chunk, sizeof chunk);
      if (n <= 0) return 0;
      input.append(chunk, std::size_t(n));
      // A chunk may hold several lines or end inside one; the unfinished rest stays in input until
      // its newline comes.
      for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
        command(p, input.substr(0, end));
        input.erase(0, end + 1);
      }
    }
  }
}
