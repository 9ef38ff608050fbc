#pragma once

#include <QString>

class QDialog;
class QUrl;
class QWidget;

// Web and mail addresses opened with the desktop's handler, and the message when no
// program took one.
namespace LinkOpener {

// True for the addresses the program opens: http and https with a host, mailto.
bool IsOpenable(const QUrl& url);
// True for the links a server may name (the Help menu's): http and https with a
// host. The menu offers no other, since none would open.
bool IsWebAddress(const QString& address);

// Opens the address with "xdg-open" on a thread of its own and watches it for its
// status (as for files, up to Utils::OPEN_WAIT: one still running then has handed
// the address on); a failure shows ShowFailure over FailureOwner(`owner`'s
// window). Without "xdg-open" the desktop's own handler is asked. False at once,
// opening nothing, for an address IsOpenable refuses.
bool Open(const QUrl& url, QWidget* owner);

// The window a late failure is shown over: the modal dialog open at that moment
// (any other window is out of reach while it is open), else `window`.
QWidget* FailureOwner(QWidget* window);

// The message that an address could not be opened, with the address in a
// selectable, read-only field ("address"); not modal, deleted when closed. GUI
// thread.
QDialog* ShowFailure(const QString& address, QWidget* owner);

} // namespace LinkOpener
