/*
 * Stands in for the host behind an explorer view: calls are counted or their arguments stored in
 * public fields, and questions are answered from other public fields that a test fills in
 * beforehand. Nothing is shown or carried out on screen. A refresh can arrive by a direct
 * PostRefresh call or as a command event sent to the refresh window, and both end in the same
 * counter and callback. Callbacks run synchronously inside the call that triggers them, so a test
 * can react in the middle of a view's work.
 */
#pragma once

// A recording stand-in for the explorer frame, for the explorer view tests.

#include "app/explorer/ITvnShellViewHost.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/WindowMessage.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <QString>
#include <QStringList>

#include <atomic>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// Cannot be copied, since it holds a QObject and an atomic by value; the refresh window also keeps
// a reference to this very object.
class FakeShellViewHost : public ITvnShellViewHost {
public:
    // Stands for the frame window: a refresh command posted to it (a batch's refresh
    // action) counts as PostRefresh.
    class RefreshWindow : public QObject {
    public:
        explicit RefreshWindow(FakeShellViewHost& host) : m_host(host) {}
        bool event(QEvent* event) override
        {
            // The cast gives null for an event that is not a command, which then takes the normal
            // QObject path below.
            if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
                if (command->id() == 34778) // ID_TVN_REFRESH
                    m_host.PostRefresh();
                // Every command counts as handled, whatever its id; one other than refresh leaves
                // no record.
                return true;
            }
            return QObject::event(event);
        }

    private:
        FakeShellViewHost& m_host;
    };

    // The list is borrowed and must outlive its use here; without one, GetNodeList answers null.
    explicit FakeShellViewHost(CTvnNodeList* nodes = nullptr) : nodeList(nodes) {}

    CTvnFileSystemService* GetFileSystemService() override { return &service; }
    std::shared_ptr<CTvnNode> GetCurrentNode() override { return currentNode; }
    CTvnNodeList* GetNodeList() override { return nodeList; }
    bool IsFrameVisible() override { return visible; }
    void SetStatusBarText(int pane, const QString& text) override
    {
        // Only panes 0 and 1 have a slot; text for another index is dropped rather than written
        // past the array.
        if (pane >= 0 && pane < 2)
            status[pane] = text;
    }
    void StartActivityIndicator() override { ++indicatorStarts; }
    void StopActivityIndicator() override { ++indicatorStops; }
    void SetReloadButtonState(bool unlisted) override { reloadUnlisted = unlisted; }
    void SetAddress(const QString& path) override { address = path; }
    void OnViewModeChanged(int mode) override { viewModes.push_back(mode); }
    void PostRefresh() override
    {
        // Counted before the callback runs, so the callback already sees the new total: on the
        // first refresh it reads 1.
        ++refreshes;
        if (onRefresh)
            onRefresh();
    }
    bool ShowNodeFolder(const QString& title, const QString& path) override
    {
        shownFolders.emplace_back(title, path);
        return showNodeFolderResult;
    }
    void ShowNodeList() override { ++nodeListShown; }
    void OpenNewFolder(const QString& title, const QString& path) override { newFolders.emplace_back(title, path); }
    void OnReLoginCancelled() override { ++reLoginCancelled; }
    bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login) override
    {
        // A null node is still recorded, with an empty title, and the call still answers true. The
        // title is taken before the login changes.
        changedLogins.emplace_back(node ? node->GetTitle() : QString(), login);
        if (node)
            node->SetLogin(login);
        return true;
    }
    void OnAccountNodeAdded(const std::shared_ptr<CTvnNode>& node) override
    {
        addedAccounts.push_back(node ? node->GetTitle() : QString());
    }
    void PostCloseFrame() override { ++closeFramePosts; }
    void MakeMainFrame() override { ++mainFrameCalls; }
    void PostAppCommand(int id) override { appCommands.push_back(id); }
    bool IsAppCommandEnabled(int id) override { return !disabledAppCommands.contains(id); }
    void OnBatchStarted() override { ++batchesStarted; }
    void OnBatchFinished(CTvnComnManager* manager) override
    {
        // Stored as a bare pointer for comparing; the entry does not keep the manager alive.
        finishedManagers.push_back(manager);
        if (onBatchFinished)
            onBatchFinished(manager);
    }
    // The function is tested first because calling an empty std::function throws.
    CTvnComnManager* GetIdleTvnComnManager() override { return idleManager ? idleManager() : nullptr; }
    QObject* GetRefreshWindow() override { return &refreshWindow; }
    bool ShowNodeTrash(const QString& title) override
    {
        shownTrashes.push_back(title);
        return showNodeTrashResult;
    }
    CTvnSyncManager* GetSyncManager() override { return syncManager; }
    bool StartNodeSync(const std::shared_ptr<CTvnNode>& node, const QString& subPath) override
    {
        startedSyncs.emplace_back(node ? node->GetTitle() : QString(), subPath);
        return true;
    }
    void PostStartSync(const QString& title, const QString& folder) override
    {
        syncRequests.emplace_back(title, folder);
    }
    bool CancelPendingOnlineChecks() override
    {
        // Counting does not clear the pending flag, so repeated calls give the same answer until
        // the test changes it.
        ++onlineCancels;
        return onlineChecksPending;
    }
    bool IsTransferInProgress() override { return transferInProgress; }
    bool IsSyncInProgress() override { return syncInProgress; }
    int GetTopLevelFrameCount() override { return frameCount; }
    bool IsSingleVisibleFrame() override { return singleVisibleFrame; }
    QObject* GetTransferSourceFrame() override { return sourceFrame.data(); }
    void RaiseRunningBatchCount() override { ++runningBatches; }
    void LowerRunningBatchCount() override
    {
        int count = runningBatches.load();
        // Lowers the count without ever going below zero. When another thread changes the value
        // first, the exchange fails and reloads count, and the zero test runs again. With a count
        // of 1 and two threads lowering, one stores 0 and the other reloads 0 and stops.
        while (count > 0 && !runningBatches.compare_exchange_weak(count, count - 1)) {
        }
    }
    int Ask(int textId, const QString& text, AskButtons, AskIcon) override
    {
        // The question is recorded even when no answer is queued. Answers are used up in order:
        // with one queued, the first question gets it and the second gets AnswerOk.
        asked.emplace_back(textId, text);
        if (answers.empty())
            return AnswerOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    CTvnFileSystemService service;
    std::shared_ptr<CTvnNode> currentNode;
    CTvnNodeList* nodeList = nullptr;
    bool visible = true;
    QString status[2];
    int indicatorStarts = 0;
    int indicatorStops = 0;
    bool reloadUnlisted = false;
    QString address;
    std::vector<int> viewModes;
    int refreshes = 0;
    std::function<void()> onRefresh;
    std::vector<std::pair<QString, QString>> shownFolders;
    bool showNodeFolderResult = true;
    int nodeListShown = 0;
    std::vector<std::pair<QString, QString>> newFolders;
    int reLoginCancelled = 0;
    std::vector<std::pair<QString, QString>> changedLogins;
    int closeFramePosts = 0;
    int mainFrameCalls = 0;
    QSet<int> disabledAppCommands;
    std::vector<int> appCommands;
    int batchesStarted = 0;
    std::vector<CTvnComnManager*> finishedManagers;
    std::function<void(CTvnComnManager*)> onBatchFinished;
    // Gives the views their idle manager (none by default).
    std::function<CTvnComnManager*()> idleManager;
    // Only the reference to the host is stored during construction, so it does not matter that the
    // members declared below do not exist yet.
    RefreshWindow refreshWindow{*this};
    std::vector<QString> shownTrashes;
    // Starts as false, unlike showNodeFolderResult, so a test that needs the trash to open must
    // set it.
    bool showNodeTrashResult = false;
    CTvnSyncManager* syncManager = nullptr;
    std::vector<std::pair<QString, QString>> startedSyncs;
    std::vector<std::pair<QString, QString>> syncRequests; // PostStartSync
    bool transferInProgress = false;
    bool syncInProgress = false;
    int onlineCancels = 0;           // CancelPendingOnlineChecks calls
    bool onlineChecksPending = true; // what they answer
    int frameCount = 1;
    bool singleVisibleFrame = true;
    std::vector<std::pair<int, QString>> asked;
    std::vector<QString> addedAccounts; // OnAccountNodeAdded, by title
    std::deque<int> answers;
    // Transfer workers.
    QPointer<QObject> sourceFrame;
    // Atomic so that raising and lowering may come from several threads at once; the plain fields
    // above have no such protection.
    std::atomic<int> runningBatches{0};
};

} // namespace testsupport
