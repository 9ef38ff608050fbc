#include "core/windows/SListEdit.h"

#include <QFontMetrics>
#include <QShowEvent>

SListEdit::SListEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(MAX_LENGTH);
    setFrame(true);
    connect(this, &QLineEdit::textChanged, this, [this] {
        // The caret stays where the user types; the editor widens so the whole
        // text stays in view.
        if (m_fitToText)
            FitToText();
    });
}

void SListEdit::SetFitToText(bool fit)
{
    m_fitToText = fit;
    if (fit)
        FitToText();
}

void SListEdit::FitToText()
{
    resize(WidthForText(fontMetrics().horizontalAdvance(text())), height());
}

void SListEdit::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    selectAll();
}
