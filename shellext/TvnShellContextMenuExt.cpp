/*
 * Adds a popup with an upload and a backup submenu to the file manager's context menu and posts
 * the chosen entry as a request. Initialize() stores the selected paths, QueryContextMenu() hands
 * out the ids and records one item per node entry, and the help, drawing and invoke calls map an
 * id back to its item. That mapping holds only while ids and m_items grow in step. An active
 * object that was never initialized stays in search mode, where invoking it posts a search
 * instead.
 */
#include "shellext/TvnShellContextMenuExt.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/windows/NodeSelectBox.h"
#include "platform/Paths.h"
#include "shellext/TorvaneShellExtApp.h"
#include "shellext/TvnExtRequest.h"
#include "shellext/res/ShellExtStrings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace shellext {

namespace {

// Only one object of the process is active at a time.
std::atomic<bool> g_activeExists{false};

// Carried only by the placeholder entries, which FillNodeSubMenu() removes before the popup is put
// into the caller's menu.
constexpr unsigned ID_ADD_ACCOUNT = 32783;

void logInvoked(const char* function)
{
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CTvnShellContextMenuExt::%1() invoked...").arg(QLatin1String(function)));
}

// Menu 207: a popup holding "Upload to..." and "Backup to...", each with its
// placeholder item.
std::shared_ptr<Menu> loadMenu207()
{
    auto popup = std::make_shared<Menu>();
    // The order matters: QueryContextMenu() takes position 0 as the upload submenu and position 1
    // as the backup one.
    for (const int textId : {207, 208}) {
        auto sub = std::make_shared<Menu>();
        sub->insert(0, MenuItem{ID_ADD_ACCOUNT, ShellExtStrings::text(209), MFS_ENABLED, nullptr, -1, false});
        popup->insert(popup->count(), MenuItem{0, ShellExtStrings::text(textId), MFS_ENABLED, sub, -1, false});
    }
    return popup;
}

MenuItem separator()
{
    MenuItem item;
    item.separator = true;
    return item;
}

// Replaces only the first "%s", so a title that itself contains "%s" is shown unchanged. A text
// without the mark is returned as it is.
QString fill(int id, const QString& title)
{
    QString text = ShellExtStrings::text(id);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, title);
    return text;
}

} // namespace

CTvnShellContextMenuExt::CTvnShellContextMenuExt() = default;

CTvnShellContextMenuExt::~CTvnShellContextMenuExt()
{
    // An object that never became active must leave the flag alone, or it would release the place
    // of the one that is.
    if (m_active)
        g_activeExists = false;
}

HRESULT CTvnShellContextMenuExt::FinalConstruct()
{
    bool expected = false;
    // The exchange is atomic, so of two objects created at once exactly one finds false and
    // becomes active. The other still reports S_OK, but Initialize() refuses it and
    // QueryContextMenu() adds nothing for it.
    if (g_activeExists.compare_exchange_strong(expected, true)) {
        m_active = true;
        m_searchMode = true;
    }
    return S_OK;
}

int CTvnShellContextMenuExt::NodeImage(int nodeType, int deviceType)
{
    return CNodeSelectBox::ImageIndex(nodeType, deviceType);
}

HRESULT CTvnShellContextMenuExt::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown is answered through the same base each time, because COM requires one object to
    // give the same IUnknown pointer on every query.
    if (iid == IID_IUnknown || iid == IID_IShellExtInit)
        return HandOut<IShellExtInit>(this, object);
    if (iid == IID_IContextMenu || iid == IID_IContextMenu2 || iid == IID_IContextMenu3)
        return HandOut<IContextMenu3>(this, object);
    return E_NOINTERFACE;
}

HRESULT CTvnShellContextMenuExt::Initialize(const QString*, IDataObject* data, void*)
{
    logInvoked("Initialize");
    if (!m_active || !data)
        return E_INVALIDARG;
    // Leaves search mode even if the steps below fail. With the id fields at zero and no backup
    // item both id ranges are empty, so itemOf() finds nothing until a menu is built.
    m_searchMode = false;
    m_idFirst = m_idUploadFirst = m_idBackupFirst = m_idBackupLast = 0;
    m_anyBackupItem = false;
    m_items.clear();
    m_selection.clear();
    QStringList paths;
    if (!Succeeded(data->GetFileList(paths)))
        return E_INVALIDARG;
    m_selection = paths;
    return m_selection.isEmpty() ? E_INVALIDARG : S_OK;
}

// Appends one entry per matching node; a filter of 0 lets every type pass. nextId is shared
// between the two calls, so backup ids follow the upload ids. With idFirst 100 and nodes A, B, C
// of which only B is a device, uploads get 101 to 103 and the backup 104, while m_items holds A,
// B, C, B. Id 104 then gives position 104 - 101 = 3, which is B.
bool CTvnShellContextMenuExt::FillNodeSubMenu(Menu& subMenu, unsigned& nextId, unsigned lastId, int nodeTypeFilter,
                                              int deviceTypeFilter)
{
    if (!subMenu.remove(0))
        return false;
    CTorvaneShellExtApp* app = CTorvaneShellExtApp::GetApp();
    CTvnNodeList* nodes = app && app->IsBound() ? app->GetTvnNodeList() : nullptr;
    if (!nodes)
        return false;
    CTvnNodeList::Position position = nodes->GetStartPosition();
    QString title;
    CTvnNodeList::NodePtr node;
    while (nodes->GetNextNode(position, title, node)) {
        if (!node || (nodeTypeFilter != 0 && node->GetNodeType() != nodeTypeFilter) ||
            (deviceTypeFilter != 0 && node->GetDeviceType() != deviceTypeFilter))
            continue;
        // lastId itself is not handed out. Running out of ids is no failure: the menu is shown
        // with the entries that fitted.
        if (nextId >= lastId)
            return true;
        const int image = NodeImage(node->GetNodeType(), node->GetDeviceType());
        if (!subMenu.insert(subMenu.count(), MenuItem{nextId, title, MFS_ENABLED, nullptr, image, false}))
            return false;
        // Id and item advance only after the insert succeeded; an item without an entry would
        // shift every later lookup.
        ++nextId;
        m_items.push_back({title, node->GetNodeType(), node->GetDeviceType()});
    }
    return true;
}

// The result tells the caller how many ids to treat as taken. With three upload entries and one
// backup entry it is 2 + 3 + 1 + 1 + 2 = 9, while five ids are in use.
HRESULT CTvnShellContextMenuExt::QueryContextMenu(Menu* menu, unsigned index, unsigned idFirst, unsigned idLast,
                                                  unsigned flags)
{
    logInvoked("QueryContextMenu");
    CTorvaneShellExtApp* app = CTorvaneShellExtApp::GetApp();
    if (!m_active || m_searchMode || !menu || !app || !app->IsBound() || (flags & CMF_DEFAULTONLY))
        return MakeSuccess(0);
    m_items.clear();
    m_idFirst = idFirst;
    // idFirst belongs to the root entry, so the nodes start one higher. This is why offset 0 has
    // neither a command nor a help text.
    unsigned next = idFirst + 1;
    const std::shared_ptr<Menu> popup = loadMenu207();
    Menu& upload = *popup->at(0)->popup;
    Menu& backup = *popup->at(1)->popup;
    menu->insert(int(index), separator());

    m_idUploadFirst = next;
    if (!FillNodeSubMenu(upload, next, idLast, 0, 0))
        return MakeSuccess(0);
    if (upload.count() == 0)
        popup->at(0)->state = MFS_GRAYED;

    m_idBackupFirst = next;
    if (!FillNodeSubMenu(backup, next, idLast, CTvnNode::TVN_NODE_TYPE_DEVICE, 0))
        return MakeSuccess(0);
    // Backup needs exactly one selected path, no backup already running and at least one device
    // node. Greying leaves the ids and items in place, so the mapping is unaffected.
    if (app->IsBackupRunning() || m_selection.size() != 1 || backup.count() == 0)
        popup->at(1)->state = MFS_GRAYED;
    // Without this flag an empty backup submenu would still claim one id, since first and last are
    // then equal and isBackupId() includes both ends.
    m_anyBackupItem = next > m_idBackupFirst;
    m_idBackupLast = m_anyBackupItem ? next - 1 : m_idBackupFirst;

    MenuItem root{idFirst, QString::fromLatin1(platform::Paths::ProductName), MFS_ENABLED, popup, IMAGE_ROOT, false};
    menu->insert(int(index) + 1, std::move(root));
    menu->insert(int(index) + 2, separator());
    // Never below the number of ids used: the root, then one per node item.
    return MakeSuccess(unsigned(popup->count() + upload.count() + 1 + backup.count() + 2));
}

bool CTvnShellContextMenuExt::isUploadId(unsigned id) const
{
    // The upper bound is the first backup id, so the range is empty when no node was added.
    return id >= m_idUploadFirst && id < m_idBackupFirst;
}

bool CTvnShellContextMenuExt::isBackupId(unsigned id) const
{
    return m_anyBackupItem && id >= m_idBackupFirst && id <= m_idBackupLast;
}

const CTvnShellContextMenuExt::Item* CTvnShellContextMenuExt::itemOf(unsigned id) const
{
    // Both ranges start at or after the first upload id, so passing this check also keeps the
    // unsigned subtraction below from wrapping.
    if (!isUploadId(id) && !isBackupId(id))
        return nullptr;
    const size_t position = id - m_idUploadFirst;
    return position < m_items.size() ? &m_items[position] : nullptr;
}

HRESULT CTvnShellContextMenuExt::GetCommandString(std::uintptr_t offset, unsigned flags, unsigned*, void* buffer,
                                                  unsigned size)
{
    logInvoked("GetCommandString");
    if (!(flags & GCS_HELPTEXTA) && !(flags & GCS_UNICODE))
        return E_INVALIDARG;
    // Success here leaves the caller's buffer untouched.
    if (m_searchMode || offset == 0)
        return S_OK;
    if (!m_active)
        return E_INVALIDARG;
    const unsigned id = m_idFirst + unsigned(offset);
    const Item* item = itemOf(id);
    if (!item)
        return E_INVALIDARG;
    const QString text = fill(isUploadId(id) ? 210 : 211, item->title);
    // Also keeps size - 1 below from going negative.
    if (!buffer || size == 0)
        return S_OK;
    if (flags & GCS_UNICODE) {
        auto* out = static_cast<char16_t*>(buffer);
        // The size counts UTF-16 units here, not bytes: a size of 10 allows nine units and the
        // terminator.
        const qsizetype count = std::min<qsizetype>(text.size(), qsizetype(size) - 1);
        std::memcpy(out, text.utf16(), size_t(count) * sizeof(char16_t));
        out[count] = u'\0';
    } else {
        QByteArray bytes = text.toUtf8();
        // Cut at a character's start, so the bytes stay valid text.
        qsizetype count = std::min<qsizetype>(bytes.size(), qsizetype(size) - 1);
        // UTF-8 continuation bytes have the form 10xxxxxx. For "aé", three bytes, and a size of 3,
        // the count starts at 2, finds the second byte of "é" there and drops to 1, so only "a" is
        // written.
        while (count > 0 && count < bytes.size() && (quint8(bytes.at(count)) & 0xC0) == 0x80)
            --count;
        auto* out = static_cast<char*>(buffer);
        std::memcpy(out, bytes.constData(), size_t(count));
        out[count] = '\0';
    }
    return S_OK;
}

HRESULT CTvnShellContextMenuExt::InvokeCommand(const InvokeCommandInfo& info)
{
    logInvoked("InvokeCommand");
    if (info.verbIsText || !m_active)
        return E_INVALIDARG;
    // Tested before the offset, so in search mode every offset starts the search, 0 included.
    if (m_searchMode) {
        CmdFindFiles();
        return S_OK;
    }
    if (info.offset == 0)
        return E_INVALIDARG;
    const unsigned id = m_idFirst + info.offset;
    const Item* item = itemOf(id);
    if (!item)
        return E_INVALIDARG;
    // A device node can appear under both submenus with the same title, so the id decides the
    // command.
    if (isUploadId(id))
        CmdUploadFilesToNode(item->title);
    else
        CmdBackupFilesToNode(item->title);
    return S_OK;
}

// Serves both message entry points; HandleMenuMsg() passes a null result. The result becomes 1
// only for an entry of this menu, while other ids and messages return S_OK with nothing changed.
HRESULT CTvnShellContextMenuExt::menuMessage(unsigned message, std::intptr_t lParam, std::intptr_t* result)
{
    const auto ours = [&](unsigned id) {
        return id == m_idFirst || (id >= m_idUploadFirst && id <= m_idBackupLast && (isUploadId(id) || isBackupId(id)));
    };
    if (message == WM_MEASUREITEM && lParam) {
        auto* measure = reinterpret_cast<MeasureItem*>(lParam);
        if (!ours(measure->id))
            return S_OK;
        // Makes room for a 16-pixel image beside the text.
        measure->width += 16;
        measure->height = std::max(measure->height, 16);
    } else if (message == WM_DRAWITEM && lParam) {
        auto* draw = reinterpret_cast<DrawItem*>(lParam);
        if (!ours(draw->id))
            return S_OK;
        if (draw->id == m_idFirst) {
            draw->image = IMAGE_ROOT;
        } else if (const Item* item = itemOf(draw->id)) {
            draw->image = NodeImage(item->nodeType, item->deviceType);
        } else {
            return S_OK;
        }
        draw->x = 1;
        // Centres the image in the row: with top 40 and height 22 it starts at 40 + (22 - 16) / 2
        // = 43.
        draw->y = draw->top + (draw->height - 16) / 2;
    } else {
        return S_OK;
    }
    if (result)
        *result = 1;
    return S_OK;
}

HRESULT CTvnShellContextMenuExt::HandleMenuMsg(unsigned message, std::uintptr_t, std::intptr_t lParam)
{
    return menuMessage(message, lParam, nullptr);
}

HRESULT CTvnShellContextMenuExt::HandleMenuMsg2(unsigned message, std::uintptr_t, std::intptr_t lParam,
                                                std::intptr_t* result)
{
    return menuMessage(message, lParam, result);
}

void CTvnShellContextMenuExt::CmdUploadFilesToNode(const QString& title)
{
    logInvoked("CmdUploadFilesToNode");
    // The request carries the node's title, not the node, together with the root folder and the
    // copy kind.
    CTorvaneShellExtApp::PostExtRequest("CTvnShellContextMenuExt::CmdUploadFilesToNode", WM_TVN_EXT_UPLOAD,
                                        CTvnExtRequest::KIND_COPY, title, QStringLiteral("/"), m_selection);
}

void CTvnShellContextMenuExt::CmdBackupFilesToNode(const QString& title)
{
    logInvoked("CmdBackupFilesToNode");
    CTorvaneShellExtApp::PostExtRequest("CTvnShellContextMenuExt::CmdBackupFilesToNode", WM_TVN_EXT_BACKUP,
                                        CTvnExtRequest::KIND_NONE, title, QString(), m_selection);
}

void CTvnShellContextMenuExt::CmdFindFiles()
{
    logInvoked("CmdFindFiles");
    // Search mode ends as soon as Initialize() gets past its first check, and the selection is
    // filled only after that, so the list sent here is empty.
    CTorvaneShellExtApp::PostExtRequest("CTvnShellContextMenuExt::CmdFindFiles", WM_TVN_EXT_SEARCH,
                                        CTvnExtRequest::KIND_NONE, QString(), QString(), m_selection);
}

} // namespace shellext
