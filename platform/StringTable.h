#pragma once

#include "platform/Export.h"

#include <QHash>
#include <QLocale>
#include <QString>

#include <cstddef>

namespace platform {

// One text of a string table: English, Japanese and Chinese (an empty or null
// translation falls back to the English text).
struct StringEntry {
    int id;
    const char16_t* en;
    const char16_t* ja;
    const char16_t* zh;
};

// True when every number is unique and every entry has an English text; the
// tables check themselves with it at compile time.
template <std::size_t N>
constexpr bool hasUniqueIds(const StringEntry (&entries)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (entries[i].en == nullptr || entries[i].en[0] == u'\0')
            return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (entries[i].id == entries[j].id)
                return false;
    }
    return true;
}

// True when `text` holds a bracketed mnemonic "(&X)" (the Japanese and Chinese form).
constexpr bool hasBracketMnemonic(const char16_t* text)
{
    for (std::size_t i = 0; text[i] != u'\0'; ++i) {
        if (text[i] == u'(' && text[i + 1] == u'&' && text[i + 2] != u'\0' && text[i + 3] == u')')
            return true;
    }
    return false;
}

// True when no English text carries its mnemonic in brackets: English marks a
// letter of its own words ("&Open"), so menus never show "Open (O)".
template <std::size_t N>
constexpr bool hasWordMnemonics(const StringEntry (&entries)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (hasBracketMnemonic(entries[i].en))
            return false;
    }
    return true;
}

// A deliverable's string table: number -> text in the current language, chosen
// from QLocale() unless a test pinned one (the pin holds for every table).
class VELMORA_CORE_EXPORT StringTable {
public:
    template <std::size_t N>
    explicit StringTable(const StringEntry (&entries)[N]) : StringTable(entries, N) {}

    QString text(int id) const;
    QString text(int id, const QLocale& locale) const;
    bool contains(int id) const;

    // The language the tables use now: the pinned one, else QLocale().
    static QLocale currentLocale();

    // Tests: pins the language of every table; resetLocale() returns to QLocale().
    static void setLocale(const QLocale& locale);
    static void resetLocale();

    // Gives Qt's own texts (the Yes, No, OK and Cancel buttons, the file dialogs)
    // the language of the tables, replacing what an earlier call installed; false
    // when Qt has no translation for it. Main thread, with
    // the application object made.
    static bool installQtTranslations();

private:
    StringTable(const StringEntry* entries, std::size_t count);
    QHash<int, const StringEntry*> m_index;
};

} // namespace platform
