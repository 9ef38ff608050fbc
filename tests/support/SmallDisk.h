#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace testsupport {

// A small tmpfs at `folder`: a disk that fills up. It is mounted in a mount
// namespace of the calling thread's own, made private first, so the machine's
// mounts never see it and it goes with the test program at the latest. Threads
// and processes the calling thread starts afterwards see it too. Mounting needs
// root (CI runs as root); where it is not possible, mounted() is false and
// whyNot() says why.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::unshare(CLONE_NEWNS) != 0)
            m_whyNot = QStringLiteral("no mount namespace of its own (unshare: %1)").arg(error());
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            m_whyNot = QStringLiteral("the mounts cannot be made private (%1)").arg(error());
        else if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
            m_whyNot = QStringLiteral("no tmpfs can be mounted (%1)").arg(error());
        else
            m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    std::string whyNot() const { return "a full disk needs a small tmpfs: " + m_whyNot.toStdString(); }

private:
    static QString error() { return QString::fromLocal8Bit(std::strerror(errno)); }

    QByteArray m_folder;
    bool m_mounted = false;
    QString m_whyNot;
};

} // namespace testsupport
