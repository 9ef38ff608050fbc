#include "VirtualDisplay.h"

#include "TestHelpers.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A bound no busy machine reaches: the display comes up in well under a second.
constexpr std::chrono::seconds kWait{60};
// Starts of the display before it is told unavailable.
constexpr int kAttempts = 3;

bool waitPolling(const std::function<bool()>& condition)
{
    return eventually(
        [&] {
            if (condition())
                return true;
            QThread::msleep(50);
            return false;
        },
        kWait);
}

void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(int(std::chrono::milliseconds(kWait).count()))) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

VirtualDisplay::VirtualDisplay()
{
    for (const char* program : {"Xvfb", "matchbox-window-manager", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            m_unavailable = QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QLatin1String(program));
            return;
        }
    }
    if (!m_dir.isValid()) {
        m_unavailable = QStringLiteral("no temporary folder");
        return;
    }
    // On a busy machine a window manager now and then ends at its start: the
    // display is started again, a few times.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_unavailable = start();
        if (m_unavailable.isEmpty())
            return;
        end(m_manager);
        end(m_server);
    }
}

QString VirtualDisplay::start()
{
    // Xvfb picks a free display number and writes it to its descriptor 3.
    const QString numberFile = m_dir.filePath(QStringLiteral("display"));
    const int fd = ::open(QFile::encodeName(numberFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot write %1").arg(numberFile);
    m_server.setChildProcessModifier([fd] { ::dup2(fd, 3); });
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    m_server.setStandardErrorFile(m_dir.filePath(QStringLiteral("xvfb.log")), QIODevice::Append);
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
    ::close(fd);
    QByteArray number;
    waitPolling([&] {
        QFile file(numberFile);
        if (file.open(QIODevice::ReadOnly))
            number = file.readAll();
        return number.endsWith('\n') || m_server.state() == QProcess::NotRunning;
    });
    if (!number.endsWith('\n'))
        return QStringLiteral("Xvfb did not start");
    m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    m_manager.setProcessEnvironment(environment);
    m_manager.setStandardOutputFile(QProcess::nullDevice());
    m_manager.setStandardErrorFile(QProcess::nullDevice());
    m_manager.start(QStringLiteral("matchbox-window-manager"), {QStringLiteral("-use_titlebar"), QStringLiteral("no")});
    // The manager has taken the screen once it names itself on the root window.
    if (!waitPolling([&] {
            QByteArray said;
            client(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &said);
            return said.contains("window id") || m_manager.state() == QProcess::NotRunning;
        }) ||
        m_manager.state() == QProcess::NotRunning)
        return QStringLiteral("the window manager did not start");
    return {};
}

bool VirtualDisplay::requiredHere()
{
    return qgetenv("CI") == "true";
}

VirtualDisplay::~VirtualDisplay()
{
    end(m_manager);
    end(m_server);
}

bool VirtualDisplay::client(const QString& program, const QStringList& arguments, QByteArray* output) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(int(std::chrono::milliseconds(kWait).count())) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

QStringList VirtualDisplay::windows(qint64 pid, const QString& title) const
{
    // xdotool ends with status 1 when it finds none; without --all it would find
    // the windows that meet any one of the conditions.
    QByteArray found;
    client(QStringLiteral("xdotool"),
           {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
            QString::number(pid),
            QStringLiteral("--name"), QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')},
           &found);
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void VirtualDisplay::focus(const QString& window) const
{
    // Once the window has the keyboard (a key sent before would go elsewhere);
    // where the window manager does not say so, without waiting.
    if (!client(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}))
        client(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), window});
}

bool VirtualDisplay::press(const QString& window, const QString& key) const
{
    // Keys go to the focused window (synthetic events sent to a window are ignored).
    focus(window);
    return client(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

bool VirtualDisplay::type(const QString& window, const QString& text) const
{
    focus(window);
    return client(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), text});
}

} // namespace testsupport
