#pragma once

#include <QString>
#include <QStringList>

// Texts of the explorer views from the program's string table.
namespace ExplorerText {

// The text of `id` with its "%s" and "%d" placeholders filled in order by `args`
// (each argument is put in as it is, so a '%' inside one is never read again).
QString Format(int id, const QStringList& args = {});
// The same for a text already at hand.
QString FillPlaceholders(const QString& format, const QStringList& args);

// True when the text holds a control character (below U+0020, or U+007F): such
// names and paths are refused wherever they would reach a file or command line.
bool HasControlCharacter(const QString& text);

} // namespace ExplorerText
