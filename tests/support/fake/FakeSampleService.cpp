#include "support/fake/FakeSampleService.h"

#include "support/FakeDiskApi.h"
#include "support/SampleService.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

namespace testsupport {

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
    for (const char* folder : {"/Documents", "/Documents/Rapports d'été", "/Photos", "/Photos/北海道 2024", "/Music",
                               "/Movies", "/Sync", "/Проекты"})
        tree.addFolder(QString::fromUtf8(folder));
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
    // A second upload of the résumé makes its first one a stored version.
    transfer.addFile(login, QStringLiteral("/Documents/Résumé.pdf"), FakeDiskContent::pattern(190000));
    account.addVersion(login, QStringLiteral("/Documents/Résumé.pdf"),
                       {QStringLiteral("history-1"), QStringLiteral("2024-11-02T09:15:00"), 184320});
    account.addVersion(login, QStringLiteral("/Documents/Résumé.pdf"),
                       {QStringLiteral("history-2"), QStringLiteral("2024-12-01T18:40:00"), 186000});
    files.setStorage(login, 50ULL << 30, (12ULL << 30) + (1ULL << 28), 12ULL << 30, 1ULL << 24);
    account.addTrashItem(login, {QStringLiteral("/Documents/古い下書き.txt"), QStringLiteral("trash-1"), false, 8192});
    account.addTrashItem(login, {QStringLiteral("/Alte Fotos"), QStringLiteral("trash-2"), true});
    account.keepDeletedInTrash();
    FakeDiskAccount::Ticket ticket;
    ticket.accessCode = QString::fromUtf8(sample::TicketCode);
    ticket.filePath = QStringLiteral("/Photos");
    ticket.accessDateLimit = QStringLiteral("2030-12-31 23:59:59");
    account.addTicket(login, ticket);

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
    serverApi.attach(serverApiServer);
}

} // namespace testsupport
