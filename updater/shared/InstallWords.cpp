/*
 * Picks a message from a table with one row for each Words value and one column for each language,
 * then fills in its placeholders. Say uses the enumerator itself as the row's index, so the order
 * of the table matters, and a compile-time check holds it. MessageLanguage reads the environment
 * at each call and supplies the default language declared in the header. ExposedText makes its
 * two-sentence message from two Say results, joined with the punctuation of the language.
 */
#include "InstallWords.h"

#include "platform/HeldFolder.h"

#include <cstdlib>

namespace install {

namespace {

struct Entry {
    // Say does not read this; InOrder compares it with the row's position.
    Words words;
    // The three texts of a row use the same placeholders, since Say gets one list of values
    // whichever language is chosen.
    const char* english;
    const char* japanese;
    const char* chinese;
};

// In the order of Words.
constexpr Entry kEntries[] = {
    {Words::FolderOpen, "%1 is open to the writes of other users", "%1 は他のユーザーが書き込めるようになっています",
     "%1 允许其他用户写入"},
    {Words::FolderOthers, "%1 can be changed by another user", "%1 は他のユーザーが変更できます", "%1 可被其他用户更改"},
    {Words::CloseIt, "Close it to them: chmod go-w %1",
     "次のコマンドで他のユーザーが書き込めないようにしてください: chmod go-w %1",
     "请关闭其他用户的写入权限：chmod go-w %1"},
    {Words::AdministratorClosesIt, "Whoever administers this computer must close it to other users.",
     "このコンピューターの管理者が、他のユーザーから変更できないようにする必要があります。",
     "需要由此计算机的管理员禁止其他用户更改它。"},
    {Words::NoTree, "no program tree to install", "インストールするプログラムツリーがありません", "没有要安装的程序树"},
    {Words::NoRelease, "the program tree names no usable release in %1",
     "プログラムツリーの %1 に使用できるリリースが記されていません", "程序树的 %1 中没有注明可用的版本"},
    {Words::NoInstallFolder, "cannot make the installation folder %1: %2", "インストールフォルダー %1 を作成できません: %2",
     "无法创建安装文件夹 %1：%2"},
    {Words::InsideTheTree, "the installation folder lies inside the program tree",
     "インストールフォルダーがプログラムツリーの中にあります", "安装文件夹位于程序树之内"},
    {Words::NoStaging, "cannot make a staging folder in %1: %2", "%1 に準備用のフォルダーを作成できません: %2",
     "无法在 %1 中创建准备用的文件夹：%2"},
    {Words::StagingNotReadable, "cannot open the staging folder to reading: %1",
     "準備用のフォルダーを読み取り可能にできません: %1", "无法使准备用的文件夹可供读取：%1"},
    {Words::NotCopied, "cannot copy the program tree: %1", "プログラムツリーをコピーできません: %1", "无法复制程序树：%1"},
    {Words::NotOnDisk, "cannot write the program tree to disk: %1", "プログラムツリーをディスクに書き込めません: %1",
     "无法将程序树写入磁盘：%1"},
    {Words::NotLocked, "cannot lock the installation folder", "インストールフォルダーをロックできません",
     "无法锁定安装文件夹"},
    {Words::StagingReplaced, "the staging folder %1 was replaced", "準備用のフォルダー %1 が置き換えられました",
     "准备用的文件夹 %1 已被替换"},
    {Words::NotNamed, "cannot name the version folder %1: %2", "バージョンフォルダーに %1 という名前を付けられません: %2",
     "无法将版本文件夹命名为 %1：%2"},
    {Words::LinkNotSwitched, "cannot switch the link %1: %2", "リンク %1 を切り替えられません: %2", "无法切换链接 %1：%2"},
    {Words::NoMenuEntry, "cannot write the application-menu entry", "アプリケーションメニューの項目を書き込めません",
     "无法写入应用程序菜单项"},
    {Words::NoSetupForMachine, "no setup program for this machine (%1)",
     "このコンピューター用のセットアッププログラムがありません (%1)", "没有适用于此计算机的设置程序（%1）"},
    {Words::NoSetupProgram, "no setup program %1 in the installer's folder",
     "インストーラーのフォルダーにセットアッププログラム %1 がありません", "安装程序的文件夹中没有设置程序 %1"},
    {Words::SetupNotStarted, "the setup program could not start: %1", "セットアッププログラムを開始できませんでした: %1",
     "无法启动设置程序：%1"},
    {Words::SetupEnded, "the setup program %1", "セットアッププログラムが終了しました (%1)", "设置程序已结束（%1）"},
    {Words::LeftProcessEnded, "the process the setup program left %1",
     "セットアッププログラムが残したプロセスが終了しました (%1)", "设置程序留下的进程已结束（%1）"},
};

constexpr bool InOrder()
{
    for (std::size_t i = 0; i < std::size(kEntries); ++i) {
        if (std::size_t(kEntries[i].words) != i)
            return false;
    }
    // The loop alone would miss rows lacking at the end. LeftProcessEnded must stay the last
    // enumerator, or this line has to name the new last one.
    return std::size(kEntries) == std::size_t(Words::LeftProcessEnded) + 1;
}
static_assert(InOrder(), "every word of the installer has its entry, in the order of Words");

// Two sentences joined as each language joins them.
std::string Joined(const std::string& first, const std::string& second, Language language)
{
    // The first sentence comes without its full stop, which is added here; the Japanese and
    // Chinese mark takes no blank after it.
    return first + (language == Language::English ? ". " : "。") + second;
}

} // namespace

Language MessageLanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to nothing counts as unset, and the first one with a value decides alone:
        // LC_ALL=C with LANG=ja_JP.UTF-8 gives English.
        if (!value || !*value)
            continue;
        const std::string_view name(value);
        if (name.substr(0, 2) == "ja")
            return Language::Japanese;
        if (name.substr(0, 2) == "zh")
            return Language::Chinese;
        return Language::English;
    }
    return Language::English;
}

std::string Say(Words words, std::initializer_list<std::string_view> values, Language language)
{
    const Entry& entry = kEntries[std::size_t(words)];
    const std::string_view text = language == Language::Japanese  ? entry.japanese
                                  : language == Language::Chinese ? entry.chinese
                                                                  : entry.english;
    // One pass: a value holding "%2" stays as it is.
    std::string said;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The digit's distance from '1' is the index of its value: "%2" gives 1. A character below
        // '1' wraps to a huge number, and a '%' at the very end gets values.size(), so both fail
        // the range test below and are copied as plain text. So is a placeholder for which no
        // value was given.
        const std::size_t number = i + 1 < text.size() ? std::size_t(text[i + 1] - '1') : values.size();
        if (text[i] == '%' && number < values.size()) {
            said += values.begin()[number];
            // Moves to the digit, which the loop's own step then passes.
            ++i;
        } else {
            said += text[i];
        }
    }
    return said;
}

std::string ExposedText(const platform::ExposedFolder& folder, Language language)
{
    // One flag chooses both sentences, so the remedy fits the complaint.
    return Joined(Say(folder.persons ? Words::FolderOpen : Words::FolderOthers, {folder.path}, language),
                  folder.persons ? Say(Words::CloseIt, {folder.path}, language)
                                 : Say(Words::AdministratorClosesIt, {}, language),
                  language);
}

} // namespace install
