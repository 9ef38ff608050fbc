#pragma once

#include "platform/StoppableThread.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A name server that never answers, for the calling thread and the threads it
// starts afterwards (libcurl's look-ups): the thread moves into a network and a
// mount namespace of its own (the machine's are never touched), brings up its own
// loopback, reads the queries on a UDP socket at 127.0.0.1:53 and answers none,
// and has a resolv.conf of its own naming that server (a 30 s time-out, one
// attempt) bind-mounted over /etc/resolv.conf. Both namespaces go with the thread.
// Making them needs root (CI runs as root); where it is not possible, ready() is
// false and whyNot() says why.
class SilentNameServer {
public:
    // `folder`: where the resolv.conf of its own is written.
    explicit SilentNameServer(const QString& folder)
    {
        const QByteArray conf = QFile::encodeName(QDir(folder).filePath(QStringLiteral("resolv.conf")));
        QFile file(QFile::decodeName(conf));
        if (!file.open(QIODevice::WriteOnly) || file.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n") < 0) {
            m_whyNot = "its resolv.conf cannot be written";
            return;
        }
        file.close();
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            m_whyNot = "no network and mount namespaces of its own (unshare: " + error() + ")";
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            m_whyNot = "the mounts cannot be made private (" + error() + ")";
        else if (::mount(conf.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            m_whyNot = "its resolv.conf cannot be bind-mounted (" + error() + ")";
        else if (!loopbackUp())
            m_whyNot = "its loopback cannot be brought up (" + error() + ")";
        else if (!listen())
            m_whyNot = "no UDP socket on 127.0.0.1:53 (" + error() + ")";
    }
    ~SilentNameServer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ready() const { return m_whyNot.empty(); }
    std::string whyNot() const { return "a silent name server needs namespaces of its own: " + m_whyNot; }
    // Where the namespaces must be made (CI): there a test fails without them.
    static bool requiredHere() { return qgetenv("CI") == "true"; }

    // Starts `body` on `thread` with a silent name server of its own (`folder`
    // holds its resolv.conf). The server, or null with `whyNot` set when it could
    // not be made (the body does not run then and the thread has ended).
    static std::shared_ptr<SilentNameServer> startWith(platform::StoppableThread& thread, const QString& folder,
                                                       std::function<void(const platform::StopToken&)> body,
                                                       std::string& whyNot)
    {
        // Shared with a thread a failing test leaves running.
        struct Made {
            std::promise<std::string> whyNot;
            std::shared_ptr<SilentNameServer> names;
        };
        auto made = std::make_shared<Made>();
        if (!thread.start([made, folder, body = std::move(body)](const platform::StopToken& stop) {
                made->names = std::make_shared<SilentNameServer>(folder);
                made->whyNot.set_value(made->names->ready() ? std::string() : made->names->whyNot());
                if (made->names->ready())
                    body(stop);
            })) {
            whyNot = "no thread could be started";
            return nullptr;
        }
        whyNot = made->whyNot.get_future().get();
        if (!whyNot.empty()) {
            thread.stop();
            return nullptr;
        }
        return made->names;
    }

    // Waits at most `timeout` for a query (any thread may wait); true once one came.
    bool waitForQuery(std::chrono::milliseconds timeout) const
    {
        pollfd ready{m_socket, POLLIN, 0};
        if (::poll(&ready, 1, int(timeout.count())) != 1)
            return false;
        char query[512];
        return ::recv(m_socket, query, sizeof query, 0) > 0;
    }

private:
    static std::string error() { return std::strerror(errno); }

    static bool loopbackUp()
    {
        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (control < 0)
            return false;
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
        ::close(control);
        return up;
    }

    bool listen()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_socket >= 0 && ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    int m_socket = -1;
    std::string m_whyNot;
};

} // namespace testsupport

// In a test that needs a silent name server: with `why` (why there is none) not
// empty, skips the test, or fails it where one is required (CI).
#define VELMORA_SKIP_WITHOUT_SILENT_NAMES(why)                                                              \
    do {                                                                                                    \
        const std::string velmoraNoNames = (why);                                                           \
        if (!velmoraNoNames.empty()) {                                                                      \
            if (testsupport::SilentNameServer::requiredHere())                                              \
                FAIL() << velmoraNoNames;                                                                   \
            GTEST_SKIP() << velmoraNoNames;                                                                 \
        }                                                                                                   \
    } while (false)
