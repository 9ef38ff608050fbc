// Deleting a backup archive from the online disk, for good.
#include "core/actions/ActionFixture.h"
#include "core/actions/TvnComnActionBackup.h"

#include <gtest/gtest.h>

using actiontest::ActionFixture;
using testsupport::FakeDiskFiles;

namespace {

// Runs the backup delete action against a fake disk and checks both the request it sends and the
// result it returns. The test seeds an archive, deletes it and searches the recorded requests for
// the delete call. It then scripts one failing reply per case and runs a new action on the same
// path, so that each result comes from the reply and not from the archive's presence.
class BackupDelete : public ActionFixture {};

} // namespace

TEST_F(BackupDelete, DeletesPhysicallyAndMapsTheStatus)
{
    const QString archive = QStringLiteral("/Backup/Win/PC-1/20140506070809_data_L2hvbWUv.zip");
    files.tree(QString::fromLatin1(Login)).addFolder(QStringLiteral("/Backup/Win/PC-1"));
    files.tree(QString::fromLatin1(Login)).addFile(archive);
    auto node = diskNode();

    CTvnComnActionBackupDelete action(archive, node.get());
    EXPECT_EQ(action.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_DELETE);
    EXPECT_EQ(action.Run(), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_FALSE(files.tree(QString::fromLatin1(Login)).exists(archive));
    // Starts false, so the check also fails when no delete request was sent at all. With several,
    // the last one decides.
    bool sawPhysical = false;
    for (const auto& request : server.requests()) {
        if (request.path == FakeDiskFiles::DeletePath)
            sawPhysical = request.query.contains("physical=true");
    }
    EXPECT_TRUE(sawPhysical) << "never into the trash";
    EXPECT_TRUE(logText().contains(QStringLiteral("CTvnComnActionBackupDelete::RunMainAction(): invoked...")));
    EXPECT_TRUE(files.violations().isEmpty()) << files.violations().join('\n').toStdString();

    struct Case {
        const char* name;
        testsupport::FakeResponse reply;
        CTvnComnAction::TvnCaResult expected;
    };
    testsupport::FakeResponse unauthorised;
    unauthorised.status = 401;
    // A 401 has its own result, while a 500 and a 404 both end as the general error.
    const Case cases[] = {
        {"unauthorised", unauthorised, CTvnComnAction::TVN_CA_RESULT_UNAUTHORIZED},
        {"server error", testsupport::FakeDiskFiles::serverError(500), CTvnComnAction::TVN_CA_RESULT_ERROR},
        {"refused", testsupport::FakeDiskFiles::failure(404), CTvnComnAction::TVN_CA_RESULT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to be scripted before Run(), which sends the request.
        files.script(FakeDiskFiles::DeletePath, {c.reply});
        CTvnComnActionBackupDelete failing(archive, node.get());
        EXPECT_EQ(failing.Run(), c.expected);
    }
}
