// The backup of a tree of many small files and its restore, as the backup actions
// make them (CXZip::Zip, CXZip::Unzip), each run in a process of its own so a
// script can time it and count its system calls beside zip and unzip.
//   velmora_bench_backup --prepare <dir>   the tree <dir>/Docs (not timed)
//   velmora_bench_backup --backup <dir> <archive>
//   velmora_bench_backup --restore <archive> <target folder>
// Exits 0 on success, 1 when the operation failed, 2 on a usage error.
#include "core/actions/XZip.h"
#include "platform/HeapReuse.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {

constexpr int Folders = 100;
constexpr int FilesPerFolder = 100;

// Text-like content of 100 to 4,000 bytes per file, the same tree every time.
bool prepare(const QString& dir)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> size(100, 4000);
    std::uniform_int_distribution<int> letter(0, 39);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz  \n0123456789.,";
    for (int f = 0; f < Folders; ++f) {
        const QString folder = QStringLiteral("%1/Docs/folder%2").arg(dir).arg(f, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < FilesPerFolder; ++i) {
            QByteArray content(size(random), '\0');
            for (char& c : content)
                c = alphabet[letter(random)];
            QFile file(QStringLiteral("%1/file%2.txt").arg(folder).arg(i, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // As the programs that back up start.
    platform::KeepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("--prepare") && argc == 3)
        return prepare(QFile::decodeName(argv[2])) ? 0 : 1;
    // The operation's own time, without the process's start (loading the libraries),
    // goes to standard output in nanoseconds.
    const auto timed = [](const std::function<int()>& operation) {
        const auto start = std::chrono::steady_clock::now();
        const int code = operation();
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(took.count()));
        return code == 0 ? 0 : 1;
    };
    if (mode == QLatin1String("--backup") && argc == 4)
        return timed([&] {
            return CXZip::Zip(QFile::decodeName(argv[2]) + QStringLiteral("/Docs"), QFile::decodeName(argv[3]));
        });
    if (mode == QLatin1String("--restore") && argc == 4)
        return timed([&] { return CXZip::Unzip(QFile::decodeName(argv[3]), QFile::decodeName(argv[2])); });
    std::fputs("usage: velmora_bench_backup --prepare <dir> | --backup <dir> <archive> | --restore <archive> <target>\n",
               stderr);
    return 2;
}
