#include "app/explorer/NodeShortcut.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace NodeShortcut {

bool Arguments(const CTvnNode& node, const QString& remotePath, QString& kindSwitch, QString& address)
{
    QString key;
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE:
        kindSwitch = QStringLiteral("/tvnnode");
        key = node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK ? QStringLiteral("DISK_") + node.GetLogin()
                                                                        : node.GetNodeName();
        break;
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        kindSwitch = QStringLiteral("/shfolder");
        key = node.GetNodeName();
        break;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        kindSwitch = QStringLiteral("/acsticket");
        key = node.GetLogin();
        break;
    default:
        return false;
    }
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

QString QuoteExecArgument(const QString& argument)
{
    if (ExplorerText::HasControlCharacter(argument))
        return {};
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString EscapeValue(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString UnescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next; // "\\" and anything else: the character itself
    }
    return out;
}

QByteArray Render(const Entry& entry)
{
    const QString exec = QuoteExecArgument(entry.program) + QLatin1Char(' ') + entry.kindSwitch +
                         QStringLiteral(" /shortcut ") + QuoteExecArgument(entry.address);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=") + EscapeValue(entry.name) + QLatin1Char('\n');
    if (!entry.comment.isEmpty())
        text += QStringLiteral("Comment=") + EscapeValue(entry.comment) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + EscapeValue(exec) + QLatin1Char('\n');
    if (!entry.icon.isEmpty())
        text += QStringLiteral("Icon=") + EscapeValue(entry.icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    return text.toUtf8();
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
    if (QuoteExecArgument(entry.program).isEmpty() || QuoteExecArgument(entry.address).isEmpty() ||
        ExplorerText::HasControlCharacter(entry.kindSwitch))
        return fail(QStringLiteral("the command line holds a control character"));
    if (ExplorerText::HasControlCharacter(entry.icon))
        return fail(QStringLiteral("the icon name holds a control character"));
    const QDir dir(folder);
    QString path = dir.filePath(entry.name + QStringLiteral(".desktop"));
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).desktop").arg(entry.name).arg(n));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.write(Render(entry));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!file.commit())
        return fail(file.errorString());
    return path;
}

bool SplitExec(const QString& exec, QStringList& arguments)
{
    arguments.clear();
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('%')) {
                if (i + 1 >= exec.size() || exec.at(i + 1) != QLatin1Char('%'))
                    return false; // field codes never appear in our shortcuts
                current += c;
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 >= exec.size() || exec.at(i + 1) != QLatin1Char('%'))
                return false;
            current += c;
            ++i;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return false;
    if (inArgument)
        arguments << current;
    return !arguments.isEmpty();
}

bool ReadArguments(const QString& path, QStringList& arguments)
{
    arguments.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(64 * 1024);
    bool inEntry = false;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QLatin1String("Exec=")))
            continue;
        QStringList all;
        if (!SplitExec(UnescapeValue(line.mid(5)), all) || all.size() < 2)
            return false;
        all.removeFirst();
        arguments = all;
        return true;
    }
    return false;
}

} // namespace NodeShortcut
