#include "SyncFixture.h"

#include "core/foundation/SQLiteCom.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Paths.h"
#include "support/FakeWebApi.h"
#include "support/TestHelpers.h"

#include <QElapsedTimer>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

using namespace synctest;

namespace {

// A batch's steps several in flight at once (the setting [Sync] Transfers): only
// what may overlap does (a folder made before what goes into it; a comparison's
// steps after it), a failure that ends the batch starts nothing more while those in
// flight end, a stop ends every request in flight and sends none after it, and a
// kill loses nothing; one in flight runs the steps in the order queued.
class SyncInFlight : public SyncFixture {
protected:
    // Steps' transfers in flight now and at most so far (the transfer double's).
    struct Gauge {
        std::mutex mutex;
        std::condition_variable changed;
        int now = 0;
        int most = 0;
        int begun = 0;
        void enter()
        {
            std::lock_guard lock(mutex);
            most = std::max(most, ++now);
            ++begun;
            changed.notify_all();
        }
        void leave()
        {
            std::lock_guard lock(mutex);
            --now;
            changed.notify_all();
        }
        // Waits (bounded) until `count` transfers have begun.
        bool waitBegun(int count)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 20s, [&] { return begun >= count; });
        }
    };
    // Every upload and download of the double counted in `gauge`, each held by
    // `hold` (given its remote path) before it goes on.
    void gaugeTransfers(Gauge& gauge, std::function<void(const QString& path)> hold = {})
    {
        faults.beforeUpload = [&gauge, hold](const QString& path) {
            gauge.enter();
            if (hold)
                hold(path);
        };
        faults.afterUpload = [&gauge](const QString&) { gauge.leave(); };
        faults.beforeDownload = [&gauge, hold](const QString& path) {
            gauge.enter();
            if (hold)
                hold(path);
        };
        faults.afterDownload = [&gauge](const QString&) { gauge.leave(); };
    }
    void ungauge()
    {
        faults.beforeUpload = nullptr;
        faults.afterUpload = nullptr;
        faults.beforeDownload = nullptr;
        faults.afterDownload = nullptr;
        faults.uploadStatusOf = nullptr;
    }
    // Each result as the action callback hears it, and a look at each on the engine's
    // thread.
    class Observed : public StepRecorder {
    public:
        std::function<void(CTvnSyncAction*, int result)> then;
        void OnSyncActionSuccess(CTvnSyncAction* a) override { seen(a, 0); }
        void OnSyncActionAborted(CTvnSyncAction* a) override { seen(a, 100); }
        void OnSyncActionFailure(CTvnSyncAction* a) override { seen(a, 10); }

    private:
        void seen(CTvnSyncAction* a, int r)
        {
            r == 0 ? StepRecorder::OnSyncActionSuccess(a)
                   : r == 100 ? StepRecorder::OnSyncActionAborted(a) : StepRecorder::OnSyncActionFailure(a);
            if (then)
                then(a, r);
        }
    };
    // Changes on both sides for a batch with several kinds of step: files and folders
    // new here and online, a file edited online, one deleted here (each round's own).
    void changeBothSides(const QString& round)
    {
        const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0);
        for (int i = 0; i < 6; ++i) {
            localWrite(round + QStringLiteral("here/h%1.txt").arg(i), "here " + QByteArray::number(i), t.addSecs(i));
            remoteWrite(round + QStringLiteral("there/t%1.txt").arg(i), "there " + QByteArray::number(i), t.addSecs(i));
        }
        localWrite(round + QStringLiteral("n.txt"), "n here", t);
        remoteWrite(round + QStringLiteral("e.txt"), "e online v2", t.addSecs(30));
        localRemove(round + QStringLiteral("d.txt"));
    }
    // What changeBothSides left to sync, before it: a file to edit online, one to delete here.
    void syncedBefore(const QString& round)
    {
        const QDateTime t = serviceTime(2029, 2, 1, 0, 0, 0);
        remoteWrite(round + QStringLiteral("e.txt"), "e v1", t);
        remoteWrite(round + QStringLiteral("d.txt"), "d", t);
    }
    void expectChangedBothSides(const QString& round)
    {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(remoteRead(round + QStringLiteral("here/h%1.txt").arg(i)), "here " + QByteArray::number(i));
            EXPECT_EQ(localRead(round + QStringLiteral("there/t%1.txt").arg(i)), "there " + QByteArray::number(i));
        }
        EXPECT_EQ(remoteRead(round + QStringLiteral("n.txt")), QByteArray("n here"));
        EXPECT_EQ(localRead(round + QStringLiteral("e.txt")), QByteArray("e online v2"));
        EXPECT_FALSE(tree().exists(remotePath(round + QStringLiteral("d.txt"))));
    }
    // "type path" of each line of StepRecorder (its result left out).
    static QStringList withoutResults(const QStringList& lines)
    {
        QStringList out;
        for (const QString& line : lines) {
            const QStringList parts = line.split(u' ');
            out << parts.first() + u' ' + parts.mid(2).join(u' ');
        }
        return out;
    }
    // The value of the form field `name` of an upload request (empty when none).
    static QByteArray formField(const testsupport::FakeRequest& request, const QByteArray& name)
    {
        const QByteArray head = "name=\"" + name + "\"\r\n\r\n";
        const qsizetype at = request.body.indexOf(head);
        if (at < 0)
            return {};
        const qsizetype from = at + head.size();
        return request.body.mid(from, request.body.indexOf("\r\n", from) - from);
    }
};

// One step in flight runs the steps one after another in the order they were
// queued, as the engine always did; four in flight run more at once and come to
// the same two sides.
TEST_F(SyncInFlight, OneInFlightRunsTheStepsInTheOrderQueued)
{
    for (const char* transfers : {"1", "4"}) {
        SCOPED_TRACE(transfers);
        const QString round = QStringLiteral("R%1/").arg(QLatin1String(transfers));
        const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray(transfers));
        syncedBefore(round);
        ASSERT_GT(settle(), 0);
        changeBothSides(round);
        Gauge gauge;
        const bool several = QByteArray(transfers) != "1";
        // (Several: each transfer waits, bounded, for a second one to begin beside it.)
        gaugeTransfers(gauge, [&gauge, several](const QString&) {
            if (several)
                gauge.waitBegun(2);
        });
        std::vector<CTvnSyncManager::QueuedStep> queued;
        manager.SetAfterStepForTesting([&](const CTvnSyncAction&) {
            queued = manager.QueueSnapshot();
            return false;
        });
        steps.clear();
        ASSERT_TRUE(syncOnce());
        manager.SetAfterStepForTesting(nullptr);
        ungauge();
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        expectChangedBothSides(round);
        EXPECT_EQ(localTree(), remoteTree());
        QStringList order;
        for (const auto& step : queued)
            order << QStringLiteral("%1 %2").arg(step.type).arg(step.remotePath);
        if (!several) {
            EXPECT_EQ(gauge.most, 1);
            // Every step reported as it ended: in the order queued.
            EXPECT_EQ(withoutResults(steps.lines()), order);
        } else {
            EXPECT_GT(gauge.most, 1);
            QStringList ended = withoutResults(steps.lines());
            ended.sort();
            order.sort();
            EXPECT_EQ(ended, order);
        }
    }
}

// A folder and its files new here in one batch, four in flight, counted at the
// service in the order its requests came: no upload into a folder before the
// folder's make, a folder made only once the one holding it is.
TEST_F(SyncInFlight, AFolderIsMadeBeforeAnythingGoesIntoIt)
{
    ITvnSyncTransfer::SetFactory(nullptr); // the Disk transfers over the wire
    const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray("4"));
    const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        localWrite(QStringLiteral("F/f%1.txt").arg(i), "f", t.addSecs(i));
        localWrite(QStringLiteral("F/G/g%1.txt").arg(i), "g", t.addSecs(i));
        localWrite(QStringLiteral("H/h%1.txt").arg(i), "h", t.addSecs(i));
    }
    server.clearRequests();
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), remoteTree());
    // The request that made each folder, and the folder of each upload, in order.
    std::map<QByteArray, size_t> made;
    std::vector<std::pair<size_t, QByteArray>> uploads;
    const std::vector<testsupport::FakeRequest> requests = server.requests();
    for (size_t i = 0; i < requests.size(); ++i) {
        const testsupport::FakeRequest& r = requests[i];
        if (r.path == testsupport::FakeDiskFiles::MkdirPath) {
            const QMap<QString, QString> query = testsupport::FakeWebApi::queryItems(r);
            made.emplace(query.value(QStringLiteral("path")).toUtf8(), i);
        } else if (r.path == testsupport::FakeDiskTransfer::UploadPath && !formField(r, "path").isEmpty()) {
            uploads.emplace_back(i, QByteArray::fromPercentEncoding(formField(r, "path")));
        }
    }
    // (Each upload's requests name its folder.)
    ASSERT_GE(uploads.size(), 18u);
    for (const auto& [at, folder] : uploads) {
        SCOPED_TRACE(folder.toStdString());
        QByteArray key = folder;
        while (key.endsWith('/'))
            key.chop(1);
        const auto mk = std::find_if(made.begin(), made.end(), [&](const auto& m) {
            QByteArray k = m.first;
            while (k.endsWith('/'))
                k.chop(1);
            return k == key;
        });
        ASSERT_NE(mk, made.end());
        EXPECT_LT(mk->second, at);
    }
    ASSERT_EQ(made.size(), 3u);
    size_t f = 0;
    size_t g = 0;
    for (const auto& [path, at] : made) {
        f = path.contains("/F") && !path.contains("/G") ? at : f;
        g = path.contains("/G") ? at : g;
    }
    EXPECT_LT(f, g);
}

// One of four transfers in flight fails with a failure that ends the batch: the
// other three end and are told as themselves, each once, and no step starts after
// it; the next sync brings the rest.
TEST_F(SyncInFlight, AFailureAmongFourInFlightStartsNothingMoreAndLetsTheOthersEnd)
{
    const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray("4"));
    const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0);
    for (int i = 0; i < 8; ++i)
        localWrite(QStringLiteral("u%1.txt").arg(i), "u" + QByteArray::number(i), t.addSecs(i));
    const QString failing = remotePath(QStringLiteral("u1.txt"));
    // The four first in flight at once; the failing one ends first, the others once
    // the engine heard of it.
    Gauge gauge;
    std::mutex mutex;
    std::condition_variable told;
    bool failureTold = false;
    gaugeTransfers(gauge, [&](const QString& path) {
        ASSERT_TRUE(gauge.waitBegun(4));
        if (path == failing)
            return;
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, 20s, [&] { return failureTold; }));
    });
    faults.uploadStatusOf = [failing](const QString& path) { return path == failing ? 500 : 0; };
    Observed observed;
    observed.then = [&](CTvnSyncAction*, int r) {
        if (r != 10)
            return;
        std::lock_guard lock(mutex);
        failureTold = true;
        told.notify_all();
    };
    manager.SetActionCallback(&observed);
    ASSERT_TRUE(syncOnce());
    manager.SetActionCallback(&steps);
    ungauge();
    EXPECT_EQ(gauge.begun, 4);
    EXPECT_EQ(gauge.most, 4);
    int uploads = 0;
    for (const QString& line : observed.lines()) {
        if (!line.startsWith(QStringLiteral("7 ")))
            continue;
        ++uploads;
        EXPECT_EQ(observed.lines().count(line), 1) << line.toStdString();
        EXPECT_EQ(line.contains(failing), line.startsWith(QStringLiteral("7 10 "))) << line.toStdString();
    }
    EXPECT_EQ(uploads, 4) << observed.lines().join(u'\n').toStdString();
    EXPECT_EQ(observed.failures().size(), 1);
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Untold);
    ASSERT_LE(settle(), 3);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(remoteRead(QStringLiteral("u%1.txt").arg(i)), "u" + QByteArray::number(i));
}

// Stop with four transfers in flight over the wire (uploads, then downloads), each
// held by the service: every request in flight ends at once (none left to its
// time-out), each step is told as aborted, and no request is sent after the stop;
// the next sync brings them all.
TEST_F(SyncInFlight, StopEndsEveryRequestInFlightAndSendsNothingAfter)
{
    ITvnSyncTransfer::SetFactory(nullptr);
    const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray("4"));
    using Endpoint = testsupport::FakeDiskTransfer::Endpoint;
    struct Row {
        const char* name;
        Endpoint held;
        CTvnSyncAction::TvnSaType type;
    };
    for (const Row& row : {Row{"uploads", Endpoint::UploadInitial, CTvnSyncAction::TVN_SA_TYPE_UPLOAD},
                           Row{"downloads", Endpoint::FileKey, CTvnSyncAction::TVN_SA_TYPE_DOWNLOAD}}) {
        SCOPED_TRACE(row.name);
        const bool up = row.type == CTvnSyncAction::TVN_SA_TYPE_UPLOAD;
        const QString file = up ? QStringLiteral("s%1.txt") : QStringLiteral("down/g%1.txt");
        const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0);
        for (int i = 0; i < 8; ++i) {
            if (up)
                localWrite(file.arg(i), "s" + QByteArray::number(i), t.addSecs(i));
            else
                remoteWrite(file.arg(i), "s" + QByteArray::number(i), t.addSecs(i));
        }
        transfer.script(row.held, std::vector<testsupport::FakeDiskTransfer::Action>(
                                      8, testsupport::FakeDiskTransfer::Action::refuse(testsupport::FakeResponse::stalled())));
        steps.clear();
        manager.StartSyncManager(node());
        const int before = batches.finished();
        ASSERT_TRUE(manager.StartSync(node(), QString(), false));
        QElapsedTimer held;
        held.start();
        while (transfer.requestCount(row.held) < 4 && held.elapsed() < 30000)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(transfer.requestCount(row.held), 4);
        const int sent = server.requestCount();
        QElapsedTimer stopped;
        stopped.start();
        manager.StopSync();
        ASSERT_TRUE(batches.waitFor(before + 1));
        // Long before any request's own time-out.
        EXPECT_LT(stopped.elapsed(), 30000);
        EXPECT_TRUE(server.waitForNoConnections());
        EXPECT_EQ(server.requestCount(), sent);
        const QString done = QStringLiteral("%1 0 ").arg(int(row.type));
        const QString aborted = QStringLiteral("%1 100 ").arg(int(row.type));
        int abortedSteps = 0;
        for (const QString& line : steps.lines()) {
            EXPECT_FALSE(line.startsWith(done)) << line.toStdString();
            abortedSteps += line.startsWith(aborted) ? 1 : 0;
        }
        EXPECT_EQ(abortedSteps, 4) << steps.lines().join(u'\n').toStdString();
        EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);
        transfer.clearScripts();
        ASSERT_LE(settle(), 3);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(up ? remoteRead(file.arg(i)) : localRead(file.arg(i)), "s" + QByteArray::number(i));
    }
}

// "ok" from the database file's own integrity check.
QString integrity()
{
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(platform::Paths::dataDir() + QStringLiteral("/VelmoraDB"));
    QString result;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<QString*>(out) += QString::fromUtf8(values[0] ? values[0] : "");
                return 0;
            },
            &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

// Whether the database file, as another connection reads it (what a killed process
// leaves), holds the need-sync mark of `path`.
bool committedMark(const QString& path)
{
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(platform::Paths::dataDir() + QStringLiteral("/VelmoraDB"));
    bool marked = false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT 1 FROM sync_status_file_info WHERE file_name = ?", -1, &statement, nullptr) == SQLITE_OK) {
        const QByteArray name = path.toUtf8();
        sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        marked = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return marked;
}

// With four in flight, each transfer changes a side only once the marks made before
// it are committed: its own mark (its comparison's) is in the database file as
// another connection reads it at the moment the upload or download begins.
TEST_F(SyncInFlight, ATransferBeginsOnlyOnceTheMarksBeforeItAreCommitted)
{
    const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray("4"));
    const QString round = QStringLiteral("M/");
    syncedBefore(round);
    ASSERT_GT(settle(), 0);
    changeBothSides(round);
    std::mutex mutex;
    QStringList unmarked;
    int seen = 0;
    const auto check = [&](const QString& path) {
        const bool marked = committedMark(path);
        std::lock_guard lock(mutex);
        ++seen;
        if (!marked)
            unmarked << path;
    };
    faults.beforeUpload = check;
    faults.beforeDownload = check;
    ASSERT_TRUE(syncOnce());
    ungauge();
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_GE(seen, 14);
    EXPECT_TRUE(unmarked.isEmpty()) << unmarked.join(u'\n').toStdString();
    expectChangedBothSides(round);
}

// The sync killed at random moments of a batch with four in flight (as a killed
// process leaves it: what it held and had not committed is lost, the steps in
// flight end unrecorded): the database is whole and holds the mark (or the record)
// of every step whose transfer was made, and after one clean sync both sides are
// the same with nothing lost. VELMORA_SYNC_SEED repeats a seed.
TEST_F(SyncInFlight, AKillWithFourInFlightLosesNothing)
{
    const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray("4"));
    const unsigned seed = qEnvironmentVariableIsSet("VELMORA_SYNC_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("VELMORA_SYNC_SEED"))
                              : std::random_device()();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        const QString f = QStringLiteral("K%1/").arg(round);
        SCOPED_TRACE(f.toStdString());
        syncedBefore(f);
        ASSERT_GT(settle(), 0);
        changeBothSides(f);
        const int killAt = std::uniform_int_distribution<int>(1, 14)(random);
        int ran = 0;
        bool killed = false;
        manager.SetAfterStepForTesting([&](const CTvnSyncAction&) { return killed = ++ran == killAt; });
        {
            std::lock_guard lock(log->mutex);
            log->uploads.clear();
            log->downloads.clear();
        }
        ASSERT_TRUE(syncOnce());
        manager.SetAfterStepForTesting(nullptr);
        ASSERT_TRUE(killed) << killAt;
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
        // Every transfer made: its record, or its mark for the next sync.
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        ASSERT_TRUE(db);
        QStringList made;
        {
            std::lock_guard lock(log->mutex);
            made = log->uploads + log->downloads;
        }
        for (const QString& path : made) {
            CSQLiteRows records;
            CSQLiteRows marks;
            ASSERT_TRUE(db->SelectSyncCacheRecord(records, path, title()));
            ASSERT_TRUE(db->SelectUnFinishSyncRecord(marks, path, title()));
            const bool marked = std::any_of(marks.begin(), marks.end(), [&](const CSQLiteRow& row) {
                return row.value(QStringLiteral("file_name")) == path;
            });
            EXPECT_TRUE(!records.isEmpty() || marked) << path.toStdString();
        }
        ASSERT_TRUE(syncAsRestarted());
        EXPECT_EQ(localTree(), remoteTree());
        expectChangedBothSides(f);
    }
}

// A download whose folder here goes while its transfer is in flight (three more in
// flight beside it, and one at a time): the folder deleted, moved out of the sync
// folder, moved within it, or moved away with another folder made at its name,
// once the download's bytes are whole and again just as its file takes its name.
// No record of the download unless its file is at the record's path; then nothing
// online is lost that was not deleted here: the file this computer never had stays
// online (and comes back here), what the folder held when it went goes with it.
TEST_F(SyncInFlight, ADownloadWhoseFolderGoesMidwayRecordsOnlyAFileInPlace)
{
    enum class Moment { BytesWhole, TakingItsName };
    enum class Gone { Deleted, MovedOut, MovedWithin, Replaced };
    struct Case {
        const char* transfers;
        Moment moment;
        Gone gone;
    };
    // (One in flight at the first moment: ATransferWhoseFolderIsGoneIsLeftOverAndDoneOnceItIsBack.)
    std::vector<Case> cases;
    for (const char* transfers : {"4", "1"})
        for (const Moment moment : {Moment::BytesWhole, Moment::TakingItsName})
            for (const Gone gone : {Gone::Deleted, Gone::MovedOut, Gone::MovedWithin, Gone::Replaced})
                if (QByteArray(transfers) != "1" || moment == Moment::TakingItsName)
                    cases.push_back({transfers, moment, gone});
    const QDateTime t = serviceTime(2029, 4, 1, 0, 0, 0);
    // Each case's folders, in step on both sides.
    for (size_t round = 1; round <= cases.size(); ++round) {
        remoteWrite(QStringLiteral("c%1/dl/kept.txt").arg(round), "kept", t);
        remoteMkdir(QStringLiteral("c%1/other").arg(round));
    }
    ASSERT_GT(settle(), 0);
    int round = 0;
    for (const Case& k : cases) {
        const Moment moment = k.moment;
        const Gone gone = k.gone;
        const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray(k.transfers));
        const bool several = QByteArray(k.transfers) != "1";
        const QString c = QStringLiteral("c%1/").arg(++round);
        SCOPED_TRACE(QStringLiteral("%1: %2 in flight, moment %3, gone as %4")
                         .arg(c)
                         .arg(QLatin1String(k.transfers))
                         .arg(int(moment))
                         .arg(int(gone))
                         .toStdString());
        const QString dl = c + QStringLiteral("dl");
        const QString n0 = dl + QStringLiteral("/n0.txt");
        remoteWrite(n0, "n0", t.addSecs(10));
        for (int i = 1; i < 4; ++i)
            remoteWrite(c + QStringLiteral("other/o%1.txt").arg(i), "o" + QByteArray::number(i), t.addSecs(10));

        const QByteArray folder = QFile::encodeName(localPath(dl));
        const QByteArray outside =
            QFile::encodeName(QFileInfo(localRoot().chopped(1)).path() + QStringLiteral("/away-%1").arg(round));
        const QByteArray within = QFile::encodeName(localPath(c + QStringLiteral("moved")));
        std::atomic<bool> acted{false};
        auto act = [&] {
            if (acted.exchange(true))
                return;
            switch (gone) {
            case Gone::Deleted:
                EXPECT_TRUE(QDir(QFile::decodeName(folder)).removeRecursively());
                break;
            case Gone::MovedOut:
                EXPECT_EQ(std::rename(folder.constData(), outside.constData()), 0);
                break;
            case Gone::MovedWithin:
                EXPECT_EQ(std::rename(folder.constData(), within.constData()), 0);
                break;
            case Gone::Replaced:
                EXPECT_EQ(std::rename(folder.constData(), outside.constData()), 0);
                EXPECT_EQ(::mkdir(folder.constData(), 0755), 0);
                break;
            }
        };
        // Several: the download into the folder goes on once the three others
        // are in flight, and they go on once the folder is gone.
        Gauge gauge;
        const QString n0Online = remotePath(n0);
        gaugeTransfers(gauge, [&](const QString& path) {
            if (!several)
                return;
            if (path == n0Online) {
                gauge.waitBegun(4);
                return;
            }
            std::unique_lock lock(gauge.mutex);
            gauge.changed.wait_for(lock, 20s, [&] { return acted.load(); });
        });
        faults.afterDownload = [&](const QString& path) {
            if (moment == Moment::BytesWhole && path == n0Online)
                act();
            gauge.leave();
        };
        const QByteArray staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(n0))).fileName());
        if (moment == Moment::TakingItsName) {
            SyncLocal::SetWriteRefusalForTesting([&](int, const char* name, SyncLocal::Write what) {
                if (what == SyncLocal::Write::Rename && staged == name)
                    act();
                return 0;
            });
        }
        steps.clear();
        const int toldBefore = int(messages().size());
        const bool synced = syncOnce();
        SyncLocal::SetWriteRefusalForTesting({});
        ungauge();
        ASSERT_TRUE(synced);
        ASSERT_TRUE(acted.load());
        if (several) {
            EXPECT_EQ(gauge.most, 4);
        }
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(localRead(c + QStringLiteral("other/o%1.txt").arg(i)), "o" + QByteArray::number(i));
        CSQLiteRows rows;
        ASSERT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, n0Online, title()));
        EXPECT_TRUE(rows.isEmpty() || localRead(n0) == "n0") << "a record of a file not at its path";
        // Told as not synchronized now (the file, or the folder it goes into).
        const QStringList leftOver{CoreStrings::Format(2519, {localPath(n0)}),
                                   CoreStrings::Format(2519, {localPath(dl)})};
        const QStringList told = messages().mid(toldBefore);
        EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const QString& m) { return leftOver.contains(m); }))
            << shown();

        ASSERT_GT(settle(), 0);
        EXPECT_EQ(remoteRead(n0), QByteArray("n0")) << "never had here, so never deleted online";
        EXPECT_EQ(localRead(n0), QByteArray("n0"));
        const bool keptMovedHere = gone == Gone::MovedWithin;
        EXPECT_EQ(remoteRead(c + QStringLiteral("moved/kept.txt")), keptMovedHere ? "kept" : QByteArray());
        EXPECT_FALSE(tree().exists(remotePath(dl + QStringLiteral("/kept.txt")))) << "deleted here with its folder";
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// The progress window with several in flight is driven from the engine's thread
// (the step texts as each begins, a comparison's bar as it decides) and the amount
// from the thread that queues the batch, never from the threads the steps run on;
// one in flight, the step drives it from its own thread as well (a folder's make
// shows the moving bar).
TEST_F(SyncInFlight, NoStepAmongSeveralInFlightDrivesTheProgressWindowFromItsThread)
{
    // Every call of the window heard with the thread it came from.
    class Window : public CTvnSyncProgressDlg {
    public:
        bool create() override { return heard(); }
        void setTitle(const QString&) override { heard(); }
        void setText(const QString&) override { heard(); }
        void setSpeed(const QString&) override { heard(); }
        void setRatio(const QString&) override { heard(); }
        void setMaxOfAmount(int) override { heard(); }
        void setMaxOfSingle(int) override { heard(); }
        void setPosOfSingle(int) override { heard(); }
        void setPosOfAmount(int) override { heard(); }
        void startIndefiniteProgress() override { heard(); }
        void stopIndefiniteProgress() override { heard(); }
        void show(bool) override { heard(); }
        void hide() override { heard(); }
        void setFocus() override { heard(); }
        void enableCancel(bool) override { heard(); }
        void setEnded() override { heard(); }
        bool isVisible() override { return heard(); }
        bool isWindow() override { return heard(); }
        std::set<std::thread::id> threads()
        {
            std::lock_guard lock(m_mutex);
            return m_threads;
        }

    private:
        bool heard()
        {
            std::lock_guard lock(m_mutex);
            m_threads.insert(std::this_thread::get_id());
            return true;
        }
        std::mutex m_mutex;
        std::set<std::thread::id> m_threads;
    };
    for (const char* transfers : {"4", "1"}) {
        SCOPED_TRACE(transfers);
        const QString round = QStringLiteral("W%1/").arg(QLatin1String(transfers));
        const testsupport::ScopedEnvVar setting("VELMORA_SYNC_TRANSFERS", QByteArray(transfers));
        syncedBefore(round);
        ASSERT_GT(settle(), 0);
        changeBothSides(round);
        Window window;
        Observed observed;
        std::mutex engineMutex;
        std::set<std::thread::id> engine; // the threads the step callbacks came from
        observed.then = [&](CTvnSyncAction*, int) {
            std::lock_guard lock(engineMutex);
            engine.insert(std::this_thread::get_id());
        };
        manager.SetActionCallback(&observed);
        manager.SetProgressDialog(&window);
        const bool synced = syncOnce();
        manager.SetProgressDialog(nullptr);
        manager.SetActionCallback(&steps);
        ASSERT_TRUE(synced);
        EXPECT_TRUE(observed.failures().isEmpty()) << observed.failures().join(u'\n').toStdString();
        expectChangedBothSides(round);
        ASSERT_EQ(engine.size(), 1u);
        // (The thread that asks for the sync sets the amount as it queues the batch.)
        std::set<std::thread::id> workers = window.threads();
        EXPECT_TRUE(workers.erase(*engine.begin()));
        workers.erase(std::this_thread::get_id());
        if (QByteArray(transfers) != "1") {
            EXPECT_TRUE(workers.empty()) << workers.size() << " of the transfers' threads drove it";
        } else {
            EXPECT_FALSE(workers.empty()) << "the step drives it from its own thread";
        }
    }
}

} // namespace
