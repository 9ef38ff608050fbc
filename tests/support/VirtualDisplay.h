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
    // manager has taken the screen.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the display is up; else why it is not (a program missing here).
    QString unavailable() const { return m_unavailable; }
    // The DISPLAY value, ":N".
    QString name() const { return m_name; }

    // The viewable top-level windows of process `pid` titled exactly `title`.
    QStringList windows(qint64 pid, const QString& title) const;
    // Gives `window` the keyboard and presses `key` (an xdotool key name).
    bool press(const QString& window, const QString& key) const;

private:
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
