/*
 * Fills the Disk web API, Theater API and server API fakes with one fixed set of demo data, all
 * within the constructor. The Disk account comes first: folders, files, older versions, plans,
 * storage figures, trash, tickets and the operation log. The photo ticket's access code is then
 * reused as the key of the Theater share, and the server API gets a node of its own. Order matters
 * where a step reads what an earlier one produced: the version list is built from the upload
 * history, so the repeated uploads have to run before it.
 */
#include "support/fake/FakeSampleService.h"

#include "support/FakeDiskApi.h"
#include "support/SampleService.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QJsonArray>
#include <QJsonObject>

namespace testsupport {

// Members are built in the order the header declares them, so theater exists before theaterFiles
// registers its operations on it. serverApiServer is declared last and therefore destroyed first,
// while the serverApi its handler points to is still alive. Keep that order when adding members.
FakeSampleService::FakeSampleService(FakeServer& server, FakeDiskApi& api, FakeDiskFiles& files,
                                     FakeDiskTransfer& transfer)
    : account(api, files)
    , theater(server)
    , theaterFiles(theater)
    , serverApi(QString::fromUtf8(sample::Login), QString::fromUtf8(sample::Password))
{
    const QString login = QString::fromUtf8(sample::Login);
    api.addAccount(login, QString::fromUtf8(sample::Password));
    FakeFileTree& tree = files.tree(login);
    // Parents stand before their children in this list, so a nested folder such as "/Photos/北海道
    // 2024" finds its parent already added.
    for (const char* folder : {"/Documents", "/Documents/Rapports d'été", "/Photos", "/Photos/北海道 2024", "/Music",
                               "/Movies", "/Sync", "/Проекты"})
        tree.addFolder(QString::fromUtf8(folder));
    // Sizes are in bytes and decide how much pattern content is generated, for example 31457280
    // for a 30 MiB file. Two of the photos are entered again in the Theater share below with the
    // same sizes, so change both places together.
    const struct {
        const char* path;
        qint64 size;
    } sampleFiles[] = {{"/Documents/Résumé.pdf", 184320},
                       {"/Documents/議事録 12月.txt", 2048},
                       {"/Documents/Budget 2025 – draft.xlsx", 53248},
                       {"/Documents/Ελληνικά.odt", 30720},
                       {"/Documents/notes.md", 512},
                       {"/Photos/Straße in München.jpg", 2457600},
                       {"/Photos/Hafen am Morgen.jpg", 1843200},
                       {"/Photos/Sunset over the bay.png", 962560},
                       {"/Photos/富士山.jpeg", 2211840},
                       {"/Photos/北海道 2024/雪まつり.jpg", 3145728},
                       {"/Music/Für Elise.flac", 31457280},
                       {"/Проекты/план.txt", 4096},
                       {"/readme.txt", 1024}};
    for (const auto& file : sampleFiles)
        transfer.addFile(login, QString::fromUtf8(file.path), FakeDiskContent::pattern(file.size));
    // Two more uploads of the résumé make its earlier ones stored versions, listed
    // under the keys that download them.
    const QString resume = QStringLiteral("/Documents/Résumé.pdf");
    // The résumé is uploaded three times in total, with 184320, 186000 and 190000 bytes. The last
    // size is the one the first row of the operation log repeats.
    transfer.addFile(login, resume, FakeDiskContent::pattern(186000));
    transfer.addFile(login, resume, FakeDiskContent::pattern(190000));
    const std::vector<FakeDiskTransfer::Version> older = transfer.history(login, resume);
    const char* const dates[] = {"2024-11-02T09:15:00", "2024-12-01T18:40:00"};
    // Dates are paired with history entries by index, and the loop stops at the shorter of the two
    // lists. A history with fewer than two entries just yields fewer listed versions instead of
    // reading past its end.
    for (size_t i = 0; i < older.size() && i < 2; ++i)
        account.addVersion(login, resume, {older[i].historyKey, QString::fromLatin1(dates[i]),
                                           quint64(older[i].content.size()), QStringLiteral("ANN-LAPTOP")});
    account.setHistoryNumber(login, QStringLiteral("/"), 5);
    account.setPlans({{QStringLiteral("STD50"), QStringLiteral("50 GB"), QStringLiteral("JPY"), 50ULL << 30, 300},
                      {QStringLiteral("PRO100"), QStringLiteral("100 GB"), QStringLiteral("JPY"), 100ULL << 30, 500},
                      {QStringLiteral("PRO500"), QStringLiteral("500 GB"), QStringLiteral("JPY"), 500ULL << 30, 1500}});
    // The values are 50 GiB, 12.25 GiB, 12 GiB and 16 MiB, written out rather than summed from the
    // files above. The ULL suffix is needed because 50 << 30 is 53687091200, which does not fit a
    // 32-bit int.
    files.setStorage(login, 50ULL << 30, (12ULL << 30) + (1ULL << 28), 12ULL << 30, 1ULL << 24);
    account.addTrashItem(login, {QStringLiteral("/Documents/古い下書き.txt"), QStringLiteral("trash-1"), false, 8192});
    account.addTrashItem(login, {QStringLiteral("/Alte Fotos"), QStringLiteral("trash-2"), true});
    account.keepDeletedInTrash();
    // The photo share (a folder ticket: downloads only, with a password) and a
    // ticket of the résumé.
    FakeDiskAccount::Ticket ticket;
    ticket.accessCode = QString::fromUtf8(sample::TicketCode);
    ticket.filePath = QStringLiteral("/Photos");
    ticket.fileFolderFlag = 2;
    ticket.shareKind = 2;
    ticket.accessPassword = QStringLiteral("snow2024");
    ticket.accessDateLimit = QStringLiteral("2030/12/31");
    ticket.updateDate = QStringLiteral("2024-12-05 12:30:00");
    account.addTicket(login, ticket);
    FakeDiskAccount::Ticket resumeTicket;
    // This ticket exists on the Disk account alone; the Theater share set up further down belongs
    // to the photo ticket.
    resumeTicket.accessCode = QStringLiteral("RSM2024");
    resumeTicket.filePath = resume;
    resumeTicket.accessCount = 4;
    resumeTicket.accessCountLimit = 10;
    resumeTicket.updateDate = QStringLiteral("2024-12-02 18:00:00");
    account.addTicket(login, resumeTicket);
    // The account's operation history (service times, UTC+9).
    auto logItem = [](int number, int operation, const QString& name, const QString& path, const char* date,
                      qint64 size, bool folder) {
        // Number and operation stay JSON numbers while the size becomes a string. One date fills
        // both "opedate" and "filedate", and the user and source are the same in every row.
        return QJsonObject{{QStringLiteral("no"), number},
                           {QStringLiteral("operation"), operation},
                           {QStringLiteral("filename"), name},
                           {QStringLiteral("filepath"), path},
                           {QStringLiteral("filesize"), QString::number(size)},
                           {QStringLiteral("opedate"), QString::fromLatin1(date)},
                           {QStringLiteral("opesrc"), QStringLiteral("ANN-LAPTOP")},
                           {QStringLiteral("filefolderflag"), folder ? QStringLiteral("Folder") : QStringLiteral("File")},
                           {QStringLiteral("opeuser"), QString::fromUtf8(sample::Login)},
                           {QStringLiteral("filedate"), QString::fromLatin1(date)}};
    };
    // Rows run from newest to oldest with numbers counting up from 1. The path is the containing
    // folder with its trailing slash, and the name stands apart from it; folder rows have size 0.
    account.setOperationLog(login, QJsonArray{
        logItem(1, 1, QStringLiteral("Résumé.pdf"), QStringLiteral("/Documents/"), "2024/12/01 18:40:00", 190000, false),
        logItem(2, 3, QStringLiteral("北海道 2024"), QStringLiteral("/Photos/"), "2024/11/20 10:05:00", 0, true),
        logItem(3, 2, QStringLiteral("Für Elise.flac"), QStringLiteral("/Music/"), "2024/11/18 21:30:12", 31457280, false),
        logItem(4, 6, QStringLiteral("古い下書き.txt"), QStringLiteral("/Documents/"), "2024/11/15 08:01:55", 8192, false),
        logItem(5, 101, QStringLiteral("Photos"), QStringLiteral("/"), "2024/11/10 12:30:00", 0, true)});

    // Ticket and tree must use the same access code, since a request's token is resolved to a code
    // and the code picks the tree. Paths here start at the shared folder: "/Photos/北海道
    // 2024/雪まつり.jpg" of the account is "/北海道 2024/雪まつり.jpg" in the share. It is a separate tree,
    // so a change made through one API does not appear in the other.
    theater.addTicket(ticket.accessCode, {QString(), {}});
    FakeFileTree& share = theaterFiles.tree(ticket.accessCode);
    share.addFolder(QStringLiteral("/北海道 2024"));
    share.addFile(QStringLiteral("/Straße in München.jpg"), 2457600, "image/jpeg");
    share.addFile(QStringLiteral("/北海道 2024/雪まつり.jpg"), 3145728, "image/jpeg");
    theaterFiles.serveDownloads();

    FakeFileTree& team = serverApi.tree(QString::fromUtf8(sample::ShareNodeName));
    team.addFolder(QStringLiteral("/Café plans"));
    team.addFile(QStringLiteral("/Café plans/menu ★.txt"), 900);
    team.addFile(QStringLiteral("/共有メモ.txt"), 1500);
    // Attached last, so requests are routed to the node once its content is in place.
    serverApi.attach(serverApiServer);
}

} // namespace testsupport
