/*
 * Decides what a drag may do and which transfer a drop or paste starts, without touching a widget.
 * KindOf reduces a data object to a DataKind; Effect weighs that kind with the rest of a
 * DragState, while DropRoute and PasteRoute weigh it with the node comparison. Nothing is stored
 * between calls.
 */
#include "app/explorer/DropRules.h"

#include "app/explorer/FWDataSource.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/foundation/TvnNode.h"

#include <QMimeData>

namespace DropRules {

int Effect(const DragState& s)
{
    using namespace TransferData;
    if (s.data == DataKind::None)
        return DropEffectNone;
    // The keys over a folder: Shift+Ctrl none, Shift move, Ctrl copy, otherwise `plain`.
    auto byKeys = [&s](int plain) {
        // Has to come before the single-key tests, otherwise Shift+Ctrl would be answered as a
        // move.
        if (s.shift && s.ctrl)
            return DropEffectNone;
        if (s.shift)
            return DropEffectMove;
        if (s.ctrl)
            return DropEffectCopy;
        return plain;
    };
    auto overFolder = [&]() {
        if (s.data == DataKind::Local)
            return byKeys(DropEffectCopy);
        switch (s.source) {
        case Source::ThisView:
            return byKeys(DropEffectMove);
        case Source::OtherView:
            // The keys still win here: a drag from another node gives 1 without keys, 2 with Shift
            // and 0 with both.
            return byKeys(s.sameNode ? DropEffectMove : DropEffectCopy);
        case Source::Gone:
            break;
        }
        return DropEffectNone;
    };
    switch (s.target) {
    case Target::Folder:
        return overFolder();
    case Target::Trash:
        if (s.data == DataKind::Local)
            return DropEffectNone;
        // The keys are not consulted over the trash, so Ctrl cannot turn this move into a copy.
        if (s.source == Source::ThisView)
            return DropEffectMove;
        if (s.source == Source::OtherView && s.sameNode)
            return DropEffectMove;
        return DropEffectNone;
    case Target::Elsewhere:
        if (!s.rootRule)
            return DropEffectNone;
        // A view's own remote items get no effect over its background, a file or a selected item,
        // even with Ctrl held.
        if (s.data == DataKind::Remote && s.source == Source::ThisView)
            return DropEffectNone;
        return overFolder();
    }
    return DropEffectNone;
}

DataKind KindOf(const QMimeData* data)
{
    if (!data)
        return DataKind::None;
    if (data->hasFormat(QLatin1String(TransferData::MimeTransferSourceInfo)))
        return DataKind::Remote;
    // Our own data without its record is not read further (its URL list downloads).
    if (qobject_cast<const CFWDataSource*>(data))
        return DataKind::None;
    return TransferData::LocalFileUrls(data).isEmpty() ? DataKind::None : DataKind::Local;
}

bool RootRule(const CTvnNode* node, const QString& path)
{
    // The null test comes first because the node is dereferenced for the root test.
    return node && !FolderListing::IsDeviceRoot(*node, path);
}

Route DropRoute(DataKind data, bool sameNodeTitle, bool onTrash)
{
    switch (data) {
    case DataKind::Remote:
        if (!sameNodeTitle)
            return onTrash ? Route::None : Route::TvnToTvn;
        return onTrash ? Route::InnerTrash : Route::InnerTvn;
    case DataKind::Local:
        return onTrash ? Route::None : Route::WinToTvn;
    case DataKind::None:
        break;
    }
    return Route::None;
}

Route PasteRoute(DataKind data, bool sameNodeTitle, bool sameFolder, int effect)
{
    switch (data) {
    case DataKind::Remote:
        if (!sameNodeTitle)
            return Route::TvnToTvn;
        // Both conditions count: effect 1 in the same folder still starts InnerTvn, and so does a
        // move into another folder.
        if (!sameFolder || effect != TransferData::DropEffectMove)
            return Route::InnerTvn;
        return Route::ClearCutMarks;
    case DataKind::Local:
        return Route::WinToTvn;
    case DataKind::None:
        break;
    }
    return Route::None;
}

} // namespace DropRules
