#pragma once

// A virtual X display of the test's own: Xvfb with a small window manager
// (matchbox, as scripts/screenshot.sh runs the program), for what only a real
// display with a window manager shows. Windows are found and keys pressed with
// xdotool.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class VirtualDisplay {
public:
    // Starts the display and its window manager and waits (generously) until the
    // manager has taken the screen; starts them again when they do not come up.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the display is up; else why it is not (a program missing here).
    QString unavailable() const { return m_unavailable; }
    // True under CI (CI=true), which installs every program the display needs and
    // must run each test that uses one: there a display that does not come up
    // fails the test instead of skipping it (VELMORA_SKIP_WITHOUT_DISPLAY).
    static bool requiredHere();
    // The DISPLAY value, ":N".
    QString name() const { return m_name; }

    // The viewable top-level windows of process `pid` titled exactly `title`.
    QStringList windows(qint64 pid, const QString& title) const;
    // Gives `window` the keyboard and presses `key` (an xdotool key name).
    bool press(const QString& window, const QString& key) const;
    // Gives `window` the keyboard and types `text` into its focused field.
    bool type(const QString& window, const QString& text) const;

private:
    // Gives `window` the keyboard.
    void focus(const QString& window) const;
    // One start of the server and its manager: empty when they came up, else why not.
    QString start();
    // Runs an X client on this display; true when it succeeded, with its standard
    // output in `output` when given.
    bool client(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) const;

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_manager;
    QString m_name;
    QString m_unavailable;
};

} // namespace testsupport

// In a test that needs a display: with `why` (why there is none) not empty, skips
// the test, or fails it where a display is required (VirtualDisplay::requiredHere()).
#define VELMORA_SKIP_WITHOUT_DISPLAY(why)                                                                  \
    do {                                                                                                    \
        const QString velmoraNoDisplay = (why);                                                             \
        if (!velmoraNoDisplay.isEmpty()) {                                                                  \
            if (testsupport::VirtualDisplay::requiredHere())                                                \
                FAIL() << "no virtual display, which CI must have: " << velmoraNoDisplay.toStdString();     \
            GTEST_SKIP() << "no virtual display here: " << velmoraNoDisplay.toStdString();                  \
        }                                                                                                   \
    } while (false)
