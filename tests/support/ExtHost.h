#pragma once

#include "TestHost.h"

#include <map>

// A recording stand-in for the shell extension's side of the core binding
// (resource flag 1, no sync manager). Frame notifications are counted per window;
// posts and sends are only recorded, as the extension has no frames to reach.
class ExtHost : public RecordingHost {
public:
    ExtHost() : RecordingHost(1) {}

    // Slots 4 and 6 minus slots 5 and 7 for one window.
    int windowCount(QObject* window) const;

    CTvnSyncManager* GetTvnSyncManager() override;

protected:
    void windowNotified(Slot slot, QObject* window) override;

private:
    std::map<QObject*, int> m_windows;
};
