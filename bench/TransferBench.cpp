// Transfer benchmark: downloads and uploads one file through CWHXHttpFile against a
// real Apache mod_dav on loopback and prints wall time and peak memory beside curl
// on the same file, the two taking turns over several pairs (--pairs, at least 5).
// Run through scripts/bench-transfer.sh (Release build).
//
// Two further modes time a download alone, as a whole process beside curl's:
//   --serve [--size-mib N]   starts Apache with the file and prints its URL and
//                            credentials, then serves until SIGINT or SIGTERM;
//   --get URL USER PASSWORD  downloads URL once through CWHXHttpFile (bytes dropped)
//                            and prints the time; exit status 0 on a 200 reply.
#include "foundation/shared/WHXClient.h"
#include "support/ApacheDav.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// The size of the buffer handed to each Read and Write of the client, for downloads and uploads
// alike.
constexpr std::size_t kBlock = 16 * 1024;

using bench::Result;

// The high-water mark of the whole process, Qt and the benchmark's own buffers included, which is
// why main() prints a baseline before the first transfer.
long selfPeakKiB()
{
    return bench::peakKiB();
}

// Downloads `object` through CWHXHttpFile, reading 16 KiB blocks. The timed run drops
// the bytes, as curl -o /dev/null does; a second, untimed run checks their CRC-32.
Result whxDownload(const ApacheDav& dav, const QString& object, quint32 expectedCrc)
{
    Result result("CWHX download");
    // Each call opens a session of its own, so both passes make a complete request. `bytes` is
    // added to, not reset, so callers pass in a zero; `crc` is restarted here and keeps its start
    // value when `check` is false.
    const auto download = [&](bool check, qint64& bytes, uLong& crc) -> uint32_t {
        CWHXInternetSession session;
        auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), dav.port(), dav.user(), dav.password());
        auto file = connection->OpenRequest(CWHXHttpConnection::HTTP_VERB_GET, object);
        file->SendRequest();
        file->ReceiveResponse();
        uint32_t status = 0;
        file->QueryInfoStatusCode(status);
        std::vector<char> buffer(kBlock);
        crc = crc32(0, nullptr, 0);
        // A read of 0 bytes ends the body; shorter reads than the buffer are fine because only `n`
        // bytes are counted and summed.
        while (const std::size_t n = file->Read(buffer.data(), buffer.size())) {
            if (check)
                crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            bytes += qint64(n);
        }
        return status;
    };
    try {
        QElapsedTimer timer;
        timer.start();
        uLong crc = 0;
        const uint32_t status = download(false, result.bytes, crc);
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        // Time and peak are taken before the checking pass, so its CRC work and second request
        // count towards neither.
        result.peakKiB = selfPeakKiB();
        qint64 checked = 0;
        download(true, checked, crc);
        // The status comes from the timed pass and the CRC from the second one; equal byte counts
        // tie the two together.
        result.ok = status == 200 && quint32(crc) == expectedCrc && checked == result.bytes;
        result.note = QStringLiteral("status %1, CRC %2 (checked untimed)")
                          .arg(status)
                          .arg(quint32(crc) == expectedCrc ? "ok" : "WRONG");
    } catch (const CWHXInternetException& e) {
        // `ok` stays false here. If the timed pass threw, `seconds` is still 0; if only the
        // checking pass did, the measured figures remain.
        result.note = QStringLiteral("error %1").arg(e.GetErrorCode());
    }
    return result;
}

// Streams the file from disk in blocks, so the time covers reading the source, sending it and
// waiting for the server's reply. Whether the stored bytes are right is checked by the caller,
// outside the timing.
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
        // The length is given before any of the body: HTTP/1.0 has no chunked encoding, so the
        // server must learn it from the request head.
        file->SendRequest(uint64_t(input.size()));
        std::vector<char> buffer(kBlock);
        for (qint64 n; (n = input.read(buffer.data(), qint64(buffer.size()))) > 0;) {
            file->Write(buffer.data(), std::size_t(n));
            result.bytes += n;
        }
        // Asked for only after the last block, since the server answers a PUT once it has the
        // whole body.
        file->ReceiveResponse();
        uint32_t status = 0;
        file->QueryInfoStatusCode(status);
        // mod_dav answers 201 when the PUT creates the file and 204 when it replaces one. Every
        // round uses the same target name, so the first normally gives 201 and later ones 204.
        result.ok = status == 201 || status == 204;
        result.note = QStringLiteral("status %1").arg(status);
    } catch (const CWHXInternetException& e) {
        result.note = QStringLiteral("error %1").arg(e.GetErrorCode());
    }
    // Outside the try block, so a failed upload also reports the time it took until the error.
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKiB = selfPeakKiB();
    return result;
}

// Runs curl (argument list, no shell) and measures it.
Result runCurl(const char* name, const QStringList& arguments)
{
    // Looked up before runProgram() starts its clock, so the search costs curl no measured time.
    // Without curl the result is a failed run with a note, which printPairs() lists, and the
    // benchmark goes on.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        Result result(name);
        result.note = QStringLiteral("curl is not installed");
        return result;
    }
    return bench::runProgram(name, curl, arguments);
}

// One download of `url` through CWHXHttpFile, the bytes read in blocks and dropped.
int getOnce(const QString& url, const QString& user, const QString& password)
{
    const QUrl parsed(url);
    QElapsedTimer timer;
    // Started before the session exists, so connecting is part of the printed time.
    timer.start();
    qint64 bytes = 0;
    uint32_t status = 0;
    try {
        CWHXInternetSession session;
        auto connection =
            session.GetHttpConnection(parsed.host(), quint16(parsed.port(80)), user, password);
        // Kept percent-encoded because it goes into the request: a file named "a b" has to be
        // asked for as "a%20b".
        auto file = connection->OpenRequest(CWHXHttpConnection::HTTP_VERB_GET, parsed.path(QUrl::FullyEncoded));
        file->SendRequest();
        file->ReceiveResponse();
        file->QueryInfoStatusCode(status);
        std::vector<char> buffer(kBlock);
        while (const std::size_t n = file->Read(buffer.data(), buffer.size()))
            bytes += qint64(n);
    } catch (const CWHXInternetException& e) {
        std::fprintf(stderr, "error %u\n", e.GetErrorCode());
        return 1;
    }
    // The last figure is the client's own count of buffered bytes, not the memory of the process.
    std::printf("CWHX download %lld bytes in %.3f s, status %u, at most %zu bytes buffered\n", bytes,
                double(timer.nsecsElapsed()) / 1e9, status, CWHXInternetFile::PeakBytesBuffered());
    return status == 200 ? 0 : 1;
}

// Serves a file of `size` bytes until SIGINT or SIGTERM.
int serve(qint64 size)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before Apache starts and before the file is written: a signal that comes during the
    // preparation stays pending until sigwait() instead of ending the process with the server
    // still running. Threads created later inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    ApacheDav dav;
    if (!dav.start()) {
        std::fprintf(stderr, "cannot start Apache: %s\n", qPrintable(dav.error()));
        return 1;
    }
    const QString source = dav.nodeDir(QStringLiteral("dav")) + QStringLiteral("/source.bin");
    if (!bench::makeSourceFile(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    dav.shareWithServer();
    // URL, user and password separated by spaces, in the order that --get takes them.
    std::printf("%s/dav/source.bin %s %s\n", qPrintable(dav.baseUrl()), qPrintable(dav.user()),
                qPrintable(dav.password()));
    // Output to a pipe is held back in a buffer, and the process is about to wait; without the
    // flush a script reading the line would not get it until the server stopped.
    std::fflush(stdout);
    int received = 0;
    // Takes the blocked signal as a return value rather than through a handler, so stopping Apache
    // below runs as ordinary code.
    sigwait(&stop, &received);
    dav.stop();
    return 0;
}

} // namespace

// Exit status: 0 when every run succeeded and every upload arrived whole, 1 when something failed,
// 2 for an unusable size. With --serve or --get the status is that of serve() or getOnce().
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int pairs = 5;
    bool serving = false;
    const QStringList args = app.arguments();
    // --serve only sets a flag, so --size-mib may follow it, while --get acts at once and ignores
    // what comes after its three values. --pairs never goes below 5: both "3" and a word that is
    // not a number give 5.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--pairs") && i + 1 < args.size())
            pairs = std::max(5, args[++i].toInt());
        else if (args[i] == QLatin1String("--serve"))
            serving = true;
        else if (args[i] == QLatin1String("--get") && i + 3 < args.size())
            return getOnce(args[i + 1], args[i + 2], args[i + 3]);
    }
    if (serving)
        return serve(sizeMiB * 1024 * 1024);
    const qint64 size = sizeMiB * 1024 * 1024;
    // Text that is not a number converts to 0 and so ends up here too.
    if (size <= 0) {
        std::fprintf(stderr, "usage: %s [--size-mib N]\n", argv[0]);
        return 2;
    }

    ApacheDav dav;
    if (!dav.start()) {
        std::fprintf(stderr, "cannot start Apache: %s\n", qPrintable(dav.error()));
        return 1;
    }
    // The served folder as a path on disk. The source is written and the uploads are checked
    // directly through it, so neither step costs an HTTP transfer.
    const QString dir = dav.nodeDir(QStringLiteral("dav"));
    const QString source = dir + QStringLiteral("/source.bin");
    std::printf("preparing a %lld MiB file...\n", sizeMiB);
    if (!bench::makeSourceFile(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    dav.shareWithServer();
    // The one reference for both directions: downloads are compared with it in whxDownload(),
    // uploads in `arrived`.
    const quint32 crc = bench::fileCrc(source);
    const QString credentials = dav.user() + QLatin1Char(':') + dav.password();
    const QString base = dav.baseUrl() + QStringLiteral("/dav/");

    std::printf("transfer of %lld MiB over loopback, Apache mod_dav on port %u, HTTP/1.0\n", sizeMiB, dav.port());
    std::printf("process baseline: %.1f MiB peak RSS\n", double(selfPeakKiB()) / 1024.0);

    // Clears the client's buffer count so that the maximum printed at the end belongs to the
    // transfers below.
    CWHXInternetFile::ResetPeakBytesBuffered();
    const bench::Pairs downloads = bench::alternate(
        pairs, [&] { return whxDownload(dav, QStringLiteral("/dav/source.bin"), crc); },
        [&] {
            // -f turns an HTTP error into a non-zero exit status, which is what runProgram()
            // judges success by; without it an error page would pass as a finished download.
            return runCurl("curl download", {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                             QStringLiteral("-u"), credentials, QStringLiteral("-o"),
                                             QStringLiteral("/dev/null"), base + QStringLiteral("source.bin")});
        });
    bool intact = true;
    // Compares size first, so a short file is rejected without reading it. Once one upload has
    // differed, `intact` stays false and later files are not read.
    const auto arrived = [&](const char* name) {
        const QString path = dir + QString::fromLatin1(name);
        intact = intact && QFileInfo(path).size() == size && bench::fileCrc(path) == crc;
    };
    const bench::Pairs uploads = bench::alternate(
        pairs,
        [&] {
            // The check follows the finished measurement, so reading the stored file back is not
            // part of the upload's time.
            Result r = whxUpload(dav, source, QStringLiteral("/dav/upload-whx.bin"));
            arrived("/upload-whx.bin");
            return r;
        },
        [&] {
            // -T sends the source as a PUT, the same request whxUpload() makes, and -o drops the
            // body of the server's reply.
            Result r = runCurl("curl upload", {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                               QStringLiteral("-u"), credentials, QStringLiteral("-o"),
                                               QStringLiteral("/dev/null"), QStringLiteral("-T"), source,
                                               base + QStringLiteral("upload-curl.bin")});
            arrived("/upload-curl.bin");
            return r;
        });

    bench::printPairs("download", "CWHXHttpFile (in process)", "curl", downloads);
    bench::printPairs("upload", "CWHXHttpFile (in process)", "curl", uploads);
    // The maximum covers downloads and uploads together and is printed beside the client's own
    // read buffer limit for comparison.
    std::printf("CWHX bytes buffered at most: %zu (cap %zu)\n", CWHXInternetFile::PeakBytesBuffered(),
                CWHXInternetFile::kReadBufferCap);
    std::printf("every upload arrived %s\n", intact ? "intact" : "DIFFERENT");
    dav.stop();
    // The conditional binds last, so all three must hold for 0. A side without a single run of
    // ours also counts as failed, because Pairs::ok() is false for an empty list.
    return downloads.ok() && uploads.ok() && intact ? 0 : 1;
}
