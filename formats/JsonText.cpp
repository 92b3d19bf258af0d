/*
 * Walks JSON text with a byte position that each reader takes by reference and moves past what it
 * consumed. ReadString decodes quoted text, NumberLength measures numbers without converting them,
 * and SkipValue builds on both to pass over a whole value, keeping its open containers in a
 * vector. FindRepeatedName keeps a second stack with the path and names of each open container and
 * hands plain values to SkipValue. Errors come back as a false result or an empty optional, and
 * the text itself is never copied or changed as a whole.
 */
#include "formats/JsonText.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace jsontext {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs all four digits inside the text, so an escape cut off by the end fails before anything is
// read past it. On a bad digit value is left holding the digits read so far; callers use it only
// after a true result.
bool Read4Hex(std::string_view text, size_t pos, uint32_t& value) {
    if (pos + 4 > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) return false;
        value = value * 16 + uint32_t(d);
    }
    return true;
}

// Picks the shortest form by range. For U+20AC the third branch gives 0xE0 | 2, 0x80 | 2 and 0x80
// | 0x2C, the bytes E2 82 AC. Surrogates are not checked here: ReadString replaces lone halves
// before calling.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The extent of a JSON number at pos, by the JSON grammar; 0 when there is none.
size_t NumberLength(std::string_view text, size_t pos, bool& whole) {
    // pos is this function's own copy, so the caller's position stays put and the caller adds the
    // returned length itself.
    const size_t start = pos;
    auto digits = [&] {
        const size_t from = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos - from;
    };
    whole = true;
    if (pos < text.size() && text[pos] == '-') ++pos;
    // A leading zero stands alone: for "012" the length is 1, and the caller meets the "12" as
    // unexpected text after the value.
    if (pos < text.size() && text[pos] == '0') {
        ++pos;
    } else if (digits() == 0) {
        return 0;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // Either a fraction or an exponent clears whole, even where the value is integral, so
        // "1.0" and "1e3" do not count as whole numbers.
        whole = false;
        if (digits() == 0) return 0;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        whole = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (digits() == 0) return 0;
    }
    return pos - start;
}

// Matches a prefix only: "trueish" passes as "true" and leaves "ish" for the caller to refuse. pos
// must not exceed the text's size, since substr throws beyond it.
bool Word(std::string_view text, size_t& pos, std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

}  // namespace

void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
}

// Control characters inside a string are taken as they are, as Qt's reader takes them, so that the two
// readers of a configuration agree on where its strings end.
bool ReadString(std::string_view text, size_t& pos, std::string& out, std::string& error) {
    out.clear();
    if (pos >= text.size() || text[pos] != '"') {
        error = "expected a quoted string";
        return false;
    }
    // Works on a copy of the position, so on failure pos still points at the opening quote; out
    // may then hold the part decoded so far.
    size_t i = pos + 1;
    while (true) {
        if (i >= text.size()) {
            error = "string without its closing quote";
            return false;
        }
        const char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "string without its closing quote";
            return false;
        }
        const char e = text[i + 1];
        i += 2;
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!Read4Hex(text, i, cp)) {
                    error = "\\u without four hex digits";
                    return false;
                }
                i += 4;
                // A surrogate pair stands for one character beyond the basic plane; a lone half is kept
                // as the replacement character, as Qt's reader does.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    uint32_t low = 0;
                    if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
                        Read4Hex(text, i + 2, low) && low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    cp = 0xFFFD;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                error = "unknown escape in a string";
                return false;
        }
    }
    pos = i + 1;
    return true;
}

// Each round of the outer loop reads one value, then closes the containers that end there and
// stops before the next value. pos moves only on success, when no container is left open; text
// after the value is not looked at, so a caller wanting a single value must check the rest.
bool SkipValue(std::string_view text, size_t& pos, std::string& error) {
    // Iterative, with the open arrays and objects on a stack of their own: no recursion to overflow.
    std::vector<char> open;  // '[' or '{'
    std::string scratch;
    size_t i = pos;
    while (true) {
        SkipBlanks(text, i);
        if (i >= text.size()) {
            error = "a value is missing";
            return false;
        }
        // One value.
        const char c = text[i];
        bool opened = false;
        if (c == '"') {
            if (!ReadString(text, i, scratch, error)) return false;
        } else if (c == '{' || c == '[') {
            // Checked before the push, so 256 open containers are accepted and the 257th is
            // refused.
            if (open.size() >= size_t(kMaxDepth)) {
                error = "nested more than " + std::to_string(kMaxDepth) + " deep";
                return false;
            }
            open.push_back(c);
            ++i;
            SkipBlanks(text, i);
            const char close = c == '{' ? '}' : ']';
            // An empty container counts as a finished value at once. It can be closed without a
            // value only here, which is why "[1,]" fails: after a comma the loop demands a value
            // and finds "]".
            if (i < text.size() && text[i] == close) {
                open.pop_back();
                ++i;
            } else {
                opened = true;
            }
        } else if (Word(text, i, "true") || Word(text, i, "false") || Word(text, i, "null")) {
        } else {
            bool whole = false;
            const size_t n = NumberLength(text, i, whole);
            if (n == 0) {
                error = "not a JSON value";
                return false;
            }
            i += n;
        }
        if (opened && open.back() == '[') continue;  // the array's first element follows
        // For [1,{"a":2}] the 2 ends a value, "}" pops the object, "]" pops the array, and the
        // empty stack ends the call. A comma leaves the inner loop with its container still open.
        if (!opened) {
            // After a value: the next element, or the end of as many containers as close here.
            while (true) {
                if (open.empty()) {
                    pos = i;
                    return true;
                }
                SkipBlanks(text, i);
                const char close = open.back() == '{' ? '}' : ']';
                if (i < text.size() && text[i] == close) {
                    open.pop_back();
                    ++i;
                    continue;
                }
                if (i < text.size() && text[i] == ',') {
                    ++i;
                    break;
                }
                error = std::string("expected ',' or '") + close + "'";
                return false;
            }
            // After a comma an array goes straight to its next value, while an object falls
            // through to read a name first. A just opened, non-empty object reaches the same code.
            if (open.back() == '[') continue;
        }
        // An object's member: its name and ':' before the value.
        SkipBlanks(text, i);
        if (!ReadString(text, i, scratch, error)) return false;
        SkipBlanks(text, i);
        if (i >= text.size() || text[i] != ':') {
            error = "expected ':' after a name";
            return false;
        }
        ++i;
    }
}

// Blanks are not skipped here, so pos must already be at the number. value is also left alone on
// failure.
bool ReadWholeNumber(std::string_view text, size_t& pos, long long lo, long long hi, long long& value) {
    bool whole = false;
    const size_t n = NumberLength(text, pos, whole);
    if (n == 0 || !whole) return false;
    long long parsed = 0;
    const auto result = std::from_chars(text.data() + pos, text.data() + pos + n, parsed);
    // A number too long for long long sets result.ec and is refused, rather than wrapped or
    // clamped into the range.
    if (result.ec != std::errc() || result.ptr != text.data() + pos + n || parsed < lo || parsed > hi)
        return false;
    value = parsed;
    pos += n;
    return true;
}

std::string ShownName(std::string_view name) {
    if (name.size() <= kShownName) return std::string(name);
    // name[cut] is the first byte left out. If it continues a character, the cut moves back to
    // that character's start: 39 ASCII letters and a two-byte character make 41 bytes, and the cut
    // falls to 39. The three dots come on top of the limit.
    size_t cut = kShownName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "...";
}

// In {"frames":[{},{"a":1,"a":2}]} the array gets the path "frames", its second element
// "frames[1]", and the second "a" returns "frames[1].a". nullopt also comes back when reading
// stops at malformed text or at too deep nesting, so it does not prove the text valid.
std::optional<std::string> FindRepeatedName(std::string_view text) {
    struct Level {
        bool object = false;
        std::string where;                      // the path of this container
        std::unordered_set<std::string> names;  // an object's names so far
        size_t index = 0;                       // an array's next element
    };
    std::vector<Level> open;
    std::string name, error;
    auto child = [&](const Level& parent, const std::string& key) {
        if (!parent.object) return parent.where + "[" + std::to_string(parent.index) + "]";
        const std::string shown = ShownName(key);
        return parent.where.empty() ? shown : parent.where + "." + shown;
    };
    size_t i = 0;
    std::string pending;  // the path of the value about to be read
    while (true) {
        SkipBlanks(text, i);
        if (i >= text.size()) return std::nullopt;
        const char c = text[i];
        if (c == '{' || c == '[') {
            if (open.size() >= size_t(kMaxDepth)) return std::nullopt;
            Level level;
            level.object = c == '{';
            // pending was set by the member's name or by the array's index before this container
            // was reached; it stays empty for the top one.
            level.where = pending;
            open.push_back(std::move(level));
            ++i;
        } else if (c == '}' || c == ']') {
            if (open.empty()) return std::nullopt;
            open.pop_back();
            ++i;
            // A closed container is one finished element of the array around it. Without this step
            // the next element would be reported under the same index.
            if (!open.empty() && !open.back().object) ++open.back().index;
        } else if (c == ',') {
            ++i;
        } else if (c == '"' && !open.empty() && open.back().object) {
            // A name, then ':' and its value.
            if (!ReadString(text, i, name, error)) return std::nullopt;
            Level& level = open.back();
            pending = child(level, name);
            if (!level.names.insert(name).second) return pending;
            SkipBlanks(text, i);
            if (i >= text.size() || text[i] != ':') return std::nullopt;
            ++i;
            SkipBlanks(text, i);
            // A container is left to the next round, so that its own names are checked; SkipValue
            // would pass over them unseen.
            if (i < text.size() && (text[i] == '{' || text[i] == '[')) continue;
            if (!SkipValue(text, i, error)) return std::nullopt;
        } else {
            // A plain value in an array, or the whole text.
            if (!SkipValue(text, i, error)) return std::nullopt;
            if (!open.empty() && !open.back().object) ++open.back().index;
        }
        // The path of a container's next value.
        if (!open.empty() && !open.back().object) pending = child(open.back(), std::string());
    }
}

}  // namespace jsontext
