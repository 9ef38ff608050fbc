#pragma once

#include <QLocale>
#include <QString>

// The file-manager extension's string table (the module and its host): each text in
// English, Japanese and Chinese, in the language of QLocale() (or the one tests
// pinned).
class ShellExtStrings {
public:
    ShellExtStrings() = delete;

    // The text of `id` in the current language; empty for an unknown number.
    static QString text(int id);
    static QString text(int id, const QLocale& locale);
    static bool contains(int id);
};
