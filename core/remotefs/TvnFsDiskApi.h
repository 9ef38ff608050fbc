#pragma once

#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

// Disk web-API back end (online-disk nodes). The providers and the API base are
// virtual bases, so inside CTvnFileSystemService every back end fills the same
// providers and shares one CNetwork.
//
// Paths arrive percent-encoded (and URL-safe) from the file-system service and go
// into the request URLs as they are. Operations block their thread: the busy pause
// (10 s, up to 18 times) makes them unfit for a thread that owns windows, except
// the _EX forms and the listings, which keep the thread's events running.
class VELMORA_CORE_EXPORT CTvnFsDiskApi : public virtual CTvnDiskApiBase,
                                          public virtual CTvnFileProvider,
                                          public virtual CTvnTicketProvider,
                                          public virtual CTvnHistoryProvider,
                                          public virtual CTvnPlanProvider,
                                          public virtual CTvnEventLogProvider,
                                          public CTvnFileSystemInterface {
public:
    CTvnFsDiskApi();
    ~CTvnFsDiskApi() override;

    // Result of delete, copy and move once the back end was aborted: nothing is
    // sent, and callers see a failure (no server sends 0).
    static constexpr int TVN_FS_ABORTED = 0;
    static constexpr int RQST_RETRANSMISSION_MAX_COUNT = 3;

    // Request addresses ("https://<DiskApiHost>" + path; %1, %2 are the encoded paths).
    static QString TVN_DISK_API_LIST();   // "/tvapi/backup/getList/?path=%1&mode=hidden"
    static QString TVN_DISK_API_CREATE(); // "/tvapi/mkdir/?path=%1"
    static QString TVN_DISK_API_DELETE(); // "/tvapi/delete/?path=%1"
    static QString TVN_DISK_API_COPY();   // "/tvapi/copy/?srcpath=%1&destpath=%2"
    static QString TVN_DISK_API_MOVE();   // "/tvapi/move/?srcpath=%1&destpath=%2"

    int _LIST(const QString& path, const QString& login, const QString& password,
              ITvnFsRequestInternalCallback* internalCallback) override;
    int _LIST_SEND(const QString& path, const QString& login, const QString& password,
                   ITvnFsRequestInternalCallback* internalCallback,
                   ITvnFsRequestExternalCallback* externalCallback) override;
    // Reads the Disk listing reply (context1 = the listed, encoded path).
    int _LIST_PARSER(const QString& context1, const QString& context2, const QString& context3,
                     const QString& text, CTvnFileProvider* provider) override;

    int _CREATE(const QString& path, const QString& login, const QString& password) override;
    int _DELETE(const QString& path, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _STORAGE_INFO(const QString& path, const QString& login, const QString& password,
                      CTvnStorageInfo* storageInfo, bool all) override;

    // Asynchronous forms that keep the calling thread's events running.
    int _CREATE_EX(const QString& path, const QString& login, const QString& password);
    int _DELETE_EX(const QString& path, const QString& login, const QString& password, bool physical);
    int _COPY_EX(const QString& source, const QString& destination, const QString& login, const QString& password);
    int _MOVE_EX(const QString& source, const QString& destination, const QString& login, const QString& password);

    // Modification time of a folder (local time); 200 even when the reply has none.
    int _GET_FOLDER_MODIFYTIME(const QString& path, const QString& login, const QString& password, QDateTime* time);
    // 200 when the service knows the path.
    int _EXIST(const QString& path, const QString& login, const QString& password);

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }

private:
    QString OpeSrc() const;
};
