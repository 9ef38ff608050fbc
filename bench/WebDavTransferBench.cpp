// WebDAV transfer back-end benchmark: a file downloaded and uploaded through
// CTvnFtWebDav (_DOWNLOAD into a local file, _UPLOAD from it) against a real Apache
// mod_dav on loopback, beside curl moving the same file the same way. Each transfer
// runs in a process of its own, so wall time and peak memory are that transfer's;
// ours and curl take turns over several pairs (--pairs, at least 5). Run through
// scripts/bench-webdav-transfer.sh (Release build).
#include "core/foundation/shared/Utils.h"
#include "core/transfer/TvnFtWebDav.h"
#include "support/ApacheDav.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>


namespace {

using bench::Result;

// The child: one transfer through the back end; exit 0 on 200.
int child(const QStringList& args)
{
    // --child download|upload <url> <local> <user> <password>
    if (args.size() < 7)
        return 2;
    CTvnFtWebDav backEnd;
    // The two calls take their paths in opposite order: _DOWNLOAD gets the URL first, _UPLOAD the
    // local file first, while the command line always has the URL in args[3]. Any mode word other
    // than "download" uploads.
    const int result = args[2] == QLatin1String("download")
                           ? backEnd._DOWNLOAD(args[3], args[4], args[5], args[6], 0)
                           : backEnd._UPLOAD(args[4], args[3], args[5], args[6], nullptr);
    if (result != 200)
        std::fprintf(stderr, "transfer result %d\n", result);
    // The result can't be the exit code itself: the system keeps only its low 8 bits, so 404 would
    // read as 148 and 512 as success.
    return result == 200 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The parent starts this same program again for its own transfers. The check has to come
    // before the options and the server below, or each child would set up a benchmark of its own.
    if (args.size() > 1 && args[1] == QLatin1String("--child"))
        return child(args);

    qint64 sizeMiB = 1024;
    int pairs = 5;
    // An option takes the next argument as its value, and one without a value is ignored. "--pairs
    // 3" still gives 5 pairs; a size that is not a number becomes 0 and ends at the usage message.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--pairs") && i + 1 < args.size())
            pairs = std::max(5, args[++i].toInt());
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (size <= 0 || curl.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--size-mib N] (needs curl)\n", argv[0]);
        return 2;
    }

    ApacheDav dav;
    if (!dav.start()) {
        std::fprintf(stderr, "cannot start Apache: %s\n", qPrintable(dav.error()));
        return 1;
    }
    // Local files beside the served ones (the same file system).
    QTemporaryDir work(dav.nodeDir(QStringLiteral("dav")) + QStringLiteral("/../bench-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString dir = dav.nodeDir(QStringLiteral("dav"));
    const QString served = dir + QStringLiteral("/source file.bin");
    const QString local = work.filePath(QStringLiteral("local source.bin"));
    std::printf("preparing a %lld MiB file...\n", sizeMiB);
    // The copy is made only once the source is fully written. Both files then hold the same bytes,
    // so one checksum serves for downloads and uploads alike.
    if (!bench::makeSourceFile(served, size) || !QFile::copy(served, local)) {
        std::fprintf(stderr, "cannot write the source files\n");
        return 1;
    }
    dav.shareWithServer();
    const quint32 crc = bench::fileCrc(local);
    const QString credentials = dav.user() + QLatin1Char(':') + dav.password();
    // The file names hold spaces, so they are encoded here; both programs are given the same URL
    // for the download.
    auto url = [&](const QString& name) {
        return dav.baseUrl() + QStringLiteral("/dav") + Utils::UrlSafe(Utils::UrlEncode(QLatin1Char('/') + name));
    };
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("%lld MiB over loopback, Apache mod_dav on port %u, HTTP/1.0; each transfer in its own process, %d pairs\n",
                sizeMiB, dav.port(), pairs);
    const QString ourDownload = work.filePath(QStringLiteral("down-velmora.bin"));
    const QString curlDownload = work.filePath(QStringLiteral("down-curl.bin"));
    bool intact = true;
    // One bad file makes the whole run bad: intact never returns to true, and later files are no
    // longer read. The size is compared first, which spares the checksum for a file cut short. It
    // runs after runProgram has returned its result.
    const auto arrived = [&](const QString& path) {
        intact = intact && QFileInfo(path).size() == size && bench::fileCrc(path) == crc;
    };
    // With the old downloads gone, a transfer that writes nothing can't pass on the file of an
    // earlier round. The sync flushes written data, so that one transfer's disk writes don't
    // burden the next.
    const auto settle = [&] {
        QFile::remove(ourDownload);
        QFile::remove(curlDownload);
        ::sync();
    };
    const bench::Pairs downloads = bench::alternate(
        pairs,
        [&] {
            // With the program's name in front these make the seven arguments child() asks for, in
            // the order it reads them.
            Result r = bench::runProgram("CTvnFtWebDav download", self,
                                         {QStringLiteral("--child"), QStringLiteral("download"),
                                          url(QStringLiteral("source file.bin")), ourDownload, dav.user(), dav.password()});
            arrived(ourDownload);
            return r;
        },
        [&] {
            // -f makes curl fail on an HTTP error instead of saving the error page as the
            // download.
            Result r = bench::runProgram("curl download", curl,
                                         {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                          QStringLiteral("-u"), credentials, QStringLiteral("-o"), curlDownload,
                                          url(QStringLiteral("source file.bin"))});
            arrived(curlDownload);
            return r;
        },
        settle);
    const bench::Pairs uploads = bench::alternate(
        pairs,
        [&] {
            Result r = bench::runProgram("CTvnFtWebDav upload", self,
                                         {QStringLiteral("--child"), QStringLiteral("upload"),
                                          url(QStringLiteral("up velmora.bin")), local, dav.user(), dav.password()});
            // Uploads are checked in the served folder itself, without a second transfer.
            arrived(dir + QStringLiteral("/up velmora.bin"));
            return r;
        },
        [&] {
            // -T sends the local file with PUT; -o here only discards the server's reply.
            Result r = bench::runProgram("curl upload", curl,
                                         {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                          QStringLiteral("-u"), credentials, QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                          QStringLiteral("-T"), local, url(QStringLiteral("up curl.bin"))});
            arrived(dir + QStringLiteral("/up curl.bin"));
            return r;
        },
        [] { ::sync(); });
    dav.stop();

    bench::printPairs("download", "CTvnFtWebDav::_DOWNLOAD", "curl", downloads);
    bench::printPairs("upload", "CTvnFtWebDav::_UPLOAD", "curl", uploads);
    // The targets are printed for the reader; the exit code below does not depend on them.
    std::printf("targets: wall time ratio 1.10 x, peak < 64 MiB\n");
    std::printf("every transfer arrived %s\n", intact ? "intact" : "DIFFERENT");
    return downloads.ok() && uploads.ok() && intact ? 0 : 1;
}
