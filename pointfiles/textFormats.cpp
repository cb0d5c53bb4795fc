// The text formats: number tables, XYZ and extended XYZ, CSV.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/errorLine.h"
#include "common/runError.h"
#include "pointfiles/formats.h"

namespace vorlanix::pointfiles {

// Turns the bytes of a text point file into a flat run of numbers, a fixed width of them to a
// point, beside the source line of each point. The readers cut the bytes into numbered lines, pass
// over blank and # lines, split the rest into words or fields and check each coordinate. Unless a
// table's format is forced, the layout comes from the first lines that count, and later lines are
// held to it. A failed check throws RunError through one function, so a reader returns either the
// whole file or nothing.
void refuse(const std::string& fileName, const std::string& reason) {
    throw RunError("cannot read " + quotedName(fileName) + ": " + reason);
}

// Cuts at each newline and numbers from 1, counting empty lines too, so that messages match what
// an editor shows. "a\n\nb" gives three lines; "a\n" gives one, since nothing is left after its
// newline.
std::vector<TextLine> textLines(std::string_view bytes) {
    // A UTF-8 byte order mark would otherwise stick to the first word, which would then not parse
    // as a number.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::vector<TextLine> lines;
    std::size_t number = 0;
    while (!bytes.empty()) {
        // find returns npos when the last line has no newline; min turns that into the rest of the
        // bytes.
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view line = bytes.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back({++number, line});
        // Steps over the newline as well. The clamp matters on a last line without one, where end
        // + 1 would pass the end and remove_prefix would be undefined.
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return lines;
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes; hence the cast to unsigned char first.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string lineText(std::size_t line) { return "line " + std::to_string(line); }
}  // namespace

bool isSkipped(std::string_view line) {
    const std::string_view text = trimmed(line);
    return text.empty() || text.front() == '#';
}

// Splits at runs of white space, so a word is not empty and a blank line gives no words. The words
// are views into the line: its characters must outlive them.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        // Trailing white space leaves i equal to start at the end of the line; the test keeps that
        // from adding an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be consumed: "1.5x" stops strtod at the x and gives nullopt. Words that
// strtod itself takes, such as "inf" and "nan", come back as values; requireNumber turns those
// away.
std::optional<double> numberOf(std::string_view word) {
    if (word.empty()) return std::nullopt;
    // strtod needs a terminating NUL, which a view into the middle of a line does not have.
    const std::string text(word);
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // A NUL byte inside the word also ends strtod early.
    if (stop != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The reading of a coordinate or weight in all the readers. It can dereference value after the
// first check because refuse throws. The finite check also catches a word such as 1e999, which
// strtod turns into infinity.
double requireNumber(std::string_view word, std::size_t line, const std::string& fileName) {
    const std::optional<double> value = numberOf(word);
    if (!value) refuse(fileName, lineText(line) + ": " + quotedName(word) + " is not a number");
    if (!std::isfinite(*value))
        refuse(fileName, lineText(line) + ": " + quotedName(word) + " is not a finite number");
    return *value;
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {

// Matches tableWidth for the widths 2, 3 and 4; any other width falls through to WeightedVectors,
// so the range has to be checked where the width is set.
PointFormat tableFormat(std::size_t width) {
    return width == 2 ? PointFormat::Angles
                      : width == 3 ? PointFormat::Vectors : PointFormat::WeightedVectors;
}

std::size_t tableWidth(PointFormat format) {
    return format == PointFormat::Angles ? 2 : format == PointFormat::Vectors ? 3 : 4;
}

const char* kPointShapes = "a point is 2 numbers (longitude latitude), 3 (x y z) or 4 (x y z w)";

// Forced: the numbers in any layout, as Vorlanix reads its files.
NumberRows numbersInAnyLayout(const std::vector<TextLine>& lines, PointFormat format,
                              const std::string& fileName) {
    // Line breaks carry no meaning here: the numbers of all lines form one sequence, cut into
    // points of the forced width. A point may span lines and a line may hold several points.
    NumberRows rows;
    rows.format = format;
    rows.width = tableWidth(format);
    for (const TextLine& line : lines) {
        if (isSkipped(line.text)) continue;
        for (std::string_view word : wordsOf(line.text)) {
            rows.numbers.push_back(requireNumber(word, line.number, fileName));
            if (rows.numbers.size() % rows.width == 0) rows.lines.push_back(line.number);
        }
    }
    const std::size_t count = rows.numbers.size();
    // A remainder means the last point is incomplete: 7 numbers at width 3 leave 1 over. No
    // numbers at all leave no remainder, so an empty file returns empty rows here.
    if (count % rows.width != 0) {
        const std::string held = "it holds " + counted(count, "number", "numbers");
        if (rows.width == 2)
            refuse(fileName, held + ", an odd count: every point is a longitude and latitude pair");
        refuse(fileName, held + ", not a multiple of " + std::to_string(rows.width) +
                             ": every point is " + (rows.width == 3 ? "x y z" : "x y z w"));
    }
    return rows;
}

}  // namespace

// Without a forced format each line is one point, and the first line that is not skipped decides
// the width, hence the format. With one, the line structure is ignored and only the total count is
// checked.
NumberRows readNumberTable(std::string_view bytes, const std::string& fileName,
                           std::optional<PointFormat> forced) {
    const std::vector<TextLine> lines = textLines(bytes);
    if (forced) return numbersInAnyLayout(lines, *forced, fileName);
    NumberRows rows;
    for (const TextLine& line : lines) {
        if (isSkipped(line.text)) continue;
        const std::vector<std::string_view> words = wordsOf(line.text);
        // A word that is no number says more than the count of words.
        for (std::string_view word : words)
            rows.numbers.push_back(requireNumber(word, line.number, fileName));
        // rows.lines gains an entry at the end of each accepted line, so it is empty just on the
        // first point line, although that line's numbers are already stored.
        if (rows.lines.empty()) {
            if (words.size() < 2 || words.size() > 4)
                refuse(fileName, lineText(line.number) + " has " +
                                     counted(words.size(), "number", "numbers") + ": " +
                                     kPointShapes);
            rows.width = words.size();
        } else if (words.size() != rows.width) {
            refuse(fileName, lineText(line.number) + " has " +
                                 counted(words.size(), "number", "numbers") +
                                 ", the lines before it " + std::to_string(rows.width));
        }
        rows.lines.push_back(line.number);
    }
    rows.format = tableFormat(rows.width);
    return rows;
}

// ---------------------------------------------------------------------------
// XYZ: a count line, a comment line, then one point a line. Extended XYZ's
// comment line holds key=value pairs, Properties=name:type:columns:... among
// them, which says where the positions are.

namespace {

// Where readXyzPoint finds the coordinates; the default, total 0, selects the plain layout.
struct XyzColumns {
    std::size_t total = 0;     // columns of a point line; 0: plain XYZ
    std::size_t position = 0;  // the first of pos's three
};

// The value of Properties= in an extended-XYZ comment line, or "".
std::string propertiesValue(std::string_view comment) {
    for (std::string_view word : wordsOf(comment)) {
        // Without an "=" the min keeps the whole word as the key; the next line then rejects a
        // bare "Properties", so the first match that has a value is the one returned.
        const std::string key = lowered(word.substr(0, std::min(word.find('='), word.size())));
        if (key != "properties" || word.find('=') == std::string_view::npos) continue;
        std::string_view value = word.substr(word.find('=') + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return "";
}

// Adds up the column counts to locate pos. species:S:1:pos:R:3 counts 1 column for species, so pos
// starts at 1, and the total becomes 4. Without a Properties value the result is the plain layout.
XyzColumns xyzColumns(std::string_view comment, std::size_t commentLine,
                      const std::string& fileName) {
    const std::string properties = propertiesValue(comment);
    if (properties.empty()) return {};
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The <= lets a trailing colon yield an empty last part. "a:b:" becomes three parts, the last
    // empty, and is refused for its column count instead of passing as two parts.
    while (at <= properties.size()) {
        const std::size_t colon = std::min(properties.find(':', at), properties.size());
        parts.push_back(properties.substr(at, colon - at));
        at = colon + 1;
    }
    const auto bad = [&](const std::string& why) {
        refuse(fileName, lineText(commentLine) + ": Properties=" + quotedName(properties) + " " + why);
    };
    // Once this holds, parts[k + 1] and parts[k + 2] exist for every k of the loop below.
    if (parts.size() % 3 != 0) bad("is not name:type:columns triples");
    XyzColumns columns;
    bool found = false;
    for (std::size_t k = 0; k < parts.size(); k += 3) {
        const std::string& count = parts[k + 2];
        // At most three digits and nothing else, so std::stoul below can neither throw nor
        // overflow.
        if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos)
            bad("gives " + quotedName(count) + " columns to " + quotedName(parts[k]));
        const std::size_t n = std::stoul(count);
        if (lowered(parts[k]) == "pos") {
            if (n != 3 || lowered(parts[k + 1]) != "r") bad("gives pos other than R:3");
            // Taken before n is added: total is at this point the number of columns to the left of
            // pos.
            columns.position = columns.total;
            found = true;
        }
        columns.total += n;
    }
    if (!found) bad("names no pos column");
    return columns;
}

// One word of digits alone: "12" is a count, while "+12", "12.0" and "12 atoms" are not. It tells
// both the count line and the start of a second frame.
bool isCount(std::string_view line) {
    const std::vector<std::string_view> words = wordsOf(line);
    return words.size() == 1 && words[0].find_first_not_of("0123456789") == std::string_view::npos;
}

// x y z of one point line: "x y z" or "Symbol x y z" in plain XYZ, the
// Properties' columns in extended XYZ.
void readXyzPoint(const TextLine& line, const XyzColumns& columns, const std::string& fileName,
                  std::vector<double>& numbers) {
    const std::vector<std::string_view> words = wordsOf(line.text);
    std::size_t first = 0;
    if (columns.total != 0) {
        // An exact match keeps words[first + 2] in range below, because position and the three
        // columns of pos lie within total.
        if (words.size() != columns.total)
            refuse(fileName, lineText(line.number) + " has " +
                                 counted(words.size(), "column", "columns") +
                                 ", Properties names " + std::to_string(columns.total));
        first = columns.position;
    } else if (words.size() == (words.empty() || numberOf(words[0]) ? 3 : 4)) {
        // The first word decides the form: a number calls for 3 words, anything else for 4. "C 0 0
        // 1" starts its coordinates at 1 and "0 0 1" at 0, while "6 0 0 1" is refused.
        first = words.size() - 3;
    } else {
        refuse(fileName, lineText(line.number) + " has " + counted(words.size(), "word", "words") +
                             ": a point of an XYZ file is 'x y z' or 'Symbol x y z'");
    }
    for (std::size_t k = first; k < first + 3; ++k)
        numbers.push_back(requireNumber(words[k], line.number, fileName));
}

}  // namespace

// Blank and # lines may stand before the count line and among the points. The line right after the
// count is taken as the comment line whatever it holds, even if it is empty or starts with #.
NumberRows readXyzFile(std::string_view bytes, const std::string& fileName) {
    const std::vector<TextLine> lines = textLines(bytes);
    std::size_t at = 0;
    while (at < lines.size() && isSkipped(lines[at].text)) ++at;
    if (at == lines.size()) refuse(fileName, "it holds no points");
    const TextLine& countLine = lines[at];
    if (!isCount(countLine.text))
        refuse(fileName, lineText(countLine.number) + " is not the count line of an XYZ file: " +
                             quotedName(trimmed(countLine.text), 40));
    const std::string countWord(trimmed(countLine.text));
    // Twelve digits at most keep std::stoull from overflowing and throwing an exception without
    // the file name.
    if (countWord.size() > 12) refuse(fileName, lineText(countLine.number) + ": the count " + quotedName(countWord) + " is too large");
    const std::size_t count = std::stoull(countWord);
    if (++at == lines.size())
        refuse(fileName, "it ends after the count line: an XYZ file has a comment line next");
    // Not passed through isSkipped: skipping a blank comment line would take the first point for
    // the comment and leave the file one point short.
    const TextLine& comment = lines[at++];
    const XyzColumns columns = xyzColumns(comment.text, comment.number, fileName);

    NumberRows rows;
    rows.format = PointFormat::Xyz;
    rows.width = 3;
    for (; at < lines.size(); ++at) {
        const TextLine& line = lines[at];
        if (isSkipped(line.text)) continue;
        // Checked before the line is parsed, so a line beyond the count gets a message about the
        // count and not one about its words. A lone whole number here is read as the next frame's
        // count line.
        if (rows.lines.size() == count) {
            if (isCount(line.text))
                refuse(fileName, lineText(line.number) +
                                     " begins a second frame: a point file holds one configuration");
            refuse(fileName, lineText(countLine.number) + " counts " +
                                 counted(count, "point", "points") + ", but more follow (" +
                                 lineText(line.number) + ")");
        }
        readXyzPoint(line, columns, fileName, rows.numbers);
        rows.lines.push_back(line.number);
    }
    if (rows.lines.size() < count)
        refuse(fileName, lineText(countLine.number) + " counts " + counted(count, "point", "points") +
                             ", but " + std::to_string(rows.lines.size()) + " follow");
    return rows;
}

// ---------------------------------------------------------------------------
// CSV: comma-separated fields, a header naming the columns or none.

namespace {

// Gives at least one field, and empty fields are kept to hold their place: "1,2," has three, the
// last empty. White space is trimmed before the quotes are looked for.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = std::min(line.find(',', at), line.size());
        std::string_view field = trimmed(line.substr(at, comma - at));
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        fields.push_back(field);
        // A real comma lies below line.size(), so equality means the last field has been taken.
        if (comma == line.size()) break;
        at = comma + 1;
    }
    return fields;
}

// Where each wanted quantity is among the fields; npos where it is absent.
struct CsvColumns {
    static constexpr std::size_t kNone = std::string::npos;
    Coordinates coordinates = Coordinates::Vectors;
    std::vector<std::size_t> used;  // 2 or 3 coordinates, then the weight if any
    // The field count that every data line must match, ignored columns included.
    std::size_t fields = 0;
};

// Matches names without regard to case and in any order: id,z,x,y,w gives used = 2, 3, 1, 4 and
// puts id among the ignored.
CsvColumns headerColumns(const std::vector<std::string_view>& header, std::size_t line,
                         const std::string& fileName, std::vector<std::string>& ignored) {
    // The aliases of one quantity share a search, so a header with both lon and longitude is
    // refused as naming it twice.
    const auto find = [&](std::initializer_list<const char*> names) {
        std::size_t found = CsvColumns::kNone;
        for (std::size_t k = 0; k < header.size(); ++k) {
            const std::string name = lowered(header[k]);
            if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; }))
                continue;
            if (found != CsvColumns::kNone)
                refuse(fileName, lineText(line) + ": the header names " + quotedName(header[k]) +
                                     " twice");
            found = k;
        }
        return found;
    };
    // All the lookups run before a layout is chosen, so a repeated name is refused even if its
    // column would not be used.
    const std::size_t x = find({"x"}), y = find({"y"}), z = find({"z"});
    const std::size_t lon = find({"longitude", "lon"}), lat = find({"latitude", "lat"});
    const std::size_t w = find({"w", "weight", "weights"});
    CsvColumns columns;
    columns.fields = header.size();
    // x, y and z win when a header names both systems; longitude and latitude then land among the
    // ignored columns.
    if (x != CsvColumns::kNone && y != CsvColumns::kNone && z != CsvColumns::kNone) {
        columns.used = {x, y, z};
        if (w != CsvColumns::kNone) columns.used.push_back(w);
    } else if (lon != CsvColumns::kNone && lat != CsvColumns::kNone) {
        columns.coordinates = Coordinates::Angles;
        // A weight column is not read beside angles, so it is reported as ignored below.
        columns.used = {lon, lat};
    } else {
        refuse(fileName, lineText(line) +
                             ": the header names no x,y,z and no longitude,latitude columns");
    }
    for (std::size_t k = 0; k < header.size(); ++k)
        if (std::find(columns.used.begin(), columns.used.end(), k) == columns.used.end())
            ignored.emplace_back(header[k]);
    return columns;
}

}  // namespace

// The first line that is not skipped sets the columns, as a header or as data; a data line then
// goes on through the same checks as those after it.
NumberRows readCsv(std::string_view bytes, const std::string& fileName) {
    NumberRows rows;
    std::optional<CsvColumns> columns;
    bool headed = false;
    for (const TextLine& line : textLines(bytes)) {
        if (isSkipped(line.text)) continue;
        const std::vector<std::string_view> fields = fieldsOf(line.text);
        if (!columns) {
            // One field that is no number makes the line a header. An empty field counts as such,
            // while "nan" parses and so leaves the line as data, to be refused by requireNumber.
            headed = std::any_of(fields.begin(), fields.end(),
                                 [](std::string_view f) { return !numberOf(f); });
            if (headed) {
                columns = headerColumns(fields, line.number, fileName, rows.ignoredColumns);
                continue;
            }
            if (fields.size() < 2 || fields.size() > 4)
                refuse(fileName, lineText(line.number) + " has " +
                                     counted(fields.size(), "field", "fields") + ": " + kPointShapes +
                                     ", or a header names the columns");
            // Without a header the fields are used in file order, and two fields mean longitude
            // and latitude.
            columns = CsvColumns{fields.size() == 2 ? Coordinates::Angles : Coordinates::Vectors, {}, fields.size()};
            for (std::size_t k = 0; k < fields.size(); ++k) columns->used.push_back(k);
        }
        if (fields.size() != columns->fields)
            refuse(fileName, lineText(line.number) + " has " +
                                 counted(fields.size(), "field", "fields") + ", " +
                                 (headed ? "the header " : "the lines before it ") +
                                 std::to_string(columns->fields));
        // The numbers are stored in the order of used, not of the file, and ignored fields are not
        // parsed, so they may hold text.
        for (std::size_t k : columns->used)
            rows.numbers.push_back(requireNumber(fields[k], line.number, fileName));
        rows.lines.push_back(line.number);
    }
    rows.format = PointFormat::Csv;
    // A file with neither header nor data gets width 2, which keeps the width nonzero for its
    // empty rows.
    rows.width = columns ? columns->used.size() : 2;
    return rows;
}

}  // namespace vorlanix::pointfiles
