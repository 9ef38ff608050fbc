#pragma once

// Doubles of what the main program's application object reaches through narrow
// interfaces: explorer frames (and their factory), the notification-area backend,
// the online-status queue and the sync manager. Main thread unless said otherwise.

#include "app/application/AppServices.h"
#include "app/application/ShellFrameInterfaces.h"
#include "app/application/TrayBackend.h"
#include "platform/WindowMessage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CTvnMultiTopApp;

namespace testsupport {

// An explorer frame: registers with the frame list when made, removes itself when
// destroyed, records the events it receives (commands as "cmd:<id>", WM_CLOSE as
// "close", messages as "msg:<number>") and closes (deletes itself) on WM_CLOSE.
class FakeShellFrame : public QObject, public ITvnShellFrame {
public:
    FakeShellFrame(CTvnMultiTopApp& frames, QString nodeTitle = {}, bool visible = true);
    ~FakeShellFrame() override;

    QObject* FrameWindow() override { return this; }
    QString GetCurrentNodeTitle() const override;
    bool IsFrameVisible() const override { return m_visible; }
    void ShowFrame(bool show) override;
    void ShowNodeList() override;
    bool ShowNodeFolder(const QString& nodeTitle, const QString& remotePath) override;
    bool ConfirmExit() override { return true; }
    QObject* GetActiveView() override { return m_view; }

    void setNodeTitle(const QString& title);
    void setActiveView(QObject* view) { m_view = view; }
    void setRefuseFolders(bool refuse) { m_refuseFolders = refuse; }
    std::vector<QString> received() const;
    // What the application asked of the frame: "list", "folder:<title>:<path>", "show", "hide".
    std::vector<QString> calls() const { return m_calls; }
    // Called when WM_CLOSE arrives, before the frame deletes itself.
    std::function<void(FakeShellFrame*)> onClose;
    // Called with each message that arrives (its payload still attached).
    std::function<void(const platform::WindowMessage&)> onMessage;

protected:
    bool event(QEvent* event) override;

private:
    CTvnMultiTopApp& m_frames;
    mutable std::mutex m_mutex;
    QString m_nodeTitle;
    bool m_visible;
    bool m_refuseFolders = false;
    QObject* m_view = nullptr;
    std::vector<QString> m_received;
    std::vector<QString> m_calls;
};

// Makes FakeShellFrames registered with `frames`; keeps track of what it made.
class FakeShellFrameFactory : public ITvnShellFrameFactory {
public:
    explicit FakeShellFrameFactory(CTvnMultiTopApp& frames) : m_frames(frames) {}
    ITvnShellFrame* CreateShellFrame(ITvnShellFrame* other) override;
    std::vector<FakeShellFrame*> made;
    std::vector<ITvnShellFrame*> others;
    bool fail = false;
    bool refuseFolders = false; // the frames made refuse every folder

private:
    CTvnMultiTopApp& m_frames;
};

// The notification area: records each call as text ("show", "remove", "icon:399",
// "tip:<text>", "balloon:<title>|<text>|<ms>").
class FakeTrayBackend : public ITrayBackend {
public:
    struct Shared {
        std::vector<QString> calls;
        Handlers handlers;
    };
    explicit FakeTrayBackend(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    bool isAvailable() const override { return true; }
    void setHandlers(Handlers handlers) override { m_shared->handlers = std::move(handlers); }
    void show() override { m_shared->calls.push_back(QStringLiteral("show")); }
    void remove() override { m_shared->calls.push_back(QStringLiteral("remove")); }
    void setIcon(int iconId) override { m_shared->calls.push_back(QStringLiteral("icon:%1").arg(iconId)); }
    void setToolTip(const QString& text) override { m_shared->calls.push_back(QStringLiteral("tip:") + text); }
    void showMessage(const QString& title, const QString& text, int timeoutMs) override
    {
        m_shared->calls.push_back(QStringLiteral("balloon:%1|%2|%3").arg(title, text).arg(timeoutMs));
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// The online-status engine's queue: records "online", "cache:<title>",
// "storage:<title>", "oem:<delay>". Any thread.
class RecordingOnlineQueue : public IAppOnlineQueue {
public:
    void AddCheckOnlineOnce() override { add(QStringLiteral("online")); }
    void AddUpdateOfflineCache(const QString& title) override { add(QStringLiteral("cache:") + title); }
    void AddCheckStorage(const QString& title) override { add(QStringLiteral("storage:") + title); }
    void AddCheckOemInfo(int delayMs) override { add(QStringLiteral("oem:%1").arg(delayMs)); }
    std::vector<QString> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    void add(const QString& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    mutable std::mutex m_mutex;
    std::vector<QString> m_calls;
};

// The sync manager: scripted states, records "repair:<title>",
// "prepare:<progress title>", "start:<title>:<sub-path>:<force>". Its sync folders
// are never links.
class FakeSyncControl : public IAppSyncControl {
public:
    bool SyncInProgress() const override { return inProgress; }
    bool HasLocalSyncRoot(const CTvnNode&) const override { return hasRoot; }
    bool RepairLocalSyncRoot(const CTvnNode& node) override;
    void PrepareSync(QObject* controlWindow, const QString& progressTitle) override;
    bool StartSync(const CTvnNode& node, const QString& subPath, bool force) override;
    QString RefuseLinkedSyncFolder(const CTvnNode&, bool) override { return QString(); }

    bool inProgress = false;
    bool hasRoot = true;
    bool startResult = true;
    QObject* controlWindow = nullptr;
    std::vector<QString> calls;
};

} // namespace testsupport
