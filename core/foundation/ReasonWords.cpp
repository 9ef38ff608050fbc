/*
 * Turns error numbers into sentences for the person, picking each text by its number in
 * CoreStrings. SetUpFailureInWords chooses the sentence by the failure's source and fills its
 * reason through ReasonInWords or CertificateReasonInWords. Nothing is logged or kept between
 * calls.
 */
#include "core/foundation/ReasonWords.h"

#include "core/res/CoreStrings.h"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

QString ReasonInWords(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        return CoreStrings::text(3050);
    // A used-up quota reads the same as a full disk.
    case ENOSPC:
    case EDQUOT:
        return CoreStrings::text(3051);
    case ENOMEM:
        return CoreStrings::text(3052);
    case EIO:
        return CoreStrings::text(3053);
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
        // An errno of 0 is replaced by EINVAL, because strerror(0) would give success as the
        // reason. The system's words come in the locale's encoding, hence fromLocal8Bit.
        return CoreStrings::Format(3002, {QString::fromLocal8Bit(std::strerror(error ? error : EINVAL))});
    }
}

QString CertificateReasonInWords(int verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CoreStrings::text(3059);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return CoreStrings::text(3060);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CoreStrings::text(3061);
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CoreStrings::text(3062);
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return CoreStrings::text(3063);
    case X509_V_ERR_CERT_REVOKED:
        return CoreStrings::text(3064);
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return CoreStrings::text(3065);
    // X509_V_OK has no case of its own, so a result of 0 also ends here and is shown as "0".
    default:
        // A rare result by its number: the log has the library's own words.
        return CoreStrings::Format(3066, {QString::number(verifyResult)});
    }
}

QString SetUpFailureInWords(const platform::LocalFailure& failure)
{
    using Source = platform::LocalFailure::Source;
    // The source decides how failure.error is read: an errno for TrustAnchors and Socket, an
    // X509_V_ERR_* result for RefusedCertificate. Mixing them up would give a wrong but plausible
    // reason.
    switch (failure.source) {
    case Source::TrustAnchors:
        if (failure.IsTrustAnchorsFile())
            return CoreStrings::Format(2523, {failure.file, ReasonInWords(failure.error)});
        // The machine's errno at the file (out of descriptors or memory, an I/O error).
        return CoreStrings::Format(3058, {failure.file, ReasonInWords(failure.error)});
    case Source::RefusedCertificate:
        return CoreStrings::Format(2522, {failure.server, failure.file, CertificateReasonInWords(failure.error)});
    case Source::Socket:
        return CoreStrings::Format(3057, {ReasonInWords(failure.error)});
    case Source::None:
    // Listed by name instead of under a default, so a compiler that checks enum switches can point
    // out a newly added source.
    case Source::Item:
        break;
    }
    return {};
}
