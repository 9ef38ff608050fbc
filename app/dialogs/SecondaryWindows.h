#pragma once

class CFenwoldApp;

// Makes the program's tool windows known to the application: the opened files,
// the access-ticket list and the operation history, each made on first use.
void RegisterSecondaryWindows(CFenwoldApp& app);
