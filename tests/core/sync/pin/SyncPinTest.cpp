#include "../SyncFixture.h"

#include "core/res/CoreStrings.h"
#include "support/SessionLog.h"

#include <cstdio>
#include <cstring>
#include <iterator>

using namespace synctest;
using testsupport::FakeDiskFiles;

namespace {

bool renameFolder(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A sync batch works in the local sync folder it pinned when it began: every step
// opens it through the pin, and a step that meets another folder (or none) in its
// place changes nothing, here or online.
class SyncPin : public SyncFixture {
protected:
    SyncPin()
    {
        manager.SetQuestionHook([this](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_questions << text;
            return false;
        });
    }
    // The questions asked whether to empty the online side (all gone here).
    QStringList emptyingQuestions()
    {
        std::lock_guard lock(m_mutex);
        return m_questions.filter(CoreStrings::text(2110).section(QStringLiteral("%s"), 0, 0));
    }
    // The node's need-sync marks and sync records.
    QStringList marks()
    {
        CSQLiteRows rows;
        EXPECT_TRUE(CSQLiteCom::GetInstance()->SelectUnFinishSyncRecord(rows, QStringLiteral("/"), title()));
        QStringList out;
        for (const CSQLiteRow& row : rows)
            out << row.value(QStringLiteral("file_name"));
        return out;
    }
    QStringList records()
    {
        CSQLiteRows rows;
        EXPECT_TRUE(CSQLiteCom::GetInstance()->SelectAllSyncCacheRecord(rows, title()));
        QStringList out;
        for (const CSQLiteRow& row : rows)
            out << row.value(QStringLiteral("file_name")) + QLatin1Char(' ') + row.value(QStringLiteral("modify_date"));
        out.sort();
        return out;
    }
    // The remote items `rels` made (see remoteItems) and synchronised to rest.
    void syncRemoteItems(std::initializer_list<const char*> rels, const QDateTime& t)
    {
        remoteItems(rels, t);
        ASSERT_GT(settle(), 0);
        ASSERT_EQ(localTree(), remoteTree());
    }
    // The sync folder renamed back into its place (what was made there meanwhile
    // removed first), then synchronised to rest.
    void putBack(const QString& root, const QString& away)
    {
        if (QFileInfo::exists(root)) {
            ASSERT_TRUE(QDir(root).removeRecursively());
        }
        ASSERT_TRUE(renameFolder(away, root));
        ASSERT_GT(settle(), 0);
        EXPECT_EQ(localTree(), remoteTree());
    }
    int deleteRequests()
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == FakeDiskFiles::DeletePath ? 1 : 0;
        return n;
    }

private:
    std::mutex m_mutex;
    QStringList m_questions;
};

// The ways a sync folder leaves its place: renamed away, or renamed away with
// another folder made under its name.
struct Gone {
    const char* name;
    bool otherFolder;
};
const Gone kGoneWays[] = {{"renamed away", false}, {"replaced by another folder", true}};

// The sync folder gone from its place after the first comparison's walk read the
// tree (through descriptors: the walk still reads the folder it opened), before it
// looks at what the last sync left there and the walk did not meet (a file deleted
// here): nothing is read as deleted here, no mark is added, no question asked, and
// the records and the online side stay as they were.
TEST_F(SyncPin, AComparisonWhoseSyncFolderGoesMissingMarksNothing)
{
    ASSERT_NO_FATAL_FAILURE(syncRemoteItems({"a/", "a/b/", "a/b/x.txt", "a/y.txt", "top.txt", "gone0.txt", "gone1.txt"},
                                            serviceTime(2029, 1, 1, 0, 0, 0)));
    const QString root = localRoot().chopped(1);
    const QString away = root + QStringLiteral(".away");
    for (size_t row = 0; row < std::size(kGoneWays); ++row) {
        const Gone& gone = kGoneWays[row];
        SCOPED_TRACE(gone.name);
        const QString deleted = QStringLiteral("gone%1.txt").arg(row);
        localRemove(deleted);
        remoteWrite(QStringLiteral("a/new.txt"), "new", serviceTime(2029, 6, 1, 0, 0, 0));
        const Tree remote = remoteTree();
        const QStringList recordsBefore = records();
        const QStringList marksBefore = marks();
        // The walk's last folder (the tree's deepest) opened: the walk ends there.
        std::atomic<bool> moved{false};
        SyncLocal::SetOpenRefusalForTesting([&](int, const char* name) {
            if (std::strcmp(name, "b") == 0 && !moved.exchange(true)) {
                EXPECT_TRUE(renameFolder(root, away));
                EXPECT_TRUE(!gone.otherFolder || QDir().mkdir(root));
            }
            return 0;
        });
        const int transfersBefore = transfers();

        ASSERT_TRUE(syncOnce(true));
        SyncLocal::SetOpenRefusalForTesting(nullptr);
        ASSERT_TRUE(moved);
        EXPECT_EQ(marks(), marksBefore);
        EXPECT_EQ(records(), recordsBefore);
        EXPECT_EQ(emptyingQuestions(), QStringList());
        EXPECT_EQ(transfers(), transfersBefore);
        EXPECT_EQ(remoteTree(), remote);
        EXPECT_EQ(entriesOf(root), QStringList());
        ASSERT_NO_FATAL_FAILURE(putBack(root, away));
        EXPECT_EQ(localRead(QStringLiteral("a/new.txt")), QByteArray("new"));
        EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/") + deleted));
        remoteRemove(QStringLiteral("a/new.txt"));
        ASSERT_GT(settle(), 0);
    }
}

// Another folder put in the sync folder's place after the comparison found a file
// deleted here, just before that file's delete online (the step right after the
// comparison): nothing is deleted online, and its record stays; once the sync folder
// is back the delete is done.
TEST_F(SyncPin, ARemoteDeleteThatFindsAnotherFolderAtTheSyncFolderDeletesNothing)
{
    ASSERT_NO_FATAL_FAILURE(syncRemoteItems({"kept.txt", "old.txt"}, serviceTime(2029, 1, 1, 0, 0, 0)));
    localRemove(QStringLiteral("old.txt"));
    const QString root = localRoot().chopped(1);
    const QString away = root + QStringLiteral(".away");
    std::atomic<bool> moved{false};
    manager.SetAfterStepForTesting([&](const CTvnSyncAction& step) {
        if (step.GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_COMPARE && !moved.exchange(true)) {
            EXPECT_TRUE(renameFolder(root, away));
            EXPECT_TRUE(QDir().mkdir(root));
        }
        return false;
    });
    const int deletesBefore = deleteRequests();
    steps.clear();

    ASSERT_TRUE(syncOnce());
    manager.SetAfterStepForTesting(nullptr);
    ASSERT_TRUE(moved);
    // The delete is the step that met the other folder.
    EXPECT_EQ(steps.lines().filter(QStringLiteral("/Sync/old.txt")),
              QStringList{QStringLiteral("%1 0 /Sync/old.txt").arg(int(CTvnSyncAction::TVN_SA_TYPE_DELETE_REMOTE))});
    EXPECT_EQ(remoteRead(QStringLiteral("old.txt")), QByteArray("old.txt"));
    EXPECT_EQ(deleteRequests(), deletesBefore);
    EXPECT_TRUE(records().filter(QStringLiteral("/Sync/old.txt")).size() == 1) << records().join(u'\n').toStdString();
    EXPECT_EQ(entriesOf(root), QStringList());

    ASSERT_NO_FATAL_FAILURE(putBack(root, away));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/old.txt")));
}

// A step of another node's sync folder in a batch that pinned its own: left over
// and logged, neither sync folder touched on its account; the batch's own steps go
// on.
TEST_F(SyncPin, AStepOfAnotherSyncFolderInTheBatchIsLeftOver)
{
    auto made = std::make_shared<CTvnNode>(1, 9, QString(), QString(), QString::fromLatin1(Login), QString::fromLatin1(Password),
                                           QStringLiteral("/"), QStringLiteral("/Sync/"), title() + QStringLiteral(" other"),
                                           0, 4, 48, 48, 0, 0, 0, 0);
    const std::shared_ptr<CTvnNode> other = nodes.AddNode(made);
    const QString otherRoot = manager.GetLocalSyncRoot(other.get(), true);
    ASSERT_FALSE(otherRoot.isEmpty());
    remoteWrite(QStringLiteral("mine.txt"), "mine", serviceTime(2029, 1, 1, 0, 0, 0));
    // The step is stopped at its start; past that check (a seam), its open refuses
    // the batch's pin, which is this node's: nothing is made in this sync folder.
    const struct {
        const char* name;
        bool pastStart;
        QString logged;
    } cases[] = {
        {"at the start", false, QStringLiteral("a step of \"%1\" in the sync of \"%2\" left over: \"%3made/\"")
                                    .arg(other->GetTitle(), title(), otherRoot)},
        {"at its open", true, QStringLiteral("the sync folder pinned is another node's, left over: \"%1\"").arg(otherRoot.chopped(1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedSessionLog session(QStringLiteral("SyncPinOtherRoot"));
        CTvnSyncAction::SkipNodeCheckForTesting(c.pastStart);
        std::atomic<bool> queued{false};
        auto watch = std::make_shared<WatchedLister::Watch>();
        watch->instead = [&](const QString& path) -> std::optional<int> {
            if (path == QLatin1String("/Sync/") && !queued.exchange(true))
                manager.RegisterSyncAction(new CTvnSyncActionCreateLocal(other.get(), otherRoot, QStringLiteral("/Sync/"),
                                                                         QString(), QStringLiteral("/Sync/made/"), nullptr));
            return std::nullopt;
        };
        watchListings(watch);

        const bool synced = syncOnce();
        CTvnSyncAction::SkipNodeCheckForTesting(false);
        ASSERT_TRUE(synced);
        ASSERT_TRUE(queued);
        EXPECT_EQ(entriesOf(otherRoot), QStringList());
        EXPECT_EQ(localTree(), remoteTree());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        const QString text = session.text();
        EXPECT_TRUE(text.contains(c.logged)) << text.toStdString();
    }
}

// The upload of a conflict copy takes the copy's size and time from the folder the
// download made it in, never by its path: with another folder holding a file of
// the copy's name put in the sync folder's place right after the copy was made,
// the upload (which then meets that other folder and is left over) still carries
// the copy's own size.
TEST_F(SyncPin, AConflictCopyIsReadInTheFolderThatHoldsIt)
{
    class Uploads : public StepRecorder {
    public:
        void OnSyncActionSuccess(CTvnSyncAction* a) override
        {
            if (a->GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_UPLOAD) {
                std::lock_guard lock(m_mutex);
                m_sizes << QStringLiteral("%1 %2").arg(QFileInfo(a->GetLocalPath()).fileName()).arg(a->GetSize());
            }
            StepRecorder::OnSyncActionSuccess(a);
        }
        QStringList sizes()
        {
            std::lock_guard lock(m_mutex);
            return m_sizes;
        }

    private:
        std::mutex m_mutex;
        QStringList m_sizes;
    } uploads;
    const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("doc.txt"), "v1", t);
    ASSERT_TRUE(syncOnce());
    const QByteArray local = "the local edit";
    localWrite(QStringLiteral("doc.txt"), local, t.addSecs(60));
    remoteWrite(QStringLiteral("doc.txt"), "the remote edit, later", t.addSecs(120));
    const QString root = localRoot().chopped(1);
    const QString away = root + QStringLiteral(".away");
    const QByteArray staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(QStringLiteral("doc.txt")))).fileName());
    // 1: the staged download about to take the file's place (its copy made): another
    // folder at the sync folder's name, holding a larger file of the copy's name;
    // 2: the next open (the download's folder times): the sync folder back;
    // 3: after the download: the other folder again, which its upload meets.
    std::atomic<int> phase{0};
    QString copy;
    auto putOther = [&] {
        EXPECT_TRUE(renameFolder(root, away));
        EXPECT_TRUE(QDir().mkdir(root));
        QFile other(root + QLatin1Char('/') + copy);
        EXPECT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(QByteArray(1000, 'x'));
    };
    SyncLocal::SetWriteRefusalForTesting([&](int dirFd, const char* name, SyncLocal::Write what) {
        if (what == SyncLocal::Write::Rename && staged == name && phase.load() == 0) {
            const QStringList copies = QDir(SyncLocal::DescriptorPath(dirFd)).entryList({QStringLiteral("doc (*")}, QDir::Files);
            EXPECT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
            copy = copies.value(0);
            putOther();
            phase.store(1);
        }
        return 0;
    });
    SyncLocal::SetOpenRefusalForTesting([&](int, const char*) {
        if (phase.load() == 1) {
            EXPECT_TRUE(QDir(root).removeRecursively());
            EXPECT_TRUE(renameFolder(away, root));
            phase.store(2);
        }
        return 0;
    });
    manager.SetAfterStepForTesting([&](const CTvnSyncAction& step) {
        if (step.GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_DOWNLOAD && phase.load() == 2) {
            putOther();
            phase.store(3);
        }
        return false;
    });
    manager.SetActionCallback(&uploads);

    const bool synced = syncOnce(true);
    manager.SetActionCallback(&steps);
    manager.SetAfterStepForTesting(nullptr);
    SyncLocal::SetOpenRefusalForTesting(nullptr);
    SyncLocal::SetWriteRefusalForTesting(nullptr);
    ASSERT_TRUE(synced);
    ASSERT_EQ(phase.load(), 3);
    EXPECT_EQ(uploads.sizes().join(u'\n').toStdString(), QStringLiteral("%1 %2").arg(copy).arg(local.size()).toStdString());
    EXPECT_EQ(entriesOf(root), QStringList{copy});

    ASSERT_NO_FATAL_FAILURE(putBack(root, away));
    EXPECT_EQ(localRead(copy), local);
    EXPECT_EQ(remoteRead(copy), local);
}

// A folder below a sync folder that is gone is never made, nor the sync folder
// itself (an empty one would read as everything deleted here): with the sync
// folder's pin or without one.
TEST(SyncRootPin, NoFolderIsMadeBelowASyncFolderThatIsGone)
{
    const QString base = QDir::homePath() + QStringLiteral("/pinned");
    const QString root = base + QStringLiteral("/root");
    const QString away = base + QStringLiteral("/away");
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        ASSERT_TRUE(QDir(base).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(root));
        const auto pin = SyncLocal::PinRoot(base, {QStringLiteral("root")});
        ASSERT_TRUE(pin);
        ASSERT_TRUE(renameFolder(root, away));

        const SyncLocal::SyncFolder made =
            SyncLocal::OpenSyncFolder(root + QLatin1Char('/'), root + QStringLiteral("/a/b/"), true, pinned ? &*pin : nullptr);
        EXPECT_EQ(made.result, SyncLocal::SyncFolder::Result::RootMissing);
        EXPECT_FALSE(made.fd.valid());
        EXPECT_EQ(entriesOf(base), QStringList{QStringLiteral("away")});
        EXPECT_EQ(entriesOf(away), QStringList());
    }
    QDir(base).removeRecursively();
}

} // namespace
