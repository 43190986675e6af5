#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "displays/display_layout.h"
#include "displays/display_server.h"
#include "displays/monitor_controller.h"
#include "displays/monitor_sizing.h"
#include "displays/offline_wait.h"
#include "displays/pavo_monitor.h"
#include "runtime/main_loop.h"

namespace pavo {

// The monitor controller: existing screens, and the Pavo display it creates, resizes, adopts,
// makes main and removes. A select ends one still waiting, which then never answers (callers
// cancel it first). Main thread only; the loop and the three services outlive it.
class VirtualMonitorController final : public MonitorController {
 public:
  VirtualMonitorController(MainLoop& loop, DisplayServer& displays, DisplayLayout& layout,
                           VirtualMonitors& component);
  ~VirtualMonitorController() override;
  VirtualMonitorController(const VirtualMonitorController&) = delete;
  VirtualMonitorController& operator=(const VirtualMonitorController&) = delete;

  DisplayID currentDisplay() override;
  std::optional<DisplayID> virtualID() override;
  std::vector<MonitorInfo> screens() override;
  DisplayTarget selection() override { return selection_; }
  bool matches(int width, int height) override;
  bool virtualAvailable() override { return component_.available(); }
  Task select(const DisplayTarget& target, int width, int height, bool allowVirtual,
              bool allowPrimary, Completion completion) override;
  void reset() override;
  Task waitUntilOffline(DisplayID display, Completion completion) override;

 private:
  // A virtual select between its set-up and its end.
  struct Pending {
    DisplayTarget target;
    LogicalSize size;
    DisplayID display = 0;
    Task task;
    Completion completion;
    int slept = 0;
  };

  Result<void> selectExisting(const DisplayTarget& target);
  // Steps up to the identifier: checks, resize, adoption or creation.
  Result<DisplayID> prepareVirtual(const DisplayTarget& target, int width, int height,
                                   bool allowVirtual, bool allowPrimary);
  std::optional<DisplayID> findLeftover(const LogicalSize& size);
  void lookReady();
  bool ready(DisplayID display, const LogicalSize& size);
  Result<void> finishVirtual(const Pending& pending);
  void releaseVirtual();
  void restoreMain();
  bool makeMain(DisplayID display);
  bool hasSize(DisplayID display, const LogicalSize& size);

  MainLoop& loop_;
  DisplayServer& displays_;
  DisplayLayout& layout_;
  VirtualMonitors& component_;
  DisplayTarget selection_ = DisplayTarget::main();
  std::unique_ptr<PavoMonitor> temporary_;
  std::optional<DisplayID> retainedID_;
  LogicalSize desiredSize_;
  std::optional<DisplayID> previousMain_;
  std::optional<Pending> pending_;
  Timer readyTimer_;
  OfflineWait offline_;
};

}  // namespace pavo
