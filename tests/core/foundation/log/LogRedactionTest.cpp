/*
 * Checks RedactSecrets against a table of log texts, each paired with the exact text that must be
 * left. Every row runs as its own test through gtest's value parameters, and one test body
 * converts the input from UTF-8, redacts it and compares the result. Rows that carry a secret
 * stand beside lookalikes that must pass unchanged, so a rule that is too wide fails as surely as
 * one that is too narrow.
 */
#include "core/foundation/LogRedaction.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// One row: the raw text as UTF-8 and the whole text expected back, so what surrounds a dropped
// value is checked too.
struct Case {
    const char* in;
    const char* out;
};

// Test names: the input's letters and digits.
void PrintTo(const Case& c, std::ostream* os)
{
    // gtest finds this overload by argument-dependent lookup and shows its text as the parameter's
    // value.
    std::string name;
    // The cast keeps isalnum defined for bytes above 0x7F, such as the \xe6 in the non-ASCII
    // password row, where char is signed.
    for (const char* p = c.in; *p != '\0' && name.size() < 48; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    *os << (name.empty() ? std::string("empty") : name);
}

class LogRedactionTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogRedactionTest, DropsSecretValues)
{
    const Case& c = GetParam();
    EXPECT_EQ(RedactSecrets(QString::fromUtf8(c.in)).toStdString(), std::string(c.out));
}

// Field names must match in full: access_token=abc loses its value, while mytoken=abc and tokens=5
// stay. A plain accessUrl keeps its address up to the last folder, so .../t/AC0042/ becomes
// .../t/, but as a JSON member it loses the whole value. A JSON null stays, and a string cut off
// before its closing quote is dropped to the end. Tests are numbered by row, so a row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, LogRedactionTest, ::testing::Values(
    // headers
    Case{"Authorization: Basic dXNlcjpwYXNz", "Authorization: "},
    Case{"authorization:Bearer abc def", "authorization:"},
    Case{"Cookie: sid=1; token=2", "Cookie: "},
    Case{"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: "},
    Case{"Proxy-Authorization: Basic eA==", "Proxy-Authorization: "},
    Case{"Host: h\r\nAuthorization: Basic x\r\nCookie: c=1\r\nAccept: */*",
         "Host: h\r\nAuthorization: \r\nCookie: \r\nAccept: */*"},
    Case{"HTTP/1.1 200 OK\nSet-Cookie: a=b\nContent-Length: 3", "HTTP/1.1 200 OK\nSet-Cookie: \nContent-Length: 3"},
    Case{"headers: Authorization: Basic x", "headers: Authorization: "},
    Case{"CTvnAuthorization::Check() invoked...", "CTvnAuthorization::Check() invoked..."},
    Case{"Authorization::Check() failed!", "Authorization::Check() failed!"},
    Case{"Authorization failed", "Authorization failed"},
    // query and form values
    Case{"https://h/p?user=a&password=secret&x=1", "https://h/p?user=a&password=&x=1"},
    Case{"accessPassword=p1&newPassword=p2", "accessPassword=&newPassword="},
    Case{"PASSWORD=abc&AccessCode=K9", "PASSWORD=&AccessCode="},
    Case{"GET /api?apikey=K123 HTTP/1.0", "GET /api?apikey= HTTP/1.0"},
    Case{"token=abc\"rest", "token=\"rest"},
    Case{"url='https://h/?token=abc'", "url='https://h/?token='"},
    Case{"access_token=abc&x=1", "access_token=&x=1"},
    Case{"mytoken=abc tokens=5 password:x", "mytoken=abc tokens=5 password:x"},
    Case{"password=\xe6\x97\xa5\xe6\x9c\xac&x", "password=&x"},
    Case{"password=", "password="},
    // JSON members
    Case{"{\"token\":\"abc\",\"x\":1}", "{\"token\":\"\",\"x\":1}"},
    Case{"{\"password\": \"p\\\"w\", \"a\": \"b\"}", "{\"password\": \"\", \"a\": \"b\"}"},
    Case{"{\"accessPassword\" : \"z\"}", "{\"accessPassword\" : \"\"}"},
    Case{"{\"tokenType\":\"x\",\"token\":null}", "{\"tokenType\":\"x\",\"token\":null}"},
    Case{"{\"token\":\"cut off", "{\"token\":\""},
    // access codes of tickets
    Case{"accessCode: AC0042", "accessCode: "},
    Case{"accessCode:AC0042\naccountName: acct", "accessCode:\naccountName: acct"},
    Case{"accessUrl: https://share.example/t/AC0042", "accessUrl: https://share.example/t/"},
    Case{"accessUrl: https://share.example/t/AC0042/", "accessUrl: https://share.example/t/"},
    Case{"AccessURL: https://share.example/?c=AC0042\r\nx: 1", "AccessURL: https://share.example/\r\nx: 1"},
    Case{"accessUrl: AC0042", "accessUrl: "},
    Case{"{\"accessCode\":\"AC0042\",\"accessUrl\":\"https:\\/\\/s\\/AC0042\",\"n\":1}",
         "{\"accessCode\":\"\",\"accessUrl\":\"\",\"n\":1}"},
    Case{"GET /tvapi/ticket/remove/?accessCode=AC0042 HTTP/1.0", "GET /tvapi/ticket/remove/?accessCode= HTTP/1.0"},
    Case{"accessCodes: 3 accessUrlCount: 2", "accessCodes: 3 accessUrlCount: 2"},
    // nothing to drop
    Case{"CTvnNodeList::AddNode(): CSQLiteCom::InsertNodeFullInfo() failed!",
         "CTvnNodeList::AddNode(): CSQLiteCom::InsertNodeFullInfo() failed!"},
    Case{"", ""}));

} // namespace
