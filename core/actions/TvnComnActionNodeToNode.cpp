#include "core/actions/TvnComnActionNodeToNode.h"

#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnActionResults.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"

#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr const char* kCopyName = "CTvnComnActionCopyNodeToNode";

void logFailure(const QString& what, int status)
{
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionCopyNodeToNode::RunMainAction(): %1 failed with error code: %2")
                                   .arg(what)
                                   .arg(status));
}

} // namespace

CTvnComnActionCopyNodeToNode::CTvnComnActionCopyNodeToNode(const QString& displayText, const QString& destinationPath,
                                                           const CTvnNode* destinationNode, const QString& sourcePath,
                                                           const CTvnNode* sourceNode)
    : CTvnComnProgressAction(displayText, destinationPath, destinationNode, sourcePath, sourceNode),
      m_reading(CTvnActionTransfer::Create()),
      m_writing(CTvnActionTransfer::Create())
{
    SetComnActionType(TVN_CA_TYPE_COPY_NODE_TO_NODE);
}

CTvnComnActionCopyNodeToNode::~CTvnComnActionCopyNodeToNode() = default;

void CTvnComnActionCopyNodeToNode::SetTransfersForTesting(std::unique_ptr<ITvnActionTransfer> reading,
                                                          std::unique_ptr<ITvnActionTransfer> writing)
{
    m_reading = std::move(reading);
    m_writing = std::move(writing);
}

bool CTvnComnActionCopyNodeToNode::IsOnlineDisk(const CTvnNode* node)
{
    return node && node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
           node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

bool CTvnComnActionCopyNodeToNode::OpensAtOffset(const CTvnNode* source)
{
    return source && source->GetBackEnd() == CTvnNode::BackEnd::DiskApi;
}

quint32 CTvnComnActionCopyNodeToNode::BlockSizeFor(const CTvnNode* destination)
{
    return IsOnlineDisk(destination) ? DISK_BLOCK_SIZE : BLOCK_SIZE;
}

void CTvnComnActionCopyNodeToNode::Abort()
{
    m_reading->Abort();
    m_writing->Abort();
    CTvnComnAction::Abort();
}

CTvnComnAction::TvnCaResult CTvnComnActionCopyNodeToNode::RunMainAction()
{
    return RunCopy(kCopyName);
}

int CTvnComnActionCopyNodeToNode::ErrorTextId(const CTvnComnAction* action)
{
    const auto* copy = dynamic_cast<const CTvnComnActionCopyNodeToNode*>(action);
    return copy ? copy->m_errorText : 0;
}

QString CTvnComnActionCopyNodeToNode::ErrorText(const CTvnComnAction* action)
{
    const int id = ErrorTextId(action);
    if (!id)
        return QString();
    // The name the online disk holds, or the source that changed.
    const auto* copy = static_cast<const CTvnComnActionCopyNodeToNode*>(action);
    const QString& path = id == TEXT_HELD_BY_OTHER_UPLOAD ? copy->CopiedTo() : copy->CopiedFrom();
    return CoreStrings::Format(id, {QFileInfo(path).fileName()});
}

bool CTvnComnActionCopyNodeToNode::RemoteLength(ITvnActionTransfer& transfer, const QString& path,
                                                const CTvnNode* node, quint64& length, QString* version)
{
    length = 0;
    const int status = transfer._DOWNLOAD_SESSION_OPEN_EX(path, node, &length, 0);
    if (version)
        *version = status == 200 ? transfer.SessionVersion() : QString();
    transfer._SESSION_CLOSE(0);
    return status == 200;
}

CTvnComnAction::TvnCaResult CTvnComnActionCopyNodeToNode::Commit(quint64 length)
{
    const TvnCaResult result = TvnCaMap::FromSession(m_writing->_SESSION_CLOSE(1));
    if (result != TVN_CA_RESULT_SUCCESS)
        return result;
    // The check's session is no part of the transfer the progress window shows.
    m_writing->SetProgressDialog(nullptr);
    quint64 stored = 0;
    if (!RemoteLength(*m_writing, CopiedTo(), CopiedToNode(), stored) || stored != length) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionCopyNodeToNode::RunMainAction(): \"%1\" is not whole on "
                                                  "the destination after the commit (%2 of %3 bytes)")
                                       .arg(CopiedTo())
                                       .arg(stored)
                                       .arg(length));
        return TVN_CA_RESULT_ERROR;
    }
    return TVN_CA_RESULT_SUCCESS;
}

CTvnComnAction::TvnCaResult CTvnComnActionCopyNodeToNode::RunCopy(const char* className)
{
    TvnCaMap::LogMainInvoked(className);
    m_errorText = 0;
    m_copiedVersion.clear();
    const CTvnNode* from = CopiedFromNode();
    const CTvnNode* to = CopiedToNode();
    const quint32 blockSize = BlockSizeFor(to);
    std::vector<char> buffer(blockSize);

    m_reading->SetProgressDialog(nullptr);
    m_writing->SetProgressDialog(GetProgressDialog());

    quint64 length = 0;
    int status = m_reading->_GET_CONTENT_LENGHT(CopiedFrom(), from, &length);
    if (status != 200) {
        m_reading->_SESSION_CLOSE(0);
        return TvnCaMap::FromSession(status);
    }
    const TvnCaResult check = CanDownloadFile(QString(), CopiedFrom(), from, length);
    if (check != TVN_CA_RESULT_SUCCESS) {
        m_reading->_SESSION_CLOSE(0);
        return check;
    }

    m_copiedLength = length;
    if (length == 0)
        return RunEmptyCopy(buffer.data(), blockSize);

    // Abandons both sessions; an upload closed without finishing is never committed.
    const auto closeBoth = [this] {
        m_reading->_SESSION_CLOSE(0);
        m_writing->_SESSION_CLOSE(0);
    };
    int failures = 0;
    // One more failure: true when the copy may reopen both sessions and go on. Not
    // after a failure no second sending changes (trust anchors that refused): that
    // failure stays kept for the caller.
    const auto retry = [this, &failures](const QString& what, int code) {
        logFailure(what, code);
        if (failures >= MAX_RETRIES || m_reading->LastLocalFailure().IsFinal() || m_writing->LastLocalFailure().IsFinal())
            return false;
        ++failures;
        return true;
    };

    bool reopen = true;
    bool opened = false;
    // The first open starts the upload at byte 0; the reopens after a failure ask
    // the destination where to continue (_UPLOAD_SESSION_OPEN_EX).
    bool resume = false;
    QString version;           // of the source, as the session read from it named it
    quint64 readPosition = 0;  // source offset of the next byte read
    quint64 writePosition = 0; // destination offset of the next byte written
    // CRC-32 of the destination's bytes before writePosition: those this copy wrote,
    // or those it found held and checked against the source.
    quint32 writtenCrc = 0;
    // Bytes the destination holds that this copy did not write are continued only
    // when the source's first bytes, read again, give the check sum it reports.
    bool checkingHeld = false;
    quint32 heldCrc = 0;
    quint32 readCrc = 0;
    for (;;) {
        if (IsAborted()) {
            closeBoth();
            return TVN_CA_RESULT_ABORTED;
        }
        if (reopen) {
            reopen = false;
            if (opened)
                closeBoth();
            opened = true;
            quint64 offset = 0;
            status = resume ? m_writing->_UPLOAD_SESSION_OPEN_EX(CopiedTo(), to, length, &offset)
                            : m_writing->_UPLOAD_SESSION_OPEN(CopiedTo(), to, length);
            if (status != 200) {
                closeBoth();
                return TvnCaMap::FromSession(status);
            }
            const std::optional<quint32> held = offset > 0 ? m_writing->HeldCheckSum() : std::optional<quint32>(0);
            if (offset > length || !held) {
                logFailure(offset > length ? QStringLiteral("_UPLOAD_SESSION_OPEN_EX() resuming beyond the end")
                                           : QStringLiteral("_UPLOAD_SESSION_OPEN_EX() without a check sum"),
                           status);
                closeBoth();
                return TVN_CA_RESULT_ERROR;
            }
            // What this copy wrote itself: the same length and check sum. Held bytes
            // whose check was broken off are still unchecked, however the server
            // reports them now.
            const bool own = offset == 0 || (!checkingHeld && offset == writePosition && *held == writtenCrc);
            const bool atOffset = own && OpensAtOffset(from);
            quint64 sourceLength = length;
            status = m_reading->_DOWNLOAD_SESSION_OPEN_EX(CopiedFrom(), from, &sourceLength, atOffset ? offset : 0);
            if (status != 200) {
                closeBoth();
                return TvnCaMap::FromSession(status);
            }
            // A source whose length changed cannot fill the upload announced.
            if (sourceLength != length) {
                logFailure(QStringLiteral("_DOWNLOAD_SESSION_OPEN_EX() with another length"), status);
                closeBoth();
                return TVN_CA_RESULT_ERROR;
            }
            const QString now = m_reading->SessionVersion();
            if (resume && own && offset > 0 && (now.isEmpty() || now != version)) {
                // This copy's bytes, but of a source that changed since: write them all again.
                logFailure(QStringLiteral("_DOWNLOAD_SESSION_OPEN_EX() of another version"), status);
                version = now;
                resume = false;
                reopen = true;
                continue;
            }
            // The bytes written from here on, and those held that are checked, are
            // of this session's version.
            if (offset == 0 || !own)
                version = now;
            resume = true;
            writePosition = offset;
            writtenCrc = *held;
            readPosition = atOffset ? offset : 0;
            checkingHeld = !own;
            heldCrc = *held;
            readCrc = 0;
            continue;
        }
        if (writePosition == length && !checkingHeld)
            break;

        quint32 count = 0;
        status = m_reading->_DOWNLOAD_SESSION_READ(buffer.data(), blockSize, &count);
        if (status == 0 || status == 401) {
            closeBoth();
            return TvnCaMap::FromSession(status);
        }
        if (status != 200 || count == 0 || count > blockSize) {
            // A failed read, or a source that ended before its length.
            if (!retry(status != 200 ? QStringLiteral("_DOWNLOAD_SESSION_READ()")
                                     : QStringLiteral("_DOWNLOAD_SESSION_READ() ending early"),
                       status)) {
                closeBoth();
                return TVN_CA_RESULT_ERROR;
            }
            reopen = true;
            continue;
        }
        // Bytes before the destination's offset were written already.
        const quint64 skip = writePosition > readPosition ? std::min<quint64>(count, writePosition - readPosition) : 0;
        const quint32 toWrite = count - quint32(skip);
        readPosition += count;
        if (checkingHeld) {
            readCrc = quint32(::crc32(readCrc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(skip)));
            if (readPosition >= writePosition) {
                if (readCrc != heldCrc) {
                    // Another file's bytes (an earlier version, another upload): continuing
                    // them would store a mix, and overwriting them is not offered.
                    logFailure(QStringLiteral("_UPLOAD_SESSION_OPEN_EX() holding bytes other than the source's "
                                              "(an unfinished upload of other content holds \"%1\")")
                                   .arg(CopiedTo()),
                               status);
                    closeBoth();
                    m_errorText = TEXT_HELD_BY_OTHER_UPLOAD;
                    return TVN_CA_RESULT_ERROR;
                }
                checkingHeld = false;
            }
        }
        if (toWrite == 0)
            continue;
        if (toWrite > length - writePosition) {
            // More than the length announced: the source changed under the copy.
            if (!retry(QStringLiteral("_DOWNLOAD_SESSION_READ() beyond the length"), status)) {
                closeBoth();
                return TVN_CA_RESULT_ERROR;
            }
            reopen = true;
            continue;
        }
        quint32 written = 0;
        status = m_writing->_UPLOAD_SESSION_WRITE(buffer.data() + skip, toWrite, &written);
        if (status == 0 || status == 401) {
            closeBoth();
            return TvnCaMap::FromSession(status);
        }
        if (status != 200 || written != toWrite) {
            if (!retry(QStringLiteral("_UPLOAD_SESSION_WRITE()"), status)) {
                closeBoth();
                return TVN_CA_RESULT_ERROR;
            }
            reopen = true;
            continue;
        }
        writePosition += toWrite;
        writtenCrc = quint32(::crc32(writtenCrc, reinterpret_cast<const Bytef*>(buffer.data() + skip), toWrite));
    }

    // Exactly `length` bytes written: commit.
    m_reading->_SESSION_CLOSE(0);
    m_copiedVersion = version;
    return Commit(length);
}

CTvnComnAction::TvnCaResult CTvnComnActionCopyNodeToNode::RunEmptyCopy(char* buffer, quint32 blockSize)
{
    // A length of 0 is also what a source that announces none reports, and an upload
    // of 0 bytes is whole as soon as it is opened: the source is read first, and only
    // one that really ends at once is copied as an empty file.
    quint64 length = 0;
    int status = m_reading->_DOWNLOAD_SESSION_OPEN_EX(CopiedFrom(), CopiedFromNode(), &length, 0);
    quint32 count = 0;
    if (status == 200) {
        m_copiedVersion = m_reading->SessionVersion();
        status = m_reading->_DOWNLOAD_SESSION_READ(buffer, blockSize, &count);
    }
    m_reading->_SESSION_CLOSE(0);
    if (status != 200)
        return TvnCaMap::FromSession(status);
    if (count != 0 || length != 0) {
        logFailure(QStringLiteral("_DOWNLOAD_SESSION_READ() of a source without a length"), status);
        return TVN_CA_RESULT_ERROR;
    }
    status = m_writing->_UPLOAD_SESSION_OPEN(CopiedTo(), CopiedToNode(), 0);
    // The one piece of an empty file: the online disk stores the file only when it
    // comes (elsewhere an empty write sends nothing).
    quint32 written = 0;
    if (status == 200)
        status = m_writing->_UPLOAD_SESSION_WRITE(buffer, 0, &written);
    if (status != 200) {
        m_writing->_SESSION_CLOSE(0);
        return TvnCaMap::FromSession(status);
    }
    return Commit(0);
}

// ---- move ----

CTvnComnActionMoveNodeToNode::CTvnComnActionMoveNodeToNode(const QString& displayText, const QString& destinationPath,
                                                           const CTvnNode* destinationNode, const QString& sourcePath,
                                                           const CTvnNode* sourceNode)
    : CTvnComnActionCopyNodeToNode(displayText, destinationPath, destinationNode, sourcePath, sourceNode)
{
    SetComnActionType(TVN_CA_TYPE_MOVE_NODE_TO_NODE);
}

CTvnComnAction::TvnCaResult CTvnComnActionMoveNodeToNode::RunMainAction()
{
    return RunMove("CTvnComnActionMoveNodeToNode");
}

CTvnComnAction::TvnCaResult CTvnComnActionMoveNodeToNode::RunMove(const char* className)
{
    const TvnCaResult result = RunCopy(className);
    // Only a committed copy lets the source go (its destination holds the length
    // copied), and only while the source is still what the copy read: the version
    // its session named, or where its server names none, the length.
    if (result != TVN_CA_RESULT_SUCCESS)
        return result;
    quint64 source = 0;
    QString version;
    if (!RemoteLength(*m_reading, CopiedFrom(), CopiedFromNode(), source, &version)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionMoveNodeToNode::RunMainAction(): \"%1\" cannot be read "
                                                  "again after the copy; the source is kept")
                                       .arg(CopiedFrom()));
        return TVN_CA_RESULT_ERROR;
    }
    if (m_copiedVersion.isEmpty() ? source != m_copiedLength : version != m_copiedVersion) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionMoveNodeToNode::RunMainAction(): \"%1\" changed while "
                                                  "it was moved (%2 bytes, version \"%3\" read; %4 bytes, version "
                                                  "\"%5\" now); the source is kept")
                                       .arg(CopiedFrom())
                                       .arg(m_copiedLength)
                                       .arg(m_copiedVersion)
                                       .arg(source)
                                       .arg(version));
        m_errorText = TEXT_SOURCE_CHANGED;
        return TVN_CA_RESULT_ERROR;
    }
    if (Service()._DELETE(CopiedFrom(), CopiedFromNode(), false) != 200)
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnComnActionMoveNodeToNode::RunMainAction(): CTvnFileSystemService::_DELETE() "
                                   "failed with arg: \"%1\"")
                        .arg(CopiedFrom()));
    return result;
}

CTvnComnActionCachedMoveNodeToNode::CTvnComnActionCachedMoveNodeToNode(const QString& displayText,
                                                                       const QString& destinationPath,
                                                                       const CTvnNode* destinationNode,
                                                                       const QString& sourcePath,
                                                                       const CTvnNode* sourceNode)
    : CTvnComnActionMoveNodeToNode(displayText, destinationPath, destinationNode, sourcePath, sourceNode)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_MOVE_NODE_TO_NODE);
}

CTvnComnAction::TvnCaResult CTvnComnActionCachedMoveNodeToNode::RunMainAction()
{
    const TvnCaResult result = RunMove("CTvnComnActionCachedMoveNodeToNode");
    if (result == TVN_CA_RESULT_SUCCESS)
        CleanUpOfflineCache(Service(), CopiedFrom(), CopiedFromNode()->GetTitle());
    return result;
}
