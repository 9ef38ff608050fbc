#pragma once

class ITvnShellViewHost;
class QWidget;

// Asks for the current node's login again after the service refused it: the
// account dialog in its re-login mode. OK sets the node's password (and its login
// through the host when it changed) and lists the folder again; Cancel closes the
// frame as the user's close would; a dialog the program closed (result 8) closes
// the frame at once. Nothing happens without a node or while one such dialog is
// open already.
namespace TvnReLogin {
// The dialog's result (0 when none was shown).
int Run(ITvnShellViewHost& host, QWidget* parent);
} // namespace TvnReLogin
