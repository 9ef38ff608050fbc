#pragma once

#include "platform/Export.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;
class CTvnShellSettings;
class CTvnNodeList;
class CTvnFileMonitorManager;
class CTvnSyncManager;

// What the core library needs from its host (the main program or the shell
// extension). Called from the main thread and from core worker threads alike;
// the core never deletes the host object.
class VELMORA_CORE_EXPORT ITvnShellCoreClientInterface {
public:
    // The one settings object of the process; never null.
    virtual CTvnShellSettings* GetTvnShellSettings() = 0;
    // The one node list of the process, up to date when returned.
    virtual CTvnNodeList* GetTvnNodeList() = 0;
    // The monitor of files opened in local programs.
    virtual CTvnFileMonitorManager* GetTvnFileMonitorManager() = 0;
    // The synchronisation manager, or null (shell extension): callers test for null.
    virtual CTvnSyncManager* GetTvnSyncManager() = 0;
    // A core frame started / finished a batch of asynchronous operations.
    virtual void RegisterActiveTransferWindow(QObject* window) = 0;
    virtual void UnregisterActiveTransferWindow(QObject* window) = 0;
    // A core frame was opened / closed.
    virtual void OnFrameWindowOpened(QObject* window) = 0;
    virtual void OnFrameWindowClosed(QObject* window) = 0;
    // Delivers the message to every top-level frame of the host.
    virtual void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) = 0;
    virtual void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) = 0;
    // Opens an explorer frame at that folder of that node; a null title shows the
    // node list.
    virtual void OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath) = 0;

protected:
    ~ITvnShellCoreClientInterface() = default;
};

// The record through which a host binds itself to the core library.
struct CTvnShellCoreConf {
    // The host; not owned.
    ITvnShellCoreClientInterface* pClientInterface = nullptr;
    // 0 in the main program, 1 in the shell extension: when set, worker threads of
    // the core's own windows get the core module's handle as their resource handle.
    int nResourceFlag = 0;
};

class CoreModuleHandle;

// The core library module's handle.
VELMORA_CORE_EXPORT CoreModuleHandle GetCoreModuleResourceHandle();

// An opaque token for the core library module (null when unknown).
class VELMORA_CORE_EXPORT CoreModuleHandle {
public:
    CoreModuleHandle() = default;
    bool isNull() const { return m_base == nullptr; }
    friend bool operator==(const CoreModuleHandle&, const CoreModuleHandle&) = default;

private:
    friend CoreModuleHandle GetCoreModuleResourceHandle();
    explicit CoreModuleHandle(const void* base) : m_base(base) {}
    const void* m_base = nullptr;
};

// Binds the host: sets up the string table and the libraries the core uses, then
// copies `conf`. Returns 1 on success, 0 on failure (a failure is shown to the
// user; a null record gives 0 silently). Call once, on the main thread, before
// creating any core object.
VELMORA_CORE_EXPORT int InitTorvaneShellCoreLib(const CTvnShellCoreConf* conf);

// The full path of the core library file; returns its length, 0 on failure (the
// text is then empty).
VELMORA_CORE_EXPORT int GetCoreModuleFileName(QString& fileName);

// The record copied by InitTorvaneShellCoreLib (empty before it succeeded).
// Written once before any core thread starts, then only read.
VELMORA_CORE_EXPORT const CTvnShellCoreConf& TvnShellCoreConf();

// What a message of the core's asks of the person: something to do (an error's
// icon), or nothing (the information icon).
enum class CoreMessageKind { Error, Information };
// How the core shows a message box (caption, text, kind). The default shows a
// QMessageBox of the kind's icon when a QApplication exists, else writes to stderr.
// Tests install their own; an empty function restores the default.
using CoreMessageBoxHook = std::function<void(const QString& caption, const QString& text, CoreMessageKind kind)>;
VELMORA_CORE_EXPORT void SetCoreMessageBoxHook(CoreMessageBoxHook hook);
// Shows `text` through the hook with the product name as caption.
VELMORA_CORE_EXPORT void ShowCoreMessageBox(const QString& text, CoreMessageKind kind = CoreMessageKind::Error);

// Tests: replaces libcurl's global initialisation (returns a CURLcode); null
// restores curl_global_init.
using CoreCurlGlobalInit = int (*)(long flags);
VELMORA_CORE_EXPORT void SetCoreCurlGlobalInitForTesting(CoreCurlGlobalInit init);
