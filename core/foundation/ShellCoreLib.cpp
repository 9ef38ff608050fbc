/*
 * Binds the core library to its host and keeps the process-wide state behind that: the host's
 * record, the message box hook and the libcurl set-up. Initialisation runs in a fixed order,
 * string table first, because a libcurl failure is reported with a text from that table. Messages
 * go to the installed hook or, without one, to a Qt box or stderr. The module queries stand apart
 * and ask the dynamic loader about an address inside this library.
 */
#include "core/foundation/ShellCoreLib.h"

#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <curl/curl.h>
#include <libxml/parser.h>

#include <cstdio>
#include <mutex>

#include <dlfcn.h>

namespace {

constexpr int kSocketInitFailedString = 2003;

// hookMutex guards messageBoxHook alone; the other members are read and written without a lock, so
// they must be set before core threads start.
struct CoreState {
    CTvnShellCoreConf conf;
    std::mutex hookMutex;
    CoreMessageBoxHook messageBoxHook;
    CoreCurlGlobalInit curlInit = nullptr;
    bool curlReady = false;
};

CoreState& coreState()
{
    // Never destroyed: core threads may read the record while the process exits.
    static CoreState* const s = new CoreState;
    return *s;
}

// Qt widgets may be used only on the application's thread, so a message from a worker thread goes
// to stderr even when a QApplication exists.
void defaultMessageBox(const QString& caption, const QString& text, CoreMessageKind kind)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        if (kind == CoreMessageKind::Information)
            QMessageBox::information(nullptr, caption, text);
        else
            QMessageBox::critical(nullptr, caption, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

// An address inside this library, for dladdr().
void anchor() {}

} // namespace

int InitTorvaneShellCoreLib(const CTvnShellCoreConf* conf)
{
    CoreState& s = coreState();
    CoreStrings::registerTable();

    // libcurl's global set-up stands where the socket library's start-up stood.
    const bool forced = s.curlInit != nullptr;
    // A replacement initialiser runs on every call and leaves curlReady alone, so the real set-up
    // still happens once the replacement is removed.
    if (forced || !s.curlReady) {
        const int rc = forced ? s.curlInit(CURL_GLOBAL_ALL) : curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) {
            CFWLog::Log(CFWLog::FATAL, u"InitTorvaneShellCoreLib(): AfxSocketInit() failed!");
            ShowCoreMessageBox(CoreStrings::text(kSocketInitFailedString));
            return 0;
        }
        if (!forced)
            s.curlReady = true;
    }

    xmlInitParser();

    // Tested only after the set-up, so a call with null still leaves the libraries initialised.
    if (conf == nullptr)
        return 0;
    s.conf = *conf;
    return 1;
}

int GetCoreModuleFileName(QString& fileName)
{
    fileName.clear();
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&anchor), &info) == 0 || info.dli_fname == nullptr)
        return 0;
    // canonicalFilePath() resolves symbolic links and is empty when the file no longer exists,
    // which counts as failure.
    const QString path = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
    if (path.isEmpty())
        return 0;
    fileName = path;
    return static_cast<int>(fileName.size());
}

CoreModuleHandle GetCoreModuleResourceHandle()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&anchor), &info) == 0)
        return CoreModuleHandle();
    return CoreModuleHandle(info.dli_fbase);
}

const CTvnShellCoreConf& TvnShellCoreConf()
{
    return coreState().conf;
}

void SetCoreMessageBoxHook(CoreMessageBoxHook hook)
{
    CoreState& s = coreState();
    std::lock_guard lock(s.hookMutex);
    s.messageBoxHook = std::move(hook);
}

void ShowCoreMessageBox(const QString& text, CoreMessageKind kind)
{
    CoreState& s = coreState();
    CoreMessageBoxHook hook;
    {
        std::lock_guard lock(s.hookMutex);
        // The hook is copied and then called outside the lock, so it may itself call
        // SetCoreMessageBoxHook() without deadlocking.
        hook = s.messageBoxHook;
    }
    const QString caption = QString::fromLatin1(platform::Paths::ProductName);
    if (hook)
        hook(caption, text, kind);
    else
        defaultMessageBox(caption, text, kind);
}

void SetCoreCurlGlobalInitForTesting(CoreCurlGlobalInit init)
{
    coreState().curlInit = init;
}
