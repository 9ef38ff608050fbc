/*
 * Creates folders and empty files on a node, makes local folders, and removes an empty local
 * folder. Each RunMainAction logs its call, does its work and answers with a TvnCaResult; for the
 * remote requests TvnCaMap converts the status or transfer code. The two "if not exist" actions
 * ask for the item first and then continue in the RunCreate or RunCreateFile that the plain
 * actions use. A remote file comes into being by uploading an empty temporary file, which is
 * removed afterwards. A local folder is made either through a shared CTvnDownloadFolders or,
 * without one, by mkdir along the path.
 */
#include "core/actions/TvnComnActionCreate.h"

#include "core/actions/TvnComnActionResults.h"
#include "core/actions/TvnDownloadFolders.h"
#include "core/foundation/FWLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// MakeUniqueName stops below this value, so the numbers it tries run from 2 to 9999.
constexpr int kUniqueNameLimit = 10000;

// True only for a single path component. A NUL is refused because the C string handed to the
// system would end there and name another file: "a" NUL "b" would open "a".
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Creates `path` empty, failing when it exists (0600: the temporary folder is ours).
bool createNewEmptyFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the test and the creation one step: a name taken since MakeUniqueName looked
    // makes this fail, and the file already there is neither opened nor emptied.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// ---- create ----

CTvnComnActionCreate::CTvnComnActionCreate(const QString& remotePath, const CTvnNode* node)
    : CTvnComnAction(remotePath, node, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_CREATE);
}

// The root needs no creating, so the callers report success for it, as for an empty path, without
// sending a request.
bool CTvnComnActionCreate::IsNothingToCreate(const QString& path)
{
    return path.isEmpty() || path == QLatin1String("/");
}

CTvnComnAction::TvnCaResult CTvnComnActionCreate::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCreate");
    return RunCreate();
}

CTvnComnAction::TvnCaResult CTvnComnActionCreate::RunCreate()
{
    // The plain action arrives here unchecked; CTvnComnActionCreateIfNotExist has already made
    // this test before its existence request.
    if (IsNothingToCreate(m_sourcePath))
        return TVN_CA_RESULT_SUCCESS;
    return TvnCaMap::FromStatus(Service()._CREATE(m_sourcePath, &m_sourceNode));
}

CTvnComnActionCreateIfNotExist::CTvnComnActionCreateIfNotExist(const QString& remotePath, const CTvnNode* node)
    : CTvnComnActionCreate(remotePath, node), m_transfer(CTvnActionTransfer::Create())
{
    // Replaces the type that the base constructor has just set.
    SetComnActionType(TVN_CA_TYPE_CREATE_IF_NOT_EXIST);
}

CTvnComnActionCreateIfNotExist::~CTvnComnActionCreateIfNotExist() = default;

CTvnComnAction::TvnCaResult CTvnComnActionCreateIfNotExist::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCreateIfNotExist");
    if (IsNothingToCreate(m_sourcePath))
        return TVN_CA_RESULT_SUCCESS;
    // Only 200 counts as present. Any other status, such as 404, leads to the create request
    // unless the check's failure was final.
    if (m_transfer->_EXIST(m_sourcePath, &m_sourceNode) == 200)
        return TVN_CA_RESULT_SUCCESS;
    // A check its own set-up or the server's certificate refused: nothing after it is sent.
    if (m_transfer->LastLocalFailure().IsFinal())
        return TVN_CA_RESULT_ERROR;
    return RunCreate();
}

platform::LocalFailure CTvnComnActionCreateIfNotExist::LastLocalFailure() const
{
    return m_transfer->LastLocalFailure();
}

// ---- create file ----

CTvnComnActionCreateFile::CTvnComnActionCreateFile(const QString& remotePath, const CTvnNode* node,
                                                   const QString& fileName)
    : CTvnComnAction(remotePath, node, fileName, nullptr), m_transfer(CTvnActionTransfer::Create())
{
    SetComnActionType(TVN_CA_TYPE_CREATE_FILE);
}

CTvnComnActionCreateFile::~CTvnComnActionCreateFile() = default;

// Returns a full path inside the folder, or an empty string when the name is refused or all
// numbers are taken. It only looks and reserves nothing, so the caller must still create the file
// exclusively.
QString CTvnComnActionCreateFile::MakeUniqueName(const QString& folder, const QString& name)
{
    if (!isPlainName(name))
        return QString();
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    // "a.txt" -> "a (2).txt"; a name that starts with its only dot keeps it whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The number goes before the last dot: "a.tar.gz" becomes "a.tar (2).gz", and "notes", having
    // no dot, becomes "notes (2)".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    // Counting starts at 2 because the unnumbered name stands for the first.
    for (int n = 2; n < kUniqueNameLimit; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

CTvnComnAction::TvnCaResult CTvnComnActionCreateFile::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCreateFile");
    return RunCreateFile();
}

platform::LocalFailure CTvnComnActionCreateFile::LastLocalFailure() const
{
    return m_transfer->LastLocalFailure();
}

CTvnComnAction::TvnCaResult CTvnComnActionCreateFile::RunCreateFile()
{
    const QString temp = platform::Paths::tempDir();
    // Tested before a name is composed: QDir takes an empty path as the current directory, so the
    // file would land there.
    if (temp.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionCreateFile::RunMainAction(): GetTempPath() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    if (!QFileInfo(temp).isDir()) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnComnActionCreateFile::RunMainAction(): GetTempPath() does not exist!"));
        return TVN_CA_RESULT_ERROR;
    }
    // The name comes from the caller and only names the temporary copy: it must not
    // lead out of the temporary folder.
    const QString local = MakeUniqueName(temp, m_destinationPath);
    if (local.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnComnActionCreateFile::RunMainAction(): PathMakeUniqueName() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    // The member changes from the bare name given to the constructor to the full path of the
    // temporary copy. A second run would pass that path to MakeUniqueName, which refuses slashes,
    // so this method expects to run once per action.
    m_destinationPath = local;
    if (!createNewEmptyFile(local)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionCreateFile::RunMainAction(): CreateFile() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    m_transfer->SetProgressDialog(nullptr);
    const int result = m_transfer->_UPLOAD(local, m_sourcePath, &m_sourceNode, nullptr);
    // Removed whether or not the upload succeeded, since an empty file is not worth keeping for
    // another try.
    QFile::remove(local);
    return TvnCaMap::FromTransfer(result);
}

CTvnComnActionCreateFileIfNotExist::CTvnComnActionCreateFileIfNotExist(const QString& remotePath,
                                                                       const CTvnNode* node, const QString& fileName)
    : CTvnComnActionCreateFile(remotePath, node, fileName)
{
    SetComnActionType(TVN_CA_TYPE_CREATE_FILE_IF_NOT_EXIST);
}

CTvnComnAction::TvnCaResult CTvnComnActionCreateFileIfNotExist::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCreateFileIfNotExist");
    // A file already there keeps its content, and no temporary file is made for it.
    if (m_transfer->_EXIST(m_sourcePath, &m_sourceNode) == 200)
        return TVN_CA_RESULT_SUCCESS;
    // A check its own set-up or the server's certificate refused: nothing after it is sent.
    if (m_transfer->LastLocalFailure().IsFinal())
        return TVN_CA_RESULT_ERROR;
    return RunCreateFile();
}

// ---- local folders ----

CTvnComnActionCreateLocalDir::CTvnComnActionCreateLocalDir(const QString& localPath)
    : CTvnComnAction(localPath, nullptr, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_CREATE_LOCAL_DIR);
}

CTvnComnActionCreateLocalDir::CTvnComnActionCreateLocalDir(std::shared_ptr<CTvnDownloadFolders> folders,
                                                           const QString& localPath)
    : CTvnComnActionCreateLocalDir(localPath)
{
    // With this set, RunMainAction leaves the work to the shared object; the other constructor
    // leaves it null and the path is walked with mkdir.
    m_folders = std::move(folders);
}

CTvnComnActionCreateLocalDir::~CTvnComnActionCreateLocalDir() = default;

CTvnComnAction::TvnCaResult CTvnComnActionCreateLocalDir::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCreateLocalDir");
    const QString failed = QStringLiteral("CTvnComnActionCreateLocalDir::RunMainAction(): CreateDirectory() failed!");
    if (m_folders) {
        // Cleared first so that a repeated run does not still show an earlier refusal.
        m_refused.clear();
        const std::optional<QString> relative = m_folders->RelativeOf(m_sourcePath);
        const CTvnDownloadFolders::Folder made =
            relative ? m_folders->Make(*relative) : CTvnDownloadFolders::Folder{};
        switch (made.outcome) {
        case CTvnDownloadFolders::Folder::Outcome::Held:
            return TVN_CA_RESULT_SUCCESS;
        case CTvnDownloadFolders::Folder::Outcome::Refused:
            m_refused = made.refused;
            if (!m_refused.isEmpty())
                CFWLog::Log(CFWLog::WARNING,
                            QStringLiteral("CTvnComnActionCreateLocalDir::RunMainAction(): \"%1\" is a link or not the "
                                           "folder made here; nothing is written below it")
                                .arg(m_refused));
            return TVN_CA_RESULT_SUCCESS;
        // Leaves the switch for the logging below, where the error is read as an errno value.
        case CTvnDownloadFolders::Folder::Outcome::Failed:
            break;
        }
        CFWLog::Log(CFWLog::ERROR, failed);
        CFWLog::Log(CFWLog::ERROR, QString::fromLocal8Bit(std::strerror(made.error)));
        return TVN_CA_RESULT_ERROR;
    }
    // Takes the path up to each slash in turn: "/a/b/" gives "/", "/a/" and "/a/b/". Text after
    // the last slash is not made, so "/a/b" creates only "/a/"; a path must end in a slash for its
    // last part to become a folder.
    for (qsizetype slash = m_sourcePath.indexOf(QLatin1Char('/')); slash >= 0;
         slash = m_sourcePath.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString prefix = m_sourcePath.left(slash + 1);
        if (prefix == QLatin1String("/") || QFileInfo(prefix).isDir())
            continue;
        // One folder at a time: a parent is always made by an earlier prefix.
        if (::mkdir(QFile::encodeName(prefix).constData(), 0777) != 0 && errno != EEXIST) {
            CFWLog::Log(CFWLog::ERROR, failed);
            return TVN_CA_RESULT_ERROR;
        }
        // EEXIST was let through above because another process may have made the folder meanwhile;
        // this tells that case from a plain file holding the name.
        if (!QFileInfo(prefix).isDir())
            return TVN_CA_RESULT_ERROR;
    }
    return TVN_CA_RESULT_SUCCESS;
}

CTvnComnActionDelLocalDir::CTvnComnActionDelLocalDir(const QString& localPath)
    : CTvnComnAction(localPath, nullptr, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_DEL_LOCAL_DIR);
}

CTvnComnAction::TvnCaResult CTvnComnActionDelLocalDir::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionDelLocalDir");
    // rmdir removes only an empty folder, so one that still has content stays and the action
    // fails, as it does for a folder that is already gone.
    if (m_sourcePath.isEmpty() || ::rmdir(QFile::encodeName(m_sourcePath).constData()) != 0) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionDelLocalDir::RunMainAction(): ::RemoveDirectory() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    return TVN_CA_RESULT_SUCCESS;
}
