// Disk web-API transfer benchmark: a file downloaded through CTvnFtDiskApi::_DOWNLOAD
// and uploaded through CTvnFtDiskApi::_UPLOAD against the fake service running as its
// own program (VelmoraFakeService, HTTPS with the test CA, uploads kept as length and
// running CRC), beside peers doing the same work: curl making the same two download
// requests (file key, then data), and a small libcurl program making the same upload
// requests in the same order (whole-file CRC, initial request, one request per 512-KiB
// chunk read from the file with its running CRC; HTTP/1.0, a new connection each),
// all inside its timed run as ours are. Every transfer runs in a process of its own,
// so wall time and peak memory are the client's alone; ours and the peer take turns
// over several pairs (--pairs, at least 5). Run through scripts/bench-disk-transfer.sh.
#include "core/transfer/TvnFtDiskApi.h"

#include "BenchSupport.h"
#include "support/FakeServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <curl/curl.h>
#include <zlib.h>

#include <unistd.h>

namespace {

using bench::Result;

const QString kLogin = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("bench-pw");
constexpr qint64 kChunk = 524288;

// The fake service in its own process, holding the big file.
class FakeService : public bench::FakeService {
public:
    bool start(const QString& program, qint64 size, const QString& dataDir)
    {
        if (!bench::FakeService::start(
                program, {QStringLiteral("--tls"), QStringLiteral("--account"), kLogin + QLatin1Char(':') + kPassword,
                          QStringLiteral("--folder"), QStringLiteral("/bench"), QStringLiteral("--file"),
                          QStringLiteral("/bench/big.bin:%1").arg(size), QStringLiteral("--crc-only"),
                          QStringLiteral("--history"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir}))
            return false;
        for (const QString& line : announced) {
            if (line.startsWith(QLatin1String("file /bench/big.bin ")))
                fileKey = line.section(QLatin1Char(' '), 3);
        }
        return !fileKey.isEmpty();
    }
    // Waits for "uploaded <login> <path> <size> <crc>"; the CRC text, or null.
    QString waitForUpload(const QString& path)
    {
        for (;;) {
            const QString line = nextLine(60000);
            if (line.isNull())
                return QString();
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 5 && parts[0] == QLatin1String("uploaded") && parts[2] == path)
                return parts[4];
        }
    }

    QString fileKey;
};

QByteArray field(const QString& boundary, const char* name, const QString& value)
{
    return QStringLiteral("--%1\r\nContent-Disposition: form-data; name=\"%2\"\r\n\r\n%3\r\n")
        .arg(boundary, QLatin1String(name), value)
        .toUtf8();
}

// The multipart head of an upload request, as the client writes it.
QByteArray head(const QString& boundary, quint32 chksum, const QString& contentKey, const QString& range,
                const QString& name)
{
    QByteArray out = field(boundary, "opesrc", QStringLiteral("UNKNOWN PC"));
    out += field(boundary, "devid", QStringLiteral("0123456789abcdef0123456789abcdef"));
    out += field(boundary, "confrictmode", QStringLiteral("overwrite"));
    out += field(boundary, "chksum", QStringLiteral("%1").arg(chksum, 8, 16, QLatin1Char('0')));
    if (!contentKey.isEmpty())
        out += field(boundary, "contentkey", contentKey);
    out += field(boundary, "contentrange", range);
    out += field(boundary, "path", QStringLiteral("/bench/"));
    out += QStringLiteral("--%1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%2\"\r\n\r\n")
               .arg(boundary, name)
               .toUtf8();
    return out;
}

QByteArray tail(const QString& boundary)
{
    return QStringLiteral("\r\n--%1--\r\n").arg(boundary).toUtf8();
}

// The peer's upload: what CTvnFtDiskApi::_UPLOAD sends, through libcurl alone.
class PeerUpload {
public:
    PeerUpload(QString origin, QString caFile) : m_origin(std::move(origin)), m_caFile(std::move(caFile)) {}

    // Sends `local` as /bench/<name>: 0 when the last chunk was accepted.
    int run(const QString& local, const QString& name)
    {
        QFile source(local);
        if (!source.open(QIODevice::ReadOnly))
            return 1;
        const qint64 size = source.size();
        const QString boundary = QStringLiteral("---TvNsHeLlBoUnDaRy12345");
        const quint32 whole = bench::fileCrc(local);
        QByteArray reply;
        if (!post(QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6000000000"), boundary,
                  head(boundary, whole, QString(), QStringLiteral("0-0/%1").arg(size), name) + tail(boundary), reply))
            return 1;
        const QString contentKey = CTvnFtDiskApi::QuickText(QString::fromUtf8(reply), QStringLiteral("contentkey"));
        if (contentKey.isEmpty())
            return 1;
        uLong crc = crc32(0, nullptr, 0);
        QByteArray body;
        std::vector<char> chunk(kChunk);
        for (qint64 at = 0; at < size; at += kChunk) {
            const qint64 length = std::min(kChunk, size - at);
            if (source.read(chunk.data(), length) != length)
                return 1;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), uInt(length));
            const QString range = QStringLiteral("%1-%2/%3").arg(at).arg(at + length - 1).arg(size);
            body = head(boundary, quint32(crc), contentKey, range, name);
            body.append(chunk.data(), length);
            body += tail(boundary);
            const bool last = at + length >= size;
            if (!post(last ? QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6000000001")
                           : QStringLiteral("/tvapi/upLoadExtension/"),
                      boundary, body, reply)
                || !CTvnFtDiskApi::QuickTest(QString::fromUtf8(reply)).Accepted())
                return 1;
        }
        return 0;
    }

private:
    static size_t collect(char* data, size_t size, size_t count, void* out)
    {
        static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
        return size * count;
    }

    // One POST on a connection of its own, as the client sends it.
    bool post(const QString& object, const QString& boundary, const QByteArray& body, QByteArray& reply)
    {
        reply.clear();
        CURL* easy = curl_easy_init();
        if (!easy)
            return false;
        const QByteArray url = (m_origin + object).toUtf8();
        const QByteArray ca = QFile::encodeName(m_caFile);
        const QByteArray user = (kLogin + QLatin1Char(':') + kPassword).toUtf8();
        const QByteArray type = "Content-Type: multipart/form-data; boundary=" + boundary.toUtf8();
        curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, type.constData());
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(easy, CURLOPT_USERPWD, user.constData());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &PeerUpload::collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        return code == CURLE_OK && status == 200;
    }

    QString m_origin;
    QString m_caFile;
};

// The child: one transfer through the back end; exit 0 on 200. Or the peer's upload:
// --child peer-upload <remote name> <local path> <origin> <CA file>.
int child(const QStringList& args)
{
    // --child download|upload <remote path> <local path>
    if (args.size() < 5)
        return 2;
    if (args[2] == QLatin1String("peer-upload"))
        return args.size() < 7 ? 2 : PeerUpload(args[5], args[6]).run(args[4], args[3]);
    return bench::transferOnce<CTvnFtDiskApi>(args[2] == QLatin1String("download"), args[3], args[4], kLogin,
                                              kPassword);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("--child"))
        return child(args);

    qint64 sizeMiB = 1024;
    int pairs = 5;
    QString fakeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraFakeService");
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--pairs") && i + 1 < args.size())
            pairs = std::max(5, args[++i].toInt());
        else if (args[i] == QLatin1String("--fake") && i + 1 < args.size())
            fakeProgram = args[++i];
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (size <= 0 || curl.isEmpty() || !QFileInfo(fakeProgram).isExecutable()) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--pairs N] [--fake VelmoraFakeService] (needs curl)\n", argv[0]);
        return 2;
    }
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/disk-bench-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    QDir().mkpath(work.filePath(QStringLiteral("fake-data")));
    FakeService fake;
    if (!fake.start(fakeProgram, size, work.filePath(QStringLiteral("fake-data")))) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(fakeProgram));
        return 1;
    }
    fake.pointClientsHere();

    const QString local = work.filePath(QStringLiteral("local source.bin"));
    std::printf("preparing a %lld MiB file...\n", sizeMiB);
    if (!bench::makeSourceFile(local, size)) {
        std::fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    const quint32 crc = bench::fileCrc(local);
    const QString expected = QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%lld MiB over loopback HTTPS, VelmoraFakeService on port %u (its own process), HTTP/1.0, %d pairs\n",
                sizeMiB, fake.port(), pairs);

    const QString ourDownload = work.filePath(QStringLiteral("down-velmora.bin"));
    const QString curlDownload = work.filePath(QStringLiteral("down-curl.bin"));
    const QString keyUrl = fake.origin + QStringLiteral("/tvapi/downLoadExtension/?path=/bench/big.bin&opesrc=UNKNOWN%20PC");
    const QString dataUrl = keyUrl + QStringLiteral("&filekey=%1&startposition=0").arg(fake.fileKey);
    // Every run starts with nothing waiting to be written back (the previous run's
    // output would otherwise slow whichever run comes next).
    const auto settle = [&] {
        QFile::remove(ourDownload);
        QFile::remove(curlDownload);
        ::sync();
    };
    // Downloads bring the service's pattern bytes; uploads send the local file's.
    const quint32 servedCrc = testsupport::patternCrc32(size);
    bool intact = true;
    const auto downloaded = [&](const QString& path) {
        const qint64 got = QFileInfo(path).size();
        const quint32 gotCrc = bench::fileCrc(path);
        if (got != size || gotCrc != servedCrc) {
            std::printf("  %s: %lld bytes, CRC %08x; expected %lld bytes, CRC %08x\n", qPrintable(QFileInfo(path).fileName()),
                        got, gotCrc, size, servedCrc);
            intact = false;
        }
    };
    const bench::Pairs downloads = bench::alternate(
        pairs,
        [&] {
            Result r = bench::runProgram("CTvnFtDiskApi download", self,
                                         {QStringLiteral("--child"), QStringLiteral("download"),
                                          QStringLiteral("/bench/big.bin"), ourDownload});
            downloaded(ourDownload);
            return r;
        },
        [&] {
            // The same two requests: the file key, then the data.
            Result r = bench::runProgram("curl download", curl,
                                         {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                          QStringLiteral("-u"), kLogin + QLatin1Char(':') + kPassword,
                                          QStringLiteral("--cacert"), fake.caFile, QStringLiteral("-o"),
                                          QStringLiteral("/dev/null"), keyUrl, QStringLiteral("-o"), curlDownload, dataUrl});
            downloaded(curlDownload);
            return r;
        },
        settle);
    // Each upload's bytes checked by the CRC the service reports for it.
    const auto upload = [&](const char* name, const QStringList& arguments, const QString& remote) {
        Result r = bench::runProgram(name, self, arguments);
        const QString got = r.ok ? fake.waitForUpload(remote) : QString();
        if (got != expected) {
            std::printf("  %s: the service stored CRC %s; expected %s\n", qPrintable(remote),
                        got.isNull() ? "(none)" : qPrintable(got), qPrintable(expected));
            intact = false;
        }
        return r;
    };
    const bench::Pairs uploads = bench::alternate(
        pairs,
        [&] {
            return upload("CTvnFtDiskApi upload",
                          {QStringLiteral("--child"), QStringLiteral("upload"), QStringLiteral("/bench/up-velmora.bin"), local},
                          QStringLiteral("/bench/up-velmora.bin"));
        },
        [&] {
            return upload("libcurl upload (chunks)",
                          {QStringLiteral("--child"), QStringLiteral("peer-upload"), QStringLiteral("up-curl.bin"), local,
                           fake.origin, fake.caFile},
                          QStringLiteral("/bench/up-curl.bin"));
        },
        [] { ::sync(); });
    fake.stop();

    bench::printPairs("download (key request, then the data)", "CTvnFtDiskApi::_DOWNLOAD", "curl", downloads);
    bench::printPairs("upload (initial request, then 512-KiB chunks)", "CTvnFtDiskApi::_UPLOAD", "libcurl peer", uploads);
    std::printf("targets: wall time ratio 1.30 x, client peak < 64 MiB\n");
    std::printf("every transfer arrived %s\n", intact ? "intact" : "DIFFERENT (see above)");
    return downloads.ok() && uploads.ok() && intact ? 0 : 1;
}
