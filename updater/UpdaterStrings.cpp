#include "updater/UpdaterStrings.h"

#include "platform/StringTable.h"

#include <QFile>

namespace {

using Entry = platform::StringEntry;

constexpr Entry kEntries[] = {
    {UpdaterStrings::IDS_FOLDER_OPEN, u"%1 is open to the writes of other users",
     u"%1 は他のユーザーが書き込めるようになっています", u"%1 允许其他用户写入"},
    {UpdaterStrings::IDS_FOLDER_OTHERS, u"%1 can be changed by another user", u"%1 は他のユーザーが変更できます",
     u"%1 可被其他用户更改"},
    {UpdaterStrings::IDS_CLOSE_IT, u"Close it to them: chmod go-w %1",
     u"次のコマンドで他のユーザーが書き込めないようにしてください: chmod go-w %1",
     u"请关闭其他用户的写入权限：chmod go-w %1"},
    {UpdaterStrings::IDS_ADMINISTRATOR_CLOSES_IT, u"Whoever administers this computer must close it to other users.",
     u"このコンピューターの管理者が、他のユーザーから変更できないようにする必要があります。",
     u"需要由此计算机的管理员禁止其他用户更改它。"},
    {UpdaterStrings::IDS_FOLDER_NOT_USED, u"%1, so the update does not use it. %2",
     u"%1。そのため、更新はこのフォルダーを使用しません。%2", u"%1，因此更新不使用此文件夹。%2"},
    {UpdaterStrings::IDS_NOT_LOCKED, u"%1 could not be locked (%2)", u"%1 をロックできませんでした (%2)",
     u"无法锁定 %1（%2）"},
    {UpdaterStrings::IDS_DATA_FOLDER_UNUSABLE, u"the data folder %1 cannot be used (%2)",
     u"データフォルダー %1 を使用できません (%2)", u"无法使用数据文件夹 %1（%2）"},
    {UpdaterStrings::IDS_TEMP_FOLDER_UNUSABLE, u"the private temporary folder %1 cannot be used (%2)",
     u"専用の一時フォルダー %1 を使用できません (%2)", u"无法使用专用临时文件夹 %1（%2）"},
    {UpdaterStrings::IDS_INSTALL_FOLDER_UNUSABLE, u"the installation folder %1 cannot be used (%2)",
     u"インストールフォルダー %1 を使用できません (%2)", u"无法使用安装文件夹 %1（%2）"},
    {UpdaterStrings::IDS_NOT_WRITTEN, u"%1 could not be written (%2)", u"%1 を書き込めませんでした (%2)",
     u"无法写入 %1（%2）"},
};
static_assert(platform::hasUniqueIds(kEntries), "updater string numbers must be unique and have an English text");

const platform::StringTable& table()
{
    static const platform::StringTable t(kEntries);
    return t;
}

} // namespace

QString UpdaterStrings::text(int id)
{
    return table().text(id);
}

QString UpdaterStrings::text(int id, const QLocale& locale)
{
    return table().text(id, locale);
}

QString UpdaterStrings::ExposedFolderText(const platform::ExposedFolder& folder)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(folder.path));
    return text(IDS_FOLDER_NOT_USED)
        .arg(text(folder.persons ? IDS_FOLDER_OPEN : IDS_FOLDER_OTHERS).arg(path),
             folder.persons ? text(IDS_CLOSE_IT).arg(path) : text(IDS_ADMINISTRATOR_CLOSES_IT));
}
