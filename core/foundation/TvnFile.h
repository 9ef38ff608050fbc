#pragma once

#include "platform/Export.h"

#include <QDateTime>
#include <QIcon>
#include <QString>

#include <cstdint>

// One remote (or local) folder entry of a listing.
class VELMORA_CORE_EXPORT CTvnFile {
public:
    static const QString TVN_CONTENT_TYPE_DIRECTORY;    // "TvnFileContentTypeDirectory"
    static const QString TVN_CONTENT_TYPE_REGULAR_FILE; // "TvnFileContentTypeRegularFile"

    // Dates already in the local form "yyyy/MM/dd HH:mm:ss".
    CTvnFile(QString href, bool isDirectory, QString createTime, QString modifyTime, quint64 size);
    // Dates as the servers send them (see CreateDateTimeObject).
    CTvnFile(QString href, bool isDirectory, QString createTime, QString modifyTime, quint64 size,
             quint32 ticketCount);
    CTvnFile(QString href, QString fileKey, bool isDirectory, QString createTime, QString modifyTime,
             quint64 size, quint32 ticketCount);
    // Copies every field, the cached icon index and type text included.
    explicit CTvnFile(const CTvnFile* other);
    CTvnFile(const CTvnFile&) = default;
    CTvnFile& operator=(const CTvnFile&) = default;
    virtual ~CTvnFile() = default;

    const QString& getHref() const { return m_href; }
    // Names the entry by another form of its path (decoded, as getHref gives it).
    void setHref(QString href) { m_href = std::move(href); }
    const QString& getFileKey() const { return m_fileKey; }
    const QString& getContentType() const { return m_contentType; }
    bool getIsDirectory() const { return m_isDirectory; }
    const QString& getCreateTimeStr() const { return m_createTimeStr; }
    // nullptr when the entry has no create time; the time may be invalid when a
    // local-form text did not read as a date.
    const QDateTime* getCreateTime() const { return m_hasCreateTime ? &m_createTime : nullptr; }
    const QString& getModifyTimeStr() const { return m_modifyTimeStr; }
    const QDateTime* getModifyTime() const { return m_hasModifyTime ? &m_modifyTime : nullptr; }
    const QString& getContentLenStr() const { return m_contentLenStr; }
    quint64 getContentLen() const { return m_contentLen; }
    quint32 getTicketCount() const { return m_ticketCount; }
    // Index of the entry's icon in the shell icon registry, asked once and cached.
    int getSysIconIdx();
    // The icon behind an index of getSysIconIdx (GUI thread); null for an unknown index.
    static QIcon GetSysIcon(int index);
    // Type text ("File Folder", "PNG image", "TXT File" ...), asked once and cached.
    const QString& getSysFileDesc();

    // Local time as "yyyy/MM/dd HH:mm:ss" in the installed local zone.
    static QString CreateDateTimeString(const QDateTime& time);
    // Reads a server date text into a local time. A text with "GMT" is UTC; one
    // without a zone is the service's time (UTC+9). False for "-", text that does
    // not read as a date and years after 2038; a time before 1900 gives a null
    // QDateTime and true.
    static bool CreateDateTimeObject(const QString& text, QDateTime& localTime);
    // "0 B" ... "1024 B", "2 KB" ... "1000 KB", "0.98 MB", "1.00 MB", ..., "5120.00 TB".
    static QString CreateContentLenString(quint64 bytes);

private:
    enum class DateForm { Local, Server };
    void init(QString href, QString fileKey, bool isDirectory, const QString& createTime,
              const QString& modifyTime, quint64 size, quint32 ticketCount, DateForm form);
    static void readDate(const QString& text, DateForm form, QDateTime& time, QString& timeStr, bool& has);

    QString m_href;
    QString m_fileKey;
    QString m_contentType;
    bool m_isDirectory = false;
    QDateTime m_createTime;
    QString m_createTimeStr;
    bool m_hasCreateTime = false;
    QDateTime m_modifyTime;
    QString m_modifyTimeStr;
    bool m_hasModifyTime = false;
    QString m_contentLenStr;
    quint64 m_contentLen = 0;
    quint32 m_ticketCount = 0;
    int m_sysIconIdx = -1;
    QString m_sysFileDesc;
    bool m_hasSysFileDesc = false;
};
