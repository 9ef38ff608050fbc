#pragma once

// A stand-in for a program looked up in PATH (xdg-open and the like): a small
// shell script in a private folder put first in PATH for the scope. Each run adds
// its arguments to a file, one a line, and ends with the given status, or waits
// for a while first.

#include "support/TestHelpers.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class StubProgram {
public:
    StubProgram(const QString& name, int exitStatus, int sleepSeconds = 0)
    {
        m_args = m_dir.filePath(QStringLiteral("args.txt"));
        m_ranMark = m_dir.filePath(QStringLiteral("ran"));
        QFile script(m_dir.filePath(name));
        if (!script.open(QIODevice::WriteOnly))
            return;
        // A stub that runs on past its test holds no pipe of the test's.
        script.write("#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                     QFile::encodeName(m_args) + "'\n");
        // Made once the arguments are written whole: a run seen is a run that can be read.
        script.write(": > '" + QFile::encodeName(m_ranMark) + "'\n");
        if (sleepSeconds > 0)
            script.write("sleep " + QByteArray::number(sleepSeconds) + "\n");
        script.write("exit " + QByteArray::number(exitStatus) + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = std::make_unique<ScopedEnvVar>("PATH", QFile::encodeName(m_dir.path()) + ':' + qgetenv("PATH"));
    }

    // The arguments of every run so far, in order (empty before the first).
    QStringList arguments() const
    {
        QFile file(m_args);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    bool ran() const { return QFile::exists(m_ranMark); }
    // The file that appears once it ran (for a second process to watch).
    QString ranMark() const { return m_ranMark; }

private:
    QTemporaryDir m_dir;
    QString m_args;
    QString m_ranMark;
    std::unique_ptr<ScopedEnvVar> m_path;
};

} // namespace testsupport
