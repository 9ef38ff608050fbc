#pragma once

#include "WHXException.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class CWHXHttpConnection;
struct WhxTransfer;

// A request that behaves as a file: the caller pushes the request body with
// Write() and pulls the response body with Read(), both blocking on the calling
// thread. Bytes are never collected beyond a small fixed buffer, so a transfer of
// any size keeps memory flat. One thread uses an object at a time.
class CWHXInternetFile {
public:
    virtual ~CWHXInternetFile();
    CWHXInternetFile(const CWHXInternetFile&) = delete;
    CWHXInternetFile& operator=(const CWHXInternetFile&) = delete;

    // Open modes.
    static constexpr int modeClosed = 0;
    static constexpr int modeOpened = 1;
    static constexpr int modeSent = -1;

    // Most response-body bytes held at once (the read buffer). The write side holds
    // none: Write() hands the caller's bytes to the connection directly.
    static constexpr std::size_t kReadBufferCap = 256 * 1024;
    // Bytes the connection takes from the socket per receive call (libcurl's default
    // of 16 KiB made six times as many receive and poll calls as curl's tool). The
    // read buffer holds two receives, so a fast transfer pauses once per two of
    // them; both buffers stay small enough for the processor's cache.
    static constexpr std::size_t kReceiveBufferSize = 128 * 1024;

    // Bytes buffered right now over every open request, and the most seen since the
    // last reset (a probe for the memory cap).
    static std::size_t BytesBuffered();
    static std::size_t PeakBytesBuffered();
    static void ResetPeakBytesBuffered();

    // Reads up to `count` bytes of the response body; blocks until `count` bytes or
    // the end of the body; returns the number read (0 at the end). Throws on failure.
    virtual std::size_t Read(void* buffer, std::size_t count);
    // Writes the request body's next bytes; only after SendRequest() (else throws
    // code 6). Blocks until the connection took every byte. Throws on failure.
    virtual void Write(const void* buffer, std::size_t count);
    // Writes the UTF-8 bytes of `text` (code 6 before SendRequest()).
    virtual void WriteString(const QString& text);
    // Reads one line (CR dropped, the LF ends it and is not returned); false only
    // when nothing at all could be read (end of the body).
    virtual bool ReadString(QString& line);
    // Response-body bytes that can be read without waiting (0 when none or closed).
    virtual uint64_t GetLength() const;
    // Nothing is held back on the write side; throws code 6 when not open.
    virtual void Flush();
    // Ends the request (dropping the connection when the body was not read to its end).
    virtual void Close();
    // Ends an open request at once and empties the path.
    virtual void Abort();

    void SetFilePath(const QString& path) { m_strFileName = path; }
    QString GetFilePath() const { return m_strFileName; }
    const QString& GetServerName() const { return m_strServerName; }
    uintptr_t GetContext() const { return m_dwContext; }
    int GetOpenMode() const { return m_openMode; }
    bool IsOpen() const { return m_openMode != modeClosed; }

protected:
    CWHXInternetFile(uintptr_t context, const QString& serverName, const QString& object);

    [[noreturn]] void Fail(uint32_t error) const;
    void RequireOpen() const;

    std::unique_ptr<WhxTransfer> m_transfer;
    int m_openMode = modeClosed;
    uintptr_t m_dwContext;
    QString m_strServerName;
    QString m_strFileName;
};

// An HTTP request opened through CWHXHttpConnection::OpenRequest().
class CWHXHttpFile : public CWHXInternetFile {
public:
    ~CWHXHttpFile() override;

    // Adds header lines ("Name: value", several separated by CR LF), replacing a
    // header of the same name. False when a line is malformed or the request was
    // already sent. Never throws.
    bool AddRequestHeaders(const QString& headers);

    // Time-outs of this request (0 or less: none). Resolve and connect together bound
    // the connection set-up; send and receive are idle limits: the longest the
    // connection may take no bytes while writing, or deliver none while waiting for
    // or reading the response. There is no limit on a whole transfer.
    void SetTimeouts(std::chrono::milliseconds resolve, std::chrono::milliseconds connect,
                     std::chrono::milliseconds send, std::chrono::milliseconds receive);

    // Clock::ticks() by which every wait of this request has ended, however slowly
    // bytes keep coming (a probe's overall bound): past it each blocking call fails
    // with 12002. 0 (the default): none.
    void SetDeadline(std::int64_t ticks);

    // A flag another thread may set to end this request's waits: every blocking
    // call then fails with 12017 (operation cancelled) within a poll interval and the
    // connection is dropped. Not owned; must outlive the request. Null: none. The
    // stop of the thread that waits in the call (whichever opened the request) and
    // the process's end end them the same way.
    void SetCancelFlag(const std::atomic<bool>* cancel);

    // Sends the request headers, announcing `totalLength` body bytes that the caller
    // then writes with Write(). Throws on failure.
    void SendRequest(uint64_t totalLength = 0);
    // Waits for the final response headers. Throws on failure.
    void ReceiveResponse();

    // The response's status code; false (value unchanged) when no response was read.
    bool QueryInfoStatusCode(uint32_t& statusCode) const;
    // The Content-Length header's text; false (text emptied) when absent.
    bool QueryContentLength(QString& contentLength) const;
    // A response header's value, several lines of that name joined by ", "; false
    // (value emptied) when absent.
    bool QueryInfoHeader(const QString& name, QString& value) const;

    // "http://" or "https://", the server name, and the object with exactly one '/'
    // between them.
    QString GetFileURL() const;
    const QString& GetObject() const { return m_strObject; }
    const QString& GetVerb() const { return m_strVerb; }

private:
    friend class CWHXHttpConnection;

    CWHXHttpFile(const CWHXHttpConnection& connection, const QString& verb, const QString& object, bool secure);

    QString m_strObject;
    QString m_strVerb;
    bool m_secure;
};
