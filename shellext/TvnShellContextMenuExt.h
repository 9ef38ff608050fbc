#pragma once

#include "shellext/ShellExtModule.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace shellext {

// The context menu of files and folders, also the search entry: one item named
// after the product with "Upload to..." (every node) and "Backup to..." (the nodes
// of the account's devices); a chosen node becomes a request to the extension
// window. Only one object of the process is active at a time; the search entry is
// an active object the file manager never initialised with a selection.
class CTvnShellContextMenuExt final : public IShellExtInit, public IContextMenu3 {
public:
    CTvnShellContextMenuExt();
    HRESULT FinalConstruct();

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    VELMORA_COM_REFCOUNT(CTvnShellContextMenuExt)

    // IShellExtInit
    HRESULT Initialize(const QString* folder, IDataObject* data, void* key) override;
    // IContextMenu3
    HRESULT QueryContextMenu(Menu* menu, unsigned index, unsigned idFirst, unsigned idLast, unsigned flags) override;
    HRESULT InvokeCommand(const InvokeCommandInfo& info) override;
    HRESULT GetCommandString(std::uintptr_t offset, unsigned flags, unsigned* reserved, void* buffer,
                             unsigned size) override;
    HRESULT HandleMenuMsg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    HRESULT HandleMenuMsg2(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                           std::intptr_t* result) override;

    // Commands: each posts a request to the extension window.
    void CmdUploadFilesToNode(const QString& title);
    void CmdBackupFilesToNode(const QString& title);
    void CmdFindFiles();

    bool IsActive() const { return m_active; }
    bool IsSearchMode() const { return m_searchMode; }
    // The images items show (owner drawing becomes icon ids in the menu): 0 the
    // product, then the node chooser's images by node (CNodeSelectBox::IconFor).
    static constexpr int IMAGE_ROOT = 0;
    static int NodeImage(int nodeType, int deviceType);

private:
    struct Item {
        QString title;
        int nodeType = 0;
        int deviceType = 0;
    };
    ~CTvnShellContextMenuExt();
    bool FillNodeSubMenu(Menu& subMenu, unsigned& nextId, unsigned lastId, int nodeTypeFilter, int deviceTypeFilter);
    // The node item of an absolute id; null for any other id.
    const Item* itemOf(unsigned id) const;
    bool isUploadId(unsigned id) const;
    bool isBackupId(unsigned id) const;
    HRESULT menuMessage(unsigned message, std::intptr_t lParam, std::intptr_t* result);

    ComRefCount m_refCount;
    bool m_active = false;
    bool m_searchMode = false;
    unsigned m_idFirst = 0;
    unsigned m_idUploadFirst = 0;
    unsigned m_idBackupFirst = 0;
    unsigned m_idBackupLast = 0;
    bool m_anyBackupItem = false;
    std::vector<Item> m_items;
    QStringList m_selection;
};

} // namespace shellext
