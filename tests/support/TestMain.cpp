// Entry point of every test program: each process gets its own home and XDG
// folders inside a temporary directory, so no test touches the user's files,
// and a Qt application object for event loops and the platform plug-in.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    const QByteArray root = sandbox.path().toUtf8();
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").constData(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("VELMORA_TEST_SANDBOX", root.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Where the test programs and the programs they start as second processes live.
    setenv("VELMORA_TEST_BIN", VELMORA_TEST_BIN_DIR, 0);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
