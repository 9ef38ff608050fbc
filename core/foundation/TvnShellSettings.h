#pragma once

#include "core/foundation/TvnDiskOemInfo.h"
#include "platform/Export.h"

#include <QString>

#include <mutex>
#include <vector>

// The process's computer name, MAC address and the Disk service's client options.
// The object is its own lock (BasicLockable, recursive): callers that read several
// values together hold it with std::lock_guard; every operation takes it too,
// always before the database's mutex.
class VELMORA_CORE_EXPORT CTvnShellSettings {
public:
    explicit CTvnShellSettings(bool load = false);
    CTvnShellSettings(const CTvnShellSettings&) = delete;
    CTvnShellSettings& operator=(const CTvnShellSettings&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

    QString GetComputerNameW() const;
    QString GetMacAddress() const;
    // Replaces the address read from the first network adapter at construction
    // (hosts that pick the adapter themselves; machines with only loopback).
    void SetMacAddress(const QString& macAddress);

    bool GetEnableAccountNameChange() const;
    bool GetEnablePasswordChange() const;
    bool GetEnablePlanChange() const;
    // The client options offer the password reset and its link is a web address.
    bool GetEnablePasswordReset() const;
    QString GetPasswordResetLink() const;
    // A copy: the record may be refilled by another thread meanwhile.
    std::vector<CTvnDiskOemInfo::Link> GetAdditionalLinks() const;
    CTvnDiskOemInfo GetDiskOemInfo() const;

    // Reads client_info.disk_oem_info and parses it; the record changes only when
    // the text parses.
    bool LoadDiskOemInfoFromDB();
    bool SaveDiskOemInfoToDB();
    // Copies the record in and saves its text; nullptr changes nothing.
    bool SetDiskOemInfo(const CTvnDiskOemInfo* info);

    // The first label of the host name ("UNKNOWN PC" is left to the callers).
    static QString ReadComputerName();

private:
    // A copy of one value of the client options, read under the lock.
    template <class T>
    T readOption(T CTvnDiskOemInfo::*member) const;

    mutable std::recursive_mutex m_mutex;
    QString m_computerName;
    QString m_macAddress;
    CTvnDiskOemInfo m_diskOemInfo;
};
