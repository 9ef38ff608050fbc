#pragma once

// A stand-in for the main program's automatic-backup runner: a window that keeps
// the messages the backup window and its settings dialog post to the runners.

#include "core/windows/AutoBackupMessages.h"
#include "platform/WindowMessage.h"

#include <QObject>

#include <utility>
#include <vector>

class RunnerWindow : public QObject {
public:
    std::vector<std::pair<uint, CFileBackupInfo>> received;

protected:
    bool event(QEvent* event) override
    {
        if (auto* message = platform::MessageEvent::from(event)) {
            received.emplace_back(message->message().message,
                                  AutoBackupMessages::RecordOf(message->message()).value_or(CFileBackupInfo()));
            return true;
        }
        return QObject::event(event);
    }
};
