/*
 * Builds the record objects and holds the few calculations they need. Constructors move their
 * string arguments into the members, so a caller that passes temporaries pays for no extra copy.
 * checkChanged merges edited settings into a ticket and reports whether anything differed. The
 * storage functions work on unsigned sizes and test the operands before subtracting, so a result
 * never wraps around.
 */
#include "core/foundation/TvnRecords.h"

#include "core/res/CoreStrings.h"

CTvnTicket::CTvnTicket(QString accessCode, QString accountName, QString filePath, QString accessPassword,
                       QString accessUrl, int fileFolderFlag, int accessCount, int accessCountLimit,
                       QString accessDateLimit, int shareKind, QString createDate, QString updateDate)
    : m_accessCode(std::move(accessCode))
    , m_accountName(std::move(accountName))
    , m_filePath(std::move(filePath))
    , m_accessPassword(std::move(accessPassword))
    , m_accessUrl(std::move(accessUrl))
    , m_fileFolderFlag(fileFolderFlag)
    , m_accessCount(accessCount)
    , m_accessCountLimit(accessCountLimit)
    , m_accessDateLimit(std::move(accessDateLimit))
    , m_shareKind(shareKind)
    , m_createDate(std::move(createDate))
    , m_updateDate(std::move(updateDate))
{
}

// Members not listed here keep the defaults from the class: empty strings and an access count of
// 0.
CTvnTicket::CTvnTicket(QString filePath, QString accessPassword, int fileFolderFlag, int accessCountLimit,
                       QString accessDateLimit, int shareKind)
    : m_filePath(std::move(filePath))
    , m_accessPassword(std::move(accessPassword))
    , m_fileFolderFlag(fileFolderFlag)
    , m_accessCountLimit(accessCountLimit)
    , m_accessDateLimit(std::move(accessDateLimit))
    , m_shareKind(shareKind)
{
}

bool CTvnTicket::checkChanged(const QString& accessPassword, int accessCountLimit, const QString& accessDateLimit,
                              int shareKind)
{
    bool changed = false;
    // Since an empty password means no change, this method cannot remove one; setAccessPassword
    // can.
    if (!accessPassword.isEmpty() && accessPassword != m_accessPassword) {
        m_accessPassword = accessPassword;
        changed = true;
    }
    // Each setting is tested on its own without an early return, so several differences are all
    // taken over in one call.
    if (accessCountLimit != m_accessCountLimit) {
        m_accessCountLimit = accessCountLimit;
        changed = true;
    }
    // Unlike the password, an empty date limit is a real value here and replaces a stored one.
    if (accessDateLimit != m_accessDateLimit) {
        m_accessDateLimit = accessDateLimit;
        changed = true;
    }
    if (shareKind != m_shareKind) {
        m_shareKind = shareKind;
        changed = true;
    }
    return changed;
}

CTvnHistory::CTvnHistory(QString filePath, QString historyKey, QString updateDate, quint64 fileSize,
                         QString opeSrc)
    : m_filePath(std::move(filePath))
    , m_historyKey(std::move(historyKey))
    , m_updateDate(std::move(updateDate))
    , m_fileSize(fileSize)
    , m_opeSrc(std::move(opeSrc))
{
}

CTvnPlan::CTvnPlan(QString code, QString name, quint64 size, quint32 price, QString currency)
    : m_code(std::move(code))
    , m_name(std::move(name))
    , m_size(size)
    , m_priceCurrency(std::move(currency))
{
    // The test must use the member, because the currency argument was already moved from. Yen
    // prices are put into a text resource in place of %u; for other currencies the text is just
    // the number in brackets, such as "(5)", and the currency has to be read from
    // getPriceCurrency.
    if (m_priceCurrency == QLatin1String("JPY"))
        m_priceInfo = CoreStrings::text(2064).replace(QLatin1String("%u"), QString::number(price));
    else
        m_priceInfo = QStringLiteral("(%1)").arg(price);
}

CTvnEventLog::CTvnEventLog(const quint64& eventLogNo, const int& opeCode, QString fileName, QString filePath,
                           const quint64& fileSize, QString opeDate, QString opeSrc, bool isFolder,
                           QString opeUser, QString fileDate)
    : m_eventLogNo(eventLogNo)
    , m_opeCode(opeCode)
    , m_fileName(std::move(fileName))
    , m_filePath(std::move(filePath))
    , m_fileSize(fileSize)
    , m_opeDate(std::move(opeDate))
    , m_opeSrc(std::move(opeSrc))
    , m_isFolder(isFolder)
    , m_opeUser(std::move(opeUser))
    , m_fileDate(std::move(fileDate))
{
}

quint64 CTvnStorageInfo::GetFreeSizeBytes() const
{
    // With maximum 10 and used 12, a plain unsigned subtraction would give a huge number instead
    // of 0.
    return m_maxSize > m_usedSize ? m_maxSize - m_usedSize : 0;
}

quint64 CTvnStorageInfo::GetHistorySizeBytes() const
{
    const quint64 accounted = m_trashSize + m_realSize;
    // An unsigned sum that wrapped is smaller than either operand, which the first test detects.
    // For used 100, trash 10 and real 60, accounted is 70 and the result is 30; for used 70 or
    // less it is 0.
    if (accounted < m_trashSize || m_usedSize <= accounted) // overflow or nothing left
        return 0;
    return m_usedSize - accounted;
}
