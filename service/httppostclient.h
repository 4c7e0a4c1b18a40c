#pragma once
// The upload service's HTTP requests: one multipart POST per picture and the
// form POST that reports an order's outcome. One client per request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpclient.h"

namespace fw {

// Results of CHttpPostClient::UploadPicture.
inline constexpr int kUploadOk = 0;
inline constexpr int kUploadBadUrl = -1;         // not an http or https address
inline constexpr int kUploadNotStarted = 2;      // no connection (or certificate refused)
inline constexpr int kUploadPartsFailed = 3;     // broke while the fields and the part header went out
inline constexpr int kUploadFileUnreadable = 4;  // the picture cannot be opened; nothing was sent
inline constexpr int kUploadSendFailed = 5;      // broke while the picture went out or the answer came
inline constexpr int kUploadRefused = 6;         // the server answered another status than 200
inline constexpr int kUploadAborted = 7;         // the cancel flag was raised before it completed

class CHttpPostClient {
public:
    explicit CHttpPostClient(const std::string& agentText);

    void SetField(const std::string& name, const std::string& value) { m_fields[name] = value; }
    void ClearFields() { m_fields.clear(); }

    // The parts of all fields, in name order (byte-wise), appended to bytes.
    void AppendFieldParts(std::string& bytes, const std::string& boundary) const;
    // The header of the file part ("Content-Type: image/jpeg" whatever the
    // file is), appended to out when given; its byte count, 0 for an empty path.
    int64_t WriteFilePartHeader(std::string* out, const std::string& fieldName,
                                const std::filesystem::path& localPath, const std::string& fileName,
                                const std::string& boundary) const;
    // 0 when the file cannot be opened.
    static int64_t GetLocalFileSize(const std::filesystem::path& path);
    // "-------------------dunmere7" and the low 32 bits of the time in hexadecimal.
    static std::string MakeBoundary(int64_t now);
    static void AppendToByteArray(std::string& bytes, std::string_view text) { bytes.append(text); }

    // Posts one picture with the fields "originalfilename", "uploadsessionid",
    // "externalItemid" and "ismask"; a kUpload... result. A picture that is a
    // symbolic link counts as unreadable.
    int UploadPicture(const std::string& url, const std::string& fileName, const std::filesystem::path& localPath,
                      const std::string& orgFileName, const std::string& session, const std::string& externalItemId,
                      int32_t mask);
    // The same for the picture of that name in an open folder: never through
    // a link, and only a regular file with a single name is sent.
    int UploadPictureAt(const std::string& url, const std::string& fileName, int folderFd,
                        const std::string& orgFileName, const std::string& session,
                        const std::string& externalItemId, int32_t mask);

    // Posts body with one extra header line. The HTTP status, or -1 when the
    // address is bad or no answer came. With status 200 the answer replaces
    // answerFile (when not empty) through a temporary file in its folder.
    int HttpPostBuffer(const std::string& url, std::string_view body, const std::string& extraHeader,
                       const std::filesystem::path& answerFile);

    // The two posts in slices (see CHttpClient::Continue): Start..., then
    // Continue until it returns true, then Finish... for the result the
    // whole call gives.
    void StartUploadPictureAt(const std::string& url, const std::string& fileName, int folderFd,
                              const std::string& orgFileName, const std::string& session,
                              const std::string& externalItemId, int32_t mask);
    int FinishUpload();
    void StartPostBuffer(const std::string& url, std::string_view body, const std::string& extraHeader);
    int FinishPostBuffer(const std::filesystem::path& answerFile);
    bool Continue(std::chrono::steady_clock::time_point until) { return m_early || m_http.Continue(until); }

    void SetConnectTimeoutMs(long ms) { m_http.SetConnectTimeoutMs(ms); }
    void SetLowSpeedLimit(long bytesPerSecond, long seconds) { m_http.SetLowSpeedLimit(bytesPerSecond, seconds); }
    void SetTotalTimeoutMs(long ms) { m_http.SetTotalTimeoutMs(ms); }
    // A longer answer ends the exchange as failed.
    void SetMaxAnswerBytes(uint64_t bytes) { m_http.SetMaxAnswerBytes(bytes); }
    void SetCaFile(const std::filesystem::path& caFile) { m_http.SetCaFile(caFile); }
    // Raised from any thread, ends an upload soon with kUploadAborted.
    void SetCancelFlag(const std::atomic<bool>* flag)
    {
        m_cancel = flag;
        m_http.SetCancelFlag(flag);
    }
    // A post whose body went out whole when the cancel flag rose gets this
    // long for its answer.
    void SetCancelGraceMs(long ms) { m_http.SetCancelGraceMs(ms); }
    // Told the picture's bytes each time a piece of it went out.
    void SetPictureSentCallback(std::function<void(uint64_t)> callback)
    {
        m_http.SetFileSentCallback(std::move(callback));
    }
    // The last exchange in detail, for logs and tests.
    const HttpResult& LastResult() const { return m_last; }

private:
    void StartUpload(const std::string& url, const std::string& fileName, const std::filesystem::path& localPath,
                     int folderFd, const std::string& orgFileName, const std::string& session,
                     const std::string& externalItemId, int32_t mask);

    CHttpClient m_http;
    std::map<std::string, std::string> m_fields;
    HttpResult m_last;
    const std::atomic<bool>* m_cancel = nullptr;
    std::optional<int> m_early;   // the started call's result, known before any traffic
    uint64_t m_headBytes = 0;     // the started upload's bytes before the picture's
};

} // namespace fw
