/*
 * Reads XML leniently in one forward pass and builds a CXmlNode tree from it. A load gets the
 * file's bytes, brings them to UTF-8 and lets Scanner send start, end and text events to a
 * TreeBuilder, whose root is handed out at the end. The scanner works on views into the text, so
 * that text must outlive the scan, and handlers must copy what they keep. Failure is a null root
 * and -1, without a message.
 */
#include "core/shared/xmlscanner.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/shared/textencoding.h"
#include "core/shared/xmlfile.h"

namespace fw {

namespace {

// ASCII only, whatever the locale. Any other character ends a name, so "<a-b>" and "</a-b>" are
// both reported as "a".
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Needs i <= s.size(); beyond that the unsigned subtraction would wrap round.
bool StartsAt(std::string_view s, size_t i, std::string_view what)
{
    return s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

// The five predefined entities; anything else after '&' stays as written.
size_t MatchEntity(std::string_view s, size_t i, char& out)
{
    static constexpr struct {
        std::string_view text;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& e : kEntities) {
        // The result is the length in the source, which the caller skips. Decoded text is not
        // scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<".
        if (StartsAt(s, i, e.text)) {
            out = e.c;
            return e.text.size();
        }
    }
    return 0;
}

// A numeric character reference ("&#8211;", "&#x2013;") at i, as UTF-8 in
// out; 0 when there is none or it names no character (then it stays as
// written). The files' writer puts characters outside ISO-8859-1 so.
size_t MatchCharReference(std::string_view s, size_t i, std::string& out)
{
    if (!StartsAt(s, i, "&#"))
        return 0;
    size_t j = i + 2;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex)
        ++j;
    const size_t digits = j;
    uint32_t value = 0;
    // Eight digits at most keep value within 32 bits, in hex as in decimal. A longer run, even of
    // leading zeros, leaves a digit where the ';' must be and is refused.
    while (j < s.size() && j - digits < 8) {
        const char c = s[j];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++j;
    }
    if (j == digits || j >= s.size() || s[j] != ';')
        return 0;
    // Zero, surrogates and values beyond U+10FFFF are not characters that UTF-8 text can hold.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out.clear();
    AppendUtf8(out, value);
    // Length of the whole reference: "&#8211;" has its ';' at i + 6, so 7 is returned and out
    // holds U+2013.
    return j + 1 - i;
}

// One scan; all of its state lives here.
class Scanner {
public:
    Scanner(std::string_view text, XmlScanHandler& handler) : m_s(text), m_handler(handler) {}

    // Each state function must consume input when called, otherwise this loop would not end.
    void Run()
    {
        while (m_pos < m_s.size()) {
            switch (m_state) {
            case State::Content: Content(); break;
            case State::Comment: Comment(); break;
            case State::Skip: Skip(); break;
            }
        }
        // Text still pending at the end of the input is not handed on.
    }

private:
    enum class State { Content, Comment, Skip };

    // Called just before a tag is reported. Text split by entities or comments therefore arrives
    // in one call: "a<!--x-->b" gives "ab". Empty text is not reported.
    void Flush()
    {
        if (!m_pending.empty()) {
            m_handler.Characters(m_pending);
            m_pending.clear();
        }
    }

    // Handles one item per call: a tag, the opening of a comment or skipped part, a reference, or
    // a run of text. Text only collects in m_pending here.
    void Content()
    {
        const char c = m_s[m_pos];
        if (c == '<') {
            if (StartsAt(m_s, m_pos, "<!--")) {
                m_state = State::Comment;
                m_commentDepth = 1;
                m_pos += 4;
            } else if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '/') {
                EndTag();
            } else if (m_pos + 1 < m_s.size() && IsNameChar(m_s[m_pos + 1])) {
                StartTag();
            } else {
                // Declarations, processing instructions, DOCTYPE, CDATA, a lone '<'.
                m_state = State::Skip;
                ++m_pos;
            }
            return;
        }
        if (c == '&') {
            char decoded = 0;
            std::string character;
            if (const size_t len = MatchEntity(m_s, m_pos, decoded)) {
                m_pending += decoded;
                m_pos += len;
            } else if (const size_t refLen = MatchCharReference(m_s, m_pos, character)) {
                m_pending += character;
                m_pos += refLen;
            } else {
                // An '&' that starts no known reference is kept as text, and scanning goes on with
                // the character after it.
                m_pending += '&';
                ++m_pos;
            }
            return;
        }
        // A run of plain text in one go.
        size_t end = m_pos;
        while (end < m_s.size() && m_s[end] != '<' && m_s[end] != '&')
            ++end;
        m_pending.append(m_s.substr(m_pos, end - m_pos));
        m_pos = end;
    }

    // Whatever stands between the name and '>' is ignored. Pending text is flushed first, so that
    // it reaches the handler while the element is still open.
    void EndTag()
    {
        size_t i = m_pos + 2;
        const size_t nameStart = i;
        while (i < m_s.size() && IsNameChar(m_s[i]))
            ++i;
        const std::string_view name = m_s.substr(nameStart, i - nameStart);
        const size_t close = m_s.find('>', i);
        if (close == std::string_view::npos) {
            m_pos = m_s.size();   // the file ends inside the tag
            return;
        }
        Flush();
        m_handler.EndElement(name);
        m_pos = close + 1;
    }

    void StartTag()
    {
        size_t i = m_pos + 1;
        const size_t nameStart = i;
        while (i < m_s.size() && IsNameChar(m_s[i]))
            ++i;
        const std::string_view name = m_s.substr(nameStart, i - nameStart);
        // The rest of the tag (a name cut at '-' or ':' included) is attributes,
        // read only so that quoted values may hold '>' and '/'.
        bool afterEquals = false;
        while (i < m_s.size()) {
            const char c = m_s[i];
            if (c == '>') {
                Flush();
                m_handler.StartElement(name);
                m_pos = i + 1;
                return;
            }
            // An empty element reports both events at once, so handlers need no separate case for
            // it.
            if (c == '/' && i + 1 < m_s.size() && m_s[i + 1] == '>') {
                Flush();
                m_handler.StartElement(name);
                m_handler.EndElement(name);
                m_pos = i + 2;
                return;
            }
            // A quote opens a value only after '=', with blanks allowed between. In <a t = "x>y">
            // the '>' inside the value is passed over and the next one ends the tag. An unclosed
            // quote runs to the end of the input, and the element is not reported.
            if (afterEquals && (c == '"' || c == '\'')) {
                const size_t close = m_s.find(c, i + 1);
                if (close == std::string_view::npos)
                    break;
                i = close + 1;
                afterEquals = false;
                continue;
            }
            if (c == '=')
                afterEquals = true;
            else if (!IsSpace(c))
                afterEquals = false;
            ++i;
        }
        m_pos = m_s.size();   // the file ends inside the tag
    }

    // For "<!-- a <!-- b --> c -->" the depth goes 1, 2, 1, 0, so the text after the first "-->"
    // is still comment. A comment that is never closed takes the rest of the input.
    void Comment()
    {
        // "<!--" opens one more level, "-->" closes one.
        while (m_pos < m_s.size()) {
            const char c = m_s[m_pos];
            if (c == '<' && StartsAt(m_s, m_pos, "<!--")) {
                ++m_commentDepth;
                m_pos += 4;
            } else if (c == '-' && StartsAt(m_s, m_pos, "-->")) {
                m_pos += 3;
                if (--m_commentDepth == 0) {
                    m_state = State::Content;
                    return;
                }
            } else {
                ++m_pos;
            }
        }
    }

    void Skip()
    {
        // Content resumes behind the next "?>"; when there is none, the scan ends here.
        const size_t end = m_s.find("?>", m_pos);
        if (end == std::string_view::npos) {
            m_pos = m_s.size();
            return;
        }
        m_pos = end + 2;
        m_state = State::Content;
    }

    std::string_view m_s;
    XmlScanHandler& m_handler;
    size_t m_pos = 0;
    State m_state = State::Content;
    int m_commentDepth = 0;
    // Decoded text since the last reported tag; comments and skipped parts do not clear it.
    std::string m_pending;
};

// Builds the tree: a leaf gets the text between its tags, an element with
// children the text after its last child; end tag names are not compared.
class TreeBuilder : public XmlScanHandler {
public:
    void StartElement(std::string_view name) override
    {
        if (m_failed)
            return;
        // Drops text that stood before a child: <a>x<b>y</b>z</a> leaves "y" in b and "z" in a.
        m_text.clear();
        // The stack holds the open elements, so level 1000 is accepted and level 1001 fails. The
        // failure is final: later events are ignored and TakeRoot returns null.
        if (static_cast<int>(m_stack.size()) >= kMaxXmlDepth) {
            m_failed = true;
            return;
        }
        CXmlNode* node;
        if (!m_stack.empty()) {
            node = m_stack.back()->AddChild(std::string(name));
        } else if (!m_root) {
            m_root = std::make_unique<CXmlNode>(std::string(name));
            node = m_root.get();
        } else {
            // An element after the root's end belongs to no tree.
            m_orphan = std::make_unique<CXmlNode>(std::string(name));
            node = m_orphan.get();
        }
        m_stack.push_back(node);
    }

    void EndElement(std::string_view) override
    {
        // An end tag with nothing open is ignored. Otherwise the innermost element closes whatever
        // the tag's name, so in <a><b></a> it is b that ends.
        if (m_failed || m_stack.empty())
            return;
        m_stack.back()->SetText(std::move(m_text));
        // A moved-from string has no specified content, so it is emptied before the parent's text
        // collects in it.
        m_text.clear();
        m_stack.pop_back();
        // With nothing open any more, a tree built after the root's end is complete and can go;
        // for the root itself this does nothing.
        if (m_stack.empty())
            m_orphan.reset();
    }

    void Characters(std::string_view text) override
    {
        if (!m_failed)
            m_text.append(text);
    }

    // Elements still open at the end of the input stay in the tree, but without text, as only
    // EndElement sets it. The root is moved out, so call this once, after the scan.
    std::unique_ptr<CXmlNode> TakeRoot() { return m_failed ? nullptr : std::move(m_root); }

private:
    std::unique_ptr<CXmlNode> m_root;
    std::unique_ptr<CXmlNode> m_orphan;
    // Open elements, outermost first. The nodes belong to m_root or m_orphan; they are held by
    // unique_ptr, so the pointers stay good while child lists grow.
    std::vector<CXmlNode*> m_stack;
    std::string m_text;
    bool m_failed = false;
};

} // namespace

void ScanXmlText(std::string_view text, XmlScanHandler& handler)
{
    Scanner(text, handler).Run();
}

int LoadXmlTextWithScanner(std::string_view bytes, std::unique_ptr<CXmlNode>& root)
{
    root.reset();
    try {
        TreeBuilder builder;
        // Declared 8-bit text is read so even where its bytes also form UTF-8.
        if (!DeclaresLatin1(bytes) && IsValidUtf8(bytes)) {
            ScanXmlText(bytes, builder);
        } else {
            // The converted copy must live through the scan, which reads from it; the builder
            // copies names and text, so the tree does not depend on it.
            const std::string text = Cp1252ToUtf8(bytes);
            ScanXmlText(text, builder);
        }
        root = builder.TakeRoot();
    } catch (const std::bad_alloc&) {
        // Running out of memory gives the same result as a text without elements: a null root and
        // -1. Other exceptions are not caught.
        root.reset();
    }
    return root ? 0 : -1;
}

int LoadXmlFileWithScanner(const std::filesystem::path& file, std::unique_ptr<CXmlNode>& root, bool scrambled)
{
    root.reset();
    // Covers the memory needed for reading the file; LoadXmlTextWithScanner handles its own
    // shortage while decoding and building.
    try {
        std::string bytes;
        if (!ReadXmlFileBytes(file, scrambled, bytes))
            return -1;
        return LoadXmlTextWithScanner(bytes, root);
    } catch (const std::bad_alloc&) {
        root.reset();
        return -1;
    }
}

} // namespace fw
