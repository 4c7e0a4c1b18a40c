#include "ordering/windows/scriptbridge.h"

#include "platform/gateproxy.h"

#include <QBuffer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace {

QHash<QString, QPointer<CPageBridge>>& Bridges()
{
    static QHash<QString, QPointer<CPageBridge>> bridges;
    return bridges;
}

QString NewToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString token;
    for (quint32 w : words)
        token += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return token;
}

CScriptValue FromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble();
    case QJsonValue::String:
        return v.toString().toStdString();
    default:
        return {};
    }
}

QString FolderPrefix(const fs::path& folder)
{
    QString url = QUrl::fromLocalFile(QString::fromStdString(folder.lexically_normal().string())).toString(QUrl::FullyEncoded);
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

void Answer(QWebEngineUrlRequestJob* job, const QByteArray& body)
{
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    job->reply(QByteArrayLiteral("application/json"), buffer);
}

// The proxies. A call is <m|g>/<handle>/<member>?a=<JSON of the arguments>,
// asked as a synchronous GET of <scheme>://<token>/<call>. A property read
// that answers at once goes through the engine's prompt instead, with
// <scheme>://<token>/ as its message and the call as its value: a round
// trip a tenth of the request's. So does a method whose row says it only
// reads. Reads only: a read changes nothing, so one the engine left
// unanswered can be asked again as a request; any other method may show a
// box or start a navigation while its prompt is open, and must never run
// twice.
// The answer is {} (nothing), {"v":value},
// {"o":handle,"c":class,"m":members} ({"o":null} for no object) or
// {"e":text}, which is thrown.
constexpr const char* kScriptTemplate = R"JS((function () {
  'use strict';
  var prefixes = %PREFIXES%;
  var href = String(location.href);
  if (!prefixes.some(function (p) { return href.indexOf(p) === 0; }))
    return;
  // Only an HTML document carries the content policy.
  if (document.contentType !== 'text/html')
    return;
  var base = '%SCHEME%://%TOKEN%/';
  var ask = window.prompt;
  var protos = {};
  function call(handle, kind, name, args, reads) {
    var request = kind + '/' + handle + '/' + encodeURIComponent(name) +
                  '?a=' + encodeURIComponent(JSON.stringify(args));
    var text = reads ? ask.call(window, base, request) : null;
    if (text === null) {
      var x = new XMLHttpRequest();
      x.open('GET', base + request, false);
      x.send();
      if (x.status !== 200)
        throw new Error('external: ' + name + ' failed');
      text = x.responseText;
    }
    var r = JSON.parse(text);
    if (r.e !== undefined)
      throw new Error('external: ' + r.e);
    if (r.o !== undefined)
      return r.o === null ? null : proxy(r.o, r.c, r.m);
    return r.v;
  }
  function makeProto(members) {
    var p = {};
    members.forEach(function (m) {
      var name = m[0], reads = m[2] === 1;
      if (m[1] === 2)
        Object.defineProperty(p, name, { get: function () { return call(this.__handle, 'g', name, [], true); },
                                         enumerable: true });
      else
        p[name] = function () {
          return call(this.__handle, 'm', name, Array.prototype.slice.call(arguments), reads);
        };
    });
    return p;
  }
  function proxy(handle, cls, members) {
    var p = protos[cls] || (protos[cls] = makeProto(members));
    return Object.create(p, { __handle: { value: handle } });
  }
  var external = proxy(0, '%CLASS%', %MEMBERS%);
  Object.defineProperty(window, 'external', { value: external, configurable: false, writable: false });
})();
)JS";

// Every frame of a page with the bridge, before the frame's own scripts.
// WebRTC goes, though the engine's gate (PrepareWebEngine) keeps its
// sockets within the reach already. A frame's window is
// stripped before the frame's scripts run and, for frames a script makes
// (whose first document may be reached before that), whenever a way to
// another window hands it out or the page hears of a new frame or document. A local document gets a content security policy naming what
// it may reach, so that every hop of a redirect is judged before it goes.
constexpr const char* kGuardTemplate = R"JS((function () {
  'use strict';
  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCSessionDescription',
               'RTCIceCandidate', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCIceTransport',
               'RTCDtlsTransport', 'RTCSctpTransport', 'RTCCertificate', 'RTCDTMFSender', 'RTCStatsReport',
               'RTCPeerConnectionIceEvent', 'RTCPeerConnectionIceErrorEvent', 'RTCDataChannelEvent',
               'RTCTrackEvent', 'RTCError', 'RTCErrorEvent', 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame'];
  var define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor, apply = Reflect.apply;
  // Strips w and the frames below it, and has whatever w's scripts may put
  // a frame into a document with, or reach a frame's window by, do the same
  // first: a frame a script makes holds a first document that no script of
  // ours has run in.
  function install(w) {
    try {
      if (!w.__fwNoRtc) {
        for (var i = 0; i < names.length; ++i)
          define(w, names[i], { value: undefined, writable: false, configurable: false });
        define(w, '__fwNoRtc', { value: true });
        var again = function () { install(w); };
        var after = function (proto, name) {
          var f = proto && describe(proto, name);
          if (!f || typeof f.value !== 'function' || !f.configurable) return;
          define(proto, name, { value: function () { try { return f.value.apply(this, arguments); } finally { again(); } },
                                writable: false, enumerable: f.enumerable, configurable: false });
        };
        var access = function (proto, name, first) {
          var d = proto && describe(proto, name);
          if (!d || !d.configurable) return;
          define(proto, name, {
            get: d.get && function () { if (first) again(); var v = d.get.call(this); if (!first) again(); return v; },
            set: d.set && function (v) { try { d.set.call(this, v); } finally { again(); } },
            enumerable: d.enumerable, configurable: false });
        };
        ['appendChild', 'insertBefore', 'replaceChild'].forEach(function (n) { after(w.Node.prototype, n); });
        ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren', 'insertAdjacentElement',
         'insertAdjacentHTML'].forEach(function (n) { after(w.Element.prototype, n); });
        ['append', 'prepend', 'replaceChildren', 'write', 'writeln', 'execCommand'].forEach(function (n) {
          after(w.Document.prototype, n);
        });
        ['insertNode', 'surroundContents'].forEach(function (n) { after(w.Range.prototype, n); });
        ['innerHTML', 'outerHTML'].forEach(function (n) { access(w.Element.prototype, n, false); });
        ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement'].forEach(function (c) {
          ['contentWindow', 'contentDocument'].forEach(function (n) { access(w[c] && w[c].prototype, n, true); });
        });
        // What a script hears while a frame goes in, before the call that
        // puts it there returns (its first load, mutation events), and a
        // frame's new document: heard first, in the capture phase of the
        // document (a load never reaches the window).
        w.document.addEventListener('load', again, true);
        // Mutation events slow every change of a document that anything
        // listens to them in: the guard listens to one from the moment the
        // page does, in the document (or window) the page listens in, ahead
        // of the page's listener.
        var listen = describe(w.EventTarget.prototype, 'addEventListener');
        var owner = describe(w.Node.prototype, 'ownerDocument'), view = describe(w.Document.prototype, 'defaultView');
        if (listen && typeof listen.value === 'function' && listen.configurable && owner && view) {
          // Heard in a document, or in a window.
          var heard = function () { var v = this; try { v = apply(view.get, this, []); } catch (e) {} install(v); };
          define(w.EventTarget.prototype, 'addEventListener', {
            value: function (name, listener) {
              // Called bare, it is the window's, as the engine's own is.
              var self = this === undefined || this === null ? w : this;
              var args = [];
              for (var i = 0; i < arguments.length; ++i) args[i] = arguments[i];
              if (args.length > 0) {
                var type = args[0] = '' + args[0];
                if (type === 'DOMNodeInserted' || type === 'DOMNodeInsertedIntoDocument' ||
                    type === 'DOMSubtreeModified') {
                  try {
                    // A node's document, a document itself; a window (the
                    // first its events pass) itself.
                    var d;
                    try { d = apply(owner.get, self, []); } catch (e) { d = self; }
                    apply(listen.value, d === null ? self : d, [type, heard, true]);
                  } catch (e) {}
                }
              }
              return apply(listen.value, self, args);
            },
            writable: true, enumerable: listen.enumerable, configurable: true });
        }
        // A window it opens; a page may still name a function of its own
        // open.
        var open = describe(w, 'open');
        if (open && typeof open.value === 'function' && open.configurable)
          define(w, 'open', { value: function () { var o = open.value.apply(this, arguments); install(o); return o; },
                              writable: true, enumerable: open.enumerable, configurable: true });
      }
      for (var k = 0; k < w.length; ++k)
        install(w[k]);
    } catch (e) {}
  }
  install(window);
  // The document has no element yet when this runs: the policy comes in
  // its own document element, which goes again once it is taken in, so the
  // page's markup builds the document as it would.
  var policy = %POLICY%;
  if (String(location.protocol) === 'file:' && !document.documentElement) {
    var root = document.createElement('html'), head = document.createElement('head'),
        meta = document.createElement('meta');
    meta.httpEquiv = 'Content-Security-Policy';
    meta.content = policy;
    head.appendChild(meta);
    root.appendChild(head);
    document.appendChild(root);
    document.removeChild(root);
  }
})();
)JS";

QJsonArray MembersJson(ScriptMembers members)
{
    QJsonArray list;
    for (const ScriptMember& m : members)
        list.append(QJsonArray{QString::fromUtf8(m.name.data(), static_cast<qsizetype>(m.name.size())),
                               static_cast<int>(m.kind), m.reads ? 1 : 0});
    return list;
}

// A request that makes a document of its answer.
bool IsDocument(QWebEngineUrlRequestInfo::ResourceType type)
{
    return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeObject;
}

// A local file the engine shows as HTML: by its name, as the engine types
// local files. Only an HTML document carries the content policy the guard
// gives; an SVG's or XML document takes none.
bool IsHtmlName(const QUrl& url)
{
    const QString name = url.fileName().toLower();
    return name.endsWith(QLatin1String(".htm")) || name.endsWith(QLatin1String(".html"));
}

// No UDP of WebRTC's own (host candidates, STUN, relays over UDP): only
// what a proxy carries.
constexpr const char* kEngineSwitches[] = {"--force-webrtc-ip-handling-policy=disable_non_proxied_udp"};

// The switches that say how the engine reaches the network: the gate's
// own replace whatever the environment gave.
constexpr char kProxyServer[] = "--proxy-server=";

bool IsProxySwitch(const QByteArray& word)
{
    return word.startsWith(kProxyServer) || word.startsWith("--proxy-bypass-list=") ||
           word.startsWith("--proxy-pac-url=") || word == "--proxy-auto-detect" || word == "--no-proxy-server";
}

// The addresses a page's reach let a request go to (host, port), for the
// engine's gate: WebRTC's sockets, which no reach sees, get no further.
struct AdmittedAddresses {
    std::mutex lock;
    std::set<std::pair<std::string, int>> addresses;
};

AdmittedAddresses& Admitted()
{
    // Asked on the gate's threads until the process ends.
    static auto* admitted = new AdmittedAddresses;
    return *admitted;
}

void Admit(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    if (!secure && scheme != QLatin1String("http") && scheme != QLatin1String("ws"))
        return;
    // As the engine names it to the gate: an international name in its
    // ASCII form.
    const std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    if (host.empty())
        return;
    AdmittedAddresses& admitted = Admitted();
    const std::lock_guard<std::mutex> guard(admitted.lock);
    admitted.addresses.emplace(host, url.port(secure ? 443 : 80));
}

bool IsAdmitted(const std::string& host, int port)
{
    AdmittedAddresses& admitted = Admitted();
    const std::lock_guard<std::mutex> guard(admitted.lock);
    return admitted.addresses.count({host, port}) > 0;
}

} // namespace

void PrepareWebEngine()
{
    if (QWebEngineUrlScheme::schemeByName(kScriptBridgeScheme).name() == kScriptBridgeScheme)
        return;
    // WebRTC's traffic is the engine's own sockets, which no judge of
    // requests sees, and the program uses none: the engine sends none of
    // its UDP, for every frame and window of every page. What it sends over
    // TCP goes, like everything the engine sends, loopback included, through
    // the gate, which lets a connection go only where a page's reach let a
    // request go, and on through the proxy the environment named for the
    // engine. Ours come last, so they win over the same switches given in
    // the environment.
    QByteArray flags;
    std::string upstream;
    for (const QByteArray& word : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
        if (word.startsWith(kProxyServer))
            upstream = HttpProxyAddress(word.mid(static_cast<qsizetype>(sizeof kProxyServer - 1)).toStdString());
        if (!word.isEmpty() && !IsProxySwitch(word))
            flags += word + ' ';
    }
    for (const char* engineSwitch : kEngineSwitches)
        flags += QByteArray(engineSwitch) + ' ';
    // Else the proxy the environment names, as the engine took it before
    // the gate stood in its way, and as the program's own requests take it.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (!upstream.empty())
            break;
        if (const char* value = std::getenv(name); value && *value)
            upstream = HttpProxyAddress(value);
    }
    std::string noProxy;
    for (const char* name : {"no_proxy", "NO_PROXY"})
        if (const char* value = std::getenv(name); value && *value && noProxy.empty())
            noProxy = value;
    // Loopback and what no_proxy names go straight.
    const auto straight = [noProxy](const std::string& host) {
        return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 || NoProxyMatches(host, noProxy);
    };
    // Lives as long as the engine may connect.
    static auto* gate = new CGateProxy(&IsAdmitted, upstream, straight);
    // Without the gate nothing goes round it: the engine is sent to a port
    // nobody serves.
    const int port = gate->Start() ? gate->GetPort() : 1;
    flags += "--proxy-server=http://127.0.0.1:" + QByteArray::number(port) + " --proxy-bypass-list=<-loopback>";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);

    QWebEngineUrlScheme scheme(kScriptBridgeScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool IsPageInFolder(const QUrl& url, const fs::path& folder)
{
    if (!url.isLocalFile() || folder.empty())
        return false;
    std::error_code ec;
    const fs::path page = fs::weakly_canonical(fs::path(url.toLocalFile().toStdString()), ec);
    if (ec)
        return false;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const fs::path rel = page.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// ---- CPageReach ------------------------------------------------------------------

CPageReach::CPageReach(QWebEnginePage* page, fs::path contentFolder, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_pPage(page), m_ContentFolder(std::move(contentFolder))
{
}

void CPageReach::SetLabHosts(const QStringList& hosts)
{
    m_LabHosts.clear();
    for (const QString& host : hosts)
        if (!host.isEmpty() && !m_LabHosts.contains(host.toLower()))
            m_LabHosts.append(host.toLower());
}

void CPageReach::SetPictureFolders(std::vector<fs::path> folders)
{
    m_PictureFolders = std::move(folders);
}

bool CPageReach::MayReach(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type, const fs::path& contentFolder,
                          const QStringList& labHosts, const std::vector<fs::path>& pictureFolders)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String(kScriptBridgeScheme))
        return true;   // the handler checks the page and its token
    // Never leave the renderer; what they hold the page made itself.
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
        (scheme == QLatin1String("about") && url.path() == QLatin1String("blank")))
        return true;
    if (scheme == QLatin1String("file")) {
        if (IsPageInFolder(url, contentFolder))
            return !IsDocument(type) || IsHtmlName(url);
        if (type != QWebEngineUrlRequestInfo::ResourceTypeImage ||
            std::none_of(pictureFolders.begin(), pictureFolders.end(),
                         [&](const fs::path& folder) { return IsPageInFolder(url, folder); }))
            return false;
        static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                          QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
        const QString name = url.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot > 0 && pictures.contains(name.mid(dot + 1).toLower());
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty() && labHosts.contains(url.host().toLower());
    return false;
}

bool CPageReach::ShowsLocalDocument() const
{
    // A page of the lab's server cannot read local files anyway: what it
    // loads is its server's business.
    const QString scheme = m_pPage ? m_pPage->url().scheme().toLower() : QString();
    return scheme != QLatin1String("http") && scheme != QLatin1String("https");
}

bool CPageReach::MayNavigate(const QUrl& url, QWebEnginePage::NavigationType type) const
{
    return MayFrameGo(url, type, true);
}

bool CPageReach::MayFrameGo(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) const
{
    // The program's own loads (content pages, the lab's requests).
    if ((isMainFrame && type == QWebEnginePage::NavigationTypeTyped) || !ShowsLocalDocument())
        return true;
    return MayReach(url,
                    isMainFrame ? QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                                : QWebEngineUrlRequestInfo::ResourceTypeSubFrame,
                    m_ContentFolder, m_LabHosts, m_PictureFolders);
}

void CPageReach::AdmitNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) const
{
    if (MayFrameGo(url, type, isMainFrame))
        Admit(url);
}

void CPageReach::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!MayRequest(info)) {
        info.block(true);
        return;
    }
    // The engine's gate lets its connection through.
    Admit(info.requestUrl());
}

bool CPageReach::MayRequest(const QWebEngineUrlRequestInfo& info) const
{
    // The program's own loads (content pages, the lab's requests).
    if (info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeTyped &&
        info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        return true;
    // Judged by who asks and below which top document: a local document
    // leaving (its unload handlers) while the program loads a server's page
    // is still a local document, and a server's frame inside a local
    // document may be driven by it.
    auto web = [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    };
    if (web(info.initiator()) && web(info.firstPartyUrl()))
        return true;
    return MayReach(info.requestUrl(), info.resourceType(), m_ContentFolder, m_LabHosts, m_PictureFolders);
}

QStringList HostsOfAddresses(const std::vector<std::string>& addresses)
{
    QStringList hosts;
    for (const std::string& address : addresses) {
        const QUrl url(QString::fromStdString(address));
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            continue;
        const QString host = url.host().toLower();
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    }
    return hosts;
}

// ---- CScriptBridgeHandler ---------------------------------------------------------

void CScriptBridgeHandler::InstallOn(QWebEngineProfile* profile)
{
    if (!profile || profile->urlSchemeHandler(kScriptBridgeScheme))
        return;
    profile->installUrlSchemeHandler(kScriptBridgeScheme, new CScriptBridgeHandler(profile));
}

void CScriptBridgeHandler::Register(const QString& token, CPageBridge* bridge)
{
    Bridges().insert(token, bridge);
}

void CScriptBridgeHandler::Unregister(const QString& token)
{
    Bridges().remove(token);
}

void CScriptBridgeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QPointer<CPageBridge> bridge = Bridges().value(job->requestUrl().host());
    if (!bridge) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    bridge->HandleRequest(job);
}

// ---- CPageBridge --------------------------------------------------------------------

CPageBridge::CPageBridge(QWebEnginePage* page, ScriptObjectPtr external, fs::path contentFolder)
    : QObject(page), m_pPage(page), m_pExternal(std::move(external)), m_ContentFolder(std::move(contentFolder)),
      m_strToken(NewToken())
{
    CScriptBridgeHandler::Register(m_strToken, this);
    if (m_pExternal) {
        m_Handles.emplace(0, m_pExternal);
        m_HandleIds.emplace(m_pExternal.get(), 0);
    }
    if (page) {
        CScriptBridgeHandler::InstallOn(page->profile());
        // The engine lets a local document load nothing of another scheme
        // (the bridge's included) without the first, nor its own scripts
        // and pictures without the second; what either may reach is the
        // page's interceptor's to say.
        page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        // The program shows no window a page opens.
        page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        m_pReach = new CPageReach(page, m_ContentFolder, this);
        page->setUrlRequestInterceptor(m_pReach);
        connect(page, &QWebEnginePage::loadStarted, this, &CPageBridge::DropHandles);
        InstallScript();
    }
}

CPageBridge::~CPageBridge()
{
    CScriptBridgeHandler::Unregister(m_strToken);
    if (m_pPage)
        m_pPage->setUrlRequestInterceptor(nullptr);
}

void CPageBridge::SetContentFolder(fs::path folder)
{
    m_ContentFolder = std::move(folder);
    m_PageJudged.reset();
    if (m_pReach)
        m_pReach->SetContentFolder(m_ContentFolder);
    InstallScript();
}

void CPageBridge::SetLabHosts(const QStringList& hosts)
{
    if (m_pReach)
        m_pReach->SetLabHosts(hosts);
    InstallScript();
}

void CPageBridge::SetPictureFolders(std::vector<fs::path> folders)
{
    if (m_pReach)
        m_pReach->SetPictureFolders(std::move(folders));
}

QString CPageBridge::BuildScript(const QString& token, ScriptMembers externalMembers, const QUrl& contentFolderUrl)
{
    QString prefix = contentFolderUrl.toString(QUrl::FullyEncoded);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    QString script = QString::fromLatin1(kScriptTemplate);
    script.replace(QStringLiteral("%PREFIXES%"),
                   QString::fromUtf8(QJsonDocument(QJsonArray{prefix}).toJson(QJsonDocument::Compact)));
    script.replace(QStringLiteral("%SCHEME%"), QString::fromLatin1(kScriptBridgeScheme));
    script.replace(QStringLiteral("%TOKEN%"), token);
    script.replace(QStringLiteral("%CLASS%"), QStringLiteral("external"));
    script.replace(QStringLiteral("%MEMBERS%"),
                   QString::fromUtf8(QJsonDocument(MembersJson(externalMembers)).toJson(QJsonDocument::Compact)));
    return script;
}

QString CPageBridge::BuildGuardScript(const QStringList& labHosts)
{
    // What a local document may reach, as CPageReach says it; the reach
    // still judges each address further (which files, which pictures).
    QString sources = QStringLiteral("file: data: blob: %1:").arg(QString::fromLatin1(kScriptBridgeScheme));
    // A host that cannot be written into the policy as it stands is left
    // out (and so refused), never written in.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9.-]+$"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    for (const QString& host : labHosts) {
        const QString source = name.match(host).hasMatch()   ? host
                               : ipv6.match(host).hasMatch() ? QStringLiteral("[%1]").arg(host)
                                                             : QString();
        if (!source.isEmpty())
            sources += QStringLiteral(" http://%1:* https://%1:*").arg(source);
    }
    const QString policy = QStringLiteral("default-src %1; script-src %1 'unsafe-inline' 'unsafe-eval'; "
                                          "style-src %1 'unsafe-inline'; form-action %1; worker-src 'none'")
                               .arg(sources);
    QString script = QString::fromLatin1(kGuardTemplate);
    script.replace(QStringLiteral("%POLICY%"),
                   QString::fromUtf8(QJsonDocument(QJsonArray{policy}).toJson(QJsonDocument::Compact))
                       .mid(1)
                       .chopped(1));
    return script;
}

void CPageBridge::InstallScript()
{
    if (!m_pPage)
        return;
    QWebEngineScriptCollection& scripts = m_pPage->scripts();
    for (const QString& name : {QStringLiteral("fw-guard"), QStringLiteral("fw-external")})
        for (const QWebEngineScript& old : scripts.find(name))
            scripts.remove(old);
    QWebEngineScript guard;
    guard.setName(QStringLiteral("fw-guard"));
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::MainWorld);
    guard.setRunsOnSubFrames(true);
    guard.setSourceCode(BuildGuardScript(m_pReach ? m_pReach->GetLabHosts() : QStringList()));
    scripts.insert(guard);
    if (!m_pExternal || m_ContentFolder.empty())
        return;
    QWebEngineScript script;
    script.setName(QStringLiteral("fw-external"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(BuildScript(m_strToken, m_pExternal->GetScriptMembers(),
                                     QUrl(FolderPrefix(m_ContentFolder))));
    scripts.insert(script);
}

void CPageBridge::DropHandles()
{
    m_PageJudged.reset();
    m_Handles.clear();
    m_HandleIds.clear();
    if (m_pExternal) {
        m_Handles.emplace(0, m_pExternal);
        m_HandleIds.emplace(m_pExternal.get(), 0);
    }
}

int64_t CPageBridge::HandleOf(const ScriptObjectPtr& object)
{
    auto it = m_HandleIds.find(object.get());
    if (it != m_HandleIds.end())
        return it->second;
    const int64_t id = m_nNextHandle++;
    m_Handles.emplace(id, object);
    m_HandleIds.emplace(object.get(), id);
    return id;
}

QByteArray CPageBridge::Encode(const CScriptValue& value)
{
    QJsonObject answer;
    switch (value.GetType()) {
    case ScriptType::Empty:
        break;
    case ScriptType::Long:
        answer.insert(QStringLiteral("v"), value.ToLong());
        break;
    case ScriptType::Double: {
        const double d = value.ToDouble();
        answer.insert(QStringLiteral("v"), std::isfinite(d) ? QJsonValue(d) : QJsonValue());
        break;
    }
    case ScriptType::Text:
        answer.insert(QStringLiteral("v"), QString::fromStdString(value.ToText()));
        break;
    case ScriptType::Bool:
        answer.insert(QStringLiteral("v"), value.ToBool());
        break;
    case ScriptType::Object:
        if (ScriptObjectPtr object = value.ToObject()) {
            const std::string_view cls = object->GetScriptClassName();
            answer.insert(QStringLiteral("o"), static_cast<qint64>(HandleOf(object)));
            answer.insert(QStringLiteral("c"), QString::fromUtf8(cls.data(), static_cast<qsizetype>(cls.size())));
            answer.insert(QStringLiteral("m"), MembersJson(object->GetScriptMembers()));
        } else {
            answer.insert(QStringLiteral("o"), QJsonValue());
        }
        break;
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

bool CPageBridge::MayCall(const QUrl& origin) const
{
    // Only the page's own document, shown from the content folder, may call,
    // by request or by prompt alike: not a page it went on to, nor a frame of
    // another origin inside it, nor one of no origin of its own (sandboxed,
    // data:), which the engine names by none.
    return m_pPage && origin.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 &&
           ShowsContentPage();
}

bool CPageBridge::ShowsContentPage() const
{
    const QUrl url = m_pPage->url();
    if (!m_PageJudged || m_PageJudged->first != url)
        m_PageJudged.emplace(url, IsPageInFolder(url, m_ContentFolder));
    return m_PageJudged->second;
}

CPageBridge::CallParse CPageBridge::ParseCall(const QUrl& url, BridgeCall& call) const
{
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 3 || (parts[0] != QLatin1String("m") && parts[0] != QLatin1String("g")))
        return CallParse::Invalid;
    call.kind = parts[0] == QLatin1String("g") ? ScriptKind::PropertyGet : ScriptKind::Method;
    bool ok = false;
    const int64_t handle = parts[1].toLongLong(&ok);
    call.name = QUrl::fromPercentEncoding(parts[2].toUtf8()).toStdString();
    auto it = ok ? m_Handles.find(handle) : m_Handles.end();
    if (it == m_Handles.end())
        return CallParse::Gone;
    call.object = it->second;   // kept while the call runs

    const QString argText = QUrlQuery(url).queryItemValue(QStringLiteral("a"), QUrl::FullyDecoded);
    const QJsonArray list = QJsonDocument::fromJson(argText.toUtf8()).array();
    call.args.reserve(static_cast<size_t>(list.size()));
    for (const QJsonValue& v : list)
        call.args.push_back(FromJson(v));
    return CallParse::Ok;
}

namespace {

QByteArray FailureAnswer(ScriptCallStatus status)
{
    return status == ScriptCallStatus::UnknownMember ? QByteArrayLiteral("{\"e\":\"no such member\"}")
                                                     : QByteArrayLiteral("{\"e\":\"wrong kind of member\"}");
}

const QByteArray kGoneAnswer = QByteArrayLiteral("{\"e\":\"the object is gone\"}");

} // namespace

void CPageBridge::HandleRequest(QWebEngineUrlRequestJob* job)
{
    if (!MayCall(job->initiator())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    BridgeCall call;
    switch (ParseCall(job->requestUrl(), call)) {
    case CallParse::Invalid:
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    case CallParse::Gone:
        Answer(job, kGoneAnswer);
        return;
    case CallParse::Ok:
        break;
    }

    // A waiting member answers later; the job may be gone by then (the page
    // was closed), and so may this bridge.
    auto replied = std::make_shared<bool>(false);
    QPointer<QWebEngineUrlRequestJob> pending(job);
    QPointer<CPageBridge> self(this);
    const ScriptCallStatus status = CScriptDispatcher::Call(
        *call.object, call.name, call.kind, call.args, [replied, pending, self](CScriptValue value) {
            if (*replied)
                return;
            *replied = true;
            if (!self)
                return;
            if (self->m_nPending > 0 && self->m_bWaiting.erase(replied.get()))
                --self->m_nPending;
            if (pending)
                Answer(pending, self->Encode(value));
        });
    switch (status) {
    case ScriptCallStatus::Done:
        break;
    case ScriptCallStatus::Pending:
        if (!*replied) {
            m_bWaiting.insert(replied.get());
            ++m_nPending;
        }
        break;
    case ScriptCallStatus::UnknownMember:
    case ScriptCallStatus::WrongKind:
        Answer(job, FailureAnswer(status));
        break;
    }
}

CPageBridge::PromptAnswer CPageBridge::AnswerPrompt(const QUrl& origin, const QString& message,
                                                    const QString& request, QString* result)
{
    const QString scheme = QString::fromLatin1(kScriptBridgeScheme) + QStringLiteral("://");
    if (!message.startsWith(scheme, Qt::CaseInsensitive))
        return PromptAnswer::NotBridge;
    const QString base = scheme + m_strToken + QLatin1Char('/');
    // Never a dialog for the bridge's address: a wrong token, another origin,
    // a method that does more than read or a read that waits is answered
    // null (the call is then sent as a request, judged as every request is).
    if (message != base || !result || !MayCall(origin))
        return PromptAnswer::Refused;
    BridgeCall call;
    switch (ParseCall(QUrl(base + request), call)) {
    case CallParse::Invalid:
        return PromptAnswer::Refused;
    case CallParse::Gone:
        *result = QString::fromLatin1(kGoneAnswer);
        return PromptAnswer::Answered;
    case CallParse::Ok:
        break;
    }
    const ScriptMember* member = CScriptDispatcher::FindMember(call.object->GetScriptMembers(), call.name);
    const bool reads = call.kind == ScriptKind::PropertyGet || (member && member->reads);
    if (!reads || (member && member->waits))
        return PromptAnswer::Refused;
    QByteArray body;
    const ScriptCallStatus status = CScriptDispatcher::Call(*call.object, call.name, call.kind, call.args,
                                                            [&body, this](CScriptValue value) { body = Encode(value); });
    if (status == ScriptCallStatus::Pending)
        return PromptAnswer::Refused;   // not reached: waiting members were sent away above
    *result = QString::fromUtf8(status == ScriptCallStatus::Done ? body : FailureAnswer(status));
    return PromptAnswer::Answered;
}

} // namespace fw
