/*
 * Desktop and file-system helpers: proxy lookup, account listing, opening files with their default
 * program, folder choosers, and copying, moving, deleting and measuring items. Opening a file goes
 * from its MIME type to a desktop entry, whose Exec line is split into an argument list and
 * spawned; any gap in that chain falls back to the general opener. Copy and move share the same
 * path preparation and the recursive copyItem. The backup rule combines media folders, mount types
 * and local accounts, and serves both the chooser dialog and its callers. The replaceable system
 * sources and the password database are process-wide state, each behind its own mutex.
 */
#include "SystemUtils.h"

#include "core/res/CoreStrings.h"
#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Proxy.h"
#include "platform/Shell.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Both outputs are overwritten in every case, so no value from an earlier call survives when the
// result is false.
bool WhxGetProxyForUrl(const QString& url, QString& proxy, QString& bypass)
{
    proxy.clear();
    bypass.clear();
    const platform::ProxySetting setting = platform::proxyForUrl(QUrl(url));
    proxy = setting.proxy;
    bypass = setting.bypass;
    return setting.found();
}

namespace Utils {

namespace {

// Guards g_sources, which is read and replaced only as a whole through GetSystemSources and
// SetSystemSources.
std::mutex g_sourcesMutex;
SystemSources g_sources;

// getpwent keeps its position and its entry in process-wide state.
std::mutex g_passwdMutex;

// A local login account. `home` is empty when the password entry has no home folder, so users must
// test it before comparing paths.
struct Account {
    QString name;
    QString home;
};

fs::path toPath(const QString& path)
{
    // Goes through the encoded bytes of the file name, the form the system calls behind
    // std::filesystem take.
    return fs::path(QFile::encodeName(path).toStdString());
}

// Cleaned absolute form without a trailing '/', or empty for an empty/relative path.
QString cleanAbsolute(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return {};
    // Works on the text only: "/a/../b/" becomes "/b", but symbolic links are not resolved.
    return QDir::cleanPath(path);
}

// True when `path` is `folder` or lies below it (whole path components).
bool isAtOrBelow(const QString& path, const QString& folder)
{
    // An empty folder stands for one that is not set; without this test the prefix below would be
    // "/" and match every absolute path.
    if (folder.isEmpty())
        return false;
    // Root needs its own case, since appending a '/' would give the prefix "//", which no cleaned
    // path has.
    if (folder == QLatin1String("/"))
        return true;
    // The added '/' keeps siblings apart: "/home/ann2" is not below "/home/ann".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Judges by the last path component, so "/usr/sbin/nologin" and "/sbin/nologin" are treated alike.
// An empty shell counts as no login.
bool isLoginShell(const QString& shell)
{
    if (shell.isEmpty())
        return false;
    const QString name = shell.section(QLatin1Char('/'), -1);
    return name != QLatin1String("nologin") && name != QLatin1String("false");
}

void readUidRange(const QString& loginDefs, uid_t& low, uid_t& high)
{
    // These defaults remain for a missing file, a missing key or a value that is not a plain
    // decimal number.
    low = 1000;
    high = 60000;
    QFile file(loginDefs);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // Key and value may be separated by any run of blanks or tabs: "UID_MIN   1000" gives the
        // two parts "UID_MIN" and "1000". Where a key is repeated, the later line wins.
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const uint value = parts.at(1).toUInt(&ok);
        if (!ok)
            continue;
        if (parts.at(0) == QLatin1String("UID_MIN"))
            low = value;
        else if (parts.at(0) == QLatin1String("UID_MAX"))
            high = value;
    }
}

// Lists the accounts whose uid lies in the login.defs range, both ends included, and whose shell
// permits a login. Entries come from the configured passwd file when one is set, otherwise from
// the system's account database.
std::vector<Account> readLocalAccounts()
{
    // The copy is taken before g_passwdMutex is locked, so the two mutexes are never held together
    // here.
    const SystemSources sources = GetSystemSources();
    uid_t low = 0;
    uid_t high = 0;
    readUidRange(sources.loginDefsFile, low, high);

    std::vector<Account> accounts;
    // Copies what it needs out of the entry at once, because the next read reuses the same
    // storage.
    auto consider = [&](const passwd* entry) {
        if (entry->pw_uid < low || entry->pw_uid > high)
            return;
        if (!isLoginShell(QFile::decodeName(entry->pw_shell ? entry->pw_shell : "")))
            return;
        accounts.push_back({QString::fromUtf8(entry->pw_name),
                            QFile::decodeName(entry->pw_dir ? entry->pw_dir : "")});
    };

    // getpwent and fgetpwent return entries in static storage.
    std::lock_guard lock(g_passwdMutex);
    if (!sources.passwdFile.isEmpty()) {
        // The "e" mode closes the descriptor on exec, so a program started meanwhile by another
        // thread does not inherit it.
        FILE* file = fopen(QFile::encodeName(sources.passwdFile).constData(), "re");
        if (!file)
            return accounts;
        while (const passwd* entry = fgetpwent(file))
            consider(entry);
        fclose(file);
        return accounts;
    }

    // Rewinds to the first entry; the position is shared by the whole process and could otherwise
    // be left in the middle.
    setpwent();
    while (const passwd* entry = getpwent())
        consider(entry);
    endpwent();
    return accounts;
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
QString unescapeMountPath(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash. For example "\040" is octal 40, which is 32,
        // a blank, so "/mnt/my\040disk" becomes "/mnt/my disk". Anything that is not octal is kept
        // as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

// File-system type of the mount that holds `path`, from mountinfo.
QString mountTypeOf(const QString& path, const QString& mountInfo)
{
    QFile file(mountInfo);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString bestPoint;
    QString bestType;
    // /proc files report a size of 0: read to the end rather than test atEnd().
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        // A mountinfo line has a variable number of optional fields, ended by a lone "-". The
        // mount point is at the fixed index 4, but the type can only be found as the field after
        // that separator.
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size())
            continue;
        const QString point = unescapeMountPath(fields.at(4));
        // The longest mount point wins: for "/home/ann/x", a mount at "/home" beats "/". On equal
        // length the later line wins, since a later mount on the same point hides the earlier one.
        if (isAtOrBelow(path, point) && point.size() >= bestPoint.size()) {
            bestPoint = point;
            bestType = QString::fromUtf8(fields.at(separator + 1));
        }
    }
    return bestType;
}

// Matches the exact type name. The empty type from an unreadable mountinfo is not in the list and
// so counts as local.
bool isNetworkFileSystem(const QString& type)
{
    static const QStringList network = {
        QStringLiteral("nfs"),  QStringLiteral("nfs4"),  QStringLiteral("cifs"),
        QStringLiteral("smb2"), QStringLiteral("smb3"),  QStringLiteral("smbfs"),
        QStringLiteral("fuse.sshfs"),
    };
    return network.contains(type);
}

bool isSystemFolder(const QString& path)
{
    static const QStringList system = {
        QStringLiteral("usr"),  QStringLiteral("etc"), QStringLiteral("bin"), QStringLiteral("sbin"),
        QStringLiteral("boot"), QStringLiteral("proc"), QStringLiteral("sys"), QStringLiteral("dev"),
        QStringLiteral("run"),  QStringLiteral("var"), QStringLiteral("opt"), QStringLiteral("srv"),
    };
    // Section 0 is the empty text before the leading '/', so section 1 is the top folder:
    // "/usr/share/x" gives "usr". Everything below a listed folder is therefore covered too.
    const QString top = path.section(QLatin1Char('/'), 1, 1);
    // The prefix covers "lib" together with variants such as "lib32" and "lib64".
    return system.contains(top) || top.startsWith(QLatin1String("lib"));
}

// The user's media folders (Documents, Pictures, Music, Videos) in kind order 1..4,
// each empty when unset or when it is the home folder itself (a user-dirs entry of
// "$HOME/" must not make the whole home a media folder).
QStringList mediaFolders()
{
    const QString home = QDir::cleanPath(platform::Paths::homeDir());
    QStringList folders;
    for (auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::PicturesLocation,
                          QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = cleanAbsolute(QStandardPaths::writableLocation(location));
        // Appends an empty string instead of skipping the folder, because
        // GetSpecialFolderDisplayName derives the kind from the position in this list.
        folders.append(folder == home || folder == QLatin1String("/") ? QString() : folder);
    }
    return folders;
}

QString desktopFolder()
{
    return cleanAbsolute(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

// Default desktop entry of a MIME type through xdg-mime (argument list, no shell).
QString xdgDesktopEntryFor(const QString& mimeType)
{
    QProcess query;
    query.setProgram(QStringLiteral("xdg-mime"));
    query.setArguments({QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // With the null device as input, the tool cannot wait for something to be typed.
    query.setStandardInputFile(QProcess::nullDevice());
    query.start();
    const auto wait = platform::Clock::instance().timeout(std::chrono::milliseconds(10000));
    // False means the tool did not start, or did not finish in time. In the second case it is
    // killed and given a second to end, so that `query` is not destroyed with a running child.
    if (!query.waitForFinished(int(wait.count()))) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
    // An id with a '/' is refused, so the output can only name an entry by its id and not a path
    // leading elsewhere.
    if (id.isEmpty() || !id.endsWith(QLatin1String(".desktop")) || id.contains(QLatin1Char('/')))
        return {};
    QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (file.isEmpty()) {
        // Desktop-file ids map '-' to sub-folders ("org-app.desktop" -> "org/app.desktop").
        QString nested = id;
        // Tries one dash at a time and stops at the first hit: "a-b-c.desktop" is looked up as
        // "a/b-c.desktop" and then as "a-b/c.desktop", never with both dashes replaced.
        for (int dash = nested.indexOf(QLatin1Char('-')); dash >= 0 && file.isEmpty();
             dash = nested.indexOf(QLatin1Char('-'), dash + 1)) {
            QString candidate = nested;
            candidate[dash] = QLatin1Char('/');
            file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, candidate);
        }
    }
    return file;
}

// Desktop-entry string values escape \s \n \t \r and \\.
QString unescapeDesktopString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        // Unknown escapes keep their backslash. SplitDesktopExec relies on that: a sequence such
        // as \" must reach its own quoting step intact.
        default: out.append(c); out.append(next); break;
        }
    }
    return out;
}

// Copies one item; a regular file replaces its target atomically (copy beside it,
// then rename), so a failed copy never leaves a half-written destination.
bool copyItem(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // Does not follow links, so a link is copied as a link and a link loop cannot cause endless
    // recursion.
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec)
        return false;
    if (fs::is_symlink(status)) {
        // copy_symlink does not replace an existing item, so the target is removed first. A
        // non-empty folder there survives the removal and makes the copy fail.
        fs::remove(to, ec);
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    if (fs::is_directory(status)) {
        // An existing folder is merged into: equal names are replaced, other entries stay. A new
        // folder takes its attributes from `from`. A file or link where the folder should go makes
        // the copy fail.
        if (!fs::is_directory(fs::symlink_status(to, ec)) && !fs::create_directory(to, from, ec))
            return false;
        fs::directory_iterator it(from, ec);
        if (ec)
            return false;
        // The first failing entry stops the copy and leaves the entries already copied; cleaning
        // up is up to the caller.
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (!copyItem(it->path(), to / it->path().filename()))
                return false;
        }
        return !ec;
    }
    // Sockets, pipes and devices are refused, and one of them inside a folder fails the copy of
    // the whole folder.
    if (!fs::is_regular_file(status))
        return false;
    // The temporary name starts with a dot and sits in the target's own folder, so the final
    // rename stays on one file system, as rename requires. A leftover from an earlier run is
    // overwritten.
    std::string partName = ".";
    partName += to.filename().string();
    partName += ".velmora-part";
    const fs::path part = to.parent_path() / partName;
    if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return false;
    }
    return true;
}

// Where `from` lands for a copy or move to `to`: into `to` when it is an existing
// folder, else `to` itself. Empty when the operation would put a folder inside itself.
fs::path destinationFor(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::path target = to;
    if (fs::is_directory(fs::status(to, ec)) && from.filename() != fs::path()) {
        const fs::path canonicalFrom = fs::weakly_canonical(from, ec);
        const fs::path canonicalTo = fs::weakly_canonical(to, ec);
        // When both are the same folder, `target` stays as `to`, and the equality test below then
        // refuses the operation.
        if (canonicalFrom != canonicalTo)
            target = to / from.filename();
    }
    // The canonical forms are used only for comparing; the returned target keeps the spelling the
    // caller gave.
    const fs::path source = fs::weakly_canonical(from, ec).lexically_normal();
    const fs::path destination = fs::weakly_canonical(target, ec).lexically_normal();
    if (source == destination)
        return {};
    // Compares whole components. Copying "/a/b" to "/a/b/c" uses up the source and is refused,
    // while "/a/bc" differs at the second name and is allowed.
    const auto mismatch = std::mismatch(source.begin(), source.end(), destination.begin(), destination.end());
    if (mismatch.first == source.end())
        return {}; // destination inside the source
    return target;
}

// A trailing '/' would leave the path without a file name and make the system follow a link to a
// folder instead of seeing the link itself. "/a/b//" becomes "/a/b"; "/" stays.
fs::path stripTrailingSlash(const QString& path)
{
    QString cleaned = path;
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    return toPath(cleaned);
}

// Resolves the source and the target of a copy or move and creates the target's
// missing parents; false when the source is missing or the operation would put a
// folder inside itself.
bool prepareTransfer(const QString& from, const QString& to, fs::path& source, fs::path& target)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    source = stripTrailingSlash(from);
    std::error_code ec;
    // A link whose target is gone still counts as an existing source, since the link itself is
    // what gets copied or moved.
    if (!fs::exists(fs::symlink_status(source, ec)))
        return false;
    target = destinationFor(source, stripTrailingSlash(to));
    if (target.empty())
        return false;
    // An error here is not reported at once: without the parent folder, the copy or rename that
    // follows fails.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    return true;
}

// The backup-source chooser: a file-system tree whose OK button follows the rule.
class BackupSourceDialog : public QDialog {
public:
    // Builds the tree from "/" and preselects `initialPath` when the model knows it. The model
    // loads folders in the background, so the scroll position has to be corrected as rows arrive.
    BackupSourceDialog(QWidget* owner, const QString& caption, const QString& title,
                       const QString& initialPath)
        : QDialog(owner)
    {
        setWindowTitle(caption.isEmpty() ? title : caption);
        auto* layout = new QVBoxLayout(this);
        if (!title.isEmpty())
            layout->addWidget(new QLabel(title, this));

        m_model = new QFileSystemModel(this);
        m_model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        m_model->setRootPath(QStringLiteral("/"));
        m_view = new QTreeView(this);
        m_view->setModel(m_model);
        // Leaves only the name column, column 0.
        for (int column = 1; column < m_model->columnCount(); ++column)
            m_view->hideColumn(column);
        m_view->header()->hide();
        layout->addWidget(m_view);

        m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(m_buttons);
        connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Must come after setModel, which gives the view a new selection model; a connection to
        // the earlier one would never fire for these rows.
        connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { updateOk(current); });

        // OK starts disabled. Selecting the initial folder below goes through currentChanged and
        // can enable it.
        updateOk({});
        if (!initialPath.isEmpty()) {
            const QModelIndex index = m_model->index(initialPath);
            if (index.isValid()) {
                m_view->setCurrentIndex(index);
                m_view->expand(index);
                // The folders above it fill in later and push it down: keep it in sight.
                const QString initial = m_model->filePath(index);
                connect(m_model, &QFileSystemModel::directoryLoaded, this, [this, initial](const QString& folder) {
                    // Scrolls only while the starting folder is still current, so a user who has
                    // moved on is not pulled back. With "/home/ann" as start, loading "/" or
                    // "/home" matters, but loading "/usr" does not.
                    if (m_model->filePath(m_view->currentIndex()) == initial &&
                        (initial + QLatin1Char('/')).startsWith(folder))
                        scrollToCurrent();
                });
            }
        }
        resize(480, 520);
    }

    // Empty when no row is current.
    QString chosenPath() const { return m_model->filePath(m_view->currentIndex()); }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // Only a laid-out tree can bring the starting folder into sight.
        QTimer::singleShot(0, this, [this] { scrollToCurrent(); });
    }

private:
    void scrollToCurrent()
    {
        if (m_view->currentIndex().isValid())
            m_view->scrollTo(m_view->currentIndex(), QAbstractItemView::PositionAtTop);
    }

    void updateOk(const QModelIndex& current)
    {
        // Asks the same rule as BrowseForBackupSource, so the button and the final answer agree as
        // long as the disk does not change.
        const bool allowed = current.isValid() && IsBackupSourceAllowed(m_model->filePath(current));
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(allowed);
    }

    QFileSystemModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace

// Hands out a copy, so callers work on a consistent snapshot and run its callback without holding
// the lock.
SystemSources GetSystemSources()
{
    std::lock_guard lock(g_sourcesMutex);
    return g_sources;
}

void SetSystemSources(const SystemSources& sources)
{
    std::lock_guard lock(g_sourcesMutex);
    g_sources = sources;
}

// Reports the hardware address of the interface with the lowest index, so the order of the
// system's list does not matter. `address` is left untouched on failure.
bool GetMacAddress(QString& address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    int bestIndex = 0;
    QString best;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries of the AF_PACKET family are the ones carrying the hardware address; the same
        // interface also appears with its IP addresses.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if (entry->ifa_flags & IFF_LOOPBACK)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // An Ethernet-style address has six bytes; other lengths do not fit the format below.
        if (link->sll_halen != 6)
            continue;
        bool zero = true;
        for (int i = 0; i < 6; ++i)
            zero = zero && link->sll_addr[i] == 0;
        // A `bestIndex` of 0 means none found yet, as real interface indexes start at 1. With
        // indexes 3 and then 2, the second replaces the first.
        if (zero || (bestIndex != 0 && link->sll_ifindex >= bestIndex))
            continue;
        bestIndex = link->sll_ifindex;
        best = QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0], link->sll_addr[1],
                                 link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
    }
    freeifaddrs(list);
    if (best.isEmpty())
        return false;
    address = best;
    return true;
}

// Appends to `accounts` without clearing what the caller already has in it.
void GetLocalUserAccounts(std::vector<QString>& accounts)
{
    for (const Account& account : readLocalAccounts())
        accounts.push_back(account.name);
}

// The order of the tests is part of the rule. Links and ".desktop" names are refused first, even
// inside media folders; a media folder is then accepted before the system-folder and network tests
// could refuse it. What no test refuses is allowed.
bool IsBackupSourceAllowed(const QString& rawPath)
{
    const QString path = cleanAbsolute(rawPath);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isSymLink())
        return false;
    if (path.endsWith(QLatin1String(".desktop")))
        return false;

    for (const QString& folder : mediaFolders()) {
        if (isAtOrBelow(path, folder))
            return true;
    }

    if (path == QLatin1String("/") || isSystemFolder(path))
        return false;
    // Refuses just the desktop folder itself; items on it go on to the remaining tests.
    if (path == desktopFolder())
        return false;
    if (isNetworkFileSystem(mountTypeOf(path, GetSystemSources().mountInfoFile)))
        return false;
    if (path == QLatin1String("/home"))
        return false;
    // Exact matches only, here and for the other accounts: "/home/ann" is refused as a whole,
    // while "/home/ann/work" can be chosen.
    if (path == QDir::cleanPath(platform::Paths::homeDir()))
        return false;
    for (const Account& account : readLocalAccounts()) {
        if (!account.home.isEmpty() && path == QDir::cleanPath(account.home))
            return false;
    }
    return true;
}

// Opens a path or address with the desktop's default handler. The pid is reported as 0, because
// the process started here is the opener and not the program that shows the file.
bool ShellExecuteCommand(const QString& path, qint64* pid)
{
    if (pid)
        *pid = 0;
    // Anything not starting with '/', such as a web address, goes straight to the platform's
    // opener without an existence test.
    if (!path.startsWith(QLatin1Char('/')))
        return platform::Shell::open(path);
    // The desktop's own handler reports no failure: "xdg-open" does, by its status.
    if (!QFileInfo::exists(path))
        return false;
    int status = -1;
    switch (platform::Processes::run(QStringLiteral("xdg-open"), {path},
                                     platform::Clock::instance().timeout(OPEN_WAIT), &status)) {
    case platform::Processes::RunOutcome::Exited:
        return status == 0;
    case platform::Processes::RunOutcome::Running:
        // Still running after the wait counts as success: xdg-open may stay in the foreground for
        // as long as the program it started.
        return true;
    case platform::Processes::RunOutcome::NotStarted:
        break;
    }
    return platform::Shell::open(path); // no xdg-open here
}

// Reads the main group of a desktop entry. A file that cannot be opened gives empty fields, which
// CreateProcessCommand takes as having no command.
DesktopEntryFields ReadDesktopEntry(const QString& desktopFile)
{
    DesktopEntryFields fields;
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fields;
    fields.file = QFileInfo(desktopFile).absoluteFilePath();
    // The name in the user's language: Name[ll_CC], else Name[ll], else Name.
    const QString locale = QLocale().name();
    // For "de_DE" the language is "de", so both Name[de_DE] and Name[de] are recognised below.
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    QString localName;
    QString languageName;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those of desktop actions, have Exec and Name keys of their own
            // that must not replace the main ones.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(QLatin1Char('#')))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // The first Exec counts, whereas a repeated Icon or Name replaces the earlier one. Exec is
        // stored still escaped, because SplitDesktopExec unescapes it; doing it here as well would
        // lose backslashes.
        if (key == QLatin1String("Exec") && fields.exec.isEmpty())
            fields.exec = value;
        else if (key == QLatin1String("Icon"))
            fields.icon = unescapeDesktopString(value);
        else if (key == QLatin1String("Name"))
            fields.name = unescapeDesktopString(value);
        else if (key == QStringLiteral("Name[%1]").arg(locale))
            localName = unescapeDesktopString(value);
        else if (key == QStringLiteral("Name[%1]").arg(language))
            languageName = unescapeDesktopString(value);
    }
    // Chosen only after the whole file is read, since the translated names may stand before or
    // after the plain one.
    if (!localName.isEmpty())
        fields.name = localName;
    else if (!languageName.isEmpty())
        fields.name = languageName;
    return fields;
}

QString ReadDesktopEntryExec(const QString& desktopFile)
{
    return ReadDesktopEntry(desktopFile).exec;
}

QString UnescapeDesktopString(const QString& value)
{
    return unescapeDesktopString(value);
}

bool SplitDesktopExec(const QString& exec, const QString& path, QStringList& argv)
{
    // With empty entry fields, %i, %c and %k expand to nothing.
    return SplitDesktopExec(exec, path, argv, DesktopEntryFields());
}

// Splits an Exec line into program and arguments in one pass. "viewer --open %f" with "/tmp/a
// b.txt" gives "viewer", "--open" and "/tmp/a b.txt": the path goes in whole, so its blank does
// not split it. On false, `argv` may hold a partial list and must not be used.
bool SplitDesktopExec(const QString& exec, const QString& path, QStringList& argv, const DesktopEntryFields& entry)
{
    argv.clear();
    // The general string escapes come off first, the quoting rules are applied after. In a quoted
    // argument, \\$ in the file is \$ after this step and a plain $ in the result.
    const QString value = unescapeDesktopString(exec);
    bool fileCodeSeen = false;
    bool currentHasFile = false;
    bool programFromFile = false;
    QString current;
    bool inArgument = false; // something (text, a quote pair or a file) belongs to `current`
    bool quoted = false;

    auto finish = [&] {
        // Testing the flag instead of the text keeps an argument written as "" while runs of
        // blanks add nothing.
        if (inArgument) {
            // The file itself must never become the program that is started.
            programFromFile = programFromFile || (argv.isEmpty() && currentHasFile);
            argv.append(current);
        }
        current.clear();
        inArgument = false;
        currentHasFile = false;
    };

    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Closing the quotes does not end the argument; only a blank outside quotes does,
                // so a"b c"d is the single argument ab cd.
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < value.size()
                       && QStringLiteral("\"`$\\").contains(value.at(i + 1))) {
                current.append(value.at(++i));
            } else {
                // Field codes are not expanded inside quotes: the file never becomes
                // part of a quoted command line.
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            finish();
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char('%')) {
            // A '%' with no code after it makes the whole line invalid.
            if (i + 1 >= value.size())
                return false;
            const QChar code = value.at(++i);
            if (code == QLatin1Char('%')) {
                current.append(QLatin1Char('%'));
                inArgument = true;
            } else if (QStringLiteral("fFuU").contains(code)) {
                // Appends to the current text, so "--file=%f" becomes one argument with the path
                // attached.
                current.append(path);
                inArgument = true;
                fileCodeSeen = true;
                currentHasFile = true;
            } else if (code == QLatin1Char('i')) {
                // Two arguments, "--icon" and the icon, only when the entry names one.
                if (!entry.icon.isEmpty()) {
                    // Closes the argument in progress first, so that the two icon arguments stay
                    // separate.
                    finish();
                    argv << QStringLiteral("--icon") << entry.icon;
                }
            } else if (code == QLatin1Char('c')) {
                current.append(entry.name);
                // An empty name does not start an argument, so a lone %c then leaves no empty
                // entry in the list.
                inArgument = inArgument || !entry.name.isEmpty();
            } else if (code == QLatin1Char('k')) {
                current.append(entry.file);
                inArgument = inArgument || !entry.file.isEmpty();
            }
            // The deprecated field codes are dropped.
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    // An unclosed quote leaves the end of the argument undefined, so the line is refused.
    if (quoted)
        return false;
    // The last argument has no blank after it and is added here.
    finish();
    if (argv.isEmpty() || argv.first().isEmpty() || programFromFile)
        return false;
    // A line without a file code still has to receive the file: "viewer" becomes "viewer" plus the
    // path.
    if (!fileCodeSeen)
        argv.append(path);
    return true;
}

// Starts the default program for a file directly, so that its pid can be reported. The MIME type
// leads to a desktop entry and its Exec line to the arguments; without a usable entry or line,
// ShellExecuteCommand opens the file and the pid stays 0.
bool CreateProcessCommand(const QString& rawPath, qint64* pid)
{
    if (pid)
        *pid = 0;
    if (rawPath.isEmpty())
        return false;
    // Absolute, so a name starting with '-' can never read as an option.
    const QString path = QFileInfo(rawPath).absoluteFilePath();

    const QString mimeType = QMimeDatabase().mimeTypeForFile(path).name();
    const auto lookup = GetSystemSources().desktopEntryForMimeType;
    // A lookup set through SetSystemSources takes the place of the xdg-mime query.
    const QString entry = lookup ? lookup(mimeType) : xdgDesktopEntryFor(mimeType);
    const DesktopEntryFields fields = entry.isEmpty() ? DesktopEntryFields() : ReadDesktopEntry(entry);
    QStringList argv;
    if (fields.exec.isEmpty() || !SplitDesktopExec(fields.exec, path, argv, fields))
        return ShellExecuteCommand(path, pid);

    // The list cannot be empty here: SplitDesktopExec returns true only with a non-empty program
    // in first place.
    const QString program = argv.takeFirst();
    return platform::Processes::spawn(program, argv, pid);
}

QString BrowseForFolder(QWidget* owner, const QString& caption, const QString& title,
                        const QString& initialPath)
{
    QFileDialog dialog(owner, caption.isEmpty() ? title : caption, initialPath);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog has the "Look in" label that carries the title below; a native one need not
    // show it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!title.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, title);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

QString BrowseForBackupSource(QWidget* owner, const QString& caption, const QString& title,
                              const QString& initialPath)
{
    BackupSourceDialog dialog(owner, caption, title, initialPath);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString chosen = dialog.chosenPath();
    // The rule runs again on the result, because the item may have changed since its row was
    // selected, for example into a link. A refusal looks like a cancelled dialog: an empty string.
    return IsBackupSourceAllowed(chosen) ? chosen : QString();
}

// Creates the file as well as naming it, so no other process can take the name in between. The
// caller has to delete it. A '/' in the prefix is refused to keep the file directly in the
// temporary folder.
QString CreateTempFileName(const QString& prefix)
{
    if (prefix.contains(QLatin1Char('/')))
        return {};
    const QString folder = platform::Paths::tempDir();
    if (folder.isEmpty())
        return {};
    // mkostemp replaces the six X characters in place, so the array must be writable, and it holds
    // the final name afterwards.
    QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::close(fd);
    return QFile::decodeName(name);
}

bool IsOsVersionAbove52()
{
    return true;
}

QString GetShellFolderName(int kind)
{
    if (kind < 0 || kind > 7)
        return {};
    // The names have consecutive text ids in kind order: kind 3 is text 2903.
    return CoreStrings::text(2900 + kind);
}

QString GetSpecialFolderDisplayName(const QString& rawPath)
{
    QString path = rawPath;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return {};
    const QStringList media = mediaFolders();
    for (int i = 0; i < media.size(); ++i) {
        // Unset folders are empty entries and are skipped. The list starts at kind 1, so Pictures
        // at index 1 gives kind 2.
        if (!media.at(i).isEmpty() && path == media.at(i))
            return GetShellFolderName(i + 1);
    }
    if (path == desktopFolder())
        return GetShellFolderName(7);
    return {};
}

bool ShellCopy(const QString& from, const QString& to)
{
    fs::path source;
    fs::path target;
    // The copy runs only when the preparation has filled both paths.
    return prepareTransfer(from, to, source, target) && copyItem(source, target);
}

bool ShellMove(const QString& from, const QString& to)
{
    fs::path source;
    fs::path target;
    if (!prepareTransfer(from, to, source, target))
        return false;

    std::error_code ec;
    // Within one file system this moves the item in a single step and replaces an existing file or
    // an empty folder at the target.
    fs::rename(source, target, ec);
    if (!ec)
        return true;
    // Another file system (or a non-empty folder in the way): copy, then remove the
    // source only once the copy is complete, so a failure loses nothing.
    const bool existed = fs::exists(fs::symlink_status(target, ec));
    if (!copyItem(source, target)) {
        // Cleans up only a target that this call created. One that was there before is kept,
        // possibly with some entries already replaced.
        if (!existed)
            fs::remove_all(target, ec);
        return false;
    }
    // If the source cannot be removed completely, the result is false although the copy at the
    // target is complete.
    fs::remove_all(source, ec);
    return !ec;
}

// Of the flags only FOF_ALLOWUNDO has an effect: it selects the trash instead of final removal. A
// missing item is a failure, not a success.
bool ShellDelete(const QString& path, quint16 flags)
{
    if (path.isEmpty())
        return false;
    const fs::path item = stripTrailingSlash(path);
    std::error_code ec;
    // Looks at the item itself, so a link with a missing target can still be deleted.
    if (!fs::exists(fs::symlink_status(item, ec)))
        return false;
    if (flags & FOF_ALLOWUNDO)
        return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(item.native())));
    // Removes folders with their contents; links are removed themselves and their targets stay.
    fs::remove_all(item, ec);
    return !ec;
}

// Adds up file lengths, not the disk space used. The result is 0 for a missing item and for
// anything that is neither a regular file nor a folder, links included.
quint64 GetFolderSize(const QString& path)
{
    const fs::path item = stripTrailingSlash(path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(item, ec);
    if (ec)
        return 0;
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(item, ec);
        return ec ? 0 : size;
    }
    if (!fs::is_directory(status))
        return 0;

    quint64 total = 0;
    // Symbolic links are neither followed nor counted, so a link loop cannot recurse.
    fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec);
    // An error while walking ends the loop, and the sum up to that point is returned.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so one file that cannot be examined is left out without ending the
        // walk.
        std::error_code entryError;
        // is_regular_file follows links, so the second test is what keeps linked files out of the
        // sum.
        if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) {
            const auto size = it->file_size(entryError);
            if (!entryError)
                total += size;
        }
    }
    return total;
}

void PumpMessages()
{
    platform::CompletionQueue::pump();
}

} // namespace Utils
