// The Qt application of a panel test program on the offscreen platform, and
// the helpers its tests share: a fixture home made by scripts/mkhome with the
// panel's resources loaded, event-loop polling and screenshots.
#ifndef CTL_TEST_APP_H
#define CTL_TEST_APP_H

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <set>

#include "ctl_resources.h"
#include "test_env.h"
#include "test_process.h"

namespace ctl_test {

// The one application of the process (made on first use, offscreen).
inline QApplication &app() {
  static int argc = 1;
  static char name[] = "ctlpanel-test";
  static char *argv[] = {name, nullptr};
  static QApplication *instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto *a = new QApplication(argc, argv);
    QString loaded;
    if (ctl_LoadResources(QString::fromStdString(zt::bin_dir()), "us", &loaded) != CtlResourceStatus::ok)
      ADD_FAILURE() << "ctlresus.rcc not found in " << zt::bin_dir();
    return a;
  }();
  return *instance;
}

// Runs the event loop until cond holds (true) or the bound passes (false).
inline bool pump_until(const std::function<bool()> &cond, int seconds = 60) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Saves a picture of w into path and says whether it shows more than one colour.
inline bool screenshot_not_blank(QWidget *w, const std::string &path) {
  QImage img = w->grab().toImage();
  img.save(QString::fromStdString(path));
  std::set<QRgb> colours;
  for (int y = 0; y < img.height() && colours.size() < 3; y += 3)
    for (int x = 0; x < img.width() && colours.size() < 3; x += 3) colours.insert(img.pixel(x, y));
  return colours.size() >= 3;
}

}  // namespace ctl_test

#endif
