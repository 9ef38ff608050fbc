// The reaction to WM_TVN_COPYHOOK_TRANSFER: the download into the folder the
// extension's host wrote into the copy-hook record. Its own file, so programs that
// never receive the message do not need the record's store.
#include "app/explorer/TvnShellViewFolder.h"

#include "app/explorer/TransferData.h"
#include "core/foundation/FWLog.h"

#include <QClipboard>
#include <QGuiApplication>

int CTvnShellViewFolder::TransferFilesTvnToWin()
{
    TransferData::CopyHookRecord record;
    if (!ReadCopyHookRecord(record)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::TransferFilesTvnToWin(): the copy-hook record "
                                                  "cannot be read"));
        return 0;
    }
    const QMimeData* data = record.dataObject ? CopyHookDataObject(record.dataObject) : nullptr;
    if (!data)
        return 0;
    const int effect = TransferFilesTvnToWinFrom(record, data);
    // A cut is pasted once: the record and the clipboard are emptied after a move.
    if (effect == 2 && record.mode == quint32(TransferData::CopyHookModeClipboard)) {
        ClearCopyHookRecord();
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->clear();
    }
    return effect;
}
