#pragma once

#include "shellext/ShellExtModule.h"
#include "platform/WindowMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace shellext {

// Requests to the extension window (posted; the event owns the request).
inline constexpr uint WM_TVN_EXT_SEARCH = platform::WM_APP + 1; // 0x8001
inline constexpr uint WM_TVN_EXT_BACKUP = platform::WM_APP + 2; // 0x8002
inline constexpr uint WM_TVN_EXT_UPLOAD = platform::WM_APP + 3; // 0x8003

// The one receiver of requests per user: the extension window of the first host.
inline constexpr char ExtChannelName[] = "VelmoraExt";

// A request of the context menu, the search entry or the drop handler. While it
// lives it keeps the module loaded, so a host never quits with a request unhandled.
struct CTvnExtRequest {
    enum Kind : int { KIND_NONE = 0, KIND_COPY = 1, KIND_MOVE = 2 };

    int kind = KIND_NONE;
    QString nodeTitle;    // empty for a search
    QString remoteFolder; // "/" from the context menu, the shortcut's path from a drop
    QStringList localPaths;
    ModuleLock lock;

    // The request as it travels to another host's window; empty when it does not fit
    // a channel message.
    QByteArray encode() const;
    // A request read from another process; nullopt for anything malformed.
    static std::optional<CTvnExtRequest> decode(const QByteArray& bytes);
    static bool isRequestMessage(uint message);
};

} // namespace shellext
