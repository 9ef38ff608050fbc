/*
 * Builds the Basic authorization value in one place and puts it into three kinds of request, so
 * the overloads differ only in how a header is handed over. It also holds the 501 answers of back
 * ends that offer neither tokens nor properties.
 */
#include "core/foundation/TvnBaseInterface.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/shared/Utils.h"
#include "core/foundation/shared/WHXHttpFile.h"
#include "platform/HttpRequest.h"

QString CTvnBaseInterface::BasicAuthorizationValue(const QString& login, const QString& password)
{
    // The whole UTF-8 text of both, whatever their length.
    const QByteArray joined = Utils::Utf16ToUtf8(login) + ':' + Utils::Utf16ToUtf8(password);
    // Base64 is plain ASCII, so Latin-1 loses nothing. Login "a" and password "b" give "a:b" and
    // so "Basic YTpi".
    return QStringLiteral("Basic ") + QString::fromLatin1(Utils::Base64Encode(joined));
}

bool CTvnBaseInterface::SetAuthorizationHeader(CWHXHttpFile& request, const QString& login, const QString& password)
{
    // This request takes raw header text, so the line brings its own name and CRLF; the other
    // overloads pass name and value apart.
    return request.AddRequestHeaders(QStringLiteral("Authorization: %1\r\n").arg(BasicAuthorizationValue(login, password)));
}

void CTvnBaseInterface::SetAuthorizationHeader(platform::HttpRequest& request, const QString& login,
                                               const QString& password)
{
    request.setRequestHeader(QStringLiteral("Authorization"), BasicAuthorizationValue(login, password));
}

void CTvnBaseInterface::SetAuthorizationHeader(TvnHttpRequest& request, const QString& login, const QString& password)
{
    // Appends without looking for an earlier entry, so call it once per request.
    request.headers.emplace_back(QStringLiteral("Authorization"), BasicAuthorizationValue(login, password));
}

int CTvnNotImplBase::_GET_TOKEN(const QString&, const QString&, QString&, uint32_t, void*)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnNotImplBase::_GET_TOKEN() invoked...");
    return 501;
}

int CTvnNotImplBase::_GET_PROPERTY(const QString&, const QString&, CTvnBaseInfo*)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnNotImplBase::_GET_PROPERTY() invoked...");
    return 501;
}
