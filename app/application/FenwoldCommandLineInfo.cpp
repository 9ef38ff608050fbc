/*
 * Turns the argument list into flags and values in a single pass. Parse strips the switch
 * character and hands arguments to ParseParam one by one; the waiting flags carry a switch's
 * expected value over to a later call, so the order of arguments matters. Once the first dropped
 * file is found, the rest of the line bypasses ParseParam. The free functions at the end take the
 * stored address apart and find its node through TvnNodeKey.
 */
#include "app/application/FenwoldCommandLineInfo.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeKey.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// An absolute path naming something (a link that leads nowhere too).
bool isExistingPath(const QString& argument)
{
    struct stat info;
    return QDir::isAbsolutePath(argument) && ::lstat(QFile::encodeName(argument).constData(), &info) == 0;
}

} // namespace

void CFenwoldCommandLineInfo::ParseParam(const QString& param, bool isSwitch, bool isLast)
{
    // The rules are tried in this order; the first that matches takes the argument.
    if (!m_nodeKindSeen && isSwitch) {
        int kind = 0;
        if (param == QLatin1String("tvnnode"))
            kind = CTvnNode::TVN_NODE_TYPE_DEVICE;
        else if (param == QLatin1String("shfolder"))
            kind = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
        else if (param == QLatin1String("acsticket"))
            kind = CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET;
        if (kind != 0) {
            m_nodeKind = kind;
            m_nodeKindSeen = true;
            return;
        }
    }
    // A second "silent" fails this test because the flag is already set, matches no later rule and
    // ends at m_invalid; the other switches treat repeats the same way.
    if (!m_silent && isSwitch && param == QLatin1String("silent")) {
        m_silent = true;
        return;
    }
    // As the last argument the switch could get no value, so it is refused here and makes the line
    // invalid.
    if (!m_shortcutSeen && isSwitch && param == QLatin1String("shortcut") && !isLast) {
        m_shortcutSeen = true;
        m_waitingForAddress = true;
        return;
    }
    // Another switch in place of the address ends the wait and is still tried against the rules
    // below: "/shortcut /eai x" leaves the address empty and reads x as the name.
    if (m_waitingForAddress) {
        m_waitingForAddress = false;
        if (!isSwitch) {
            m_address = param.left(MaxValueLength);
            m_addressRead = true;
            return;
        }
    }
    if (!m_eaiSeen && isSwitch && param == QLatin1String("eai") && !isLast) {
        m_eaiSeen = true;
        m_waitingForName = true;
        return;
    }
    if (m_waitingForName) {
        m_waitingForName = false;
        if (!isSwitch) {
            m_eaiName = param.left(MaxValueLength);
            return;
        }
    }
    m_invalid = true;
}

void CFenwoldCommandLineInfo::Parse(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // This comes before the switch test because absolute paths start with '/' too:
        // "/home/a.txt" would otherwise be parsed as the unknown switch "home/a.txt".
        if (!m_droppedFiles.isEmpty() || (m_addressRead && isExistingPath(arg))) {
            m_droppedFiles << arg;
            continue;
        }
        const bool isSwitch = arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-'));
        ParseParam(isSwitch ? arg.mid(1) : arg, isSwitch, i + 1 == arguments.size());
    }
}

bool SplitShortcutAddress(const QString& address, QString& key, QString& path)
{
    if (!TvnNodeKey::SplitAddress(address, key, path))
        return false;
    if (path.isEmpty())
        path = QStringLiteral("/");
    return true;
}

QString LookupShortcutTitle(const CTvnNodeList& nodes, int nodeKind, const QString& key)
{
    return TvnNodeKey::LookupTitle(nodes, nodeKind, key);
}
