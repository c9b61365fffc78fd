/*
 * Converts, quotes, escapes and splits byte strings without keeping any state between calls.
 * Functions that fill an output collect the result in a local first and store it only on success,
 * so a failed parse changes nothing and input and output may be the same object. The splitters
 * share one scanning template, and the parenthesized-list parser rewrites its outer brackets and
 * hands over to the bracket-list parser. Letter case is handled for ASCII only, independent of the
 * locale.
 */
#include "common/Text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Halvo::Common {

namespace {

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// Works for vector and list alike through push_back. With separator "," the text "a,,b" gives "a"
// and "b", or "a", "" and "b" with keepEmpty. An empty text gives no piece, or one empty piece
// with keepEmpty.
template <typename Container>
void appendPieces(const std::string& text, const std::string& separators, Container& pieces,
                  bool keepEmpty)
{
    // One flag per byte value makes each test a single look-up. The casts to unsigned char matter:
    // a plain char may be negative for bytes from 0x80 up and would index before the array.
    bool isSeparator[256] = {};
    for (char c : separators)
        isSeparator[static_cast<unsigned char>(c)] = true;

    std::size_t position = 0;
    for (;;) {
        std::size_t found = position;
        while (found < text.size() && !isSeparator[static_cast<unsigned char>(text[found])])
            ++found;
        if (found > position || keepEmpty)
            pieces.push_back(text.substr(position, found - position));
        if (found >= text.size())
            return;
        // This can equal the text's size after a trailing separator; the next round then yields
        // the empty last piece and returns.
        position = found + 1;
    }
}

} // namespace

bool stringToInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    // Zeros are skipped before strtol picks the base, so "010" gives 10. A sign stops the
    // skipping, so "-010" is still read as octal and gives -8.
    const std::size_t start = text.find_first_not_of(" 0");
    // Nothing but blanks and zeros counts as a successful 0, so "000" and a single blank both
    // succeed.
    if (start == std::string::npos) {
        value = 0;
        return true;
    }
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a failure here.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 0);
    // long is 64-bit here: the 32-bit range has to be checked on top of ERANGE.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    // Comparing with the real end rejects trailing blanks, as in "5 ", and also an embedded null
    // byte, at which strtol stops early.
    if (end != text.c_str() + text.size())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

int stringToIntOrZero(const std::string& text)
{
    int value = 0;
    return stringToInt(text, value) ? value : 0;
}

char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        c = upperAscii(c);
    return upper;
}

bool stringToBool(const std::string& text, bool& value)
{
    if (text == "0" || text == "1") {
        value = text == "1";
        return true;
    }
    const std::string upper = upperAscii(text);
    if (upper == "TRUE") {
        value = true;
        return true;
    }
    if (upper == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

bool unquote(const std::string& text, std::string& value)
{
    if (text.size() < 2 || !isQuote(text.front()) || !isQuote(text.back()))
        return false;
    const std::size_t end = text.size() - 1;
    std::string result;
    result.reserve(end);
    // One pass: a decoded character is never read again, so "\\n" stays a backslash and an n.
    for (std::size_t i = 1; i < end; ++i) {
        const char c = text[i];
        // A backslash right before the closing quote has no partner inside the quotes and is kept
        // as it is. An unknown escape such as \q also keeps its backslash, and the q is copied in
        // the next round.
        if (c == '\\' && i + 1 < end) {
            char decoded = 0;
            switch (text[i + 1]) {
            case '\'': decoded = '\''; break;
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case 'n': decoded = '\n'; break;
            case 't': decoded = '\t'; break;
            case 'r': decoded = '\r'; break;
            case 'v': decoded = '\v'; break;
            default: break;
            }
            if (decoded != 0) {
                result += decoded;
                ++i;
                continue;
            }
        }
        result += c;
    }
    value = std::move(result);
    return true;
}

std::string unquote(const std::string& text)
{
    return unquoted(text);
}

std::string unquoted(const std::string& text)
{
    std::string value;
    // The result is ignored on purpose: on failure value stays empty. A caller cannot tell an
    // unquoted text from an empty quoted one.
    unquote(text, value);
    return value;
}

std::string quote(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    for (char c : text) {
        // Only these two need escaping for unquote to restore the text. Newlines, tabs and
        // apostrophes are copied raw, and unquote passes them through.
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

std::string replaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement, bool firstOnly)
{
    // An empty search would match at every position without moving forward, and the loop would not
    // end.
    if (search.empty())
        return text;
    std::string result;
    std::size_t position = 0;
    for (;;) {
        const std::size_t found = text.find(search, position);
        if (found == std::string::npos)
            break;
        result.append(text, position, found - position);
        result += replacement;
        // Continues behind the match in the source text, so a replacement is never searched
        // itself: replacing "aa" with "b" in "aaa" gives "ba".
        position = found + search.size();
        if (firstOnly)
            break;
    }
    result.append(text, position, std::string::npos);
    return result;
}

std::string intToString(int value)
{
    // Large enough for the longest value, "-2147483648", which takes 11 characters and the
    // terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

std::string uintToString(unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}

std::string capitalizeSentences(const std::string& text)
{
    std::string result = text;
    if (result.empty())
        return result;
    result[0] = upperAscii(result[0]);
    // A mark in the first position starts no sentence: the scan for marks begins at index 1.
    for (std::size_t i = 3; i < text.size(); ++i) {
        const char mark = text[i - 2];
        if ((mark == '.' || mark == '?' || mark == '!') && text[i - 1] == ' ')
            result[i] = upperAscii(text[i]);
    }
    return result;
}

std::string escapeBackslashes(const std::string& text)
{
    return replaceAll(text, "\\", "\\\\");
}

bool isHostLittleEndian()
{
    // A build for a big-endian host stops here, which is why the function can return a constant.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "streams assume a little-endian host");
    return true;
}

std::string xmlEscape(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            switch (lead) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += "&quot;"; break;
            default: result += static_cast<char>(lead); break;
            }
            continue;
        }
        // The lead byte tells how many bytes follow and which of its bits belong to the code. For
        // C3 A9, one byte follows and the lead gives 3; shifted by six and joined with 0x29 that
        // makes 0xE9, written as "&#x00e9;".
        std::size_t following;
        std::uint32_t code;
        if (lead < 0xE0) {
            following = 1;
            code = lead & 0x1Fu;
        } else if (lead < 0xF0) {
            following = 2;
            code = lead & 0x0Fu;
        } else if (lead < 0xF8) {
            following = 3;
            code = lead & 0x07u;
        } else {
            following = lead < 0xFC ? 4 : 5;
            code = lead & 0x03u;
        }
        // Written as a subtraction from size, which cannot wrap because i is below size. It keeps
        // the loop below from reading past the end.
        if (following >= size - i) {
            // Cut short by the end of the text: not a character, and nothing left to read.
            result += "&#xfffd;";
            break;
        }
        for (std::size_t k = 1; k <= following; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "&#x%04x;", static_cast<unsigned>(code & 0xFFFFu));
        result += buffer;
        // Skips the bytes already consumed; the loop's own increment steps over the lead byte.
        i += following;
    }
    return result;
}

std::string xmlUnescape(const std::string& text)
{
    std::string result = replaceAll(text, "&lt;", "<");
    result = replaceAll(result, "&gt;", ">");
    result = replaceAll(result, "&quot;", "\"");
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;" and not
    // "<".
    return replaceAll(result, "&amp;", "&");
}

void splitString(const std::string& text, const std::string& separators,
                 std::vector<std::string>& pieces, bool keepEmpty)
{
    // Built aside: the text may be one of the pieces being replaced.
    std::vector<std::string> result;
    appendPieces(text, separators, result, keepEmpty);
    pieces.swap(result);
}

void splitStringToList(const std::string& text, const std::string& separators,
                       std::list<std::string>& pieces, bool keepEmpty)
{
    std::list<std::string> result;
    appendPieces(text, separators, result, keepEmpty);
    // Moves the nodes behind the existing ones without copying the strings.
    pieces.splice(pieces.end(), result);
}

std::string trim(const std::string& text, const std::string& characters)
{
    // An empty text, or one made up only of the given characters, finds nothing here and gives an
    // empty result. Past this check the search from the end must succeed.
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

bool parseBracketList(const std::string& text, std::vector<std::string>& items)
{
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    if (text.empty() || open == std::string::npos || close == std::string::npos || close == 0 ||
        close < open)
        return false;

    // Positions at which an item ends. For "[a, f(b,c)]" these are 2 and 10: the comma at 7 lies
    // at depth 1 and does not split, so the items are "a" and "f(b,c)".
    std::vector<std::size_t> boundaries;
    int depth = 0;
    bool inQuotes = false;
    for (std::size_t i = open + 1; i < close; ++i) {
        const char c = text[i];
        if (inQuotes) {
            // Either kind of quote mark ends the quoted run, whichever opened it, unless a
            // backslash stands right before it. Brackets and commas inside the run are ignored.
            if (isQuote(c) && text[i - 1] != '\\')
                inQuotes = false;
            continue;
        }
        if (isQuote(c))
            inQuotes = true;
        else if (c == '(' || c == '[')
            ++depth;
        else if (c == ')' || c == ']')
            --depth;
        else if (c == ',' && depth == 0)
            boundaries.push_back(i);
    }
    // The closing bracket ends the last item, so it needs no separate handling.
    boundaries.push_back(close);

    // Collected aside: the text may be one of the items appended to.
    std::vector<std::string> found;
    std::size_t start = open + 1;
    for (std::size_t boundary : boundaries) {
        // Tested before trimming: "[]" and the gap in "[a,,b]" give no item, while "[ ]" gives one
        // empty item.
        if (boundary > start)
            found.push_back(trim(text.substr(start, boundary - start), " \t\r\n"));
        start = boundary + 1;
    }
    items.insert(items.end(), found.begin(), found.end());
    return true;
}

bool parseParenthesizedList(const std::string& text, std::vector<std::string>& items,
                            std::string* name)
{
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (text.empty() || open == std::string::npos || close == std::string::npos || close == 0 ||
        close < open)
        return false;
    std::string head = text.substr(0, open);
    std::string list = text.substr(open);
    // Only the outer pair is changed, so inner parentheses still count as nesting: "f(x, g(y))"
    // becomes "[x, g(y)]" and yields "x" and "g(y)", with "f" as the name.
    list.front() = '[';
    list[close - open] = ']';
    if (!parseBracketList(list, items))
        return false;
    if (name)
        *name = std::move(head);
    return true;
}

} // namespace Halvo::Common
