#pragma once

#include "platform/Export.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The message boxes of the core's windows: modal, owned by a window, with the
// product name as caption unless another is given. GUI thread only (an engine
// thread asks through platform::GuiCall). Tests answer them through a hook.
class VELMORA_CORE_EXPORT CoreMessageBox {
public:
    enum Buttons : int { Ok = 0, OkCancel = 1, YesNo = 2 };
    enum Icon : int { Information = 0, Exclamation = 1, Question = 2, Warning = 3 };
    enum Answer : int { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

    // The answer: AnswerOk, AnswerCancel, AnswerYes or AnswerNo (closing the box
    // counts as Cancel, or No for Yes/No).
    static int Show(QWidget* owner, const QString& text, Buttons buttons = Ok, Icon icon = Exclamation,
                    const std::optional<QString>& caption = std::nullopt);

    struct Request {
        QWidget* owner = nullptr;
        QString caption;
        QString text;
        Buttons buttons = Ok;
        Icon icon = Exclamation;
    };
    // Tests: every box goes to `hook` instead, which answers it; an empty one
    // restores the real boxes.
    static void SetHook(std::function<int(const Request&)> hook);
};
