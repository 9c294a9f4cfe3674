// The console's widget tests run inside one QApplication on Qt's offscreen
// platform (unless the environment names another); the players then render
// in memory, as the program does without X11 windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("ZR_VIDEO_BACKEND", "memory", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
