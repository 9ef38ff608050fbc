/*
 * Builds the desktop entries that start the program at a node's folder, and reads their argument
 * lists back. A caller gets the switch and address from Arguments and the icon name from IconName,
 * and fills an Entry with them. Write tests the name and the command-line parts first and only
 * then picks a free path and creates the file, so a refused entry leaves nothing on disk. No state
 * is kept between calls.
 */
#include "app/explorer/NodeShortcut.h"

#include "app/application/AppUtils.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeKey.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace NodeShortcut {

// Both outputs are set only on success; when the node type has no key they keep what the caller
// had in them. The path is joined as it stands, so key K and path "/Photos/" give "K:/Photos/".
bool Arguments(const CTvnNode& node, const QString& remotePath, QString& kindSwitch, QString& address)
{
    int kind = 0;
    QString key;
    if (!TvnNodeKey::Make(node, kind, key))
        return false;
    kindSwitch = QLatin1Char('/') + TvnNodeKey::KindWord(kind);
    address = key + QLatin1Char(':') + remotePath;
    return true;
}

QString IconName(const CTvnNode& node)
{
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE: {
        static const char* const kDevices[] = {"phone",  "pda",   "mobile", "nas",         "vserver",       "pc",
                                               "tablet", "frame", "disk",   "qmere-phone", "qmere-desktop"};
        const int type = node.GetDeviceType();
        // Device types count from 1 and the table from 0: type 1 gives "velmora-phone", type 11
        // "velmora-qmere-desktop". Types outside 1 to 11, such as 0 or 12, get the plain "velmora"
        // icon, so a new type needs both a table entry and a higher bound.
        if (type >= 1 && type <= 11)
            return QStringLiteral("velmora-%1").arg(QLatin1String(kDevices[type - 1]));
        return QStringLiteral("velmora");
    }
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return QStringLiteral("velmora-shared-folder");
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return QStringLiteral("velmora-access-ticket");
    default:
        return {};
    }
}

bool IsValidName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !ExplorerText::HasControlCharacter(name);
}

QString Write(const QString& folder, const Entry& entry, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!IsValidName(entry.name))
        return fail(QStringLiteral("the name is no file name"));
    // A line break in the address would end the Exec line early.
    if (entry.program.isEmpty() || ExplorerText::HasControlCharacter(entry.program) ||
        ExplorerText::HasControlCharacter(entry.address) || ExplorerText::HasControlCharacter(entry.kindSwitch) ||
        ExplorerText::HasControlCharacter(entry.icon))
        return fail(QStringLiteral("the command line holds a control character"));
    // A ticket's address holds its access code, which opens the ticket's folder.
    const bool carriesCode =
        entry.kindSwitch == QLatin1Char('/') + TvnNodeKey::KindWord(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET);
    // The free path can differ from the entry's name, so callers must use the returned path and
    // not build it again from the name.
    const QString path = Utils::FreeShortcutPath(folder, entry.name);
    const int result = Utils::CreateShortcut(path, entry.program, QFileInfo(entry.program).absolutePath(),
                                             {entry.kindSwitch, QStringLiteral("/shortcut"), entry.address},
                                             entry.comment, entry.icon, 0, FieldCodes(),
                                             carriesCode ? Utils::ShortcutReaders::Owner : Utils::ShortcutReaders::Everyone);
    // errno is read straight after the failed call, because another library call in between could
    // replace the reason.
    if (result != Utils::S_OK)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

bool ReadArguments(const QString& path, QStringList& arguments)
{
    QString program;
    return Utils::ReadShortcut(path, program, arguments) == Utils::S_OK;
}

} // namespace NodeShortcut
