#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// The panel's tests run with Qt's event loop and without a display.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
