// One QApplication for the history tests (the SQL driver is a plugin, and the
// Progress window a widget), on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Local days are reckoned where the takes are written, whatever zone runs the tests.
    setenv("TZ", "UTC", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
