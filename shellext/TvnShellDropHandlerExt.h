#pragma once

#include "shellext/ShellExtModule.h"

#include <QString>
#include <QStringList>

namespace shellext {

// The drop handler of node shortcuts (the .desktop files the main program writes):
// files dropped on one are uploaded to its node and folder, a plain drop copies, a
// drop with Shift moves. Any other file is no node shortcut: Load fails and the
// handler does nothing with it.
class CTvnShellDropHandlerExt final : public IPersistFile, public IDropTarget {
public:
    CTvnShellDropHandlerExt();
    HRESULT FinalConstruct();

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    VELMORA_COM_REFCOUNT(CTvnShellDropHandlerExt)

    // IPersistFile
    HRESULT GetClassID(Guid* classId) override;
    HRESULT IsDirty() override;
    HRESULT Load(const QString& fileName, unsigned mode) override;
    HRESULT Save(const QString& fileName, bool remember) override;
    HRESULT SaveCompleted(const QString& fileName) override;
    HRESULT GetCurFile(QString& fileName) override;
    // IDropTarget
    HRESULT DragEnter(IDataObject* data, unsigned keyState, Point point, unsigned* effect) override;
    HRESULT DragOver(unsigned keyState, Point point, unsigned* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, unsigned keyState, Point point, unsigned* effect) override;

    // A node shortcut's program arguments: the address after the "shortcut" switch
    // ("KEY:PATH") and the node-kind switch ('/' or '-' before each) give the title
    // of the node the key names now (also after a title change) and the path.
    // False when a part is missing or no node has that key.
    static bool ParseNodeShortcutArguments(const QStringList& arguments, QString& title, QString& remotePath);
    // The effect of a drop with those keys and buttons.
    static unsigned DropEffect(unsigned keyState, bool refuse);

    const QString& NodeTitle() const { return m_title; }
    const QString& RemotePath() const { return m_remotePath; }

private:
    ~CTvnShellDropHandlerExt();
    bool IsPlaceholderDrop(IDataObject* data) const;
    void CmdUploadFilesToNode(int kind, const QString& title, const QString& remotePath, const QStringList& paths);

    ComRefCount m_refCount;
    QStringList m_dropped;
    QString m_title;
    QString m_remotePath;
    bool m_delegate = false;
    bool m_refuse = false;
};

} // namespace shellext
