#pragma once

#include "platform/Export.h"

#include <QString>

// Removes secrets from a text meant for a log or a message, keeping its shape:
// - the values of the headers Authorization, Cookie and Set-Cookie ("Name: value",
//   also line by line inside a header dump) and of "accessCode: " lines -> "Name: ";
// - the access code at the end of "accessUrl: " lines (the URL's last segment)
//   -> "accessUrl: https://host/path/";
// - the query/form values password, accessPassword, newPassword, apikey, token and
//   accessCode (case-insensitive names; the value ends at '&', whitespace, a quote
//   or the end) -> "password=";
// - the JSON string members token, password, accessPassword, accessCode and
//   accessUrl -> "token":"".
// Every session-log line passes through it.
VELMORA_CORE_EXPORT QString RedactSecrets(const QString& text);
