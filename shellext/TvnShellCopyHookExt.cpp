/*
 * Spots copies, moves and deletions of a placeholder folder and turns them into a message for the
 * main program's explorer frame. CopyCallback filters the operation and asks
 * MatchCopyHookPlaceholder, which compares the folder with the record in shared memory and, for a
 * copy or move, writes the move flag and destination there. The message carries no paths, so the
 * record has to be written before it is posted. FinalConstruct makes the mutex that guards the
 * record and must run first: without it the hook lets the file manager go on.
 */
#include "shellext/TvnShellCopyHookExt.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/shared/CopyHookRecord.h"
#include "platform/Clock.h"
#include "platform/LocalChannel.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/WindowRegistry.h"

#include <QtEndian>

#include <chrono>

namespace shellext {

namespace {

constexpr std::chrono::milliseconds kLockTimeout{1000};

// The size test keeps "/" from becoming an empty string; "/a/b//" becomes "/a/b".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The slash is trimmed first, since "/tmp/&&&x/" would otherwise give an empty name instead of
// "&&&x". A path without '/' comes back whole, as lastIndexOf() gives -1 and mid() then starts at
// 0.
QString lastComponent(const QString& path)
{
    const QString trimmed = withoutTrailingSlash(path);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

CTvnShellCopyHookExt::CTvnShellCopyHookExt() = default;
CTvnShellCopyHookExt::~CTvnShellCopyHookExt() = default;

HRESULT CTvnShellCopyHookExt::FinalConstruct()
{
    // The mutex lives in the runtime folder; without one there is nothing to share.
    if (platform::Paths::runtimeDir().isEmpty())
        return E_HANDLE;
    // CopyCallback treats a null mutex as no match, so an object whose construction stopped above
    // answers IDYES.
    m_mutex = std::make_unique<platform::NamedMutex>(QString::fromLatin1(TransferData::CopyHookMutexName));
    return S_OK;
}

HRESULT CTvnShellCopyHookExt::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_ICopyHookW)
        return HandOut<ICopyHookW>(this, object);
    return E_NOINTERFACE;
}

bool CTvnShellCopyHookExt::MatchCopyHookPlaceholder(const QString& folder, platform::NamedMutex& mutex,
                                                    const QString* destination, unsigned operation, quint64* window)
{
    using namespace TransferData;
    // The name test comes first because it needs neither the shared memory nor the lock, so an
    // ordinary folder is turned away cheaply.
    if (!lastComponent(folder).startsWith(QLatin1String("&&&")))
        return false;
    platform::SharedMemory memory(QString::fromLatin1(CopyHookMemoryName));
    if (!memory.open(platform::SharedMemory::ReadWrite))
        return false; // the main program is not running
    // Held until the function returns, so the check of the record and the writes below form one
    // step for others that take the same mutex.
    platform::NamedMutexLocker lock(mutex, platform::Clock::instance().timeout(kLockTimeout));
    if (!lock.locked()) {
        CFWLog::Log(CFWLog::WARNING, u"CTvnShellCopyHookExt::MatchCopyHookPlaceholder(): the record stayed locked");
        return false;
    }
    const std::optional<CopyHookRecord> record = DecodeCopyHookRecord(memory.read(0, CopyHookRecordSize));
    // A negative state or an empty placeholder means there is nothing to match, even when the
    // record decodes.
    if (!record || record->state < 0 || record->placeholder.isEmpty() ||
        withoutTrailingSlash(folder) != withoutTrailingSlash(record->placeholder))
        return false;
    // A deletion, or a caller that passes no destination, gets the match without changing the
    // record.
    const bool writes = destination && (operation == FO_COPY || operation == FO_MOVE);
    if (writes) {
        // Encoded before the first write, so a destination that does not fit leaves both fields as
        // they were.
        const std::optional<QByteArray> field = EncodeCopyHookPath(*destination);
        if (!field) {
            // A cut path would name another folder: the file manager copies the
            // empty placeholder and nothing remote happens.
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellCopyHookExt::MatchCopyHookPlaceholder(): the "
                                                      "destination does not fit the record: \"%1\"")
                                           .arg(*destination));
            return false;
        }
        // The flag is four bytes in little-endian order: a move stores 01 00 00 00, a copy four
        // zero bytes.
        QByteArray flag(4, '\0');
        qToLittleEndian<quint32>(operation == FO_MOVE ? 1 : 0, flag.data());
        if (!memory.write(CopyHookOffset::MoveFlag, flag) || !memory.write(CopyHookOffset::Destination, *field))
            return false;
    }
    if (window)
        *window = record->window;
    return true;
}

unsigned CTvnShellCopyHookExt::CopyCallback(void*, unsigned operation, unsigned, const QString& source, unsigned,
                                            const QString& destination, unsigned)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellCopyHookExt::CopyCallback() invoked...");
    // IDYES lets the file manager carry on, so operations the hook does not handle take their
    // normal course.
    if (operation != FO_MOVE && operation != FO_COPY && operation != FO_DELETE)
        return IDYES;
    quint64 frame = 0;
    if (!m_mutex || !MatchCopyHookPlaceholder(source, *m_mutex, &destination, operation, &frame))
        return IDYES;
    platform::ChannelMessage message;
    message.message = operation == FO_DELETE ? TransferData::WM_TVN_COPYHOOK_DELETE
                                             : TransferData::WM_TVN_COPYHOOK_TRANSFER;
    const QString frameClass = QString::fromLatin1(TransferData::MainFrameClassName);
    // The frame that made the placeholder, else any explorer frame.
    const QString recorded = platform::WindowRegistry::receiverOfChannelId(frameClass, QString(), frame);
    // The recorded frame is tried first; when it is gone or does not take the message, the message
    // goes out by window class instead.
    if (recorded.isEmpty() || !platform::WindowRegistry::postToReceiver(recorded, message)) {
        if (!platform::WindowRegistry::post(frameClass, QString(), message))
            CFWLog::Log(CFWLog::ERROR, u"CTvnShellCopyHookExt::CopyCallback(): no explorer frame took the message");
    }
    return IDNO;
}

} // namespace shellext
