// The transfer workers' plans as tables: names, what exists, the answer -> the
// ordered actions; and the local scan of dropped items.
#include "core/actions/TransferPlans.h"
#include "app/explorer/TransferWorkers.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TransferPlans;

namespace {

// Compares the plans for moving files within a node, between nodes and to or from the local disk
// with expected tables; the planning tests carry out no transfer. A planner takes the names, a
// function telling what exists at the target and a function that asks the user, and returns
// ordered steps together with notices, left-out names and a cancelled mark. Here a fixed set of
// paths and a counting Asker play the target and the user, and the steps are turned into text
// lines for comparison. Paths in that set match as whole strings, so "/t/D/" and "/t/D" are
// different entries. The later tests scan a real temporary folder and cut a destination path down
// to its folder.
ExistsFn existing(const QStringList& paths)
{
    const QSet<QString> set(paths.begin(), paths.end());
    return [set](const QString& path) { return set.contains(path); };
}

// Answers `answer` and counts the questions.
struct Asker {
    Answer answer = Answer::Yes;
    int asked = 0;
    // The returned function points back to this object, so the Asker must live as long as it is
    // called. A temporary, as in Asker().fn(), lasts until the end of the full expression and so
    // covers a planner call it is passed to.
    AskFn fn()
    {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

// One line for each step, with the target before the source: Upload "f" /t/f <- /l/f [8]. The
// number in brackets appears in these tables on steps of a move: 8 on uploads, 16 on downloads.
std::string table(const Plan& plan)
{
    return Describe(plan.steps).join(QLatin1Char('\n')).toStdString();
}

std::string lines(const QStringList& expected)
{
    return expected.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// The addition goes before the last dot, so "archive.tar.gz" gives "archive.tar - copy.gz", and
// ".profile", whose only dot comes first, gets it in front. A folder loses its closing slash.
// Numbering starts at 2: with "a - copy.txt" and "a - copy (2).txt" taken, the third try, "(3)",
// is free.
TEST(TransferPlans, CopyNamesProbeUntilANameIsFree)
{
    struct Case {
        QString name;
        QStringList taken;
        QString expected;
    } cases[] = {
        {"a.txt", {}, "/f/a - copy.txt"},
        {"a.txt", {"/f/a - copy.txt"}, "/f/a - copy (2).txt"},
        {"a.txt", {"/f/a - copy.txt", "/f/a - copy (2).txt"}, "/f/a - copy (3).txt"},
        {"Docs/", {}, "/f/Docs - copy"},
        {"Docs/", {"/f/Docs - copy"}, "/f/Docs - copy (2)"},
        {"README", {}, "/f/README - copy"},
        {"archive.tar.gz", {}, "/f/archive.tar - copy.gz"},
        {".profile", {}, "/f/ - copy.profile"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopyName("/f/", c.name, existing(c.taken)), c.expected) << c.name.toStdString();
    // A dot in the folder's name plays no part.
    EXPECT_EQ(CopyName("/Photos.old/", "README", existing({})), "/Photos.old/README - copy");
}

TEST(TransferPlans, WithinANodeStopsAtAFolderDroppedIntoItself)
{
    Asker ask;
    // Names are planned in order: "a.txt" keeps its step, "Docs/" ends the planning with a notice,
    // and "c.txt" after it is not reached.
    const Plan plan =
        PlanInnerTvn({"a.txt", "Docs/", "c.txt"}, "/", "/Docs/sub/", EFFECT_COPY, existing({}), ask.fn());
    EXPECT_EQ(table(plan), lines({R"(CopyWithinNode "a.txt" /Docs/sub/a.txt <- /a.txt)"}));
    EXPECT_EQ(plan.notices, std::vector<int>{MSG_FOLDER_INTO_ITSELF});
    // The second argument is the path the folder would get. The same path is not "into itself",
    // which leaves room for a copy beside the original, and "/Docs2/Docs/" does not begin with
    // "/Docs/", closing slash included.
    EXPECT_FALSE(IsFolderIntoItself("/Docs/", "/Docs/"));
    EXPECT_TRUE(IsFolderIntoItself("/Docs/", "/Docs/x/Docs/"));
    EXPECT_FALSE(IsFolderIntoItself("/Docs/", "/Docs2/Docs/"));
}

TEST(TransferPlans, WithinANodeCopiesIntoTheOwnFolderUnderNewNamesAndAsksOnceForOthers)
{
    // A copy pasted into its own folder: new names, never a question.
    Asker ask;
    // "a - copy.txt" is already there, so the file moves on to "(2)", while the folder gets the
    // plain "- copy".
    Plan plan = PlanInnerTvn({"a.txt", "Docs/"}, "/f/", "/f/", EFFECT_COPY, existing({"/f/a - copy.txt"}), ask.fn());
    EXPECT_EQ(table(plan), lines({R"(CopyWithinNode "a.txt" /f/a - copy (2).txt <- /f/a.txt)",
                                  R"(CopyWithinNode "Docs/" /f/Docs - copy <- /f/Docs/)"}));
    EXPECT_EQ(ask.asked, 0);
    // A move onto itself changes nothing.
    plan = PlanInnerTvn({"a.txt"}, "/f/", "/f/", EFFECT_MOVE, existing({}), ask.fn());
    EXPECT_TRUE(plan.steps.empty());

    const QStringList names{"a", "b", "c"};
    // Two of the three names exist, yet one question covers both. No drops "a" and "c" and still
    // moves "b"; Cancel drops "b" as well, although nothing stood in its way.
    const ExistsFn taken = existing({"/t/a", "/t/c"});
    struct Case {
        Answer answer;
        QStringList expected;
        bool cancelled;
    } cases[] = {
        {Answer::Yes, {R"(MoveWithinNode "a" /t/a <- /f/a)", R"(MoveWithinNode "b" /t/b <- /f/b)",
                       R"(MoveWithinNode "c" /t/c <- /f/c)"}, false},
        {Answer::No, {R"(MoveWithinNode "b" /t/b <- /f/b)"}, false},
        {Answer::Cancel, {}, true},
    };
    for (const Case& c : cases) {
        // A new Asker for each row, so the count starts from zero.
        Asker once{c.answer};
        plan = PlanInnerTvn(names, "/f/", "/t/", EFFECT_MOVE, taken, once.fn());
        EXPECT_EQ(table(plan), lines(c.expected));
        EXPECT_EQ(plan.cancelled, c.cancelled);
        EXPECT_EQ(once.asked, 1);
    }
}

TEST(TransferPlans, NodeToNodeAsksOnceAndKeepsWhatExistsAfterNo)
{
    // Folders end in a slash and stand before what they contain. Creates follow this order, and
    // the deletes of a move run through it backwards, so that a folder is emptied of its
    // subfolders before its own turn.
    const RemoteTree tree{{"D/", "D/E/", "N/"}, {"D/E/x", "D/y", "N/z", "top"}};
    // D/ and top exist at the target: 2 of 7 entries, one question.
    const ExistsFn taken = existing({"/t/D/", "/t/D/E/", "/t/D/y", "/t/top"});
    // After Yes, "N/" alone is created, since "D/" and "D/E/" are there already. After No, "D/E/x"
    // is left out although no such file exists at the target: the answer covers the whole tree
    // under the existing "D/". Its source folders are then not deleted either.
    struct Case {
        Answer answer;
        int effect;
        QStringList expected;
    } cases[] = {
        {Answer::Yes,
         EFFECT_MOVE,
         {"Create /t/N/", R"(MoveNodeToNode "D/E/x" /t/D/E/x <- /s/D/E/x)", R"(MoveNodeToNode "D/y" /t/D/y <- /s/D/y)",
          R"(MoveNodeToNode "N/z" /t/N/z <- /s/N/z)", R"(MoveNodeToNode "top" /t/top <- /s/top)",
          "CachedDelete /s/N/", "CachedDelete /s/D/E/", "CachedDelete /s/D/"}},
        {Answer::No,
         EFFECT_MOVE,
         {"Create /t/N/", R"(MoveNodeToNode "N/z" /t/N/z <- /s/N/z)", "CachedDelete /s/N/"}},
        {Answer::No, EFFECT_COPY, {"Create /t/N/", R"(CopyNodeToNode "N/z" /t/N/z <- /s/N/z)"}},
        {Answer::Cancel, EFFECT_MOVE, {}},
    };
    for (const Case& c : cases) {
        Asker ask{c.answer};
        std::vector<int> percents;
        const Plan plan = PlanNodeToNode(tree, "/s/", "/t/", c.effect, taken, ask.fn(),
                                         [&percents](int p) { percents.push_back(p); });
        EXPECT_EQ(table(plan), lines(c.expected));
        EXPECT_EQ(ask.asked, 1);
        // Three folders and four files make seven entries. Progress is told before each one as i *
        // 100 / 7 rounded down, so it ends at 600 / 7 = 85 and 100 is not reported. No still walks
        // through the seven; a cancelled run is not checked, as it may break off early.
        if (c.answer != Answer::Cancel) {
            EXPECT_EQ(percents, (std::vector<int>{0, 14, 28, 42, 57, 71, 85}));
        }
    }
}

namespace {

// The leaf is the part after the last slash: "/l/a b" gives "a b".
LocalItem fileItem(const QString& path, bool link = false)
{
    LocalItem item;
    item.path = path;
    item.leaf = path.section(QLatin1Char('/'), -1);
    item.resolvedLink = link;
    return item;
}

LocalItem treeItem(bool link = false)
{
    LocalItem item;
    item.path = "/l/T";
    item.leaf = "T";
    item.folder = true;
    item.resolvedLink = link;
    // Two pairs of parallel lists: an index names the same entry in both. The first list of a pair
    // is relative to the drop and, for folders, ends in a slash; the second holds full local paths
    // without one. Parents come first, which both the creates and the reversed deletes build on.
    item.folders = {"T/", "T/S/"};
    item.localFolders = {"/l/T", "/l/T/S"};
    item.files = {"T/a", "T/S/b"};
    item.localFiles = {"/l/T/a", "/l/T/S/b"};
    return item;
}

} // namespace

TEST(TransferPlans, UploadsFilesAndTreesWithCreatesByNodeAndMoves)
{
    struct Case {
        const char* what;
        std::vector<LocalItem> items;
        // Matters when the dropped folder already exists at the target: false gives
        // CreateIfNotExist, true keeps Create. The top folder decides for its whole tree, so
        // "/t/T/S/" gets the same kind of step although the table does not list it as existing.
        bool plainCreate;
        // A move marks the uploads with [8] and adds a DelLocalDir for each folder, deepest first.
        // Items that came from a resolved link get neither, so their steps equal those of a copy.
        int effect;
        QStringList taken;
        QStringList expected;
    } cases[] = {
        {"files", {fileItem("/l/a b"), fileItem("/l/c")}, false, EFFECT_COPY, {},
         {R"(Upload "a b" /t/a b <- /l/a b)", R"(Upload "c" /t/c <- /l/c)"}},
        {"tree, new, device", {treeItem()}, false, EFFECT_COPY, {},
         {"Create /t/T/", "Create /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a)", R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b)"}},
        {"tree, existed, device", {treeItem()}, false, EFFECT_COPY, {"/t/T/"},
         {"CreateIfNotExist /t/T/", "CreateIfNotExist /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a)",
          R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b)"}},
        {"tree, existed, online disk", {treeItem()}, true, EFFECT_COPY, {"/t/T/"},
         {"Create /t/T/", "Create /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a)", R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b)"}},
        {"move", {fileItem("/l/f"), treeItem()}, false, EFFECT_MOVE, {},
         {R"(Upload "f" /t/f <- /l/f [8])", "Create /t/T/", "Create /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a [8])",
          R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b [8])", "DelLocalDir /l/T/S", "DelLocalDir /l/T"}},
        // A dropped link is copied: the link and the data it points to stay.
        {"move of links", {fileItem("/l/f", true), treeItem(true)}, false, EFFECT_MOVE, {},
         {R"(Upload "f" /t/f <- /l/f)", "Create /t/T/", "Create /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a)",
          R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b)"}},
    };
    for (const Case& c : cases) {
        // Answers Yes by default, so the rows with an existing folder go on to their full plan.
        Asker ask;
        const Plan plan = PlanUpload(c.items, "/t/", c.plainCreate, c.effect, existing(c.taken), ask.fn());
        EXPECT_EQ(table(plan), lines(c.expected)) << c.what;
    }

    // A folder holding something left out is kept on a move, with its parents.
    LocalItem kept = treeItem();
    // Both folders are listed as kept, so no DelLocalDir follows the uploads.
    kept.keptFolders = {"T/S/", "T/"};
    // A file reached through a link is uploaded without the [8] that its neighbour "T/S/b"
    // carries.
    kept.linkFiles = {"T/a"};
    const Plan plan = PlanUpload({kept}, "/t/", false, EFFECT_MOVE, existing({}), Asker().fn());
    EXPECT_EQ(table(plan), lines({"Create /t/T/", "Create /t/T/S/", R"(Upload "T/a" /t/T/a <- /l/T/a)",
                                  R"(Upload "T/S/b" /t/T/S/b <- /l/T/S/b [8])"}));
}

TEST(TransferPlans, UploadOfFiveWithTwoExistingAsksOnce)
{
    std::vector<LocalItem> items;
    for (const char* name : {"1", "2", "3", "4", "5"})
        items.push_back(fileItem(QStringLiteral("/l/") + QLatin1String(name)));
    // The second and fourth of five exist, so there are names before, between and after the
    // conflicts.
    const ExistsFn taken = existing({"/t/2", "/t/4"});
    Asker no{Answer::No};
    Plan plan = PlanUpload(items, "/t/", false, EFFECT_COPY, taken, no.fn());
    EXPECT_EQ(no.asked, 1);
    // No skips the two existing names and the plan goes on to "5".
    EXPECT_EQ(table(plan), lines({R"(Upload "1" /t/1 <- /l/1)", R"(Upload "3" /t/3 <- /l/3)",
                                  R"(Upload "5" /t/5 <- /l/5)"}));
    Asker cancel{Answer::Cancel};
    plan = PlanUpload(items, "/t/", false, EFFECT_COPY, taken, cancel.fn());
    EXPECT_TRUE(plan.cancelled);
    // Cancel leaves nothing at all, not even "1", which stands before the first conflict.
    EXPECT_TRUE(plan.steps.empty());
    Asker yes{Answer::Yes};
    plan = PlanUpload(items, "/t/", false, EFFECT_COPY, taken, yes.fn());
    EXPECT_EQ(plan.steps.size(), 5u);
    EXPECT_EQ(yes.asked, 1);
}

// A name from the server is refused whole, never repaired: "D/../../x" is not resolved to see
// where it would lead, and "./x" fails although it would stay inside. Refusal is an empty
// optional, so a caller cannot take it for a path. Spaces, signs and letters beyond ASCII pass
// unchanged.
TEST(TransferPlans, LocalJoinsStayInsideTheTarget)
{
    struct Case {
        QString relative;
        // Refused are "." and ".." as components, empty components (a leading or doubled slash),
        // an empty name and control characters. A zero character would end the path early once it
        // reached a C call.
        std::optional<QString> expected;
    } cases[] = {
        {"a", "/t/a"},
        {"a b/c#%+ü", "/t/a b/c#%+ü"},
        {"D/", "/t/D/"},
        {"D/E/", "/t/D/E/"},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"D/../../x", std::nullopt},
        {"./x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"a//b", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {QString("a") + QChar(0) + "b", std::nullopt},
        {"a\nb", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinLocal("/t/", c.relative), c.expected) << c.relative.toStdString();
    // The base has to end in a slash; without it, plain joining would give "/ta", a sibling of the
    // target.
    EXPECT_EQ(JoinLocal("/t", "a"), std::nullopt);

    // Components of up to 5 bytes, whole paths of up to 12.
    const LengthLimit small{5, 12};
    EXPECT_FALSE(ExceedsLimit("/t/abcde", small));
    // Six bytes in the last component, while the path of 9 bytes would still fit.
    EXPECT_TRUE(ExceedsLimit("/t/abcdef", small));
    EXPECT_FALSE(ExceedsLimit("/t/ab/cd/e/", small)); // 10 bytes without the separator
    // Here each component is short enough, but the path has 13 bytes.
    EXPECT_TRUE(ExceedsLimit("/t/ab/cd/efgh", small));
    EXPECT_TRUE(ExceedsLimit("/t/üüü", small)); // six bytes in UTF-8
    // The same as asking for 255 and 4095. These are the Linux limits: a name of 255 bytes, and a
    // path of 4096 that includes its closing zero byte.
    EXPECT_FALSE(LOCAL_LIMIT.component != 255 || LOCAL_LIMIT.path != 4095);
}

TEST(TransferPlans, DownloadsCreateParentsFirstAndMoveDeletesDeepestFirst)
{
    // "D/E/" lies inside "D/", so the table shows both orders: "D/" is created before it and
    // deleted after it.
    const RemoteTree tree{{"D/", "D/E/", "N/"}, {"D/E/x", "D/y", "N/z", "top"}};
    struct Case {
        const char* what;
        // With "/l/D/" there and the answer Yes, that folder is not created again, but "D/E/" is,
        // and a move still ends with the delete of the remote "D/". After No, the whole of "D/"
        // stays out of the plan, its delete included.
        QStringList taken;
        Answer answer;
        int effect;
        QStringList expected;
    } cases[] = {
        {"fresh copy", {}, Answer::Yes, EFFECT_COPY,
         {"CreateLocalDir /l/D/", "CreateLocalDir /l/D/E/", "CreateLocalDir /l/N/",
          R"(Download "D/E/x" /l/D/E/x <- /s/D/E/x)", R"(Download "D/y" /l/D/y <- /s/D/y)",
          R"(Download "N/z" /l/N/z <- /s/N/z)", R"(Download "top" /l/top <- /s/top)"}},
        {"fresh move", {}, Answer::Yes, EFFECT_MOVE,
         {"CreateLocalDir /l/D/", "CreateLocalDir /l/D/E/", "CreateLocalDir /l/N/",
          R"(Download "D/E/x" /l/D/E/x <- /s/D/E/x [16])", R"(Download "D/y" /l/D/y <- /s/D/y [16])",
          R"(Download "N/z" /l/N/z <- /s/N/z [16])", R"(Download "top" /l/top <- /s/top [16])",
          "DeleteIfArrived /s/N/ <- /l/N/", "DeleteIfArrived /s/D/E/ <- /l/D/E/", "DeleteIfArrived /s/D/ <- /l/D/"}},
        {"existing, Yes", {"/l/D/", "/l/top"}, Answer::Yes, EFFECT_MOVE,
         {"CreateLocalDir /l/D/E/", "CreateLocalDir /l/N/", R"(Download "D/E/x" /l/D/E/x <- /s/D/E/x [16])",
          R"(Download "D/y" /l/D/y <- /s/D/y [16])", R"(Download "N/z" /l/N/z <- /s/N/z [16])",
          R"(Download "top" /l/top <- /s/top [16])", "DeleteIfArrived /s/N/ <- /l/N/",
          "DeleteIfArrived /s/D/E/ <- /l/D/E/", "DeleteIfArrived /s/D/ <- /l/D/"}},
        {"existing, No", {"/l/D/", "/l/top"}, Answer::No, EFFECT_MOVE,
         {"CreateLocalDir /l/N/", R"(Download "N/z" /l/N/z <- /s/N/z [16])", "DeleteIfArrived /s/N/ <- /l/N/"}},
        {"existing, Cancel", {"/l/top"}, Answer::Cancel, EFFECT_MOVE, {}},
    };
    for (const Case& c : cases) {
        Asker ask{c.answer};
        const Plan plan = PlanDownload(tree, "/s/", "/l/", c.effect, existing(c.taken), ask.fn());
        EXPECT_EQ(table(plan), lines(c.expected)) << c.what;
        // With nothing in the way the user is not asked, so the answer given in the row plays no
        // part.
        EXPECT_EQ(ask.asked, c.taken.isEmpty() ? 0 : 1) << c.what;
        // A plan counts as cancelled when the question was really put and answered so.
        EXPECT_EQ(plan.cancelled, c.answer == Answer::Cancel && !c.taken.isEmpty()) << c.what;
    }
}

TEST(TransferPlans, DownloadsLeaveOutLongPathsAndKeepTheirRemoteFolders)
{
    // Limit: components of 6 bytes, paths of 15 bytes ("/l/" is 3).
    const LengthLimit limit{6, 15};
    // "/l/A/BBBBB/CCCCC" has 16 bytes and breaks the path limit, though "CCCCC" alone would fit;
    // its file "h" goes with it. "longname" (8), "other12" (7) and "toolongname" (11) break the
    // component limit of 6. "R/" is the one folder that loses nothing, hence the single delete in
    // the plan.
    const RemoteTree tree{{"A/", "A/BBBBB/", "A/BBBBB/CCCCC/", "Q/", "R/"},
                          {"A/f", "A/BBBBB/g", "A/BBBBB/CCCCC/h", "Q/longname", "Q/other12", "R/r", "toolongname"}};
    const Plan plan = PlanDownload(tree, "/s/", "/l/", EFFECT_MOVE, existing({}), Asker().fn(), {}, limit);
    // The deep folder and its file are left out; folders holding anything left out
    // stay on the server with their parents.
    EXPECT_EQ(table(plan),
              lines({"CreateLocalDir /l/A/", "CreateLocalDir /l/A/BBBBB/", "CreateLocalDir /l/Q/", "CreateLocalDir /l/R/",
                     R"(Download "A/f" /l/A/f <- /s/A/f [16])", R"(Download "A/BBBBB/g" /l/A/BBBBB/g <- /s/A/BBBBB/g [16])",
                     R"(Download "R/r" /l/R/r <- /s/R/r [16])", "DeleteIfArrived /s/R/ <- /l/R/"}));
    // One notice for the folders, one per long file outside them.
    EXPECT_EQ(plan.notices, (std::vector<int>{MSG_PATH_TOO_LONG, MSG_PATH_TOO_LONG, MSG_PATH_TOO_LONG,
                                              MSG_PATH_TOO_LONG}));
}

TEST(TransferPlans, HostileRemoteNamesNeverReachALocalPath)
{
    // Folders and files both carry names that climb out of the target, some of them through a
    // proper folder, "D/".
    const RemoteTree tree{{"D/", "D/../", "D/../../x/"}, {"D/ok", "D/../../evil", "D/../../x/deep", "../up"}};
    const Plan plan = PlanDownload(tree, "/s/", "/l/", EFFECT_MOVE, existing({}), Asker().fn());
    EXPECT_EQ(table(plan), lines({"CreateLocalDir /l/D/", R"(Download "D/ok" /l/D/ok <- /s/D/ok [16])"}));
    // Reported, and the folder that held them stays on the server.
    EXPECT_EQ(plan.leftOut, (QStringList{"D/../", "../up"}));
    // Checked apart from the table, so the rule still holds if the expected lines above are
    // edited.
    for (const Step& step : plan.steps)
        EXPECT_TRUE(step.target.startsWith("/l/") && !step.target.contains("..")) << step.target.toStdString();
}

TEST(TransferPlans, ADownloadAsksAboutTheFileItWouldReallyReplace)
{
    // The download writes "a:b?.txt" as "a_b_.txt": that file is the one to ask about.
    const RemoteTree tree{{"F:1/"}, {"F:1/a:b?.txt", "plain"}};
    // No makes the difference visible: "a:b?.txt" drops out only if the planner looked for
    // "a_b_.txt", the name that exists.
    Asker ask{Answer::No};
    const Plan plan = PlanDownload(tree, "/s/", "/l/", EFFECT_COPY, existing({"/l/F:1/a_b_.txt"}), ask.fn());
    EXPECT_EQ(ask.asked, 1);
    EXPECT_EQ(table(plan), lines({"CreateLocalDir /l/F:1/", R"(Download "plain" /l/plain <- /s/plain)"}));
    // A backslash is an ordinary character in a Linux file name, and it too becomes an underscore.
    EXPECT_EQ(LocalFilePath("/l/", "x/a\\b"), std::optional<QString>("/l/x/a_b"));
    EXPECT_EQ(LocalFilePath("/l/", "x/"), std::optional<QString>("/l/x/"));
    // The name passes the same check as in JoinLocal, so changing characters does not open a way
    // out of the target.
    EXPECT_EQ(LocalFilePath("/l/", "../x"), std::nullopt);
}

// Works on real files, because the scan has to tell links, pipes and sockets apart. A link that
// was dropped itself is followed, to a folder too; inside a dropped tree a link to a file is taken
// along, while a link to a folder is left out. This also keeps a tree from being walked twice or
// in a circle.
TEST(TransferPlans, TheLocalScanResolvesDroppedLinksAndLeavesOutWhatCannotBeUploaded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    ASSERT_TRUE(QDir(root).mkpath("T/S"));
    ASSERT_TRUE(QDir(root).mkpath("Target"));
    write(root + "/T/a", "a");
    write(root + "/T/S/b", "b");
    write(root + "/Target/t", "t");
    write(root + "/plain", "p");
    // Uploaded under the link's own name and noted in linkFiles, which PlanUpload uses to leave
    // the local file alone on a move.
    ASSERT_EQ(::symlink((root + "/T/a").toUtf8().constData(), (root + "/T/S/linkfile").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((root + "/Target").toUtf8().constData(), (root + "/T/linkdir").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((root + "/nowhere").toUtf8().constData(), (root + "/T/S/dangling").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo((root + "/T/fifo").toUtf8().constData(), 0600), 0);
    ASSERT_EQ(::symlink((root + "/Target").toUtf8().constData(), (root + "/droppedlink").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((root + "/nowhere").toUtf8().constData(), (root + "/droppeddangling").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo((root + "/droppedfifo").toUtf8().constData(), 0600), 0);
    // A socket.
    const int fd = testsupport::bindSocketFile(root + "/sock");
    ASSERT_GE(fd, 0);

    QStringList leftOut;
    // Seven paths go in and three items come out in the order of the drop; the other four end up
    // in leftOut, the missing path among them.
    const std::vector<LocalItem> items = TransferPlans::ScanLocalItems(
        {root + "/T", root + "/plain", root + "/droppedlink", root + "/droppeddangling", root + "/droppedfifo",
         root + "/sock", root + "/missing"},
        leftOut);
    ::close(fd);
    // Has to be fatal, since the items are reached by index below.
    ASSERT_EQ(items.size(), 3u);
    const LocalItem& tree = items[0];
    EXPECT_TRUE(tree.folder);
    EXPECT_EQ(tree.leaf, "T");
    // Compared as it comes: parents before children is part of what the planner relies on. The
    // files below are sorted first, because a folder listing promises no order.
    EXPECT_EQ(tree.folders, (QStringList{"T/", "T/S/"}));
    QStringList files = tree.files;
    files.sort();
    // Capitals sort before small letters, so "T/S/..." stands before "T/a".
    EXPECT_EQ(files, (QStringList{"T/S/b", "T/S/linkfile", "T/a"}));
    EXPECT_EQ(tree.linkFiles, QStringList{"T/S/linkfile"});
    // "T/S/" holds the dangling link, "T/" the pipe and the link to a folder, so neither may be
    // removed after a move.
    QStringList kept = tree.keptFolders;
    kept.sort();
    EXPECT_EQ(kept, (QStringList{"T/", "T/S/"}));
    EXPECT_FALSE(items[1].folder);
    EXPECT_EQ(items[1].leaf, "plain");
    // The dropped link stands for its target, under the target's name.
    EXPECT_TRUE(items[2].folder);
    EXPECT_TRUE(items[2].resolvedLink);
    EXPECT_EQ(items[2].leaf, "Target");
    EXPECT_EQ(items[2].path, root + "/Target");
    QStringList out = leftOut;
    out.sort();
    // Three paths from inside the tree and four that were dropped themselves. Links are reported
    // by their own path, not by the one they point to.
    QStringList expected{root + "/T/S/dangling", root + "/T/fifo", root + "/T/linkdir", root + "/droppeddangling",
                         root + "/droppedfifo", root + "/missing", root + "/sock"};
    expected.sort();
    EXPECT_EQ(out, expected);
}

TEST(TransferPlans, TheCopyHookDestinationNamesItsFolder)
{
    // The last component is cut off, with or without a closing slash, and the folder comes back
    // with one. A name without any slash gives an empty string, which stays distinct from "/" for
    // the root.
    EXPECT_EQ(TransferWorkers::TargetFolderOfDestination("/home/u/Desktop/&&&abc"), "/home/u/Desktop/");
    EXPECT_EQ(TransferWorkers::TargetFolderOfDestination("/home/u/Desktop/&&&abc/"), "/home/u/Desktop/");
    EXPECT_EQ(TransferWorkers::TargetFolderOfDestination("/&&&abc"), "/");
    EXPECT_EQ(TransferWorkers::TargetFolderOfDestination("&&&abc"), "");
    EXPECT_EQ(TransferWorkers::TargetFolderOfDestination(""), "");
}
