// The account hand-over's record as the outside program writes it.
#pragma once

#include "app/application/ExchangeAccountInfo.h"
#include "platform/SharedMemory.h"

#include <QByteArray>
#include <QString>

namespace apptest {

// Writes `mail` and `password` into a new block of `size` bytes.
inline bool writeHandOverRecord(platform::SharedMemory& block, const QString& mail, const QString& password,
                                std::size_t size = CExchangeAccountInfo::RecordSize)
{
    if (!block.create(size))
        return false;
    auto field = [](const QString& text) {
        QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        bytes.append(2, '\0');
        return bytes;
    };
    return block.write(0, field(mail)) && (size < 1040 || block.write(520, field(password)));
}

} // namespace apptest
