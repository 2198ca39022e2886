// One QApplication for every widget test, on the offscreen platform.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "ui/Application.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The takes the tests grade are kept, and Keep history is saved: both in
    // folders of the tests' own, never in the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    setenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))).constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
