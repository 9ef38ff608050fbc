#pragma once

// A real Apache httpd with mod_dav on a free loopback port, for WebDAV tests and the
// transfer benchmark. Its configuration, password file, lock database and served
// folders live in a private folder made for it; the server runs in the foreground
// as a child process and is stopped by its pid when the object is destroyed.
// Running as root, the server's workers run as www-data, so the served tree is made
// theirs (and, the test sandbox being private, it lives in the system temp folder).

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

class ApacheDav {
public:
    struct Options {
        QStringList nodes{QStringLiteral("dav")}; // each served at /<node>/ from its own folder
        QString user = QStringLiteral("tester");
        QString password = QStringLiteral("secret");
        // More modules, by name ("mime" loads mime_module from mod_mime.so), and more
        // lines of the server's configuration (e.g. "AddEncoding x-gzip .gz").
        QStringList modules;
        QStringList directives;
    };

    ApacheDav();
    explicit ApacheDav(Options options);
    ~ApacheDav();
    ApacheDav(const ApacheDav&) = delete;
    ApacheDav& operator=(const ApacheDav&) = delete;

    // True when the apache2 program and the modules the configuration needs exist.
    static bool available();

    // A started server, or null when apache2 with mod_dav is missing or does not
    // start (the suite's SetUpTestSuite; its tests then skip).
    static std::unique_ptr<ApacheDav> startIfAvailable();
    static std::unique_ptr<ApacheDav> startIfAvailable(Options options);

    // Writes the configuration, starts the server and waits until it accepts
    // connections. False with error() set when it could not.
    bool start();
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" (no path; hrefs come back as /<node>/...).
    QString baseUrl() const;
    // The local folder served at /<node>/.
    QString nodeDir(const QString& node) const;
    const QString& user() const { return m_options.user; }
    const QString& password() const { return m_options.password; }
    QString error() const { return m_error; }
    // Text of the server's error log (for failure messages).
    QString errorLog() const;
    // The requests answered so far, "METHOD path status" each, in order (a line is
    // written once its request has been answered).
    QStringList requests() const;

    // Gives files the test wrote into the served folders to the server's user, so it
    // can change and delete them (only needed when running as root).
    void shareWithServer() const;

private:
    bool writeConfiguration();
    bool waitUntilListening(int timeoutMs);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};
