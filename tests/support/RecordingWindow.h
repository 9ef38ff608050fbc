#pragma once

#include "platform/WindowMessage.h"

#include <QObject>

#include <vector>

namespace testsupport {

// A window stand-in that records the number of every window message it receives.
class RecordingWindow : public QObject {
public:
    std::vector<uint> received;

protected:
    bool event(QEvent* e) override
    {
        if (auto* m = platform::MessageEvent::from(e)) {
            received.push_back(m->message().message);
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace testsupport
