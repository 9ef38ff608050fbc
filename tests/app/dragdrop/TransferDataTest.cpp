// The transfer blocks byte for byte: the file-drop list, the source record and the
// copy-hook record, their round trips and the refusals of what does not fit.
#include "app/explorer/TransferData.h"

#include <QMimeData>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace TransferData;

namespace {

// Checks the encoders against fixed byte offsets, then feeds their blocks to the decoders and
// expects the same values back. The small readers here take offsets in bytes and do not check the
// bounds, so a test asserts a block's size before it reads fields. Damaged blocks are made by
// cutting or overwriting good ones, mostly one rule at a time. The tests for MIME data put such
// blocks into a QMimeData and read them through the functions that a paste or drop uses.
quint32 u32(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The offset counts bytes, so wide character n stands at 2 * n.
quint16 u16(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

QByteArray utf16le(const QString& s)
{
    // The low byte goes first whatever the computer's own byte order: U+65E5 becomes E5 65.
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

} // namespace

TEST(TransferDataDropFiles, HeaderNamesAndSizes)
{
    struct Case {
        QStringList names;
        int size;
    };
    const QString nonAscii = QStringLiteral("Fotos Ä日本");
    // A block is a 20-byte header, two bytes for each character, a NUL after each name and one
    // more NUL for the list. No names give 20 + 2 = 22 bytes; "a.txt" gives 2 * (5 + 1) + 22 = 34;
    // the three names give 2 * (6 + 11 + 10) + 22 = 76.
    const Case cases[] = {
        {{}, 22},
        {{QStringLiteral("a.txt")}, 2 * 6 + 22},
        {{QStringLiteral("Docs/"), QStringLiteral("a b#%+.txt"), nonAscii}, 2 * (6 + 11 + int(nonAscii.size()) + 1) + 22},
    };
    for (const Case& c : cases) {
        const QByteArray block = EncodeDropFiles(c.names);
        ASSERT_EQ(block.size(), c.size) << c.names.join(',').toStdString();
        // The first field is the offset at which the names start, right behind the header. The
        // last one, at 16, must be 1 for wide characters; DecodeDropFiles refuses 0 there.
        EXPECT_EQ(u32(block, 0), 20u);
        EXPECT_EQ(u32(block, 4), 0u);
        EXPECT_EQ(u32(block, 8), 0u);
        EXPECT_EQ(u32(block, 12), 0u);
        EXPECT_EQ(u32(block, 16), 1u);
        QByteArray expected;
        for (const QString& n : c.names)
            expected += utf16le(n) + QByteArray(2, '\0');
        // This NUL ends the list after the last name's own NUL; with no names it is all that
        // follows the header.
        expected += QByteArray(2, '\0');
        EXPECT_EQ(block.mid(20), expected);
        const auto decoded = DecodeDropFiles(block);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.names);
    }
    // One placeholder path: 2 x length + 24 bytes.
    const QString path = QStringLiteral("/home/ann/.cache/Velmora/tmp/&&&abc123");
    EXPECT_EQ(EncodeDropFiles({path}).size(), 2 * path.size() + 24);
}

TEST(TransferDataDropFiles, MalformedBlocksAreRefused)
{
    // The good block has 20 + 2 * 2 + 2 = 26 bytes. The cuts below leave 21, one less than an
    // empty list needs, 24, which lacks the list's closing NUL, and 25, which ends inside a
    // character.
    const QByteArray good = EncodeDropFiles({QStringLiteral("a")});
    QByteArray notWide = good;
    notWide[16] = 0;
    QByteArray badOffset = good;
    // Offset 200 lies behind the block's 26 bytes, and offset 4 below points into the header; both
    // are refused.
    badOffset[0] = char(200);
    QByteArray smallOffset = good;
    smallOffset[0] = 4;
    const QByteArray unterminated = good.left(good.size() - 2);
    const QByteArray odd = good.left(good.size() - 1);
    for (const QByteArray& b : {QByteArray(), good.left(21), notWide, badOffset, smallOffset, unterminated, odd})
        EXPECT_FALSE(DecodeDropFiles(b).has_value()) << b.toHex().toStdString();
}

TEST(TransferDataNames, OnlyOneSegmentNames)
{
    struct Case {
        QString name;
        bool ok;
    };
    // One slash at the end is allowed, as in "Docs/", but the rest must be a single segment that
    // is not empty, "." or "..". Three dots are an ordinary name, while "a//" still holds a slash
    // once the last one is taken off.
    const Case cases[] = {
        {QStringLiteral("a.txt"), true},       {QStringLiteral("Docs/"), true},
        {QStringLiteral(" spaced # % +"), true}, {QStringLiteral("Ä日本"), true},
        {QStringLiteral("..."), true},         {QString(), false},
        {QStringLiteral("/"), false},          {QStringLiteral("."), false},
        {QStringLiteral("./"), false},         {QStringLiteral(".."), false},
        {QStringLiteral("../"), false},        {QStringLiteral("a/b"), false},
        {QStringLiteral("/etc"), false},       {QStringLiteral("a//"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTransferName(c.name), c.ok) << c.name.toStdString();
}

TEST(TransferDataSourceInfo, LayoutLimitsAndRoundTrip)
{
    const CTvnTransferSourceInfo info{QStringLiteral("My Disk Ä"), QStringLiteral("/Photos/2024/")};
    const auto block = EncodeSourceInfo(info);
    ASSERT_TRUE(block.has_value());
    // The title has 260 wide characters and the folder 1040: 520 + 2080 = 2600 bytes, with the
    // folder at byte 520 however short the title is.
    ASSERT_EQ(block->size(), 2600);
    EXPECT_EQ(block->left(2 * info.title.size()), utf16le(info.title));
    EXPECT_EQ(u16(*block, 2 * info.title.size()), 0);
    EXPECT_EQ(block->mid(520, 2 * info.folder.size()), utf16le(info.folder));
    EXPECT_EQ(DecodeSourceInfo(*block), info);

    struct Case {
        int titleChars;
        int folderChars;
        bool fits;
    };
    // Each field needs room for its NUL, so the longest title has 259 characters and the longest
    // folder 1039; one more in either is refused, not cut off.
    const Case cases[] = {{259, 1039, true}, {260, 10, false}, {10, 1040, false}, {300, 1, false}, {0, 0, true}};
    for (const Case& c : cases) {
        const CTvnTransferSourceInfo longInfo{QString(c.titleChars, QLatin1Char('t')),
                                              QString(c.folderChars, QLatin1Char('f'))};
        const auto encoded = EncodeSourceInfo(longInfo);
        ASSERT_EQ(encoded.has_value(), c.fits) << c.titleChars << "/" << c.folderChars;
        if (c.fits) {
            // The folder still starts at wide character 260.
            EXPECT_EQ(u16(*encoded, 2 * 259), 0);
            // An empty folder has its NUL at byte 520, so there is no 'f' to look for.
            if (c.folderChars) {
                EXPECT_EQ(u16(*encoded, 520), 'f');
            }
            EXPECT_EQ(DecodeSourceInfo(*encoded), longInfo);
        }
    }
    // A NUL inside the title would end it early when read back, so the encoder refuses it.
    EXPECT_FALSE(EncodeSourceInfo({QStringLiteral("a") + QChar(0), QStringLiteral("/")}).has_value());
}

TEST(TransferDataSourceInfo, MalformedBlocksAreRefused)
{
    // All 260 characters of the title field are filled, which leaves no NUL in it; the next block
    // does the same to the folder and keeps an empty, valid title.
    QByteArray noTitleEnd(2600, '\0');
    for (int i = 0; i < 520; ++i)
        noTitleEnd[i] = 'x';
    QByteArray noFolderEnd(2600, '\0');
    for (int i = 520; i < 2600; ++i)
        noFolderEnd[i] = 'y';
    for (const QByteArray& b : {QByteArray(), QByteArray(2599, '\0'), noTitleEnd, noFolderEnd})
        EXPECT_FALSE(DecodeSourceInfo(b).has_value());
    // Zeros alone are valid: two empty strings, each with its NUL.
    EXPECT_TRUE(DecodeSourceInfo(QByteArray(2600, '\0')).has_value());
}

TEST(TransferDataMime, ReadersCheckEveryName)
{
    QMimeData data;
    EXPECT_FALSE(ReadTransferFileNames(&data).has_value());
    EXPECT_FALSE(ReadTransferSourceInfo(&data).has_value());
    EXPECT_FALSE(ReadTransferFileNames(nullptr).has_value());
    data.setData(QLatin1String(MimeTransferFile), EncodeDropFiles({QStringLiteral("a"), QStringLiteral("B/")}));
    EXPECT_EQ(ReadTransferFileNames(&data), (QStringList{QStringLiteral("a"), QStringLiteral("B/")}));
    // One hostile name refuses the whole list.
    for (const QString& hostile : {QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral(".")}) {
        data.setData(QLatin1String(MimeTransferFile), EncodeDropFiles({QStringLiteral("ok"), hostile}));
        EXPECT_FALSE(ReadTransferFileNames(&data).has_value()) << hostile.toStdString();
    }
    data.setData(QLatin1String(MimeTransferSourceInfo), *EncodeSourceInfo({QStringLiteral("n"), QStringLiteral("/")}));
    EXPECT_EQ(ReadTransferSourceInfo(&data)->title, QStringLiteral("n"));
}

TEST(TransferDataMime, PreferredAndPasteEffect)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> block;
        int preferred;
        int paste;
    };
    // The preferred effect is read from the first four bytes, and a missing or shorter block gives
    // 0. The paste effect is 2 only for a move and falls back to 1, so 7 is reported as it stands
    // but pasted as a copy. The byte arrays are given their lengths because they contain NULs.
    const Case cases[] = {
        {"missing", std::nullopt, 0, 1},
        {"three bytes", QByteArray("\x02\x00\x00", 3), 0, 1},
        {"copy", EncodePreferredDropEffect(1), 1, 1},
        {"move", EncodePreferredDropEffect(2), 2, 2},
        {"other", EncodePreferredDropEffect(7), 7, 1},
        {"move with more bytes", QByteArray("\x02\x00\x00\x00\x09", 5), 2, 2},
    };
    for (const Case& c : cases) {
        QMimeData data;
        if (c.block)
            data.setData(QLatin1String(MimePreferredDropEffect), *c.block);
        EXPECT_EQ(ReadPreferredDropEffect(&data), c.preferred) << c.what;
        EXPECT_EQ(PasteEffect(&data), c.paste) << c.what;
    }
    // No preferred-effect block is present from here on, so the desktop's own format decides: the
    // first word of the GNOME data, or a "1" in the KDE data for a cut.
    QMimeData gnome;
    gnome.setData(QLatin1String(MimeGnomeCopiedFiles), "cut\nfile:///tmp/a");
    EXPECT_EQ(PasteEffect(&gnome), DropEffectMove);
    gnome.setData(QLatin1String(MimeGnomeCopiedFiles), "copy\nfile:///tmp/a");
    EXPECT_EQ(PasteEffect(&gnome), DropEffectCopy);
    QMimeData kde;
    kde.setData(QLatin1String(MimeKdeCutSelection), "1");
    EXPECT_EQ(PasteEffect(&kde), DropEffectMove);
}

TEST(TransferDataCopyHook, RecordOffsetsAndLimits)
{
    CopyHookRecord record;
    record.state = -1;
    record.moveFlag = 1;
    record.placeholder = QStringLiteral("/home/ann/.cache/Velmora/tmp/&&&Ab12Cd");
    record.destination = QStringLiteral("/home/ann/Desktop/&&&Ab12Cd");
    // Its eight bytes all differ, so a swapped or shortened value cannot pass.
    record.window = 0x1122334455667788ull;
    record.mode = 2;
    record.dataObject = 42;
    const auto block = EncodeCopyHookRecord(record);
    ASSERT_TRUE(block.has_value());
    // The layout adds up as 4 + 4 for state and moveFlag, 520 for each path, 8 for the window, 4
    // for the mode, 4 zero bytes and 8 for dataObject: 1072. The zero bytes at 1060 bring
    // dataObject to 1064, a multiple of 8.
    ASSERT_EQ(block->size(), 1072);
    EXPECT_EQ(u32(*block, 0), 0xffffffffu);
    EXPECT_EQ(u32(*block, 4), 1u);
    EXPECT_EQ(block->mid(8, 2 * record.placeholder.size()), utf16le(record.placeholder));
    EXPECT_EQ(block->mid(528, 2 * record.destination.size()), utf16le(record.destination));
    EXPECT_EQ(qFromLittleEndian<quint64>(block->constData() + 1048), record.window);
    EXPECT_EQ(u32(*block, 1056), 2u);
    EXPECT_EQ(u32(*block, 1060), 0u);
    EXPECT_EQ(qFromLittleEndian<quint64>(block->constData() + 1064), 42u);
    EXPECT_EQ(DecodeCopyHookRecord(*block), record);

    CopyHookRecord longest;
    longest.placeholder = QString(259, QLatin1Char('p'));
    longest.destination = QString(259, QLatin1Char('d'));
    ASSERT_TRUE(EncodeCopyHookRecord(longest).has_value());
    EXPECT_EQ(DecodeCopyHookRecord(*EncodeCopyHookRecord(longest)), longest);
    CopyHookRecord tooLong;
    tooLong.placeholder = QString(260, QLatin1Char('p'));
    EXPECT_FALSE(EncodeCopyHookRecord(tooLong).has_value());
    // Cleared so that only the destination is too long in the second check.
    tooLong.placeholder.clear();
    tooLong.destination = QString(260, QLatin1Char('d'));
    EXPECT_FALSE(EncodeCopyHookRecord(tooLong).has_value());

    // A destination field without its NUL (another process wrote 260 characters).
    QByteArray unterminated = *EncodeCopyHookRecord(CopyHookRecord{});
    for (int i = 528; i < 1048; ++i)
        unterminated[i] = 'x';
    EXPECT_FALSE(DecodeCopyHookRecord(unterminated).has_value());
    EXPECT_FALSE(DecodeCopyHookRecord(QByteArray(1071, '\0')).has_value());
    // A block of zeros decodes to the same record as a default-constructed one.
    EXPECT_EQ(DecodeCopyHookRecord(QByteArray(1072, '\0')), CopyHookRecord{});
}
