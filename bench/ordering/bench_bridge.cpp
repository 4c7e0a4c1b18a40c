// The pages' bridge: a cart page filled for 50 items through window.external
// (the cart's own member table, answered by the dispatcher: reads through the
// engine's prompt, other calls as synchronous requests), against the floor in
// a process and web engine of its own: the same page asking the same calls
// the same ways of a page and a handler that answer a fixed text. Paired
// rounds, the one going first switched each round; min/median/max of each
// side and of the ratio. Goal: the bridge's fill at most 1.5 times the
// floor's (the median).
//
//   bench_bridge [rounds]

#include "bench/common/goals.h"
#include "ordering/shoppingcart.h"
#include "ordering/windows/custompage.h"
#include "ordering/windows/scriptbridge.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Used for both sides: the cart's getNumItems and the script's %ITEMS%. Items 0, 3, ... 48 (17 of
// the 50) hold two products and the rest one, so a fill builds 67 rows and makes 1 + 50 + 67 * 6 =
// 453 calls.
constexpr int kItems = 50;
constexpr const char* kFloorScheme = "fwfloor";

// The cart as the page sees it: the real table, fixed answers.
class CBenchCart : public fw::IScriptObject {
public:
    std::string_view GetScriptClassName() const override { return "CShoppingCart"; }
    fw::ScriptMembers GetScriptMembers() const override { return fw::CShoppingCart::Members(); }
    // The script's local() repeats these answers by hand. Change one and the other must follow, or
    // the two sides fill different tables: a new product count, for one, changes the number of
    // calls.
    fw::CScriptValue Invoke(size_t slot, std::span<const fw::CScriptValue> args) override
    {
        // The slot is an index into the member table; going through the name keeps the answers
        // independent of the table's order.
        const std::string_view name = fw::CShoppingCart::Members()[slot].name;
        if (name == "getNumItems")
            return int32_t{kItems};
        // Item 3 gives 2 products and item 4 gives 1, so the inner loop of the fill runs more than
        // once for some items.
        if (name == "getNumProducts")
            return int32_t{1 + (args[0].ToLong() % 3 == 0 ? 1 : 0)};
        if (name == "getName" || name == "getTitle")
            return "Album A4 " + std::to_string(args[0].ToLong());
        if (name == "getThumbpath")
            return std::string("/home/user/Products/Albums/000012/thumb.jpg");
        if (name == "getQuantity" || name == "getMinimumQuantity")
            return int32_t{1};
        if (name == "checkMinimumQuantity")
            return true;
        // Members the fill does not call get an empty value.
        return {};
    }
};

// The external object: only its cart matters here.
class CBenchExternal : public fw::IScriptObject {
public:
    static constexpr std::array<fw::ScriptMember, 1> kMembers{{
        {"shoppingCart", fw::ScriptKind::PropertyGet, {}, fw::ScriptType::Object},
    }};
    std::string_view GetScriptClassName() const override { return "CScriptExternal"; }
    fw::ScriptMembers GetScriptMembers() const override { return kMembers; }
    // The slot is ignored because the table has a single entry. The same cart object is handed out
    // on every read.
    fw::CScriptValue Invoke(size_t, std::span<const fw::CScriptValue>) override { return m_pCart; }
    std::shared_ptr<CBenchCart> m_pCart = std::make_shared<CBenchCart>();
};

// The text has to be valid JSON, since the script parses it from prompts and requests alike. The
// parsed value is then dropped and local() supplies what goes into the table.
constexpr const char* kFixedAnswer = "{\"v\":\"Album A4 7\"}";

// Answers the floor's synchronous XMLHttpRequests, the calls not marked as reads in the cart's
// table. The request's name and arguments are not looked at.
class CFixedTextHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // The job is the buffer's parent, so the data outlives this function while the reply is
        // read and is freed together with the job.
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(kFixedAnswer));
        job->reply(QByteArrayLiteral("application/json"), buffer);
    }
};

// Answers the floor's prompt() calls, which stand for the members marked as reads.
class CFixedTextPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // No dialog opens: returning true accepts the prompt, and the script receives the result text
    // as if a user had typed it.
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString* result) override
    {
        *result = QString::fromLatin1(kFixedAnswer);
        return true;
    }
};

// The cart page's fill: per item its products' names, pictures, quantities
// and minimums into table rows. call(kind, name, args) is either the bridge
// or the floor; both count their calls.
constexpr const char* kFillScript = R"JS((function (useBridge) {
  var calls = 0;
  var cart = useBridge ? window.external.shoppingCart : null;
  // The floor asks the same questions and takes the cart's answers locally.
  function local(name, args) {
    if (name === 'getNumItems') return %ITEMS%;
    if (name === 'getNumProducts') return args[0] % 3 === 0 ? 2 : 1;
    if (name === 'getName' || name === 'getTitle') return 'Album A4 ' + args[0];
    if (name === 'getThumbpath') return '/home/user/Products/Albums/000012/thumb.jpg';
    if (name === 'checkMinimumQuantity') return true;
    return 1;
  }
  var reads = %READS%;
  function call(name, args) {
    ++calls;
    if (useBridge)
      return cart[name].apply(cart, args);
    var request = name + '?a=' + encodeURIComponent(JSON.stringify(args));
    if (reads.indexOf(name) >= 0) {
      JSON.parse(prompt('fwfloor://fixed/', request));
    } else {
      var x = new XMLHttpRequest();
      x.open('GET', 'fwfloor://fixed/' + request, false);
      x.send();
      JSON.parse(x.responseText);
    }
    return local(name, args);
  }
  var start = performance.now();
  var table = document.getElementById('cart');
  table.innerHTML = '';
  var items = call('getNumItems', []);
  for (var i = 0; i < items; ++i) {
    var products = call('getNumProducts', [i]);
    for (var p = 0; p < products; ++p) {
      var row = table.insertRow();
      row.insertCell().textContent = call('getName', [i, p]);
      row.insertCell().textContent = call('getTitle', [i, p]);
      var img = document.createElement('img');
      img.alt = call('getThumbpath', [i, p]);
      row.insertCell().appendChild(img);
      row.insertCell().textContent = call('getQuantity', [i, p]) + ' / ' + call('getMinimumQuantity', [i, p]);
      row.insertCell().textContent = call('checkMinimumQuantity', [i, p]) ? 'ok' : 'below minimum';
    }
  }
  return [performance.now() - start, calls];
})(%BRIDGE%))JS";

// Turns the asynchronous runJavaScript into a blocking call by spinning a local event loop until
// the callback delivers the value. The fill returns an array [milliseconds, calls], which arrives
// here as a list of two; callers take another size as a failed fill.
QVariant RunJs(QWebEnginePage& page, const QString& script)
{
    QEventLoop loop;
    QVariant result;
    page.runJavaScript(script, [&](const QVariant& v) {
        result = v;
        loop.quit();
    });
    // The loop is the timer's receiver, so a timer still pending when this function returns is
    // dropped with it.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const bool floorSide = fwbench::IsFloorRun(argc, argv);
    // Beside other work a fill's time varies several-fold with where its
    // threads land, round to round: many short rounds.
    const int rounds = !floorSide && argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    fwbench::FloorProcess floorProcess;
    // A floor run skips this, so it does not start a floor of its own.
    if (!floorSide && !floorProcess.Start({})) {
        std::fprintf(stderr, "the floor did not start\n");
        return 1;
    }
    // A non-empty value from the caller is kept. This and the platform choice below have to be in
    // the environment before the application and the engine start.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", qgetenv("QTWEBENGINE_DISABLE_SANDBOX").isEmpty()
                                               ? QByteArray("1") : qgetenv("QTWEBENGINE_DISABLE_SANDBOX"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    fw::PrepareWebEngine();
    QWebEngineUrlScheme floor(kFloorScheme);
    floor.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    floor.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                   QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    // Schemes have to be registered before the application object exists, and the attribute below
    // set before it too.
    QWebEngineUrlScheme::registerScheme(floor);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt keeps references to the argument count and array, so these locals must outlive the
    // application. The bench's own arguments are not passed on.
    int qargc = 1;
    char name[] = "bench_bridge";
    char* qargv[] = {name, nullptr};
    // On the heap so that it can be deleted by hand below, after the pages and the profile.
    auto* app = new QApplication(qargc, qargv);

    // mkdtemp writes the final name into this array, so it must be writable, and dir points into
    // it until the folder is removed at the end.
    char tmpl[] = "/tmp/bench_bridge-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const fs::path content = fs::path(dir) / "content";
    fs::create_directories(content);
    // The temporary stream closes at the end of the statement, so the page is fully written before
    // it is loaded. The script finds the table by the id 'cart'.
    std::ofstream(content / "shoppingcart.htm")
        << "<html><head><title>Cart</title></head><body><table id='cart'></table></body></html>";

    // From here on a failure sets rc instead of returning, so the pages, the application and the
    // folder are still cleaned up.
    int rc = 0;
    {
        auto* profile = new QWebEngineProfile();
        // Installing a handler does not pass ownership; the profile as parent frees it.
        profile->installUrlSchemeHandler(kFloorScheme, new CFixedTextHandler(profile));
        auto* page = new fw::CCustomWebPage(profile, std::make_shared<CBenchExternal>(), content);
        // The floor's requests go from a plain page of the same profile: the
        // program's page lets its documents reach only what the lab's pages
        // may, which a bench scheme is not.
        auto* floorPage = new CFixedTextPage(profile);
        // The page comes from a file, and its requests to the floor's scheme count as remote ones,
        // which local content may not make by default.
        floorPage->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        // Blocks until the page has loaded. A timeout leaves loaded false, so it is reported like
        // a failed load.
        const auto load = [&](QWebEnginePage* target) {
            QEventLoop loop;
            bool loaded = false;
            // With the loop as context the connection ends with this call, so a later loadFinished
            // cannot write to the locals captured here.
            QObject::connect(target, &QWebEnginePage::loadFinished, &loop, [&](bool r) {
                loaded = r;
                loop.quit();
            });
            target->load(QUrl::fromLocalFile(QString::fromStdString((content / "shoppingcart.htm").string())));
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            loop.exec();
            return loaded;
        };
        const bool ok = floorSide ? load(floorPage) : load(page);
        if (!ok) {
            std::fprintf(stderr, "the cart page did not load\n");
            rc = 1;
        } else {
            // Taken from the cart's own table, so the floor prompts for exactly the members marked
            // as reads there and uses requests for the rest. Names are quoted for the script: two
            // of them become ['getName','getTitle'].
            QStringList reads;
            for (const fw::ScriptMember& m : fw::CShoppingCart::Members())
                if (m.reads)
                    reads << QLatin1Char('\'') + QString::fromLatin1(m.name.data(), m.name.size()) + QLatin1Char('\'');
            auto script = [&reads](bool bridge) {
                return QString::fromLatin1(kFillScript)
                    .replace(QStringLiteral("%ITEMS%"), QString::number(kItems))
                    .replace(QStringLiteral("%READS%"), QLatin1Char('[') + reads.join(QLatin1Char(',')) + QLatin1Char(']'))
                    .replace(QStringLiteral("%BRIDGE%"), bridge ? QStringLiteral("true") : QStringLiteral("false"));
            };
            if (floorSide) {
                RunJs(*floorPage, script(false));   // warm up
                // One fill per question, answered as "milliseconds calls", for example "12.500000
                // 453".
                rc = fwbench::ServeFloor([&](const std::string&) {
                    const QVariantList f = RunJs(*floorPage, script(false)).toList();
                    return f.size() == 2 ? std::to_string(f[0].toDouble()) + " " + std::to_string(f[1].toInt())
                                         : std::string("failed");
                });
            } else {
                RunJs(*page, script(true));   // warm up
                int bridgeCalls = 0;
                // A failed fill gives -1, which no measured time can be, so the check after the
                // rounds can tell it apart.
                const auto bridgeFill = [&] {
                    const QVariantList b = RunJs(*page, script(true)).toList();
                    if (b.size() != 2)
                        return -1.0;
                    bridgeCalls = b[1].toInt();
                    return b[0].toDouble();
                };
                // Asked once outside the rounds to learn the floor's call count; its time is not
                // used.
                const std::string first = floorProcess.Ask("run");
                // "12.500000 453" gives 453. "failed" has no space, so find's npos plus 1 wraps to
                // 0 and atoi yields 0, which then differs from the bridge's count.
                const int floorCalls = std::atoi(first.substr(first.find(' ') + 1).c_str());
                std::vector<double> bridge, base;
                for (int r = 0; r < rounds; ++r) {
                    // Even rounds start with the bridge, odd ones with the floor. Both vectors
                    // grow by one a round, so equal indexes belong to the same pair.
                    if (r % 2) {
                        base.push_back(floorProcess.Time());
                        bridge.push_back(bridgeFill());
                    } else {
                        bridge.push_back(bridgeFill());
                        base.push_back(floorProcess.Time());
                    }
                }
                // A single negative entry on either side pulls the minimum below zero and marks
                // the run as failed.
                const bool filled = *std::min_element(bridge.begin(), bridge.end()) >= 0 &&
                                    *std::min_element(base.begin(), base.end()) >= 0;
                const fwbench::Spread ratio = fwbench::RatiosOf(bridge, base);
                std::printf("cart page, %d items, %d paired rounds (min/median/max), load average %s\n", kItems,
                            rounds, fwbench::LoadText().c_str());
                std::printf("%-42s %24s\n", "", "ms");
                std::printf("%-42s %24s\n", ("bridge, " + std::to_string(bridgeCalls) + " calls").c_str(),
                            fwbench::Text(fwbench::SpreadOf(bridge)).c_str());
                std::printf("%-42s %24s\n", ("floor, " + std::to_string(floorCalls) + " fixed-text answers").c_str(),
                            fwbench::Text(fwbench::SpreadOf(base)).c_str());
                std::printf("ratio %s (bridge / floor, goal: at most 1.50, %s)\n", fwbench::Text(ratio).c_str(),
                            fwbench::MetText(ratio.median <= 1.5));
                fwbench::Goals goals;
                // The ratio means something only if both sides did the same work, so differing
                // call counts miss the goal even when the times look good.
                goals.Check(filled && bridgeCalls == floorCalls, "a fill failed or asked other calls");
                goals.Check(ratio.median <= 1.5, "bridge over 1.5 times the floor");
                rc = goals.Print();
            }
        }
        // Pages go before their profile, which Qt requires to outlive them, and the application
        // goes last.
        delete floorPage;
        delete page;
        delete profile;
    }
    delete app;
    fs::remove_all(dir);
    return rc;
}
