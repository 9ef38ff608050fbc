#pragma once

#include "platform/Export.h"

#include <QLineEdit>

// The in-place cell editor of an SListView: a line edit of at most 256 characters
// that opens with its whole text selected. In the report mode it starts as wide as
// its text plus a margin and grows and shrinks with the text as the user types.
// Enter or leaving it commits, Esc cancels (see SListView).
class VELMORA_CORE_EXPORT SListEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int MAX_LENGTH = 256;
    // Room right of the text, in pixels.
    static constexpr int TEXT_MARGIN = 20;

    explicit SListEdit(QWidget* parent = nullptr);

    // The editor's width for a text of `textWidth` pixels.
    static int WidthForText(int textWidth) { return textWidth + TEXT_MARGIN; }

    // Whether the width follows the text (report mode) or stays as placed.
    void SetFitToText(bool fit);
    bool FitsToText() const { return m_fitToText; }
    // Sets the width for the current text, keeping the top-left corner.
    void FitToText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_fitToText = false;
};
