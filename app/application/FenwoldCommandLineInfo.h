#pragma once

#include <QString>
#include <QStringList>

// The main program's command line: switches start with '/' or '-' and are matched
// exactly (case-sensitive):
//   tvnnode | shfolder | acsticket   node kind 1, 2 or 3
//   shortcut <address>               node key, ':', remote path
//   silent                           start with the explorer window hidden
//   eai <name>                       import the accounts handed over in that block
// A repeated switch, an unknown one, or a plain argument that is not the value of
// shortcut or eai makes the line invalid. Values are cut to 259 characters.
// After the shortcut's address, an absolute path of an existing file or folder is a
// file dropped on the node shortcut (its launcher's %F), and so is every argument
// after it, whatever it looks like.
class CFenwoldCommandLineInfo {
public:
    static constexpr int MaxValueLength = 259;

    // One argument, the leading '/' or '-' of a switch already removed.
    void ParseParam(const QString& param, bool isSwitch, bool isLast);
    // Feeds every argument (without the program name) through ParseParam.
    void Parse(const QStringList& arguments);

    // Invalid, or a shortcut without a node kind: start-up stops with string 215.
    bool IsInvalid() const { return m_invalid || (m_shortcutSeen && !m_nodeKindSeen); }
    bool IsShortcut() const { return m_shortcutSeen; }
    bool IsSilent() const { return m_silent; }
    bool HasEai() const { return m_eaiSeen; }
    int NodeKind() const { return m_nodeKind; }
    const QString& ShortcutAddress() const { return m_address; }
    const QString& EaiName() const { return m_eaiName; }
    // The files dropped on the node shortcut (empty when none).
    const QStringList& DroppedFiles() const { return m_droppedFiles; }

private:
    bool m_invalid = false;
    QString m_address;
    bool m_waitingForAddress = false;
    bool m_addressRead = false;
    QStringList m_droppedFiles;
    bool m_shortcutSeen = false;
    bool m_nodeKindSeen = false;
    int m_nodeKind = 0;
    QString m_eaiName;
    bool m_waitingForName = false;
    bool m_eaiSeen = false;
    bool m_silent = false;
};

// A shortcut address split at its first ':' (node key, remote path; an empty path
// is the root "/"). False when there is no colon or it is the first character.
bool SplitShortcutAddress(const QString& address, QString& key, QString& path);

class CTvnNodeList;
// The node title a shortcut's key names for the node kind: kind 1 with "DISK_" +
// login finds the online disk, kind 3 the access ticket of that code, any other the
// node of that node name. Empty when the node is not registered.
QString LookupShortcutTitle(const CTvnNodeList& nodes, int nodeKind, const QString& key);
