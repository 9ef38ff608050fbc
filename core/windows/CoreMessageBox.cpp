/*
 * Shows a modal message box and maps the pressed button to an answer, unless a hook is set, which
 * then receives the whole request and answers in its place.
 */
#include "core/windows/CoreMessageBox.h"

#include "platform/Paths.h"

#include <QMessageBox>

#include <mutex>

namespace {

// Guards g_hook, which may be replaced on one thread while another is in Show.
std::mutex g_hookMutex;
std::function<int(const CoreMessageBox::Request&)> g_hook;

} // namespace

void CoreMessageBox::SetHook(std::function<int(const Request&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    // An empty function removes the hook and brings the real box back.
    g_hook = std::move(hook);
}

int CoreMessageBox::Show(QWidget* owner, const QString& text, Buttons buttons, Icon icon,
                         const std::optional<QString>& caption)
{
    // Only a missing caption becomes the product name; one given as empty stays empty.
    const Request request{owner, caption.value_or(QString::fromLatin1(platform::Paths::ProductName)), text, buttons,
                          icon};
    std::function<int(const Request&)> hook;
    {
        // The hook is copied under the lock and called after its release, so it may itself call
        // Show or SetHook without a deadlock.
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        return hook(request);

    QMessageBox box(owner);
    box.setWindowTitle(request.caption);
    box.setText(text);
    box.setIcon(icon == Information ? QMessageBox::Information
                : icon == Question  ? QMessageBox::Question
                                    : QMessageBox::Warning);
    switch (buttons) {
    case Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A Yes/No box has no cancel button, so Escape needs No named as its meaning.
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return AnswerOk;
    case QMessageBox::Yes:
        return AnswerYes;
    case QMessageBox::No:
        return AnswerNo;
    default:
        // Cancel arrives here, as does any other result; a Yes/No question then counts as No.
        return buttons == YesNo ? AnswerNo : AnswerCancel;
    }
}
