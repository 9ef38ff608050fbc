/*
 * Texts are looked up by id in the program's string table and filled with arguments; filling and
 * the control-character test are passed straight to the core helpers.
 */
#include "app/explorer/ExplorerText.h"

#include "app/res/AppStrings.h"
#include "core/remotefs/TvnListedName.h"
#include "core/res/CoreStrings.h"

namespace ExplorerText {

QString FillPlaceholders(const QString& format, const QStringList& args)
{
    return CoreStrings::FillPlaceholders(format, args);
}

bool HasControlCharacter(const QString& text)
{
    return TvnListedName::HasControlCharacter(text);
}

QString Format(int id, const QStringList& args)
{
    return FillPlaceholders(AppStrings::text(id), args);
}

} // namespace ExplorerText
