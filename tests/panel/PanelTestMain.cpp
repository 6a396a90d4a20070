#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// The panel's tests run with Qt's event loop and without a display.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never the real service: a test that forgets to point the panel at
    // rtm-sim finds nothing answering here.
    ::setenv("CORVANE_RTM_REST_URL", "http://127.0.0.1:9/services/rest/", 0);
    ::setenv("CORVANE_RTM_AUTH_URL", "http://127.0.0.1:9/services/auth/", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
