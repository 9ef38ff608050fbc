/*
 * Plays random writes, deletions and folder creations against the local and the remote tree, a few
 * per round, then syncs until nothing more moves and demands equal trees. The contents written
 * locally are gathered in a set, cut down to those still on disk just before the syncs, and looked
 * for again afterwards. The search goes by content and not by path, so work that ended up in a
 * conflict copy counts as kept. The trees are not reset between rounds: each round starts from
 * what the earlier ones left.
 */
#include "SyncFixture.h"

#include <QSet>

#include <random>

using namespace synctest;

namespace {

// Two-sided random changes over many rounds. After each round's syncs both trees
// are the same, and every file content written locally in the round (the user's
// unsynced work) still exists locally, in place or as its conflict copy.
class SyncModel : public SyncFixture {};

TEST_F(SyncModel, RandomTwoSidedChangesConvergeAndKeepLocalWork)
{
    const unsigned seed = qEnvironmentVariableIsSet("VELMORA_SYNC_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("VELMORA_SYNC_SEED"))
                              : std::random_device{}();
    // A value that is not a number reads as 0: that is still a usable seed above, but here it
    // means no rounds at all, only the first sync.
    const int rounds = qEnvironmentVariableIsSet("VELMORA_SYNC_ROUNDS") ? qEnvironmentVariableIntValue("VELMORA_SYNC_ROUNDS") : 200;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMORA_SYNC_SEED repeats it)");
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must be above zero, since it is the divisor.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    const QStringList folders{QString(), QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("c/")};
    const QStringList names{QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2"), QStringLiteral(".f3")};
    int tick = 0;
    // One counter serves both sides, so no two writes share a time and a later write is newer by a
    // minute.
    auto nextTime = [&] { return serviceTime(2029, 1, 1, 0, 0, 0).addSecs(60 * ++tick); };
    ASSERT_TRUE(syncOnce());

    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QSet<QByteArray> work;
        const int changes = 1 + pick(4);
        for (int c = 0; c < changes; ++c) {
            const QString folder = folders[pick(int(folders.size()))];
            const QString file = folder + names[pick(int(names.size()))];
            // The round and change numbers make each content unique, so one found after the syncs
            // can only come from that very write.
            const QByteArray content = QStringLiteral("r%1 c%2 %3").arg(round).arg(c).arg(rng() % 1000).toUtf8()
                                       + QByteArray(int(rng() % 40), 'z');
            const bool local = pick(2) == 0;
            switch (pick(6)) {
            case 0: case 1: case 2: // write a file (new or changed)
                if (local) {
                    localWrite(file, content, nextTime());
                    work.insert(content);
                } else {
                    remoteWrite(file, content, nextTime());
                }
                break;
            case 3: // delete a file
                local ? localRemove(file) : remoteRemove(file);
                break;
            case 4: // delete a folder
                // The empty entry stands for the sync root itself, which must not be deleted; the
                // others lose their trailing slash.
                if (!folder.isEmpty())
                    local ? localRemove(folder.chopped(1)) : remoteRemove(folder.chopped(1));
                break;
            case 5: // make a folder
                if (!folder.isEmpty()) {
                    if (local)
                        localMkdir(folder);
                    else if (!tree().exists(QStringLiteral("/Sync/") + folder))
                        remoteMkdir(folder.chopped(1));
                }
                break;
            }
        }
        // Local work written and then removed again in the same round is not work.
        const Tree before = localTree();
        QSet<QByteArray> present;
        for (const auto& [path, e] : before)
            present.insert(e.bytes);
        work.intersect(present);

        const int passes = settle();
        ASSERT_GT(passes, 0) << "a sync did not run";
        ASSERT_LE(passes, 6) << "no rest after six passes";
        const Tree local = localTree();
        ASSERT_EQ(local, remoteTree()) << "local:" << local;
        QSet<QByteArray> after;
        for (const auto& [path, e] : local)
            after.insert(e.bytes);
        for (const QByteArray& content : work)
            ASSERT_TRUE(after.contains(content)) << "lost local work: " << content.toStdString() << "\nlocal:" << local;
        ASSERT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    }
}

} // namespace
