#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QIcon>
#include <memory>

namespace {

// One QApplication for the whole program, drawing off screen so the tests need no display.
class QtApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    // No icons from the machine's themes: the tray shows the program's own glyphs unless a
    // test provides a theme.
    QIcon::setThemeSearchPaths({});
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "pavo_ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
