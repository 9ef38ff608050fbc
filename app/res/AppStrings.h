#pragma once

#include <QLocale>
#include <QString>

// The main program's string table: each text in English, Japanese and Chinese,
// in the language of QLocale() (or the one tests pinned through CoreStrings).
class AppStrings {
public:
    AppStrings() = delete;

    // The text of `id` in the current language; empty for an unknown number.
    static QString text(int id);
    static QString text(int id, const QLocale& locale);
    static bool contains(int id);
};
