/*
 * Looks up texts by number in the language in force, which is asked for at each lookup, so an
 * existing table follows a later change of language. A lookup goes from the id through the index
 * to an entry and then to one of its texts, with English as the fallback. The pinned locale is one
 * mutex-guarded value shared by every table. The Qt translation is chosen from it only when
 * installed, so a later pin needs installQtTranslations() again.
 */
#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <mutex>
#include <optional>

namespace platform {
namespace {

struct Pin {
    std::mutex mutex;
    std::optional<QLocale> locale;
};

Pin& pin()
{
    static Pin p;
    return p;
}

QString pick(const StringEntry& e, const char16_t* translated)
{
    if (translated != nullptr && translated[0] != u'\0')
        return QString::fromUtf16(translated);
    return QString::fromUtf16(e.en);
}

} // namespace

StringTable::StringTable(const StringEntry* entries, std::size_t count)
{
    // The index holds pointers into `entries`, so the array must outlive the table. On a duplicate
    // id the later entry wins.
    for (std::size_t i = 0; i < count; ++i)
        m_index.insert(entries[i].id, &entries[i]);
}

QLocale StringTable::currentLocale()
{
    std::lock_guard lock(pin().mutex);
    return pin().locale ? *pin().locale : QLocale();
}

QString StringTable::text(int id) const
{
    return text(id, currentLocale());
}

QString StringTable::text(int id, const QLocale& locale) const
{
    const StringEntry* e = m_index.value(id, nullptr);
    if (e == nullptr)
        return QString();
    switch (locale.language()) {
    case QLocale::Japanese:
        return pick(*e, e->ja);
    // The language alone decides: zh_CN and zh_TW get the same text.
    case QLocale::Chinese:
        return pick(*e, e->zh);
    default:
        return QString::fromUtf16(e->en);
    }
}

bool StringTable::contains(int id) const
{
    return m_index.contains(id);
}

void StringTable::setLocale(const QLocale& locale)
{
    std::lock_guard lock(pin().mutex);
    pin().locale = locale;
}

void StringTable::resetLocale()
{
    std::lock_guard lock(pin().mutex);
    pin().locale.reset();
}

bool StringTable::installQtTranslations()
{
    // Owned by the application object, so it goes with it.
    static QPointer<QTranslator> installed;
    // Deleting a QTranslator also takes it out of the application, so a failed load below leaves
    // Qt's texts untranslated, not in the earlier language.
    delete installed.data();
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(currentLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace platform
