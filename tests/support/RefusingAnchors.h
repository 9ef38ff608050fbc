#pragma once

#include "core/res/CoreStrings.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

namespace testsupport {

// Trust anchors that refuse every request to a test server (127.0.0.1): their file
// missing, or a bundle of another CA; with what the person is told of each, in the
// present language (the words of the request's own set-up).
struct RefusingAnchors {
    const char* name;
    QString file;
    QString told;
};

// Both, their files in `folder` (the other CA's written there).
inline std::vector<RefusingAnchors> refusingAnchors(const QString& folder)
{
    const QString missing = QDir(folder).filePath(QStringLiteral("gone/ca.pem"));
    const QString otherCa = QDir(folder).filePath(QStringLiteral("other-ca.pem"));
    QFile other(otherCa);
    if (other.open(QIODevice::WriteOnly))
        other.write(TestCertificates::instance().untrustedCertPem);
    return {
        {"no file", missing, CoreStrings::Format(2523, {missing, CoreStrings::text(3016)})},
        {"another CA", otherCa, CoreStrings::Format(2522, {QStringLiteral("127.0.0.1"), otherCa, CoreStrings::text(3059)})},
    };
}

} // namespace testsupport
