#pragma once

#include <list>
#include <string>
#include <vector>

// Small text helpers shared by the whole system. Texts are byte strings (UTF-8 where they carry
// user text). Parsers report failure by their result and then leave their outputs untouched.
// UTF-8/UTF-16 conversions and Base64 live in common/TextConvert.h.
namespace Halvo::Common {

// Parses a 32-bit signed integer. Leading blanks and '0' digits are skipped, then the rest is read
// with C rules of base 0 (sign, "0x" for hexadecimal, leading 0 for octal). Fails on an empty text,
// on a value outside the 32-bit range and when anything follows the number.
bool stringToInt(const std::string& text, int& value);
// The same parse; 0 on any failure.
int stringToIntOrZero(const std::string& text);

// "0"/"1", or "TRUE"/"FALSE" in any letter case.
bool stringToBool(const std::string& text, bool& value);

// When the text is at least two characters long and begins and ends with a double quote or an
// apostrophe (not necessarily the same), stores the text between them with its escapes decoded
// and returns true. Each escape is decoded once, left to right, so unquote(quote(x)) gives x.
bool unquote(const std::string& text, std::string& value);
// The decoded text between the quotes, or an empty text when the text is not quoted.
std::string unquote(const std::string& text);
std::string unquoted(const std::string& text);
// Backslashes and double quotes escaped with a backslash, the whole in double quotes.
std::string quote(const std::string& text);

// Replaces the occurrences of search found left to right without overlap (or only the first).
// An empty search text finds nothing: the text comes back as it is.
std::string replaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement, bool firstOnly = false);

std::string intToString(int value);
std::string uintToString(unsigned value);

// ASCII letters upper-cased, every other byte kept as it is whatever locale the host set: the
// bytes of UTF-8 sequences never change.
char upperAscii(char c);
std::string upperAscii(const std::string& text);

// Upper-cases the first character and every character that follows ". ", "? " or "! ".
std::string capitalizeSentences(const std::string& text);

// Every backslash doubled.
std::string escapeBackslashes(const std::string& text);

// Compared with a stream's byte-order flag by the serializer.
bool isHostLittleEndian();

// Escapes & < > " as entities and every UTF-8 sequence as "&#xhhhh;" (its low 16 bits).
std::string xmlEscape(const std::string& text);
// Undoes &lt; &gt; &quot; and &amp;, in that order; numeric references stay.
std::string xmlUnescape(const std::string& text);

// Cuts the text at every byte that belongs to separators. Empty pieces are kept only with
// keepEmpty. splitString replaces the vector's content; splitStringToList appends to the list.
void splitString(const std::string& text, const std::string& separators,
                 std::vector<std::string>& pieces, bool keepEmpty = false);
void splitStringToList(const std::string& text, const std::string& separators,
                       std::list<std::string>& pieces, bool keepEmpty = false);

// The text without its leading and trailing characters that belong to characters.
std::string trim(const std::string& text, const std::string& characters);

// Appends the top-level comma-separated items between the first '[' and the last ']' (nesting
// and quotes respected, items trimmed of white space).
bool parseBracketList(const std::string& text, std::vector<std::string>& items);
// The same for "name(item, ...)"; the text before the first '(' goes to name when given.
bool parseParenthesizedList(const std::string& text, std::vector<std::string>& items,
                            std::string* name = nullptr);

} // namespace Halvo::Common
