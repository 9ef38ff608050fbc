/*
 * Runs argument lists through the updater's command line parser, one table row at a time, and
 * checks the error flag first, then the two values and whether each counts as given.
 */
#include "updater/FWUpdaterCommandLineInfo.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QStringList arguments;
    // When true, the row's two values are left empty and never compared.
    bool error;
    QString installer;
    QString backupDir;
};

TEST(UpdaterCommandLine, FollowsTheSwitchRules)
{
    // A slash opens both switches and absolute paths: "/install" "/t/p" must parse, while
    // "/install" "/backupdir" must fail, as must "-x" as a value.
    const Case cases[] = {
        {"both, install first", {"/install", "/t/p.tar.gz", "/backupdir", "/d/"}, false, "/t/p.tar.gz", "/d/"},
        {"both, backupdir first", {"/backupdir", "/d", "/install", "/t/p"}, false, "/t/p", "/d"},
        {"dash switches", {"-install", "/t/p", "-backupdir", "/d"}, false, "/t/p", "/d"},
        {"install alone", {"/install", "/t/p"}, false, "/t/p", ""},
        {"relative value", {"/install", "p.tar.gz"}, false, "p.tar.gz", ""},
        {"blanks and quotes stay in the value", {"/install", "/t/a b\"c"}, false, "/t/a b\"c", ""},
        {"nothing", {}, false, "", ""},
        {"switch twice", {"/install", "/a", "/install", "/b"}, true, "", ""},
        {"switch last", {"/backupdir", "/d", "/install"}, true, "", ""},
        {"switch where a value is due", {"/install", "/backupdir", "/d"}, true, "", ""},
        {"value alone", {"/t/p"}, true, "", ""},
        {"second value", {"/install", "/a", "/b"}, true, "", ""},
        {"case matters", {"/Install", "/t/p"}, true, "", ""},
        {"unknown switch", {"/silent", "/install", "/t/p"}, true, "", ""},
        {"value beginning with a dash", {"/install", "-x"}, true, "", ""},
        {"empty value", {"/install", ""}, true, "", ""},
        {"bare slash is a value without its switch", {"/"}, true, "", ""},
    };
    for (const Case& c : cases) {
        // A new object per row, so no switch seen in one row can count as a repeat in the next.
        CFWUpdaterCommandLineInfo info;
        info.ParseCommandLine(c.arguments);
        EXPECT_EQ(info.HasError(), c.error) << c.name;
        if (c.error)
            continue;
        EXPECT_EQ(info.InstallerPath(), c.installer) << c.name;
        // Empty can stand for "not given" because an empty value is itself an error row.
        EXPECT_EQ(info.HasInstallerPath(), !c.installer.isEmpty()) << c.name;
        EXPECT_EQ(info.BackupDir(), c.backupDir) << c.name;
        EXPECT_EQ(info.HasBackupDir(), !c.backupDir.isEmpty()) << c.name;
    }
}

} // namespace
