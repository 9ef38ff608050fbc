// Shows each window of the program with sample content and saves a picture of it:
//   VelmoraScreenshots <folder> [language]
// Run under the offscreen platform (scripts/screenshot.sh). A window is added by
// one entry in shots() below: a file name and a function that builds the window
// with its sample content.
#include "core/foundation/ShellCoreLib.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgProgress.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Shot {
    QString file;
    std::function<std::unique_ptr<QWidget>()> make;
};

std::unique_ptr<QWidget> progressWindow(bool cancelable, const QString& item)
{
    auto dialog = std::make_unique<CDlgProgress>(nullptr, nullptr, nullptr);
    dialog->create();
    dialog->setTitle(QStringLiteral("Uploading..."));
    dialog->show(cancelable);
    dialog->setText(item);
    dialog->setRatio(QStringLiteral("2/5"));
    if (cancelable) {
        dialog->setMaxOfSingle(100);
        dialog->setPosOfSingle(40);
        dialog->setSpeed(QStringLiteral("1.2 MB/s"));
    }
    return dialog;
}

const std::vector<Shot>& shots()
{
    static const std::vector<Shot> all = {
        {QStringLiteral("progress-cancellable.png"),
         [] { return progressWindow(true, QStringLiteral("holiday photos 2026.zip")); }},
        {QStringLiteral("progress-not-cancellable.png"),
         [] { return progressWindow(false, QStringLiteral("Preparing...")); }},
        {QStringLiteral("progress-long-item.png"),
         [] {
             return progressWindow(true, QStringLiteral("/Documents/Projects/2026/Quarterly reports for the board of "
                                                        "directors/Final versions/Q4 financial summary (approved).pdf"));
         }},
    };
    return all;
}

// The window's picture under a plain caption bar, since the offscreen platform
// draws no window frame and the caption carries part of what the window says.
QImage withCaption(QWidget& window)
{
    const QPixmap body = window.grab();
    const QFontMetrics metrics(window.font());
    const int barHeight = metrics.height() + 12;
    QImage image(body.width(), body.height() + barHeight, QImage::Format_ARGB32);
    image.fill(window.palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.fillRect(0, 0, image.width(), barHeight, window.palette().color(QPalette::Highlight));
    painter.setPen(window.palette().color(QPalette::HighlightedText));
    painter.setFont(window.font());
    painter.drawText(QRect(8, 0, image.width() - 16, barHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(window.windowTitle(), Qt::ElideRight, image.width() - 16));
    painter.drawPixmap(0, barHeight, body);
    painter.setPen(window.palette().color(QPalette::Mid));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: VelmoraScreenshots <folder> [language, e.g. ja_JP]\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        err << "cannot create " << folder << "\n";
        return 1;
    }
    CoreStrings::registerTable();
    if (argc > 2)
        CoreStrings::setLocale(QLocale(QString::fromLocal8Bit(argv[2])));

    int failures = 0;
    for (const Shot& shot : shots()) {
        std::unique_ptr<QWidget> window = shot.make();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString path = QDir(folder).filePath(shot.file);
        if (withCaption(*window).save(path)) {
            QTextStream(stdout) << path << "\n";
        } else {
            err << "cannot write " << path << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
