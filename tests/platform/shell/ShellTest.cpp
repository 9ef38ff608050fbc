/*
 * Checks which addresses Shell::open hands to the desktop, and that type names and icons can be
 * looked up from a file name. A catcher registered as URL handler records what would be opened, so
 * no real application starts. Absolute paths, file URLs and web addresses with a host pass; the
 * rest must return false and leave no record.
 */
#include "platform/Shell.h"
#include "support/UrlCatcher.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>

using platform::Shell;
using testsupport::UrlCatcher;

namespace {

TEST(Shell, OpensOnlyFilesAndWebAddresses)
{
    UrlCatcher catcher;
    // The refused schemes are caught too, so one that slipped through would raise the count below.
    for (const char* scheme : {"file", "http", "https", "ftp", "javascript", "smb"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");

    // Parsed as a URL, this path would lose everything from '#' on as a fragment; it must arrive
    // as a whole file name.
    EXPECT_TRUE(Shell::open("/data/a b#c?.txt"));
    EXPECT_TRUE(Shell::open("https://example.com/page?q=1"));
    EXPECT_TRUE(Shell::open("HTTP://example.com/"));
    EXPECT_TRUE(Shell::open("file:///data/x.txt"));
    EXPECT_FALSE(Shell::open("ftp://example.com/file"));
    EXPECT_FALSE(Shell::open("javascript:alert(1)"));
    EXPECT_FALSE(Shell::open("smb://server/share"));
    EXPECT_FALSE(Shell::open("relative/path.txt"));
    EXPECT_FALSE(Shell::open("https:///no-host"));
    EXPECT_FALSE(Shell::open(QString()));

    // Unregistered before the fatal assertion, which could leave the test and destroy the catcher
    // while handlers still point at it.
    for (const char* scheme : {"file", "http", "https", "ftp", "javascript", "smb"})
        QDesktopServices::unsetUrlHandler(scheme);

    ASSERT_EQ(catcher.urls.size(), 4);
    EXPECT_EQ(catcher.urls.at(0).toLocalFile(), "/data/a b#c?.txt");
    EXPECT_EQ(catcher.urls.at(1).toString(), "https://example.com/page?q=1");
    EXPECT_EQ(catcher.urls.at(3).toLocalFile(), "/data/x.txt");
}

TEST(Shell, TypeNamesAndIconsByName)
{
    EXPECT_EQ(Shell::mimeTypeName("report.pdf"), "application/pdf");
    // The suffix is matched whatever its case.
    EXPECT_EQ(Shell::mimeTypeName("notes.TXT"), "text/plain");
    EXPECT_FALSE(Shell::typeName("report.pdf").isEmpty());
    EXPECT_NE(Shell::typeName("report.pdf"), Shell::typeName("song.mp3"));
    EXPECT_FALSE(Shell::typeName("folder", true).isEmpty());
    EXPECT_FALSE(Shell::typeName("no-extension").isEmpty());
    EXPECT_FALSE(Shell::icon("report.pdf").isNull());
    EXPECT_FALSE(Shell::icon("folder", true).isNull());
}

} // namespace

