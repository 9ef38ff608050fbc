#pragma once

#include "app/explorer/TransferData.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class CFWDataSource;
class QDrag;
class QMimeData;
class QObject;

namespace platform {
class NamedMutex;
class SharedMemory;
} // namespace platform

// What the program's folder views share about the remote items last dragged or put
// on the clipboard: the copy-hook record ("VelmoraCopyHookExMMF" under
// "VelmoraCopyHookExMutex"), the data source the record names, the view the items
// came from, and the "&&&" folders made in the private temporary folder (drag
// placeholders and drag-out staging folders).
//
// The record is readable and writable by any process of the user, so it never holds
// a pointer: the data-object field carries a generation number, and only the data
// source registered here under that number is ever used. GUI thread only.
class CopyHookStore {
public:
    static constexpr std::chrono::milliseconds LockTimeout{1000};
    static constexpr char TempPrefix[] = "&&&";

    static CopyHookStore& Instance();
    CopyHookStore();
    ~CopyHookStore();
    CopyHookStore(const CopyHookStore&) = delete;
    CopyHookStore& operator=(const CopyHookStore&) = delete;

    // ---- the shared record ----
    // Writes the record under the lock; false when the lock does not come within
    // 1000 ms, or a path does not fit (the record is then zeroed).
    bool WriteRecord(const TransferData::CopyHookRecord& record);
    // Reads the record under the lock; false on a time-out or a malformed record.
    bool ReadRecord(TransferData::CopyHookRecord& out);
    // Zeroes the record; `release` also drops the data source it names.
    void ClearRecord(bool release);

    // ---- the data source the record names ----
    // A fresh generation number for a new data source (never 0).
    quint64 NextGeneration() { return ++m_generation; }
    // Registers `source` under `generation`, releasing the previous one. `owner`
    // holds the one reference the record keeps (a drag that owns the source); null
    // when someone else owns it (the clipboard, or a caller that has not handed it
    // on yet).
    void SetDataObject(quint64 generation, CFWDataSource* source);
    void SetDataObjectOwner(QDrag* owner);
    // Drops the registered source (deleting the drag that owns it).
    void ReleaseDataObject();
    // The registered source when `generation` is its number; null otherwise or
    // when it is gone.
    const QMimeData* DataObject(quint64 generation) const;
    CFWDataSource* CurrentDataObject() const;

    // ---- the view the dragged or copied items come from ----
    void SetTransferSourceView(QObject* view) { m_sourceView = view; }
    QObject* TransferSourceView() const { return m_sourceView.data(); }
    // A drag of our own is running (its data, and whether the right button began it).
    void SetDragging(const QMimeData* data, bool rightButton)
    {
        m_dragData = data;
        m_rightDrag = rightButton;
    }
    bool IsOwnDrag(const QMimeData* data) const { return data && data == m_dragData; }
    bool IsRightDrag(const QMimeData* data) const { return IsOwnDrag(data) && m_rightDrag; }
    void ClearRightDrag() { m_rightDrag = false; }

    // ---- "&&&" folders ----
    // A new empty folder "&&&XXXXXX" (mkdtemp) in `parent` (default: the private
    // temporary folder), remembered for RemoveOwnFolders. Empty on failure.
    QString MakeTempFolder(const QString& parent = QString());
    // Removes the folders made by this program run (at exit).
    int RemoveOwnFolders();
    // Removes "&&&" folders left in `folder` (default: the private temporary folder)
    // by earlier runs: only real folders of that name, their contents without
    // following symbolic links. Returns how many were removed.
    static int RemoveLeftovers(const QString& folder = QString());
    QStringList OwnFolders() const { return m_ownFolders; }

    // Closes the shared record (at exit); it opens again on the next use.
    void Close();

private:
    bool open();
    bool writeLocked(const QByteArray& block);

    std::unique_ptr<platform::NamedMutex> m_mutex;
    std::unique_ptr<platform::SharedMemory> m_memory;
    quint64 m_generation = 0;
    quint64 m_currentGeneration = 0;
    QPointer<CFWDataSource> m_source;
    QPointer<QDrag> m_owner;
    QPointer<QObject> m_sourceView;
    const QMimeData* m_dragData = nullptr;
    bool m_rightDrag = false;
    QStringList m_ownFolders;
};
