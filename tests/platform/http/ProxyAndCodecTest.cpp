/*
 * Tests the conversions around HTTP requests: environment variables to a proxy choice, content
 * types and raw bytes to text, and libcurl results to WinHTTP error numbers. The proxy cases are
 * table rows that share one test body, which empties the proxy environment before it sets the
 * row's own variables. The codec and error tests call their functions directly and compare the
 * results with literal values, so none of them needs a server.
 */
#include "HttpTestSupport.h"

#include "platform/HttpRequest.h"
#include "platform/Proxy.h"
#include "platform/TextCodec.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using platform::ProxySetting;

namespace {

struct ProxyCase {
    const char* name;
    std::vector<std::pair<std::string, QByteArray>> env;
    const char* url;
    const char* proxy;
    const char* bypass;
    // True also when only a bypass list is set: NO_PROXY=* alone gives an empty proxy, yet the
    // setting counts as found.
    bool found;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProxyCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyTable : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyTable, PicksFromTheEnvironment)
{
    const ProxyCase& c = GetParam();
    ScopedEnv env;
    // Proxy variables of the machine running the tests must go first, or rows such as "none" would
    // pick them up.
    env.clearProxies();
    for (const auto& [name, value] : c.env)
        env.set(name, value);

    const ProxySetting setting = platform::proxyForUrl(QUrl(QString::fromLatin1(c.url)));
    EXPECT_EQ(setting.proxy, QString::fromLatin1(c.proxy));
    EXPECT_EQ(setting.bypass, QString::fromLatin1(c.bypass));
    EXPECT_EQ(setting.found(), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, ProxyTable,
    ::testing::Values(
        ProxyCase{"none", {}, "https://api.example/x", "", "", false},
        ProxyCase{"httpsSchemePick",
                  {{"http_proxy", "http://plain:1"}, {"https_proxy", "http://secure:2"}},
                  "https://api.example/x", "http://secure:2", "", true},
        ProxyCase{"httpSchemePick",
                  {{"http_proxy", "http://plain:1"}, {"https_proxy", "http://secure:2"}},
                  "http://api.example/x", "http://plain:1", "", true},
        ProxyCase{"upperCase", {{"HTTPS_PROXY", "http://upper:3"}}, "https://a/", "http://upper:3", "", true},
        ProxyCase{"lowerCaseWins",
                  {{"https_proxy", "http://lower:4"}, {"HTTPS_PROXY", "http://upper:3"}},
                  "https://a/", "http://lower:4", "", true},
        ProxyCase{"allProxyFallback", {{"all_proxy", "socks5://all:5"}, {"http_proxy", "http://plain:1"}},
                  "https://a/", "socks5://all:5", "", true},
        ProxyCase{"schemeBeatsAll", {{"ALL_PROXY", "socks5://all:5"}, {"http_proxy", "http://plain:1"}},
                  "http://a/", "http://plain:1", "", true},
        ProxyCase{"bypassList",
                  {{"https_proxy", "http://secure:2"}, {"no_proxy", "localhost,.corp.example"}},
                  "https://a/", "http://secure:2", "localhost,.corp.example", true},
        ProxyCase{"bypassOnly", {{"NO_PROXY", "*"}}, "https://a/", "", "*", true},
        ProxyCase{"emptyValueIgnored", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:3"}},
                  "https://a/", "http://upper:3", "", true}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST(TextCodec, CharsetOfContentType)
{
    // The value keeps its own letter case, while quotes and surrounding blanks are removed and the
    // parameter name matches in any case. A missing charset gives an empty result, not a default.
    EXPECT_EQ(platform::TextCodec::charsetOf("text/plain; charset=Shift_JIS"), QByteArray("Shift_JIS"));
    EXPECT_EQ(platform::TextCodec::charsetOf("text/xml;charset=\"iso-8859-1\""), QByteArray("iso-8859-1"));
    EXPECT_EQ(platform::TextCodec::charsetOf("application/json; q=1; CHARSET = utf-8 "), QByteArray("utf-8"));
    EXPECT_EQ(platform::TextCodec::charsetOf("application/json"), QByteArray());
    EXPECT_EQ(platform::TextCodec::charsetOf(""), QByteArray());
}

TEST(TextCodec, DecodesThroughIconv)
{
    const QString japanese = QString::fromUtf8("日本語テキスト");
    // Seven characters at two bytes each; this line and the EUC-JP one must arrive at the same
    // string from different bytes.
    EXPECT_EQ(platform::TextCodec::decode("\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67", "Shift_JIS"), japanese);
    EXPECT_EQ(platform::TextCodec::decode("\xc6\xfc\xcb\xdc\xb8\xec\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8", "EUC-JP"), japanese);
    EXPECT_EQ(platform::TextCodec::decode("caf\xe9", "ISO-8859-1"), QString::fromUtf8("café"));
    // Byte 0x80 tells windows-1252 from ISO-8859-1, where it is a control character and not the
    // euro sign.
    EXPECT_EQ(platform::TextCodec::decode("\x80", "windows-1252"), QString::fromUtf8("€"));
    // An unknown charset yields no value here; the fallback to UTF-8 belongs to decodeText.
    EXPECT_FALSE(platform::TextCodec::decode("abc", "no-such-charset").has_value());
    // A long text crosses the converter's buffer boundary.
    const QByteArray many = QByteArray("\x93\xfa").repeated(10000);
    // 20000 input bytes make 10000 characters, so a character lost at a boundary shows up in the
    // size.
    EXPECT_EQ(platform::TextCodec::decode(many, "SHIFT_JIS")->size(), 10000);
}

TEST(TextCodec, InvalidBytesBecomeReplacementCharacters)
{
    // 0x82 alone is a truncated Shift_JIS lead byte; text around it survives.
    const std::optional<QString> text = platform::TextCodec::decode("ab\x82", "Shift_JIS");
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("ab") + QChar(QChar::ReplacementCharacter));
}

TEST(TextCodec, ReplyTextDefaultsAndByteOrderMarks)
{
    // With an empty or unknown charset the bytes are read as UTF-8, where these three form one
    // character.
    EXPECT_EQ(platform::TextCodec::decodeText("\xe6\x97\xa5", ""), QString::fromUtf8("日"));
    EXPECT_EQ(platform::TextCodec::decodeText("\xe6\x97\xa5", "bogus-charset"), QString::fromUtf8("日"));
    // The byte order mark overrides the declared charset and is left out of the text; read as
    // ISO-8859-1 it would add three characters in front. The literal is split because "abc" would
    // otherwise be taken as more hex digits of the escape.
    EXPECT_EQ(platform::TextCodec::decodeText("\xef\xbb\xbf" "abc", "ISO-8859-1"), QStringLiteral("abc"));
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end. After the little-endian UTF-16 mark, four bytes remain for two letters.
    EXPECT_EQ(platform::TextCodec::decodeText(QByteArray("\xff\xfe" "a\0b\0", 6), ""), QStringLiteral("ab"));
}

TEST(HttpError, CurlResultsMapToWinHttpNumbers)
{
    // Several libcurl codes share one number: both resolve failures give 12007, and the four ways
    // a connection breaks off give 12030.
    const std::pair<CURLcode, int> table[] = {
        {CURLE_OK, 0},
        {CURLE_OPERATION_TIMEDOUT, 12002},
        {CURLE_COULDNT_RESOLVE_HOST, 12007},
        {CURLE_COULDNT_RESOLVE_PROXY, 12007},
        {CURLE_COULDNT_CONNECT, 12029},
        {CURLE_RECV_ERROR, 12030},
        {CURLE_SEND_ERROR, 12030},
        {CURLE_GOT_NOTHING, 12030},
        {CURLE_PARTIAL_FILE, 12030},
        {CURLE_PEER_FAILED_VERIFICATION, 12175},
        {CURLE_SSL_CONNECT_ERROR, 12175},
        {CURLE_WEIRD_SERVER_REPLY, 12152},
    };
    for (const auto& [code, expected] : table)
        EXPECT_EQ(platform::HttpError::fromCurlCode(code), expected) << curl_easy_strerror(code);
}

TEST(HttpError, ErrorObjectCarriesNumberMessageSourceAndDescription)
{
    const platform::HttpRequestError error(12007, QStringLiteral("Could not resolve host: nowhere"));
    EXPECT_EQ(error.code(), 12007);
    // The low half is the error number itself: 12007 is 0x2EE7, placed under 0x80070000.
    EXPECT_EQ(error.hresult(), 0x80072EE7u);
    // The message follows from the number, whereas the text passed to the constructor comes back
    // only as the description.
    EXPECT_EQ(error.message(), QStringLiteral("The server name or address could not be resolved"));
    EXPECT_EQ(error.source(), QStringLiteral("HttpRequest"));
    EXPECT_EQ(error.description(), QStringLiteral("Could not resolve host: nowhere"));
    EXPECT_NE(std::string(error.what()).find("12007"), std::string::npos);
}

} // namespace
