#include "core/foundation/ReasonWords.h"

#include "core/res/CoreStrings.h"

#include <cerrno>
#include <cstring>

QString ReasonInWords(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        return CoreStrings::text(3010);
    case ENOSPC:
    case EDQUOT:
        return CoreStrings::text(3011);
    case ENOMEM:
        return CoreStrings::text(3012);
    case EIO:
        return CoreStrings::text(3013);
    case EROFS:
        return CoreStrings::text(3014);
    case ENAMETOOLONG:
        return CoreStrings::text(3015);
    case ENOENT:
    case ENOTDIR:
        return CoreStrings::text(3016);
    case EBADMSG:
        return CoreStrings::text(3017);
    case EISDIR:
        return CoreStrings::text(3018);
    case ELOOP:
        return CoreStrings::text(2999);
    case EACCES:
    case EPERM:
        return CoreStrings::text(3001);
    default:
        return CoreStrings::Format(3002, {QString::fromLocal8Bit(std::strerror(error ? error : EINVAL))});
    }
}

QString SetUpFailureInWords(const platform::LocalFailure& failure)
{
    if (failure.IsTrustAnchorsFile())
        return CoreStrings::Format(2523, {failure.file, ReasonInWords(failure.error)});
    if (failure.source == platform::LocalFailure::Source::RefusedCertificate)
        return CoreStrings::Format(2522, {failure.server, failure.file, failure.SystemReason()});
    return {};
}
