#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

#include <QDateTime>
#include <QString>

#include <functional>

class CDlgFileProperty;
class CTvnFileSystemService;
class CTvnNode;
class QLabel;

// The Detail page of a file or folder: its type, location and size, a file's
// modify time, and for a folder the size and counts of its whole tree, walked in
// the background (breadth first) and shown as they grow.
class CDlgPropertyFileDetail : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyFileDetail(CDlgFileProperty* owner);

    // Where the walk stands.
    struct WalkProgress {
        int files = 0;
        int folders = 0;
        quint64 bytes = 0;
    };
    // Walks the tree below `listingPath` (ending in '/') on `service`, reporting after
    // each entry; ends at a failed listing, an empty queue or a stop request.
    static WalkProgress WalkFolder(CTvnFileSystemService& service, const CTvnNode& node, const QString& listingPath,
                                   quint64 startBytes, const std::function<bool()>& stopping,
                                   const std::function<void(const WalkProgress&)>& report);
    // The modify time in the long form of the user's language.
    static QString LongDate(const QDateTime& time, const QLocale& locale);

    QString TypeText() const;
    QString LocationText() const;
    QString SizeText() const;
    QString TimeText() const;
    QString ContentsText() const;

private:
    void showProgress(const WalkProgress& progress);

    CDlgFileProperty* m_item;
    QLabel* m_type = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_contents = nullptr;
};
