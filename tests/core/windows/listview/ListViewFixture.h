#pragma once

#include "core/res/CoreStrings.h"
#include "core/windows/SListView.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// A shown window holding one SListView with three columns (name, size, date)
// and, from fill(), five rows whose item data is 100 + the row it was added as.
class ListViewFixture : public ::testing::Test {
protected:
    struct Line {
        const char* name;
        const char* size;
        const char* date;
    };

    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        window = std::make_unique<QWidget>();
        window->resize(640, 400);
        window->show();
        replaceList<SListView>();
    }

    // Puts a new, empty list of type View with the three columns in the window.
    template <class View>
    View* replaceList()
    {
        auto* view = new View(window.get());
        view->setGeometry(0, 0, 640, 400);
        view->InsertColumn(0, QStringLiteral("Name"), 200);
        view->InsertColumn(1, QStringLiteral("Size"), 100, Qt::AlignRight);
        view->InsertColumn(2, QStringLiteral("Modified"), 160);
        view->show();
        delete list;
        list = view;
        return view;
    }

    void TearDown() override
    {
        window.reset();
        CoreStrings::resetLocale();
    }

    static constexpr Line kLines[] = {
        {"beta.txt", "2 MB", "2026/03/01 10:00:00"},
        {"Alpha.doc", "3 GB", ""},
        {"gamma.png", "1.5 KB", "2025/12/31 23:59:59"},
        {"delta", "1 TB", "2026/01/15 08:00:00"},
        {"Epsilon.zip", "512 B", "2024/07/04 12:00:00"},
    };

    void fill()
    {
        for (const Line& l : kLines) {
            const int row = list->InsertItem(list->GetItemCount(), QString::fromUtf8(l.name), 0,
                                             100 + list->GetItemCount());
            list->SetItemText(row, 1, QString::fromUtf8(l.size));
            list->SetItemText(row, 2, QString::fromUtf8(l.date));
        }
    }

    // Column texts top to bottom.
    QStringList column(int c) const
    {
        QStringList texts;
        for (int row = 0; row < list->GetItemCount(); ++row)
            texts << list->GetItemText(row, c);
        return texts;
    }

    // The rows' item data top to bottom.
    std::vector<qintptr> data() const
    {
        std::vector<qintptr> values;
        for (int row = 0; row < list->GetItemCount(); ++row)
            values.push_back(list->GetItemData(row));
        return values;
    }

    std::unique_ptr<QWidget> window;
    SListView* list = nullptr;
};
