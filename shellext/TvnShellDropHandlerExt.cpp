/*
 * Turns a drop on a node shortcut into an upload request for the extension window. Load reads the
 * shortcut, checks that it starts the main program and keeps the node's title and remote path; it
 * must succeed before the drag calls do anything. DragEnter then decides once whether the dragged
 * item is a copy-hook placeholder, and DragOver and Drop reuse that answer together with the
 * current keys. Drop posts the file list as a copy or a move through CmdUploadFilesToNode.
 */
#include "shellext/TvnShellDropHandlerExt.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/shared/CopyHookRecord.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "shellext/TorvaneShellExtApp.h"
#include "shellext/TvnExtRequest.h"
#include "shellext/TvnShellCopyHookExt.h"

#include <QFileInfo>

namespace shellext {

namespace {

void logInvoked(const char* function)
{
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CTvnShellDropHandlerExt::%1() invoked...").arg(QLatin1String(function)));
}

// `argument` is the switch `name` written with '/' or '-'.
bool isSwitch(const QString& argument, const QString& name)
{
    // The length test allows exactly one leading character: "/shortcut" and "-shortcut" match,
    // "--shortcut" does not. Case counts.
    return argument.size() == name.size() + 1 &&
           (argument.startsWith(QLatin1Char('/')) || argument.startsWith(QLatin1Char('-'))) &&
           QStringView(argument).mid(1) == name;
}

} // namespace

CTvnShellDropHandlerExt::CTvnShellDropHandlerExt() = default;
CTvnShellDropHandlerExt::~CTvnShellDropHandlerExt() = default;

HRESULT CTvnShellDropHandlerExt::FinalConstruct()
{
    return S_OK;
}

HRESULT CTvnShellDropHandlerExt::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The class has two interface bases, so IUnknown is served through the same one as
    // IPersistFile: COM identity needs the same pointer on each request.
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IPersistFile)
        return HandOut<IPersistFile>(this, object);
    if (iid == IID_IDropTarget)
        return HandOut<IDropTarget>(this, object);
    return E_NOINTERFACE;
}

// No system link object stands behind other files: nothing to hand the calls to.
HRESULT CTvnShellDropHandlerExt::GetClassID(Guid*)
{
    return E_NOTIMPL;
}

HRESULT CTvnShellDropHandlerExt::IsDirty()
{
    return E_NOTIMPL;
}

HRESULT CTvnShellDropHandlerExt::Save(const QString&, bool)
{
    return E_NOTIMPL;
}

HRESULT CTvnShellDropHandlerExt::SaveCompleted(const QString&)
{
    return E_NOTIMPL;
}

HRESULT CTvnShellDropHandlerExt::GetCurFile(QString&)
{
    return E_NOTIMPL;
}

bool CTvnShellDropHandlerExt::ParseNodeShortcutArguments(const QStringList& arguments, QString& title,
                                                         QString& remotePath)
{
    // The title is filled by the last step alone, so it is empty whenever this returns false. The
    // path may already be set by then, and Load clears it.
    title.clear();
    remotePath.clear();
    CTorvaneShellExtApp* app = CTorvaneShellExtApp::GetApp();
    if (!app || !app->IsBound())
        return false;
    QString address;
    bool found = false;
    // Stops one short of the end because the address is the argument after the switch; a switch in
    // last place counts as missing. The first match wins.
    for (qsizetype i = 0; i + 1 < arguments.size() && !found; ++i) {
        if (isSwitch(arguments.at(i), QStringLiteral("shortcut"))) {
            address = arguments.at(i + 1);
            found = true;
        }
    }
    QString key;
    if (!found || !TvnNodeKey::SplitAddress(address, key, remotePath))
        return false;
    int kind = 0;
    // Kinds are tried from 1 to 3, so the lower number wins when the arguments hold several kind
    // words; 0 stays for none found.
    for (int candidate = 1; candidate <= 3 && kind == 0; ++candidate) {
        const QString word = TvnNodeKey::KindWord(candidate);
        for (const QString& argument : arguments) {
            if (isSwitch(argument, word)) {
                kind = candidate;
                break;
            }
        }
    }
    if (kind == 0)
        return false;
    title = TvnNodeKey::LookupTitle(*app->GetTvnNodeList(), kind, key);
    return !title.isEmpty();
}

// Starts by dropping what an earlier file left behind, so one object can be loaded again. A file
// that is no node shortcut sets m_delegate, which makes the drag calls answer E_NOTIMPL until a
// later Load succeeds.
HRESULT CTvnShellDropHandlerExt::Load(const QString& fileName, unsigned)
{
    logInvoked("Load");
    m_dropped.clear();
    m_title.clear();
    m_remotePath.clear();
    m_refuse = false;
    m_delegate = false;
    QString target;
    QStringList arguments;
    bool node = Utils::ReadShortcut(fileName, target, arguments) == Utils::S_OK;
    if (node) {
        // The program is the main program: its file name, '_' read as a blank.
        QString program = QFileInfo(target).completeBaseName();
        // completeBaseName() has already dropped the folder and the last suffix, so
        // "/opt/My_App.bin" is compared as "My App", in any case.
        program.replace(QLatin1Char('_'), QLatin1Char(' '));
        node = program.compare(QLatin1String(platform::Paths::ProductName), Qt::CaseInsensitive) == 0 &&
               ParseNodeShortcutArguments(arguments, m_title, m_remotePath) && !m_title.isEmpty() &&
               !m_remotePath.isEmpty();
    }
    if (node)
        return S_OK;
    // Parsing may have filled one of the two before it failed; a refused file must not leave half
    // a target.
    m_title.clear();
    m_remotePath.clear();
    m_delegate = true;
    return E_FAIL;
}

unsigned CTvnShellDropHandlerExt::DropEffect(unsigned keyState, bool refuse)
{
    // A middle or right button refuses the drop, and so do Shift and Ctrl together. Shift alone
    // moves; Ctrl alone copies, like no key.
    if (refuse || (keyState & (MK_MBUTTON | MK_RBUTTON)) || ((keyState & MK_SHIFT) && (keyState & MK_CONTROL)))
        return DROPEFFECT_NONE;
    return (keyState & MK_SHIFT) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
}

bool CTvnShellDropHandlerExt::IsPlaceholderDrop(IDataObject* data) const
{
    QStringList paths;
    // A placeholder is dragged as one single folder, so several paths or a plain file end the test
    // before the mutex and the record are touched.
    if (!data || !Succeeded(data->GetFileList(paths)) || paths.size() != 1 || !QFileInfo(paths.first()).isDir())
        return false;
    // Asked as a copy without a destination: nothing is written to the record.
    platform::NamedMutex mutex(QString::fromLatin1(TransferData::CopyHookMutexName));
    return CTvnShellCopyHookExt::MatchCopyHookPlaceholder(paths.first(), mutex, nullptr, FO_COPY, nullptr);
}

HRESULT CTvnShellDropHandlerExt::DragEnter(IDataObject* data, unsigned keyState, Point, unsigned* effect)
{
    logInvoked("DragEnter");
    if (m_delegate || m_title.isEmpty()) {
        if (effect)
            *effect = DROPEFFECT_NONE;
        return E_NOTIMPL;
    }
    // Asked once per drag, as the answer may need the shared record and a wait for its lock, while
    // DragOver can come many times. DragOver and Drop rely on this value.
    m_refuse = IsPlaceholderDrop(data);
    if (effect)
        *effect = DropEffect(keyState, m_refuse);
    return S_OK;
}

HRESULT CTvnShellDropHandlerExt::DragOver(unsigned keyState, Point, unsigned* effect)
{
    logInvoked("DragOver");
    if (m_delegate || m_title.isEmpty()) {
        if (effect)
            *effect = DROPEFFECT_NONE;
        return E_NOTIMPL;
    }
    if (effect)
        *effect = DropEffect(keyState, m_refuse);
    return S_OK;
}

HRESULT CTvnShellDropHandlerExt::DragLeave()
{
    logInvoked("DragLeave");
    return m_delegate ? E_NOTIMPL : S_OK;
}

HRESULT CTvnShellDropHandlerExt::Drop(IDataObject* data, unsigned keyState, Point, unsigned* effect)
{
    logInvoked("Drop");
    if (m_delegate || m_title.isEmpty()) {
        if (effect)
            *effect = DROPEFFECT_NONE;
        return E_NOTIMPL;
    }
    // Worked out anew from the keys held at the drop: Shift released after the last DragOver makes
    // it a copy.
    const unsigned chosen = DropEffect(keyState, m_refuse);
    if (effect)
        *effect = chosen;
    // A refused drop counts as handled: the caller sees S_OK with no effect, and no request is
    // posted.
    if (chosen == DROPEFFECT_NONE)
        return S_OK;
    QStringList paths;
    if (!data || !Succeeded(data->GetFileList(paths)) || paths.isEmpty())
        return E_INVALIDARG;
    m_dropped += paths;
    CmdUploadFilesToNode(chosen == DROPEFFECT_MOVE ? CTvnExtRequest::KIND_MOVE : CTvnExtRequest::KIND_COPY, m_title,
                         m_remotePath, m_dropped);
    return S_OK;
}

void CTvnShellDropHandlerExt::CmdUploadFilesToNode(int kind, const QString& title, const QString& remotePath,
                                                   const QStringList& paths)
{
    logInvoked("CmdUploadFilesToNode");
    CTorvaneShellExtApp::PostExtRequest("CTvnShellDropHandlerExt::CmdUploadFilesToNode", WM_TVN_EXT_UPLOAD, kind, title,
                                        remotePath, paths);
}

} // namespace shellext
