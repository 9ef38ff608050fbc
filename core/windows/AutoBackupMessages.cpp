/*
 * Packs a backup setting into bytes, unpacks it, and posts it to the runners or the backup
 * windows. A window in this process gets the record itself as a typed value, one in another
 * process gets Encode's bytes, and RecordOf turns either form back into a record. PostToRunner
 * stops at the first taker, while PostStatus reaches all the windows it finds.
 */
#include "core/windows/AutoBackupMessages.h"

#include "core/res/CoreStrings.h"
#include "platform/LocalChannel.h"
#include "platform/Paths.h"
#include "platform/WindowRegistry.h"

#include <QDataStream>
#include <QIODevice>

namespace AutoBackupMessages {
namespace {

// Leads the encoded bytes, so that Decode can turn away foreign data before reading any field.
constexpr quint32 kMagic = 0x56424931; // "VBI1"

QString runnerTitle()
{
    return QString::fromLatin1(RUNNER_TITLE);
}

} // namespace

QByteArray Encode(const CFileBackupInfo& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Encode and Decode must name the same stream version, because the two processes may run
    // different Qt releases.
    out.setVersion(QDataStream::Qt_6_0);
    // The fields carry no names, so their order and types are the format: a change here needs the
    // same change in Decode. The qint32 casts fix the width of the integers.
    out << kMagic << r.fileName << qint32(r.executeDate) << qint32(r.executeTime) << r.fileDir << r.startDate
        << qint32(r.backupProgress) << r.backupStatus << r.finishDate << r.sizeInBytes << qint32(r.backupType)
        << qint32(r.historyNum) << r.nodeTitle << r.backupDevice << r.progressText;
    return bytes;
}

std::optional<CFileBackupInfo> Decode(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    qint32 executeDate = 0, executeTime = 0, progress = 0, type = 0, history = 0;
    CFileBackupInfo r;
    in >> magic;
    // Empty or short input fails on the status, other data on the number.
    if (in.status() != QDataStream::Ok || magic != kMagic)
        return std::nullopt;
    in >> r.fileName >> executeDate >> executeTime >> r.fileDir >> r.startDate >> progress >> r.backupStatus >>
        r.finishDate >> r.sizeInBytes >> type >> history >> r.nodeTitle >> r.backupDevice >> r.progressText;
    // Bytes left over are refused as well as missing ones, so a record with one field more or less
    // is never half accepted.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    r.executeDate = executeDate;
    r.executeTime = executeTime;
    r.backupProgress = progress;
    r.backupType = type;
    r.historyNum = history;
    return r;
}

std::optional<CFileBackupInfo> RecordOf(const platform::WindowMessage& message)
{
    // The typed copy is tried first, as it needs no decoding.
    if (const CFileBackupInfo* copy = message.value<CFileBackupInfo>())
        return *copy;
    if (const QByteArray* bytes = message.value<QByteArray>())
        return Decode(*bytes);
    return std::nullopt;
}

bool PostToRunner(uint message, const CFileBackupInfo* record)
{
    const platform::WindowHandle runner = platform::WindowRegistry::find(runnerTitle(), runnerTitle());
    if (!runner.isNull()) {
        // Once a runner exists here its answer is final; other processes are not tried even if the
        // post fails.
        return runner.post(record ? platform::WindowMessage::withValue(message, *record)
                                  : platform::WindowMessage(message));
    }
    // A message without a record carries empty bytes, which Decode would answer with nullopt.
    const platform::ChannelMessage fields{message, 0, 0, record ? Encode(*record) : QByteArray()};
    for (const QString& receiver : platform::WindowRegistry::findInOtherProcesses(runnerTitle(), runnerTitle())) {
        // A receiver that doesn't take the message is passed over, and the first that does ends
        // the search, so the setting isn't handled twice.
        if (platform::WindowRegistry::postToReceiver(receiver, fields))
            return true;
    }
    return false;
}

QString BackupWindowTitle()
{
    return CoreStrings::Format(2055, {QString::fromLatin1(platform::Paths::ProductName)});
}

void PostStatus(const CFileBackupInfo& record, bool refresh)
{
    const QString title = BackupWindowTitle();
    for (const platform::WindowHandle& window : platform::WindowRegistry::findAll(QString(), title))
        window.post(platform::WindowMessage::withValue(WM_TVN_AUTOBACKUP_STATUS, record, refresh ? 1 : 0));
    // Windows here and elsewhere are both served, and a failed delivery doesn't stop the others.
    // The refresh flag is the first number in both forms.
    const platform::ChannelMessage fields{WM_TVN_AUTOBACKUP_STATUS, refresh ? 1u : 0u, 0, Encode(record)};
    for (const QString& receiver : platform::WindowRegistry::findInOtherProcesses(QString(), title))
        platform::WindowRegistry::postToReceiver(receiver, fields);
}

} // namespace AutoBackupMessages
