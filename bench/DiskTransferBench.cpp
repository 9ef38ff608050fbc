// Disk web-API transfer benchmark: a file downloaded through CTvnFtDiskApi::_DOWNLOAD
// and uploaded through CTvnFtDiskApi::_UPLOAD against the fake service running as its
// own program (VelmoraFakeService, HTTPS with the test CA, uploads kept as length and
// running CRC), beside curl: one curl fetching the same data URL, and one curl run
// sending the same chunk requests from a generated --config file (HTTP/1.0, a new
// connection each). Every transfer runs in a process of its own, so wall time and
// peak memory are the client's alone. Run through scripts/bench-disk-transfer.sh.
#include "core/transfer/TvnFtDiskApi.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

namespace {

using bench::Result;

const QString kLogin = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("bench-pw");
constexpr qint64 kChunk = 524288;

// The child: one transfer through the back end; exit 0 on 200.
int child(const QStringList& args)
{
    // --child download|upload <remote path> <local path>
    if (args.size() < 5)
        return 2;
    CTvnFtDiskApi backEnd;
    const int result = args[2] == QLatin1String("download")
                           ? backEnd._DOWNLOAD(args[3], args[4], kLogin, kPassword, 0)
                           : backEnd._UPLOAD(args[4], args[3], kLogin, kPassword, nullptr);
    if (result != 200)
        std::fprintf(stderr, "transfer result %d\n", result);
    return result == 200 ? 0 : 1;
}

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

// One curl config entry: a POST of `bodyFile` as the client sends it.
QByteArray configEntry(const FakeService& fake, const QString& object, const QString& boundary, const QString& bodyFile,
                       const QString& output)
{
    QByteArray entry;
    entry += "url = \"" + (fake.origin + object).toUtf8() + "\"\n";
    entry += "http1.0\nsilent\nshow-error\nfail\n";
    entry += "cacert = \"" + fake.caFile.toUtf8() + "\"\n";
    entry += "user = \"" + (kLogin + QLatin1Char(':') + kPassword).toUtf8() + "\"\n";
    entry += "header = \"Connection: close\"\nheader = \"Cache-Control: no-cache\"\n";
    entry += "header = \"Content-Type: multipart/form-data; boundary=" + boundary.toUtf8() + "\"\n";
    entry += "data-binary = \"@" + bodyFile.toUtf8() + "\"\n";
    entry += "output = \"" + output.toUtf8() + "\"\n";
    return entry;
}

// Prepares curl's upload of `local` as /bench/<name>: sends the initial request
// (not timed) and writes one body file per chunk and the --config file sending them.
bool prepareCurlUpload(const FakeService& fake, const QString& curl, const QString& local, const QString& name,
                       const QString& work, QString& config)
{
    QFile source(local);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = source.size();
    const QString boundary = QStringLiteral("---TvNsHeLlBoUnDaRy12345");
    const quint32 whole = bench::fileCrc(local);
    const QString initialBody = work + QStringLiteral("/initial.body");
    {
        QFile body(initialBody);
        if (!body.open(QIODevice::WriteOnly))
            return false;
        body.write(head(boundary, whole, QString(), QStringLiteral("0-0/%1").arg(size), name) + tail(boundary));
    }
    const QString initialConfig = work + QStringLiteral("/initial.curlrc");
    const QString initialReply = work + QStringLiteral("/initial.reply");
    {
        QFile file(initialConfig);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(configEntry(fake, QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6000000000"), boundary,
                               initialBody, initialReply));
    }
    if (QProcess::execute(curl, {QStringLiteral("-K"), initialConfig}) != 0)
        return false;
    QFile replyFile(initialReply);
    if (!replyFile.open(QIODevice::ReadOnly))
        return false;
    const QString reply = QString::fromUtf8(replyFile.readAll());
    const QString contentKey = CTvnFtDiskApi::QuickText(reply, QStringLiteral("contentkey"));
    if (contentKey.isEmpty())
        return false;

    config = work + QStringLiteral("/chunks.curlrc");
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly))
        return false;
    QDir().mkpath(work + QStringLiteral("/bodies"));
    uLong crc = crc32(0, nullptr, 0);
    QByteArray chunk;
    int index = 0;
    for (qint64 at = 0; at < size; at += kChunk, ++index) {
        chunk = source.read(std::min(kChunk, size - at));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()));
        const QString range = QStringLiteral("%1-%2/%3").arg(at).arg(at + chunk.size() - 1).arg(size);
        const QString bodyFile = work + QStringLiteral("/bodies/%1.body").arg(index);
        QFile body(bodyFile);
        if (!body.open(QIODevice::WriteOnly))
            return false;
        body.write(head(boundary, quint32(crc), contentKey, range, name));
        body.write(chunk);
        body.write(tail(boundary));
        const bool last = at + chunk.size() >= size;
        if (index > 0)
            configFile.write("next\n");
        configFile.write(configEntry(fake,
                                     last ? QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6000000001")
                                          : QStringLiteral("/tvapi/upLoadExtension/"),
                                     boundary, bodyFile, QStringLiteral("/dev/null")));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("--child"))
        return child(args);

    qint64 sizeMiB = 1024;
    QString fakeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraFakeService");
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--fake") && i + 1 < args.size())
            fakeProgram = args[++i];
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (size <= 0 || curl.isEmpty() || !QFileInfo(fakeProgram).isExecutable()) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--fake VelmoraFakeService] (needs curl)\n", argv[0]);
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
    // The children reach the fake through the settings' environment overrides.
    qputenv("VELMORA_DISK_API_HOST", QStringLiteral("127.0.0.1:%1").arg(fake.port()).toUtf8());
    qputenv("VELMORA_CA_FILE", fake.caFile.toUtf8());

    const QString local = work.filePath(QStringLiteral("local source.bin"));
    std::printf("preparing a %lld MiB file...\n", sizeMiB);
    if (!bench::makeSourceFile(local, size)) {
        std::fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    const quint32 crc = bench::fileCrc(local);
    QString config;
    if (!prepareCurlUpload(fake, curl, local, QStringLiteral("up-curl.bin"), work.path(), config)) {
        std::fprintf(stderr, "cannot prepare curl's upload\n");
        fake.stop();
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%lld MiB over loopback HTTPS, VelmoraFakeService on port %u (its own process), HTTP/1.0\n", sizeMiB,
                fake.port());

    const QString ourDownload = work.filePath(QStringLiteral("down-velmora.bin"));
    const QString curlDownload = work.filePath(QStringLiteral("down-curl.bin"));
    const QString dataUrl = fake.origin
        + QStringLiteral("/tvapi/downLoadExtension/?path=/bench/big.bin&opesrc=UNKNOWN%20PC&filekey=%1&startposition=0")
              .arg(fake.fileKey);
    // Every run starts with nothing waiting to be written back (the prepared files
    // and the previous run's output would otherwise slow whichever run comes next).
    // The downloads take turns, three each, and the best of each counts: on a shared
    // machine a single run says more about the neighbours than about the client.
    const auto best = [](const Result& a, const Result& b) { return (b.ok && (!a.ok || b.seconds < a.seconds)) ? b : a; };
    Result get("CTvnFtDiskApi download");
    Result curlGet("curl download");
    for (int run = 0; run < 3; ++run) {
        QFile::remove(ourDownload);
        QFile::remove(curlDownload);
        ::sync();
        get = best(get, bench::runProgram("CTvnFtDiskApi download", self,
                                          {QStringLiteral("--child"), QStringLiteral("download"),
                                           QStringLiteral("/bench/big.bin"), ourDownload}));
        ::sync();
        curlGet = best(curlGet, bench::runProgram("curl download", curl,
                                                  {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                                   QStringLiteral("-u"), kLogin + QLatin1Char(':') + kPassword,
                                                   QStringLiteral("--cacert"), fake.caFile, QStringLiteral("-o"),
                                                   curlDownload, dataUrl}));
    }
    ::sync();
    Result put = bench::runProgram("CTvnFtDiskApi upload", self,
                                   {QStringLiteral("--child"), QStringLiteral("upload"),
                                    QStringLiteral("/bench/up-velmora.bin"), local});
    const QString ourCrc = put.ok ? fake.waitForUpload(QStringLiteral("/bench/up-velmora.bin")) : QString();
    ::sync();
    Result curlPut = bench::runProgram("curl upload (chunks)", curl, {QStringLiteral("-K"), config});
    const QString curlCrc = curlPut.ok ? fake.waitForUpload(QStringLiteral("/bench/up-curl.bin")) : QString();
    fake.stop();

    bench::print(get, size);
    bench::print(curlGet, size);
    bench::print(put, size);
    bench::print(curlPut, size);
    auto ratio = [](const Result& ours, const Result& theirs) { return theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0.0; };
    std::printf("wall time vs curl: download %.2f x, upload %.2f x (target 1.30 x); client peak %.1f / %.1f MiB (target < 64)\n",
                ratio(get, curlGet), ratio(put, curlPut), double(get.peakKiB) / 1024.0, double(put.peakKiB) / 1024.0);

    bool ok = get.ok && curlGet.ok && put.ok && curlPut.ok;
    const QString expected = QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
    const quint32 downloaded = bench::fileCrc(curlDownload);
    for (const QString& path : {ourDownload, curlDownload}) {
        const bool same = QFileInfo(path).size() == size && bench::fileCrc(path) == downloaded;
        std::printf("%s arrived %s\n", qPrintable(QFileInfo(path).fileName()), same ? "intact" : "DIFFERENT");
        ok = ok && same;
    }
    for (const auto& [name, got] : {std::pair{"up-velmora.bin", ourCrc}, std::pair{"up-curl.bin", curlCrc}}) {
        std::printf("%s arrived %s\n", name, got == expected ? "intact" : "DIFFERENT");
        ok = ok && got == expected;
    }
    return ok ? 0 : 1;
}
