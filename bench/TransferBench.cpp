// Transfer benchmark: downloads and uploads one file through CWHXHttpFile against a
// real Apache mod_dav on loopback and prints wall time and peak memory beside curl
// on the same file. Run through scripts/bench-transfer.sh (Release build).
#include "foundation/shared/WHXClient.h"
#include "support/ApacheDav.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <zlib.h>

#include <cstdio>
#include <vector>


namespace {

constexpr std::size_t kBlock = 16 * 1024;

using bench::Result;

long selfPeakKiB()
{
    return bench::peakKiB();
}

Result whxDownload(const ApacheDav& dav, const QString& object, quint32 expectedCrc)
{
    Result result("CWHX download");
    QElapsedTimer timer;
    timer.start();
    try {
        CWHXInternetSession session;
        auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), dav.port(), dav.user(), dav.password());
        auto file = connection->OpenRequest(CWHXHttpConnection::HTTP_VERB_GET, object);
        file->SendRequest();
        file->ReceiveResponse();
        uint32_t status = 0;
        file->QueryInfoStatusCode(status);
        std::vector<char> buffer(kBlock);
        uLong crc = crc32(0, nullptr, 0);
        while (const std::size_t n = file->Read(buffer.data(), buffer.size())) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            result.bytes += qint64(n);
        }
        result.ok = status == 200 && quint32(crc) == expectedCrc;
        result.note = QStringLiteral("status %1, CRC %2").arg(status).arg(quint32(crc) == expectedCrc ? "ok" : "WRONG");
    } catch (const CWHXInternetException& e) {
        result.note = QStringLiteral("error %1").arg(e.GetErrorCode());
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKiB = selfPeakKiB();
    return result;
}

Result whxUpload(const ApacheDav& dav, const QString& source, const QString& object)
{
    Result result("CWHX upload");
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        result.note = QStringLiteral("cannot read the source");
        return result;
    }
    QElapsedTimer timer;
    timer.start();
    try {
        CWHXInternetSession session;
        auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), dav.port(), dav.user(), dav.password());
        auto file = connection->OpenRequest(CWHXHttpConnection::HTTP_VERB_PUT, object);
        file->SendRequest(uint64_t(input.size()));
        std::vector<char> buffer(kBlock);
        for (qint64 n; (n = input.read(buffer.data(), qint64(buffer.size()))) > 0;) {
            file->Write(buffer.data(), std::size_t(n));
            result.bytes += n;
        }
        file->ReceiveResponse();
        uint32_t status = 0;
        file->QueryInfoStatusCode(status);
        result.ok = status == 201 || status == 204;
        result.note = QStringLiteral("status %1").arg(status);
    } catch (const CWHXInternetException& e) {
        result.note = QStringLiteral("error %1").arg(e.GetErrorCode());
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKiB = selfPeakKiB();
    return result;
}

// Runs curl (argument list, no shell) and measures it.
Result runCurl(const char* name, const QStringList& arguments)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        Result result(name);
        result.note = QStringLiteral("curl is not installed");
        return result;
    }
    return bench::runProgram(name, curl, arguments);
}

void print(const Result& r, qint64 size)
{
    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("%-15s %9.2f s %9.1f MiB/s %10.1f MiB peak RSS   %s%s\n", r.name, r.seconds,
                r.seconds > 0 ? mib / r.seconds : 0.0, double(r.peakKiB) / 1024.0, r.ok ? "" : "FAILED ",
                qPrintable(r.note));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    if (size <= 0) {
        std::fprintf(stderr, "usage: %s [--size-mib N]\n", argv[0]);
        return 2;
    }

    ApacheDav dav;
    if (!dav.start()) {
        std::fprintf(stderr, "cannot start Apache: %s\n", qPrintable(dav.error()));
        return 1;
    }
    const QString dir = dav.nodeDir(QStringLiteral("dav"));
    const QString source = dir + QStringLiteral("/source.bin");
    std::printf("preparing a %lld MiB file...\n", sizeMiB);
    if (!bench::makeSourceFile(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    dav.shareWithServer();
    const quint32 crc = bench::fileCrc(source);
    const QString credentials = dav.user() + QLatin1Char(':') + dav.password();
    const QString base = dav.baseUrl() + QStringLiteral("/dav/");

    std::printf("transfer of %lld MiB over loopback, Apache mod_dav on port %u, HTTP/1.0\n", sizeMiB, dav.port());
    std::printf("process baseline: %.1f MiB peak RSS\n", double(selfPeakKiB()) / 1024.0);

    CWHXInternetFile::ResetPeakBytesBuffered();
    const Result whxGet = whxDownload(dav, QStringLiteral("/dav/source.bin"), crc);
    const Result curlGet = runCurl("curl download", {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                                     QStringLiteral("-u"), credentials, QStringLiteral("-o"),
                                                     QStringLiteral("/dev/null"), base + QStringLiteral("source.bin")});
    const Result whxPut = whxUpload(dav, source, QStringLiteral("/dav/upload-whx.bin"));
    const Result curlPut = runCurl("curl upload", {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                                   QStringLiteral("-u"), credentials, QStringLiteral("-o"),
                                                   QStringLiteral("/dev/null"), QStringLiteral("-T"), source,
                                                   base + QStringLiteral("upload-curl.bin")});

    print(whxGet, size);
    print(curlGet, size);
    print(whxPut, size);
    print(curlPut, size);
    std::printf("CWHX bytes buffered at most: %zu (cap %zu)\n", CWHXInternetFile::PeakBytesBuffered(),
                CWHXInternetFile::kReadBufferCap);

    bool ok = whxGet.ok && curlGet.ok && whxPut.ok && curlPut.ok;
    for (const char* name : {"/upload-whx.bin", "/upload-curl.bin"}) {
        const QString path = dir + QString::fromLatin1(name);
        const bool same = QFileInfo(path).size() == size && bench::fileCrc(path) == crc;
        std::printf("%s arrived %s\n", name + 1, same ? "intact" : "DIFFERENT");
        ok = ok && same;
    }
    dav.stop();
    return ok ? 0 : 1;
}
