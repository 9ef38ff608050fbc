// The backup-source chooser enables OK only for items the rule allows.
#include "SystemTestSupport.h"

#include "foundation/shared/SystemUtils.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace systemtest;

namespace {

TEST(BrowseForBackupSource, OkFollowsTheRule)
{
    const QString h = home();
    ASSERT_TRUE(QDir().mkpath(h + "/photos"));
    // Both flags start opposite to the expected result, so a callback that finds no dialog makes
    // the test fail.
    bool okAtHome = true;
    bool okAtPhotos = false;
    QString title;

    // The callback must be queued before the call below, which blocks in the dialog's own event
    // loop. It runs inside that loop, and the captured locals outlive it because the call has not
    // yet returned.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        title = dialog->windowTitle();
        auto* view = dialog->findChild<QTreeView*>();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        // The dialog opens at the home, which the rule refuses, so OK has to be disabled before
        // anything is selected.
        okAtHome = ok->isEnabled();
        view->setCurrentIndex(model->index(h + "/photos"));
        okAtPhotos = ok->isEnabled();
        ok->click();
    });
    const QString chosen = Utils::BrowseForBackupSource(nullptr, "Choose", "Back up which folder?", h);
    EXPECT_EQ(title, "Choose");
    EXPECT_FALSE(okAtHome);
    EXPECT_TRUE(okAtPhotos);
    EXPECT_EQ(chosen, h + "/photos");
}

TEST(BrowseForBackupSource, CancelGivesEmptyText)
{
    // Cancel also ends the modal loop; without a click the call below would keep waiting.
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(Utils::BrowseForBackupSource(nullptr, {}, "Title", home()), QString());
}

TEST(BrowseForFolder, ReturnsTheChosenFolder)
{
    const QString h = home();
    ASSERT_TRUE(QDir().mkpath(h + "/target"));
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->selectFile(h + "/target");
        // accept() is protected in QFileDialog, so it is invoked by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(Utils::BrowseForFolder(nullptr, "Save to", "Where?", h), h + "/target");
}

} // namespace
