#pragma once

#include "core/foundation/MainProgramRequest.h"
#include "platform/LocalChannel.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// One running instance per user. The first instance holds an exclusive flock on
// "<runtime folder>/CInstanceChecker_MMF_Velmora.lock" for its whole life and
// listens on the LocalChannel of that name; the kernel drops the lock when the
// process dies, so only the lock tells whether a first instance lives (a socket
// left behind by a killed instance is removed when the next one listens).
//
// A later start fails the lock and forwards its request (MainProgramRequest:
// ID_TVN_OPEN_SHORTCUT with the address and node kind, or ID_TVN_OPEN_NEW_WINDOW),
// then exits. The file-manager extension's host sends the same requests.
class CInstanceChecker : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Name = MainProgramRequest::Receiver;
    static constexpr int MaxAddressLength = MainProgramRequest::MaxAddressLength;

    // A request as it is forwarded and received.
    using Request = MainProgramRequest::Request;

    explicit CInstanceChecker(QObject* parent = nullptr);
    ~CInstanceChecker() override;

    // Tries to become the first instance (takes the lock and keeps it); true when
    // another live process holds it. A lock file that cannot be used at all counts
    // as no previous instance (the program runs alone rather than not at all).
    bool PreviousInstanceRunning();
    bool IsFirstInstance() const { return m_lockFd >= 0; }
    // First instance: listens for forwarded requests (forwarded() on this thread).
    bool TrackFirstInstanceRunning();

    enum class Forward { Sent, BecameFirst, Failed };
    // Second instance: forwards the request (an address makes it ID_TVN_OPEN_SHORTCUT).
    // While the first instance is still starting (lock held, not yet listening) the
    // send is tried again until `patience` passed; when the lock comes free meanwhile
    // this process takes it and is the first instance (BecameFirst).
    Forward ActivatePreviousInstance(const QString& address, int nodeKind,
                                     std::chrono::milliseconds patience = std::chrono::seconds(10));

    static QString LockFilePath();

signals:
    void forwarded(const CInstanceChecker::Request& request);

private:
    enum class Lock { Taken, Held, Unusable };
    Lock tryLock();

    int m_lockFd = -1;
    platform::LocalChannel* m_channel = nullptr;
};
