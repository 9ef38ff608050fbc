/*
 * Holds the updater's messages in English, Japanese and Chinese and hands them out by number. A
 * lookup goes to one shared table, in the current language or a given one, and returns the text
 * with its %1, %2 markers still in place for the caller to fill. The message about an exposed
 * folder is put together from two sources: the frame comes from this table, the words about the
 * folder from the installer's, in the language of the current locale.
 */
#include "updater/UpdaterStrings.h"

#include "platform/StringTable.h"
#include "updater/shared/InstallWords.h"


namespace {

using Entry = platform::StringEntry;

// Each row is a number, then the English, Japanese and Chinese text. Markers are numbered, so a
// translation may move them: IDS_NO_UNPACK_FOLDER has %1 near the end in English and first in
// Japanese. What a marker stands for must stay the same across the row.
constexpr Entry kEntries[] = {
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
    {UpdaterStrings::IDS_NO_PACKAGE, u"no package at %1 (%2)", u"%1 にパッケージがありません (%2)",
     u"%1 处没有安装包（%2）"},
    {UpdaterStrings::IDS_NO_SIGNATURE, u"no signature: %1", u"署名がありません: %1", u"没有签名：%1"},
    {UpdaterStrings::IDS_PACKAGE_UNREADABLE, u"cannot read the package: %1", u"パッケージを読み取れません: %1",
     u"无法读取安装包：%1"},
    {UpdaterStrings::IDS_SIGNATURE_FAILS, u"the package's signature does not check out (%1): %2",
     u"パッケージの署名を確認できません (%1): %2", u"安装包的签名验证未通过（%1）：%2"},
    {UpdaterStrings::IDS_NO_UNPACK_FOLDER, u"cannot make a folder to unpack into in %1 (%2)",
     u"%1 に展開用のフォルダーを作成できません (%2)", u"无法在 %1 中创建用于解压的文件夹（%2）"},
    {UpdaterStrings::IDS_NOT_UNPACKED, u"cannot unpack the package (%1): %2",
     u"パッケージを展開できません (%1): %2", u"无法解压安装包（%1）：%2"},
    {UpdaterStrings::IDS_NO_INSTALLER, u"the package holds no %1: %2", u"パッケージに %1 がありません: %2",
     u"安装包中没有 %1：%2"},
    {UpdaterStrings::IDS_NO_RELEASE, u"the package names no release in %1: %2",
     u"パッケージの %1 にリリースが記されていません: %2", u"安装包的 %1 中没有注明版本：%2"},
    {UpdaterStrings::IDS_UNORDERED_RELEASE,
     u"the package holds release %1, which cannot be ordered against the installed release %2: %3",
     u"パッケージのリリース %1 は、インストール済みのリリース %2 と新旧を比較できません: %3",
     u"安装包的版本 %1 无法与已安装的版本 %2 比较新旧：%3"},
    {UpdaterStrings::IDS_OLDER_RELEASE, u"the package holds release %1, older than the installed release %2: %3",
     u"パッケージのリリース %1 は、インストール済みのリリース %2 より古いものです: %3",
     u"安装包的版本 %1 比已安装的版本 %2 旧：%3"},
    {UpdaterStrings::IDS_INSTALLER_NOT_RUN, u"the installer could not run: %1", u"インストーラーを実行できませんでした: %1",
     u"无法运行安装程序：%1"},
    {UpdaterStrings::IDS_INSTALLER_CODE, u"the installer ended with code %1", u"インストーラーはコード %1 で終了しました",
     u"安装程序已结束，代码为 %1"},
    {UpdaterStrings::IDS_INSTALLER_ENDED_BY, u"the installer was ended by %1", u"インストーラーは %1 によって終了しました",
     u"安装程序被 %1 结束"},
    {UpdaterStrings::IDS_UPDATER_ENDED_BY, u"the updater was ended by %1", u"アップデーターは %1 によって終了しました",
     u"更新程序被 %1 结束"},
};
static_assert(platform::hasUniqueIds(kEntries), "updater string numbers must be unique and have an English text");

const platform::StringTable& table()
{
    // Built on the first call and kept until the program ends; being local, it does not depend on
    // the order in which other files' statics are set up.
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
    // The words about the folder are the installer's, so every program says them alike.
    const QLocale::Language shown = platform::StringTable::currentLocale().language();
    // A locale that is neither Japanese nor Chinese gets English, so a German one still has a
    // text.
    const install::Language language = shown == QLocale::Japanese  ? install::Language::Japanese
                                       : shown == QLocale::Chinese ? install::Language::Chinese
                                                                   : install::Language::English;
    const auto say = [&](install::Words words) {
        return QString::fromStdString(install::Say(words, {folder.path}, language));
    };
    // Both parts go in through one arg call, which replaces %1 and %2 in a single pass. Chained
    // calls would search the inserted text again: with a folder /srv/a%2b, the second would also
    // replace the %2 inside the path. Both choices hang on `persons`, so the reason and the remedy
    // fit the same owner.
    return text(IDS_FOLDER_NOT_USED)
        .arg(say(folder.persons ? install::Words::FolderOpen : install::Words::FolderOthers),
             say(folder.persons ? install::Words::CloseIt : install::Words::AdministratorClosesIt));
}
