#include "app/explorer/CopyHookStore.h"

#include "app/explorer/FWDataSource.h"
#include "core/foundation/FWLog.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"

#include <QDir>
#include <QDrag>
#include <QFile>

#include <filesystem>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

CopyHookStore& CopyHookStore::Instance()
{
    static CopyHookStore store;
    return store;
}

CopyHookStore::CopyHookStore() = default;

CopyHookStore::~CopyHookStore()
{
    ReleaseDataObject();
}

bool CopyHookStore::open()
{
    if (!m_mutex)
        m_mutex = std::make_unique<platform::NamedMutex>(QString::fromLatin1(TransferData::CopyHookMutexName));
    if (!m_memory || !m_memory->isOpen()) {
        // The application created the block at start; this opens the same block (or
        // a zeroed one where it does not exist yet, as in a single view's tests).
        auto memory = std::make_unique<platform::SharedMemory>(QString::fromLatin1(TransferData::CopyHookMemoryName));
        if (!memory->create(TransferData::CopyHookRecordSize))
            return false;
        m_memory = std::move(memory);
    }
    return m_memory->data() != nullptr;
}

void CopyHookStore::Close()
{
    m_memory.reset();
    m_mutex.reset();
}

bool CopyHookStore::writeLocked(const QByteArray& block)
{
    return m_memory->write(0, block);
}

bool CopyHookStore::WriteRecord(const TransferData::CopyHookRecord& record)
{
    if (!open())
        return false;
    platform::NamedMutexLocker lock(*m_mutex, LockTimeout);
    if (!lock.locked())
        return false;
    const auto block = TransferData::EncodeCopyHookRecord(record);
    if (!block) {
        // A path that does not fit would name another folder: nothing is recorded.
        writeLocked(QByteArray(TransferData::CopyHookRecordSize, '\0'));
        return false;
    }
    return writeLocked(*block);
}

bool CopyHookStore::ReadRecord(TransferData::CopyHookRecord& out)
{
    if (!open())
        return false;
    QByteArray block;
    {
        platform::NamedMutexLocker lock(*m_mutex, LockTimeout);
        if (!lock.locked())
            return false;
        block = m_memory->read(0, TransferData::CopyHookRecordSize);
    }
    const auto record = TransferData::DecodeCopyHookRecord(block);
    if (!record)
        return false;
    out = *record;
    return true;
}

void CopyHookStore::ClearRecord(bool release)
{
    if (release)
        ReleaseDataObject();
    if (!open())
        return;
    platform::NamedMutexLocker lock(*m_mutex, LockTimeout);
    if (lock.locked())
        writeLocked(QByteArray(TransferData::CopyHookRecordSize, '\0'));
}

void CopyHookStore::SetDataObject(quint64 generation, CFWDataSource* source)
{
    if (m_source != source)
        ReleaseDataObject();
    m_currentGeneration = generation;
    m_source = source;
}

void CopyHookStore::SetDataObjectOwner(QDrag* owner)
{
    m_owner = owner;
}

void CopyHookStore::ReleaseDataObject()
{
    // The drag owns its data source; deleting it releases the record's reference.
    // A source the clipboard owns stays the clipboard's.
    QPointer<QDrag> owner = m_owner;
    m_owner = nullptr;
    m_source = nullptr;
    m_currentGeneration = 0;
    if (owner)
        delete owner.data();
}

const QMimeData* CopyHookStore::DataObject(quint64 generation) const
{
    if (generation == 0 || generation != m_currentGeneration)
        return nullptr;
    return m_source.data();
}

CFWDataSource* CopyHookStore::CurrentDataObject() const
{
    return m_source.data();
}

QString CopyHookStore::MakeTempFolder(const QString& parent)
{
    const QString folder = parent.isEmpty() ? platform::Paths::tempDir() : parent;
    if (folder.isEmpty())
        return {};
    QByteArray pattern = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(TempPrefix)) + "XXXXXX";
    // mkdtemp makes the folder itself, new and private: nothing else can stand at
    // that path between choosing the name and using it.
    if (!::mkdtemp(pattern.data())) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CopyHookStore::MakeTempFolder(): mkdtemp() failed! errno=%1").arg(errno));
        return {};
    }
    const QString path = QFile::decodeName(pattern);
    m_ownFolders << path;
    return path;
}

namespace {

// Removes a "&&&" folder: a real folder only (never through a symbolic link), its
// contents without following links.
bool removeTempFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(native.constData()), error);
    if (error) {
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CopyHookStore: cannot remove %1: %2").arg(path, QString::fromStdString(error.message())));
        return false;
    }
    return true;
}

} // namespace

int CopyHookStore::RemoveOwnFolders()
{
    int removed = 0;
    for (const QString& path : std::as_const(m_ownFolders)) {
        if (removeTempFolder(path))
            ++removed;
    }
    m_ownFolders.clear();
    return removed;
}

int CopyHookStore::RemoveLeftovers(const QString& folder)
{
    const QString dir = folder.isEmpty() ? platform::Paths::tempDir() : folder;
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    const QStringList names =
        QDir(dir).entryList({QLatin1String(TempPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Only names this program makes: the prefix and six characters of mkdtemp.
        if (name.size() != 9)
            continue;
        if (removeTempFolder(dir + QLatin1Char('/') + name))
            ++removed;
    }
    return removed;
}
