/*
 * Gathers the program's version texts, puts fixed strings in place of missing ones and lays the
 * result out once, in the constructor, as an icon beside a column of text lines. Choosing the
 * texts is a static step that touches no widget, so it works on a given set of texts without
 * opening the box.
 */
#include "app/dialogs/DlgAbout.h"

#include "app/application/AppUtils.h"
#include "app/dialogs/DialogLook.h"
#include "app/explorer/ExplorerText.h"
#include "platform/Paths.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CDlgAbout::CDlgAbout(QWidget* parent) : CDlgModalNativeDialog(parent)
{
    const Shown shown = Compose(ProgramVersionTexts());
    setWindowTitle(shown.caption);
    setWindowIcon(DialogLook::ProductIcon());

    auto* icon = new QLabel(this);
    icon->setPixmap(DialogLook::ProductIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* lines = new QVBoxLayout;
    const QString texts[4] = {shown.version, shown.copyright, shown.comments, shown.trademarks};
    // The four labels are created even for empty texts, so Line(0) to Line(3) return a label in a
    // finished box; a missing text shows as a hidden label, not as a null pointer.
    for (int i = 0; i < 4; ++i) {
        m_lines[i] = new QLabel(texts[i], this);
        m_lines[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A text the program does not have leaves no empty line.
        m_lines[i]->setVisible(!texts[i].isEmpty());
        lines->addWidget(m_lines[i]);
    }
    QFont bold = m_lines[0]->font();
    bold.setBold(true);
    m_lines[0]->setFont(bold);

    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    body->addWidget(icon);
    body->addLayout(lines, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(IDOK); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(body);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // Ties the dialog to the layout's size hint, so the user cannot resize it and hidden lines
    // take no room.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CDlgAbout::Shown CDlgAbout::Compose(const VersionTexts& texts)
{
    // Name and version are settled first because the name goes into both the caption and the first
    // line. Without a product version, for example, string 15101 is filled with the name and the
    // text of string 15102.
    const QString product =
        texts.productName.isEmpty() ? QString::fromLatin1(platform::Paths::ProductName) : texts.productName;
    const QString version = texts.productVersion.isEmpty() ? ExplorerText::Format(15102) : texts.productVersion;
    Shown shown;
    shown.caption = ExplorerText::Format(703, {product});
    shown.version = ExplorerText::Format(15101, {product, version});
    shown.copyright = texts.copyright.isEmpty() ? ExplorerText::Format(15103) : texts.copyright;
    shown.comments = texts.comments.isEmpty() ? ExplorerText::Format(15104) : texts.comments;
    // No trademark line unless the program names one: the product's name alone
    // would only repeat the first line.
    shown.trademarks = texts.trademarks;
    return shown;
}

CDlgAbout::VersionTexts CDlgAbout::ProgramVersionTexts()
{
    // The texts start empty, so one that its getter leaves untouched counts as missing in Compose.
    VersionTexts texts;
    Utils::GetProductName(texts.productName);
    Utils::GetProductVersion(texts.productVersion);
    Utils::GetLegalCopyright(texts.copyright);
    Utils::GetComments(texts.comments);
    Utils::GetLegalTrademarks(texts.trademarks);
    return texts;
}
