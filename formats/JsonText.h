#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A small reader of JSON text for the files the tool takes from elsewhere (the report log's facts line,
// the simulated frame's configuration): what a general JSON library does not tell, in time linear in the
// text's length and with the nesting bounded, so no file can make it recurse or search without end.
namespace jsontext {

// Deeper nesting than this is refused: no file of the tool nests more than a few levels.
inline constexpr int kMaxDepth = 256;

// Passes over blanks (space, tab, line feed, carriage return).
void SkipBlanks(std::string_view text, size_t& pos);

// Reads the string whose opening quote is at pos into out (UTF-8, escapes decoded); pos ends after the
// closing quote. False with error set on a malformed string.
bool ReadString(std::string_view text, size_t& pos, std::string& out, std::string& error);

// Passes over one value of any JSON type starting at pos (blanks before it included). False with error
// set on malformed JSON.
bool SkipValue(std::string_view text, size_t& pos, std::string& error);

// Reads a JSON number at pos that is written as a whole number (no fraction, no exponent) within
// [lo, hi]; pos ends after it. False (pos unchanged) for anything else.
bool ReadWholeNumber(std::string_view text, size_t& pos, long long lo, long long hi, long long& value);

// The first name given twice within one object of a well-formed JSON text, as a path from the top
// ("frames[1].faults.unplugAfterMs"; each name cut as ShownName cuts it); nullopt when every object's names
// differ.
std::optional<std::string> FindRepeatedName(std::string_view text);

// A name as a path or an error message shows it: at most kShownName bytes, cut at the start of a UTF-8
// character, with "..." after a cut, so a name of megabytes still gives a readable line.
inline constexpr size_t kShownName = 40;
std::string ShownName(std::string_view name);

}  // namespace jsontext
