#pragma once

#include "support/FakeServer.h"
#include "support/FakeTheaterApi.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

// One part of a multipart/form-data body.
struct FakeFormPart {
    QByteArray name;
    QByteArray fileName;
    bool hasFileName = false;
    QByteArray headers; // the part's header lines as sent
    QByteArray data;
};

// Reads a multipart/form-data body by RFC 7578 (boundary from the Content-Type);
// nullopt when the body does not follow it (a missing closing delimiter included).
std::optional<std::vector<FakeFormPart>> parseMultipart(const FakeRequest& request);

// File contents by decoded path, with optional thumbnails. Thread-safe.
class FakeFileStore {
public:
    void put(const QString& path, const QByteArray& bytes);
    std::optional<QByteArray> get(const QString& path) const;
    bool has(const QString& path) const { return get(path).has_value(); }
    void setThumbnail(const QString& path, const QByteArray& image);
    std::optional<QByteArray> thumbnail(const QString& path) const;
    std::vector<QString> paths() const;

private:
    std::optional<QByteArray> find(const std::map<QString, QByteArray>& map, const QString& path) const;

    mutable std::mutex m_mutex;
    std::map<QString, QByteArray> m_files;
    std::map<QString, QByteArray> m_thumbnails;
};

// The transfers of the server API (plain HTTP, Basic credentials on every request):
//   HEAD|GET /<node><encoded path>            -> 200 + bytes / 404
//   GET /<node><encoded path>?cx=W&cy=H       -> 200 + thumbnail / 404
//   POST /<node><encoded folder>/ multipart   -> 200; stores <folder><filename>
//        (400 for a form that does not parse or has no file part)
// Wrong or missing credentials: 401. Scripted routes of the server take precedence.
class FakeServerApiFiles {
public:
    explicit FakeServerApiFiles(QString user = QStringLiteral("tester"), QString password = QStringLiteral("secret"));

    FakeFileStore& files(const QString& node);
    // Makes this the server's catch-all handler.
    void attach(FakeServer& server);
    FakeResponse handle(const FakeRequest& request);
    // The parts of the last form received (empty when none parsed).
    std::vector<FakeFormPart> lastForm() const;

private:
    mutable std::mutex m_mutex;
    QString m_user;
    QString m_password;
    std::map<QString, std::unique_ptr<FakeFileStore>> m_stores;
    std::vector<FakeFormPart> m_lastForm;
};

// The transfers of the Theater API on a FakeTheaterApi (its tickets and tokens):
//   GET|HEAD /tvapi/theater/get/?path=<p>[&cx=W]  -> 200 + bytes (or thumbnail) / 404
//   POST /tvapi/theater/upLoad/ multipart [timestamp] token path file -> 200
//        {"status":{"statusCode":200}}; 400 for a form without token, path or file
// The token cookie (and, for uploads, the form's token) must be a valid token of
// the share, else 401.
class FakeTheaterTransfer {
public:
    static constexpr const char* GetPath = "/tvapi/theater/get/";
    static constexpr const char* UploadPath = "/tvapi/theater/upLoad/";

    explicit FakeTheaterTransfer(FakeTheaterApi& api);

    FakeFileStore& files(const QString& accessCode);
    std::vector<FakeFormPart> lastForm() const;
    // Requests that carried an Authorization header (must stay 0).
    int authorizationHeadersSeen() const { return m_authorizationSeen; }

private:
    FakeResponse get(const FakeRequest& request);
    FakeResponse upload(const FakeRequest& request);

    FakeTheaterApi& m_api;
    std::map<QString, std::unique_ptr<FakeFileStore>> m_stores;
    std::vector<FakeFormPart> m_lastForm;
    std::atomic<int> m_authorizationSeen{0};
};

} // namespace testsupport
