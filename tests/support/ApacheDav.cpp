/*
 * Runs a private Apache WebDAV server for tests, with its configuration, password file, logs and
 * served folders all inside one temporary directory. start() picks a folder the workers can reach,
 * takes a free loopback port, writes the configuration, launches Apache in the foreground and
 * waits until that very process accepts connections. The process, directory and port belong
 * together: stop() ends the process first, then removes the directory and zeroes the port. Paths
 * and logs are therefore available only between a start and the next stop. When run as root, the
 * workers use another account, so reachability and ownership need extra steps.
 */
#include "ApacheDav.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <utility>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The trailing slash matters, because file names are appended to this directly.
const char* const kModuleDir = "/usr/lib/apache2/modules/";
// Each pair is the name LoadModule expects and the file that provides it. available() requires all
// of these files, and writeConfiguration() loads them in this order.
const char* const kModules[][2] = {
    {"mpm_event_module", "mod_mpm_event.so"}, {"authz_core_module", "mod_authz_core.so"},
    {"authn_core_module", "mod_authn_core.so"}, {"auth_basic_module", "mod_auth_basic.so"},
    {"authn_file_module", "mod_authn_file.so"}, {"authz_user_module", "mod_authz_user.so"},
    {"alias_module", "mod_alias.so"},           {"dav_module", "mod_dav.so"},
    {"dav_fs_module", "mod_dav_fs.so"},         {"dav_lock_module", "mod_dav_lock.so"},
};

// The first executable candidate wins; a null string means that neither exists, which available()
// reports as false.
QString apacheProgram()
{
    for (const char* candidate : {"/usr/sbin/apache2", "/usr/sbin/httpd"}) {
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return QString::fromLatin1(candidate);
    }
    return {};
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The account the server's workers run as when started by root.
bool serverAccount(uid_t& uid, gid_t& gid)
{
    const passwd* account = ::getpwnam("www-data");
    if (!account)
        return false;
    // getpwnam returns a pointer to storage that a later lookup may overwrite, so the ids are
    // copied out at once. On failure the caller's values stay untouched.
    uid = account->pw_uid;
    gid = account->pw_gid;
    return true;
}

// The first level of `folder` the server's workers cannot pass through (each must
// let them, their group or everyone search it); empty when they reach the folder.
QString closedToServer(const QString& folder, uid_t uid, gid_t gid)
{
    QString level;
    // The path is tested from the top down: for "/tmp/a" first "/tmp", then "/tmp/a". cleanPath
    // has already folded "." and ".." away, so each part is a real level.
    for (const QString& name : QDir::cleanPath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        level += QLatin1Char('/') + name;
        struct stat info {};
        // A level that cannot be examined, for example because it does not exist, counts as
        // closed.
        if (::stat(QFile::encodeName(level).constData(), &info) != 0)
            return level;
        // Only one permission class applies, as in the kernel: owner, else group, else others. A
        // folder of mode 0700 owned by root is tested against S_IXOTH for the workers, gives 0 and
        // is returned; mode 0755 passes.
        const mode_t search = info.st_uid == uid ? S_IXUSR : info.st_gid == gid ? S_IXGRP : S_IXOTH;
        if ((info.st_mode & search) == 0)
            return level;
    }
    return {};
}

// Listening on port 0 lets the system choose a free port. The probe closes on return so that
// Apache can bind it, which leaves a short gap where another process may take it; start() retries
// for that case. Returns 0 on failure.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure too, since the number of bytes accepted must equal the full
    // size.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Quotes keep a path with spaces a single argument in the Apache configuration.
QByteArray quoted(const QString& path)
{
    return '"' + path.toUtf8() + '"';
}

} // namespace

ApacheDav::ApacheDav() : ApacheDav(Options()) {}

ApacheDav::ApacheDav(Options options) : m_options(std::move(options)) {}

ApacheDav::~ApacheDav()
{
    stop();
}

std::unique_ptr<ApacheDav> ApacheDav::startIfAvailable()
{
    return startIfAvailable(Options());
}

std::unique_ptr<ApacheDav> ApacheDav::startIfAvailable(Options options)
{
    if (!available())
        return nullptr;
    // On a failed start the message is printed before returning, because it lives in the object,
    // which is destroyed here together with its temporary folder.
    auto dav = std::make_unique<ApacheDav>(std::move(options));
    if (!dav->start()) {
        // Beside the skip of the tests that needed it.
        std::fprintf(stderr, "ApacheDav: %s\n", qPrintable(dav->error()));
        return nullptr;
    }
    return dav;
}

bool ApacheDav::available()
{
    if (apacheProgram().isEmpty())
        return false;
    for (const auto& module : kModules) {
        if (!QFileInfo::exists(QString::fromLatin1(kModuleDir) + QString::fromLatin1(module[1])))
            return false;
    }
    return true;
}

QString ApacheDav::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Null while there is no server folder. The path is only composed; whether the node was configured
// is not checked.
QString ApacheDav::nodeDir(const QString& node) const
{
    return m_dir ? m_dir->path() + QStringLiteral("/dav/") + node : QString();
}

QString ApacheDav::errorLog() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->path() + QStringLiteral("/error.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList ApacheDav::requests() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The log ends with a newline, so skipping empty parts avoids a blank last entry: "GET /a
    // 200\n" gives one string.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool ApacheDav::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Lets the workers modify files that a test running as root has put into the served tree. Does
// nothing without a server folder, without root or without the account.
void ApacheDav::shareWithServer() const
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!m_dir || !runningAsRoot() || !serverAccount(uid, gid))
        return;
    const std::filesystem::path root = QFile::encodeName(m_dir->path() + QStringLiteral("/dav")).toStdString();
    std::error_code error;
    // The recursive iterator yields only what lies below the root, so the root itself is changed
    // separately.
    if (::chown(root.c_str(), uid, gid) != 0)
        return;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // lchown changes a symbolic link itself, not its target, which may lie outside the tree.
        // An entry that fails is passed over and the walk goes on.
        if (::lchown(it->path().c_str(), uid, gid) != 0)
            continue;
    }
}

// Needs m_dir and m_port to be set already, as both are written into the configuration. On failure
// m_error says which step failed.
bool ApacheDav::writeConfiguration()
{
    const QString dir = m_dir->path();
    QDir().mkpath(dir + QStringLiteral("/run"));
    for (const QString& node : m_options.nodes) {
        if (!QDir().mkpath(nodeDir(node))) {
            m_error = QStringLiteral("cannot create the served folder ") + nodeDir(node);
            return false;
        }
    }

    // Basic user file with a {SHA} hash (mod_authn_file reads it on every platform).
    const QByteArray hash = QCryptographicHash::hash(m_options.password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    // The hash is the Base64 form of the raw 20-byte digest, not of its hex text. The file lies
    // beside "dav", outside the served folders.
    if (!writeFile(dir + QStringLiteral("/htpasswd"), m_options.user.toUtf8() + ":{SHA}" + hash + '\n')) {
        m_error = QStringLiteral("cannot write the password file");
        return false;
    }

    QByteArray conf;
    conf += "ServerRoot " + quoted(dir) + "\n";
    // Modules are loaded before the directives that depend on them, because Apache rejects a
    // directive it does not know yet.
    for (const auto& module : kModules)
        conf += QByteArray("LoadModule ") + module[0] + ' ' + kModuleDir + module[1] + '\n';
    // An extra module is given by its bare name: "rewrite" becomes rewrite_module from
    // mod_rewrite.so. available() does not look for these, so a missing one shows up as a failed
    // start.
    for (const QString& module : m_options.modules)
        conf += "LoadModule " + module.toUtf8() + "_module " + kModuleDir + "mod_" + module.toUtf8() + ".so\n";
    conf += "ServerName 127.0.0.1\n";
    conf += "Listen 127.0.0.1:" + QByteArray::number(m_port) + "\n";
    conf += "PidFile " + quoted(dir + QStringLiteral("/httpd.pid")) + "\n";
    conf += "ErrorLog " + quoted(dir + QStringLiteral("/error.log")) + "\n";
    conf += "LogLevel warn\n";
    // One "METHOD path status" line per request answered (mod_log_config is built in).
    conf += "CustomLog " + quoted(dir + QStringLiteral("/access.log")) + " \"%m %U %>s\"\n";
    conf += "DefaultRuntimeDir " + quoted(dir + QStringLiteral("/run")) + "\n";
    conf += "DavLockDB " + quoted(dir + QStringLiteral("/run/DavLock")) + "\n";
    conf += "DocumentRoot " + quoted(dir + QStringLiteral("/dav")) + "\n";
    // Small and quick: one process, enough threads for parallel tests.
    conf += "StartServers 1\nServerLimit 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n"
            "MinSpareThreads 1\nMaxSpareThreads 16\n";
    conf += "Timeout 60\nLimitRequestBody 0\nKeepAlive Off\n";
    if (runningAsRoot())
        conf += "User www-data\nGroup www-data\n";
    // Everything is denied first; each node's section below then opens its own folder to the
    // configured user.
    conf += "<Directory />\n  Require all denied\n</Directory>\n";
    for (const QString& node : m_options.nodes) {
        // A node "a" is served at /a from the folder dav/a.
        conf += "Alias /" + node.toUtf8() + " " + quoted(nodeDir(node)) + "\n";
        conf += "<Directory " + quoted(nodeDir(node)) + ">\n"
                "  Dav On\n"
                "  AuthType Basic\n"
                "  AuthName \"Velmora test\"\n"
                "  AuthBasicProvider file\n"
                "  AuthUserFile " + quoted(dir + QStringLiteral("/htpasswd")) + "\n"
                "  Require valid-user\n"
                "</Directory>\n";
    }
    for (const QString& directive : m_options.directives)
        conf += directive.toUtf8() + "\n";
    if (!writeFile(dir + QStringLiteral("/httpd.conf"), conf)) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }

    if (runningAsRoot()) {
        // The workers (www-data) read the password file and change the served tree
        // and the lock database.
        uid_t uid = 0;
        gid_t gid = 0;
        // QTemporaryDir creates its folder for the owner alone, so once the account is known the
        // folder is opened for passing through and the password file for reading.
        if (!serverAccount(uid, gid)) {
            m_error = QStringLiteral("running as root but there is no www-data account");
            return false;
        }
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        ::chmod(QFile::encodeName(dir + QStringLiteral("/htpasswd")).constData(), 0644);
        // The workers create the lock database files in this folder, so they must own the folder
        // itself.
        if (::chown(QFile::encodeName(dir + QStringLiteral("/run")).constData(), uid, gid) != 0) {
            m_error = QStringLiteral("cannot hand the runtime folder to www-data");
            return false;
        }
        shareWithServer();
    }
    return true;
}

bool ApacheDav::waitUntilListening(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // With -DFOREGROUND Apache stays the process that QProcess launched, so its pid file must hold
    // this same number.
    const QByteArray ownPid = QByteArray::number(m_process->processId());
    while (timer.elapsed() < timeoutMs) {
        // An early exit, for instance over a bad configuration, ends the wait at once instead of
        // using up the timeout.
        if (m_process->state() != QProcess::Running)
            return false;
        // Our server writes its pid once it holds the port; until then a connection
        // could reach another process that took the port first.
        QFile pidFile(m_dir->path() + QStringLiteral("/httpd.pid"));
        if (!pidFile.open(QIODevice::ReadOnly) || pidFile.readAll().trimmed() != ownPid) {
            QThread::msleep(20);
            continue;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool ApacheDav::start()
{
    // A restart begins from nothing: the earlier folder, its served files and its logs are
    // removed.
    stop();
    m_error.clear();
    if (!available()) {
        m_error = QStringLiteral("apache2 or one of its modules is not installed");
        return false;
    }

    // The test sandbox is private (0700); running as root the workers (www-data)
    // could not reach into it, so the server's folder then lives in the temporary
    // folder the sandbox opens to them, or, where a folder above that is closed to
    // them, in the system's own.
    QString parent = runningAsRoot() ? QDir::tempPath() : platform::Paths::tempDir();
    uid_t uid = 0;
    gid_t gid = 0;
    if (runningAsRoot() && serverAccount(uid, gid)) {
        const QString closed = closedToServer(parent, uid, gid);
        if (!closed.isEmpty()) {
            // The error below names the level that closed the first choice, not /tmp.
            parent = QStringLiteral("/tmp");
            if (!closedToServer(parent, uid, gid).isEmpty()) {
                m_error = QStringLiteral("the server's workers (www-data) cannot pass through ") + closed;
                return false;
            }
        }
    }
    // Only a port lost to another process leads to another attempt, each with a new folder, port
    // and configuration. Any other failure returns at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_dir = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/velmora-dav-XXXXXX"));
        if (!m_dir->isValid()) {
            m_error = QStringLiteral("cannot create the server folder under ") + parent;
            return false;
        }
        m_port = freeLoopbackPort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free loopback port");
            return false;
        }
        if (!writeConfiguration())
            return false;

        m_process = std::make_unique<QProcess>();
        // Messages Apache prints before it opens its error log go to the standard streams; merging
        // them lets the failure text below include them.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(apacheProgram(), {QStringLiteral("-f"), m_dir->path() + QStringLiteral("/httpd.conf"),
                                           QStringLiteral("-DFOREGROUND")});
        if (!m_process->waitForStarted(10000)) {
            m_error = QStringLiteral("cannot start apache2: ") + m_process->errorString();
            m_process.reset();
            return false;
        }
        if (waitUntilListening(15000))
            return true;

        // Both outputs must be collected before stop(), which discards the process and deletes the
        // log. stop() leaves m_error alone, so the text survives, even after the last attempt.
        m_error = QStringLiteral("apache2 did not come up: ") + QString::fromLocal8Bit(m_process->readAll()) +
                  errorLog();
        const bool portTaken = m_error.contains(QLatin1String("Address already in use"));
        stop();
        if (!portTaken)
            return false;
    }
    return false;
}

void ApacheDav::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate(); // SIGTERM to the recorded pid: a clean stop
            // Apache gets ten seconds to end its workers and leave cleanly; after that it is
            // killed, and the second wait lets the process be collected.
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    // Removed only after the process has ended, since Apache keeps its logs, pid file and lock
    // database in there.
    m_dir.reset();
    m_port = 0;
}
