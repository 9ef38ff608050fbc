/*
 * Fills the Detail page from what the owner dialog already knows of the item and, for a folder,
 * adds up its tree in the background. The constructor builds the rows and starts the loader; the
 * job runs WalkFolder, whose running totals go back through the page handle to showProgress, which
 * writes the labels. A file starts no loader, so its texts are final once the page is built. The
 * fourth row differs by kind: m_time is made only for files and m_contents only for folders, and
 * the other one stays null, which the text getters allow for.
 */
#include "app/dialogs/DlgPropertyFileDetail.h"

#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/SecondaryText.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Clock.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <deque>
#include <stop_token>

CDlgPropertyFileDetail::CDlgPropertyFileDetail(CDlgFileProperty* owner) : CDlgPropertyChildlen(owner), m_item(owner)
{
    const PropertyItem& item = owner->Item();
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(10);
    auto addRow = [&](int row, int label) {
        grid->addWidget(MakeRowLabel(ExplorerText::Format(label)), row, 0);
        auto* text = new QLabel(this);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        grid->addWidget(text, row, 1);
        return text;
    };
    m_type = addRow(0, 1099);
    m_location = addRow(1, 355);
    m_size = addRow(2, 351);
    m_type->setText(owner->TypeName());
    m_location->setText(owner->FolderPath());
    m_size->setText(SecondaryText::SizeWithBytes(item.size));
    if (!item.folder) {
        m_time = addRow(3, 350);
        // A missing or invalid modify time leaves the label blank. Building the locale from
        // language and territory gives Qt's own long format for them, not one the user has
        // customized in the system settings.
        if (item.modifyTime && item.modifyTime->isValid())
            m_time->setText(LongDate(platform::LocalZone::toLocal(*item.modifyTime),
                                     QLocale(QLocale::system().language(), QLocale::system().territory())));
    } else {
        m_contents = addRow(3, 1101);
        // The zeros stay until the first report, and for good when the folder is empty or its
        // first listing fails.
        m_contents->setText(ExplorerText::Format(1102, {QStringLiteral("0"), QStringLiteral("0")}));
    }
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSubTitle(ExplorerText::Format(1098)));
    layout->addLayout(grid);
    layout->addStretch(1);

    if (item.folder) {
        // The job gets all its input by value from here on, so it need not read the owner dialog
        // while it runs.
        const std::shared_ptr<const CTvnNode> node = NodeCopy();
        const QString path = owner->ListingPath();
        const quint64 start = item.size;
        const platform::WindowHandle page = Handle();
        StartLoader([this, node, path, start, page](const platform::StopToken& stop) -> Deliver {
            CTvnFileSystemService service;
            // Passes a stop request on to the service at once instead of waiting for the next
            // check in the walk. It is declared after the service and so destroyed before it,
            // which keeps a late request from calling Abort on a destroyed object.
            const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
            WalkFolder(service, *node, path, start, [&stop] { return stop.isStopping(); },
                       [this, &page](const WalkProgress& progress) {
                           // The totals are captured by value, so the labels get a snapshot even
                           // while the walk goes on changing its own.
                           page.invoke([this, progress] { showProgress(progress); });
                       });
            // Nothing is left to deliver, as each report has already updated the labels.
            return {};
        });
    }
}

QString CDlgPropertyFileDetail::LongDate(const QDateTime& time, const QLocale& locale)
{
    return locale.toString(time, QLocale::LongFormat);
}

// The queue holds the folders still to be listed; subfolders join at the back, so one level is
// finished before the next. Take a start of 0 bytes and a folder that lists a 10 byte file, then a
// subfolder with a 5 byte file: the reports are 1 file, 0 folders, 10 bytes; then 1, 1, 10; then
// 2, 1, 15.
CDlgPropertyFileDetail::WalkProgress CDlgPropertyFileDetail::WalkFolder(
    CTvnFileSystemService& service, const CTvnNode& node, const QString& listingPath, quint64 startBytes,
    const std::function<bool()>& stopping, const std::function<void(const WalkProgress&)>& report)
{
    WalkProgress progress;
    // File sizes are added on top of the starting size, so the first report continues from the
    // figure the page already shows.
    progress.bytes = startBytes;
    std::deque<QString> queue{listingPath};
    while (!queue.empty() && !stopping()) {
        const QString folder = queue.front();
        if (service._LIST(folder, &node, false) != 200) {
            CNetwork::LogFailedCall(QStringLiteral("CDlgFileProperty::calcFileSizeThread(): "
                                                   "CTvnFileSystemService::_LIST() failed with arg: \"%1\"")
                                        .arg(folder));
            // One failed listing ends the whole walk, including the folders still queued; the
            // totals reached so far are returned and stay on the page.
            break;
        }
        CTvnFileProvider* files = service.getTvnFileProvider();
        for (int i = 0; i < files->GetFileCount() && !stopping(); ++i) {
            const CTvnFile* entry = files->GetFileAt(i);
            // A folder that queued itself from its own listing would be listed again without end.
            // The comparison below therefore skips it before it is queued, counted or reported.
            if (entry->getIsDirectory()) {
                // The listed folder itself comes back in some listings.
                if (entry->getHref().compare(folder, Qt::CaseInsensitive) == 0)
                    continue;
                queue.push_back(entry->getHref());
                ++progress.folders;
            } else {
                progress.bytes += entry->getContentLen();
                ++progress.files;
            }
            report(progress);
        }
        queue.pop_front();
    }
    return progress;
}

void CDlgPropertyFileDetail::showProgress(const WalkProgress& progress)
{
    m_size->setText(SecondaryText::SizeWithBytes(progress.bytes));
    if (m_contents)
        m_contents->setText(
            ExplorerText::Format(1102, {QString::number(progress.files), QString::number(progress.folders)}));
}

QString CDlgPropertyFileDetail::TypeText() const
{
    return m_type->text();
}

QString CDlgPropertyFileDetail::LocationText() const
{
    return m_location->text();
}

QString CDlgPropertyFileDetail::SizeText() const
{
    return m_size->text();
}

QString CDlgPropertyFileDetail::TimeText() const
{
    return m_time ? m_time->text() : QString();
}

QString CDlgPropertyFileDetail::ContentsText() const
{
    return m_contents ? m_contents->text() : QString();
}
