#pragma once

#include "platform/LocalFailure.h"

#include <QString>

#include <memory>

class CTvnNode;
class CTvnNodeList;

// The account hand-over: another program of the user leaves the service account's
// e-mail address and password in a shared block and starts the program with
// "/eai <name>". Record (1564 bytes): e-mail address at 0 and password at 520, each
// UTF-16, NUL-terminated within 260 characters; the rest is not read.
class CExchangeAccountInfo {
public:
    static constexpr std::size_t RecordSize = 1564;
    static constexpr std::size_t FieldBytes = 520;

    // Reads the record of the block `name`: opened read-only, and only when the name
    // is one file name and the block belongs to this user with no group or other
    // access (it holds a password in clear). Our copy of the bytes is zeroed after
    // use. False when the block is missing, refused or too small.
    static bool GetExchangeAccountInfo(const QString& name, QString& mailAddress, QString& password);
};

// The server base address a handed-over device gets: an empty one the default of
// its kind (online disk: "https://" + Disk API host; others: "http://" + server API
// host, port 8081); the online disk's prefixed with "https://"; others get ":8081"
// when they name no port, and "http://".
QString HandOverBaseAddress(int deviceType, const QString& address);

// Adds the account's devices the account server lists (new titles retried as
// "T (2)", "T (3)" ... while taken; any other failure skips the device) and updates
// the stored password of those already registered. False when the server refused
// or listed nothing; `local` (when given) then gets what the request met on this
// computer. The password is never logged.
bool ImportHandedOverAccounts(CTvnNodeList& nodes, const QString& mailAddress, const QString& password,
                              platform::LocalFailure* local = nullptr);

// What the person is told of a hand-over whose request met `local` on this computer
// (its trust anchors, the server's certificate, a socket); empty when not worded.
constexpr int TEXT_HAND_OVER_FAILED_HERE = 9622;
QString HandOverFailureText(const platform::LocalFailure& local);
