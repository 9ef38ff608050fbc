/*
 * Starts the helper program that lies beside the main one, either to take over dropped files or to
 * write the file managers' menus. Of the helper's work only a failed start is noticed and logged
 * here. Menu requests share one pending flag, which folds a burst of node changes into a single
 * start.
 */
#include "app/application/ShellExtHooks.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "platform/Paths.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <atomic>

namespace ShellExtHooks {

QString HostProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VelmoraExtHost"));
}

bool HandDrop(int nodeKind, const QString& address, const QStringList& files)
{
    const QString kindSwitch = QLatin1Char('/') + TvnNodeKey::KindWord(nodeKind);
    const QString folder = platform::Paths::tempDir();
    // The kind is part of the hashed text, so one address under two kinds gives two files. 16 hex
    // digits are the first 8 bytes of the hash.
    const QByteArray hash = QCryptographicHash::hash((kindSwitch + QLatin1Char(' ') + address).toUtf8(),
                                                     QCryptographicHash::Sha1).toHex().left(16);
    const QString shortcut = folder + QStringLiteral("/drop-%1.desktop").arg(QString::fromLatin1(hash));
    if (folder.isEmpty() ||
        Utils::CreateShortcut(shortcut, QCoreApplication::applicationFilePath(), QString(),
                              {kindSwitch, QStringLiteral("/shortcut"), address}, QString(), QString(), -1) != Utils::S_OK) {
        CFWLog::Log(CFWLog::ERROR, u"ShellExtHooks::HandDrop(): the node shortcut could not be written!");
        return false;
    }
    // The dropped files stand after the --, so a file name that begins with a dash is kept apart
    // from the switches.
    const QStringList arguments = QStringList{QStringLiteral("--drop"), shortcut, QStringLiteral("--")} + files;
    if (platform::Processes::spawn(HostProgram(), arguments))
        return true;
    CFWLog::Log(CFWLog::ERROR, u"ShellExtHooks::HandDrop(): the extension's host could not be started!");
    return false;
}

void RegisterMenusOnNodeChanges()
{
    static std::atomic<bool> pending{false};
    // A burst of changes (an import, a removal with its rows) registers once, on the
    // main thread after the writes are done.
    const auto registerSoon = [] {
        if (pending.exchange(true))
            return;
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            // Cleared before the start, so a change that comes from here on queues a further
            // registration instead of being lost behind this one.
            pending = false;
            if (!platform::Processes::spawn(HostProgram(), {QStringLiteral("--register")}))
                CFWLog::Log(CFWLog::ERROR, u"ShellExtHooks: the file managers' menus could not be written again!");
        });
    };
    CSQLiteCom::SetNodeChangeObserver(registerSoon);
    // Nodes written while the program did not run (another version, a restore) get
    // their entries at its start.
    registerSoon();
}

} // namespace ShellExtHooks
