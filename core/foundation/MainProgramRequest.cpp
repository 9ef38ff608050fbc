/*
 * Packs a request for the main program into a channel record and unpacks it again, letting through
 * only the two known commands and, for a shortcut, a node kind from 0 to 3.
 */
#include "core/foundation/MainProgramRequest.h"

#include "platform/WindowMessage.h"

namespace MainProgramRequest {

platform::ChannelMessage Encode(const Request& request)
{
    platform::ChannelMessage message;
    message.message = platform::WM_COMMAND;
    message.wParam = quint64(request.command);
    message.lParam = request.nodeKind;
    message.data = request.address.left(MaxAddressLength).toUtf8();
    return message;
}

std::optional<Request> Decode(const platform::ChannelMessage& message)
{
    if (message.message != platform::WM_COMMAND)
        return std::nullopt;
    Request request;
    request.command = int(message.wParam);
    if (request.command == OpenNewWindow)
        return request; // address and kind are not used
    if (request.command != OpenShortcut || message.lParam < 0 || message.lParam > 3)
        return std::nullopt;
    const QString address = QString::fromUtf8(message.data);
    // fromUtf8 puts replacement characters where bytes are malformed, so encoding the result again
    // no longer matches the input. A NUL survives that round trip and needs its own test.
    if (address.toUtf8() != message.data || address.contains(QChar(0)))
        return std::nullopt; // not UTF-8 text
    request.address = address.left(MaxAddressLength);
    request.nodeKind = int(message.lParam);
    return request;
}

} // namespace MainProgramRequest
