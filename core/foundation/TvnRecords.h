/*
 * Plain value types that carry service data between the code that receives it and the code that
 * shows it. Each class copies its constructor arguments into private members and hands them out
 * through getters, while the storage figures are an open struct with two derived values. Tickets
 * can be edited after construction, whereas the other classes allow little or no change short of
 * assigning a whole object. Nothing here locks, so an object shared between threads needs
 * protection from its user.
 */
#pragma once

#include "platform/Export.h"

#include <QString>

#include <cstdint>

// An access ticket (a share published for a file or folder).
class VELMORA_CORE_EXPORT CTvnTicket {
public:
    CTvnTicket(QString accessCode, QString accountName, QString filePath, QString accessPassword,
               QString accessUrl, int fileFolderFlag, int accessCount, int accessCountLimit,
               QString accessDateLimit, int shareKind, QString createDate, QString updateDate);
    // A ticket being created: no code, account, URL or dates yet, access count 0.
    CTvnTicket(QString filePath, QString accessPassword, int fileFolderFlag, int accessCountLimit,
               QString accessDateLimit, int shareKind);
    // Copies are independent: editing a copied ticket leaves the source as it was.
    CTvnTicket(const CTvnTicket&) = default;
    CTvnTicket& operator=(const CTvnTicket&) = default;
    // The virtual destructor lets a derived object be deleted through a pointer to this class.
    virtual ~CTvnTicket() = default;

    static constexpr int FLAG_FOLDER = 2;

    // String getters return references into the ticket. They are valid only while it lives and
    // show later changes by the setters, so copy the string to keep an earlier value.
    const QString& getAccessCode() const { return m_accessCode; }
    const QString& getAccountName() const { return m_accountName; }
    const QString& getFilePath() const { return m_filePath; }
    const QString& getAccessPassword() const { return m_accessPassword; }
    const QString& getAccessUrl() const { return m_accessUrl; }
    int getFileFolderFlag() const { return m_fileFolderFlag; }
    int getAccessCount() const { return m_accessCount; }
    int getAccessCountLimit() const { return m_accessCountLimit; }
    const QString& getAccessDateLimit() const { return m_accessDateLimit; }
    int getShareKind() const { return m_shareKind; }
    const QString& getCreateDate() const { return m_createDate; }
    const QString& getUpdateDate() const { return m_updateDate; }
    // Any flag value other than 2 counts as not a directory, including the default 0.
    bool isDirectory() const { return m_fileFolderFlag == FLAG_FOLDER; }
    // Derived from the stored text, so it follows every password change and needs no separate
    // flag.
    bool isPasswordSet() const { return !m_accessPassword.isEmpty(); }

    void setAccessCode(const QString& value) { m_accessCode = value; }
    // Stores an empty string too, after which isPasswordSet returns false; checkChanged would
    // ignore it.
    void setAccessPassword(const QString& value) { m_accessPassword = value; }
    void setAccessUrl(const QString& value) { m_accessUrl = value; }
    void setAccessCount(int value) { m_accessCount = value; }
    void setAccessCountLimit(int value) { m_accessCountLimit = value; }
    // Writes the same member that getAccessDateLimit reads, despite the different spelling.
    void setAccessDageLimit(const QString& value) { m_accessDateLimit = value; }
    // The setters overwrite without comparing; use checkChanged when the caller must know whether
    // an update is needed.
    void setShareKind(int value) { m_shareKind = value; }
    void setCreateDate(const QString& value) { m_createDate = value; }
    void setUpdateDate(const QString& value) { m_updateDate = value; }

    // Takes over the given settings where they differ (an empty password keeps the
    // stored one); true when anything changed.
    bool checkChanged(const QString& accessPassword, int accessCountLimit, const QString& accessDateLimit,
                      int shareKind);

private:
    QString m_accessCode;
    QString m_accountName;
    QString m_filePath;
    QString m_accessPassword;
    QString m_accessUrl;
    int m_fileFolderFlag = 0;
    // Only the full constructor or setAccessCount gives this another value; the constructor for
    // new tickets leaves it at 0.
    int m_accessCount = 0;
    int m_accessCountLimit = 0;
    // Kept as text and compared as text, so two spellings of the same date count as a change in
    // checkChanged.
    QString m_accessDateLimit;
    int m_shareKind = 0;
    QString m_createDate;
    QString m_updateDate;
};

// One stored version of a file.
class VELMORA_CORE_EXPORT CTvnHistory {
public:
    CTvnHistory(QString filePath, QString historyKey, QString updateDate, quint64 fileSize, QString opeSrc);
    CTvnHistory(const CTvnHistory&) = default;
    CTvnHistory& operator=(const CTvnHistory&) = default;
    virtual ~CTvnHistory() = default;

    const QString& getFilePath() const { return m_filePath; }
    const QString& getHistoryKey() const { return m_historyKey; }
    const QString& getUpdateDate() const { return m_updateDate; }
    quint64 getFileSize() const { return m_fileSize; }
    const QString& getOpeSrc() const { return m_opeSrc; }
    bool IsHistoryKeyEmpty() const { return m_historyKey.isEmpty(); }
    // Drops the key for good and makes IsHistoryKeyEmpty true; the class has no setter to put it
    // back.
    void HistoryKeyEmpty() { m_historyKey.clear(); }

private:
    QString m_filePath;
    QString m_historyKey;
    QString m_updateDate;
    quint64 m_fileSize = 0;
    QString m_opeSrc;
};

// One storage plan; the price text is built from price and currency.
class VELMORA_CORE_EXPORT CTvnPlan {
public:
    // The numeric price is not kept. It survives only inside the text built here, so code that
    // needs to calculate with it must take it before construction.
    CTvnPlan(QString code, QString name, quint64 size, quint32 price, QString currency);
    CTvnPlan(const CTvnPlan&) = default;
    CTvnPlan& operator=(const CTvnPlan&) = default;
    virtual ~CTvnPlan() = default;

    const QString& getCode() const { return m_code; }
    const QString& getName() const { return m_name; }
    quint64 getSize() const { return m_size; }
    const QString& getPriceInfo() const { return m_priceInfo; }
    const QString& getPriceCurrency() const { return m_priceCurrency; }

private:
    QString m_code;
    QString m_name;
    quint64 m_size = 0;
    // Built once in the constructor; no setter changes price or currency afterwards, so the two
    // stay in step.
    QString m_priceInfo;
    QString m_priceCurrency;
};

// One operation-history entry.
class VELMORA_CORE_EXPORT CTvnEventLog {
public:
    // The arguments passed by reference are copied into members, so the caller's variables need
    // not outlive the entry.
    CTvnEventLog(const quint64& eventLogNo, const int& opeCode, QString fileName, QString filePath,
                 const quint64& fileSize, QString opeDate, QString opeSrc, bool isFolder, QString opeUser,
                 QString fileDate);
    CTvnEventLog(const CTvnEventLog&) = default;
    CTvnEventLog& operator=(const CTvnEventLog&) = default;
    virtual ~CTvnEventLog() = default;

    // Returns a reference to the member, unlike the other number getters; copy the value if it
    // must outlast the entry.
    const quint64& getEventLogNo() const { return m_eventLogNo; }
    int getOpeCode() const { return m_opeCode; }
    const QString& getFileName() const { return m_fileName; }
    const QString& getFilePath() const { return m_filePath; }
    quint64 getFileSize() const { return m_fileSize; }
    const QString& getOpeDate() const { return m_opeDate; }
    const QString& getOpeSrc() const { return m_opeSrc; }
    bool isFolder() const { return m_isFolder; }
    const QString& getOpeUser() const { return m_opeUser; }
    const QString& getFileDate() const { return m_fileDate; }
    // Changes the path only. The file name is a separate member and stays as constructed.
    void setFilePath(const QString& value) { m_filePath = value; }

private:
    quint64 m_eventLogNo = 0;
    int m_opeCode = 0;
    QString m_fileName;
    QString m_filePath;
    quint64 m_fileSize = 0;
    QString m_opeDate;
    QString m_opeSrc;
    bool m_isFolder = false;
    QString m_opeUser;
    QString m_fileDate;
};

// Storage figures of a node, in bytes.
struct VELMORA_CORE_EXPORT CTvnStorageInfo {
    quint64 m_maxSize = 0;
    // GetHistorySizeBytes treats this total as including both the real and the trash size.
    quint64 m_usedSize = 0;
    quint64 m_realSize = 0;
    quint64 m_trashSize = 0;
    // The figures the service gave (a reply may leave some out; those read 0).
    enum Figure : quint32 { MAX_SIZE = 1, USED_SIZE = 2, REAL_SIZE = 4, TRASH_SIZE = 8 };
    // A bit set of Figure values: 5 means that maximum and real size were given, so
    // IsGiven(USED_SIZE) is false. The two size functions do not consult it, so a caller must
    // check it to tell a missing figure from a true 0.
    quint32 m_given = 0;
    bool IsGiven(Figure figure) const { return (m_given & figure) != 0; }

    // maximum - used, 0 when over quota.
    quint64 GetFreeSizeBytes() const;
    // used - trash - real, 0 when the figures do not add up.
    quint64 GetHistorySizeBytes() const;
};
