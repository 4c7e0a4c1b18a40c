#include "service/httppostclient.h"

#include "core/shared/atomicfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace fw {

namespace {

constexpr char kPictureField[] = "picture";
constexpr char kPictureType[] = "image/jpeg";

} // namespace

CHttpPostClient::CHttpPostClient(const std::string& agentText)
{
    m_http.SetUserAgent(agentText);
}

void CHttpPostClient::AppendFieldParts(std::string& bytes, const std::string& boundary) const
{
    for (const auto& [name, value] : m_fields) {
        bytes += MultipartPartHeader(HttpFormPart::Field(name, value), boundary);
        bytes += value;
        bytes += "\r\n";
    }
}

int64_t CHttpPostClient::WriteFilePartHeader(std::string* out, const std::string& fieldName,
                                             const std::filesystem::path& localPath, const std::string& fileName,
                                             const std::string& boundary) const
{
    if (localPath.empty())
        return 0;
    const std::string header =
        MultipartPartHeader(HttpFormPart::File(fieldName, localPath, fileName, kPictureType), boundary);
    if (out)
        *out += header;
    return static_cast<int64_t>(header.size());
}

int64_t CHttpPostClient::GetLocalFileSize(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

std::string CHttpPostClient::MakeBoundary(int64_t now)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "-------------------dunmere7%lx",
                  static_cast<unsigned long>(static_cast<uint32_t>(now)));
    return buf;
}

int CHttpPostClient::UploadPicture(const std::string& url, const std::string& fileName,
                                   const std::filesystem::path& localPath, const std::string& orgFileName,
                                   const std::string& session, const std::string& externalItemId, int32_t mask)
{
    StartUpload(url, fileName, localPath, -1, orgFileName, session, externalItemId, mask);
    Continue(std::chrono::steady_clock::time_point::max());
    return FinishUpload();
}

int CHttpPostClient::UploadPictureAt(const std::string& url, const std::string& fileName, int folderFd,
                                     const std::string& orgFileName, const std::string& session,
                                     const std::string& externalItemId, int32_t mask)
{
    StartUploadPictureAt(url, fileName, folderFd, orgFileName, session, externalItemId, mask);
    Continue(std::chrono::steady_clock::time_point::max());
    return FinishUpload();
}

void CHttpPostClient::StartUploadPictureAt(const std::string& url, const std::string& fileName, int folderFd,
                                           const std::string& orgFileName, const std::string& session,
                                           const std::string& externalItemId, int32_t mask)
{
    if (folderFd < 0 || fileName.empty() || fileName.find('/') != std::string::npos) {
        m_last = HttpResult();
        m_last.stage = HttpStage::File;
        m_early = kUploadFileUnreadable;
        return;
    }
    StartUpload(url, fileName, fileName, folderFd, orgFileName, session, externalItemId, mask);
}

void CHttpPostClient::StartUpload(const std::string& url, const std::string& fileName,
                                  const std::filesystem::path& localPath, int folderFd,
                                  const std::string& orgFileName, const std::string& session,
                                  const std::string& externalItemId, int32_t mask)
{
    m_last = HttpResult();
    m_early.reset();
    if (!IsHttpUrl(url)) {
        m_last.stage = HttpStage::Url;
        m_early = kUploadBadUrl;
        return;
    }
    const std::string boundary = MakeBoundary(static_cast<int64_t>(std::time(nullptr)));
    ClearFields();
    SetField("originalfilename", orgFileName);
    SetField("uploadsessionid", session);
    SetField("externalItemid", externalItemId);
    SetField("ismask", mask ? "1" : "0");

    std::vector<HttpFormPart> parts;
    m_headBytes = 0;   // everything before the picture's bytes
    for (const auto& [name, value] : m_fields) {
        parts.push_back(HttpFormPart::Field(name, value));
        m_headBytes += MultipartPartHeader(parts.back(), boundary).size() + value.size() + 2;
    }
    parts.push_back(HttpFormPart::File(kPictureField, localPath, fileName, kPictureType));
    // Pictures are files of the job folder itself, never what a link there points to.
    parts.back().followLinks = false;
    parts.back().folderFd = folderFd;
    m_headBytes += static_cast<uint64_t>(WriteFilePartHeader(nullptr, kPictureField, localPath, fileName, boundary));
    m_http.StartPostMultipart(url, parts, boundary);
}

int CHttpPostClient::FinishUpload()
{
    if (m_early) {
        const int early = *m_early;
        m_early.reset();
        return early;
    }
    m_last = m_http.Finish();
    if (!m_last.Ok() && m_cancel && m_cancel->load())
        return kUploadAborted;
    switch (m_last.stage) {
    case HttpStage::None:
        return m_last.status == 200 ? kUploadOk : kUploadRefused;
    case HttpStage::Url:
        return kUploadBadUrl;
    case HttpStage::File:
        return kUploadFileUnreadable;
    case HttpStage::Connect:
        return kUploadNotStarted;
    case HttpStage::Send:
        return m_last.bodyBytesSent < m_headBytes ? kUploadPartsFailed : kUploadSendFailed;
    case HttpStage::Receive:
    case HttpStage::Abort:
    case HttpStage::Protocol:
        return kUploadSendFailed;
    }
    return kUploadSendFailed;
}

int CHttpPostClient::HttpPostBuffer(const std::string& url, std::string_view body, const std::string& extraHeader,
                                    const std::filesystem::path& answerFile)
{
    StartPostBuffer(url, body, extraHeader);
    Continue(std::chrono::steady_clock::time_point::max());
    return FinishPostBuffer(answerFile);
}

void CHttpPostClient::StartPostBuffer(const std::string& url, std::string_view body, const std::string& extraHeader)
{
    m_last = HttpResult();
    m_early.reset();
    if (!IsHttpUrl(url)) {
        m_last.stage = HttpStage::Url;
        m_early = -1;
        return;
    }
    m_http.ClearHeaders();
    if (!extraHeader.empty() && !m_http.AddHeader(extraHeader)) {
        m_early = -1;
        return;
    }
    m_http.StartPostBody(url, body, {});
    m_http.ClearHeaders();
}

int CHttpPostClient::FinishPostBuffer(const std::filesystem::path& answerFile)
{
    if (m_early) {
        const int early = *m_early;
        m_early.reset();
        return early;
    }
    m_last = m_http.Finish();
    if (!m_last.Completed())
        return -1;
    const int status = static_cast<int>(m_last.status);
    if (status == 200 && !answerFile.empty())
        WriteFileAtomically(answerFile, m_last.body);
    return status;
}

} // namespace fw
