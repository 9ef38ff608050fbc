#pragma once

#include "platform/Export.h"
#include "platform/LocalChannel.h"
#include "platform/Paths.h"

#include <QString>

#include <optional>

// A request for the running main program, over the local channel it listens on as
// the first instance: a later start forwards its command line this way, and the
// file-manager extension's host asks for a node's folder this way, so a node key
// (an access ticket's code) never travels in a process's arguments. The record is
// WM_COMMAND with the command as wParam, the node kind as lParam and the address
// (node key, ':', remote path) in UTF-8, at most 259 characters.
namespace MainProgramRequest {

inline constexpr char Receiver[] = "CInstanceChecker_MMF_Velmora";
inline constexpr int MaxAddressLength = 259;
// The main program's command ids (ID_TVN_OPEN_NEW_WINDOW, ID_TVN_OPEN_SHORTCUT).
inline constexpr int OpenNewWindow = 32868;
inline constexpr int OpenShortcut = 32869;

// The lock the first instance holds for its whole life, in the runtime folder
// (empty without one): whoever must wait until no main program runs waits for it.
inline QString LockFilePath()
{
    const QString dir = platform::Paths::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(Receiver) + QStringLiteral(".lock");
}

struct Request {
    int command = 0;   // OpenShortcut or OpenNewWindow
    QString address;   // empty with OpenNewWindow
    int nodeKind = 0;  // 0 = none
};

// The channel record of a request, and back (nullopt for anything that is no
// valid request: wrong message or command, bad kind, malformed address).
VELMORA_CORE_EXPORT platform::ChannelMessage Encode(const Request& request);
VELMORA_CORE_EXPORT std::optional<Request> Decode(const platform::ChannelMessage& message);

} // namespace MainProgramRequest
