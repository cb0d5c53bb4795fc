// NumPy's .npy files: the magic "\x93NUMPY", a version, the length of a
// header, the header (a Python dict literal with 'descr', 'fortran_order'
// and 'shape'), then the array's bytes.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/errorLine.h"
#include "pointfiles/formats.h"

namespace vorlanix::pointfiles {

namespace {

// The hex escape ends before N, which is no hex digit, so the magic is six bytes and the major
// version follows at index 6.
constexpr std::string_view kMagic = "\x93NUMPY";

// What parseHeader makes of the dict. byteOrder is already resolved to one of the two explicit
// orders, so itemAt need not know the other marks.
struct NpyHeader {
    char byteOrder = '<';  // '<' or '>'
    std::size_t itemSize = 8;
    bool fortranOrder = false;
    std::vector<std::size_t> shape;
};

// The text after 'key': in the dict, up to the next comma outside brackets.
std::string_view dictValue(std::string_view header, std::string_view key) {
    // The key is searched together with its quotes, in either style Python allows, so a bare word
    // inside a value does not match.
    for (const char quote : {'\'', '"'}) {
        const std::string quoted = std::string(1, quote) + std::string(key) + quote;
        std::size_t at = header.find(quoted);
        if (at == std::string_view::npos) continue;
        at = header.find(':', at + quoted.size());
        if (at == std::string_view::npos) return {};
        ++at;
        while (at < header.size() && header[at] == ' ') ++at;
        std::size_t end = at;
        int depth = 0;
        // Depth keeps the comma inside a tuple from ending the value: for 'shape': (100, 3), the
        // result is the whole "(100, 3)".
        while (end < header.size() && (depth > 0 || (header[end] != ',' && header[end] != '}'))) {
            if (header[end] == '(') ++depth;
            if (header[end] == ')') --depth;
            ++end;
        }
        return header.substr(at, end - at);
    }
    return {};
}

// Only trailing spaces are cut, since dictValue has already skipped the leading ones. Text without
// a matching pair of quotes, such as True or a shape tuple, passes through unchanged.
std::string_view unquoted(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

NpyHeader parseHeader(std::string_view header, const std::string& fileName) {
    // refuse does not return, so the code after each call of bad may rely on the condition just
    // tested.
    const auto bad = [&](const std::string& why) {
        refuse(fileName, "its NumPy header " + why);
    };
    NpyHeader result;
    const std::string_view descr = unquoted(dictValue(header, "descr"));
    // float64 or float32 in either byte order; '=' and '|' are the machine's
    // order, which np.save never writes for floats but other writers may.
    if (descr.size() != 3 || descr[1] != 'f' || (descr[2] != '8' && descr[2] != '4'))
        bad("gives the type " + quotedName(descr) + ", not float64 or float32");
    if (descr[0] == '<' || descr[0] == '>')
        result.byteOrder = descr[0];
    else if (descr[0] == '=' || descr[0] == '|')
        result.byteOrder = std::endian::native == std::endian::little ? '<' : '>';
    else
        bad("gives the byte order " + quotedName(descr.substr(0, 1)));
    result.itemSize = descr[2] == '8' ? 8 : 4;
    const std::string_view fortran = unquoted(dictValue(header, "fortran_order"));
    if (fortran == "True") result.fortranOrder = true;
    else if (fortran != "False") bad("has no fortran_order True or False");
    std::string_view shape = unquoted(dictValue(header, "shape"));
    if (shape.size() < 2 || shape.front() != '(' || shape.back() != ')')
        bad("has no shape: " + quotedName(header, 120));
    shape = shape.substr(1, shape.size() - 2);
    std::size_t at = 0;
    // Reads the digit runs between commas and spaces: "100, 3" gives 100 and 3, "100," gives the
    // single dimension 100, and an empty tuple gives none.
    while (at < shape.size()) {
        while (at < shape.size() && (shape[at] == ' ' || shape[at] == ',')) ++at;
        const std::size_t start = at;
        while (at < shape.size() && shape[at] >= '0' && shape[at] <= '9') ++at;
        // No digits here means either the end after a trailing comma, which is fine, or a
        // character such as a minus sign, which is refused.
        if (at == start) {
            if (at < shape.size()) bad("has a shape that is not whole numbers");
            break;
        }
        // Fifteen digits stay far below the limit of stoull, so the conversion cannot overflow.
        if (at - start > 15) bad("has a dimension too large");
        result.shape.push_back(std::stoull(std::string(shape.substr(start, at - start))));
    }
    return result;
}

// Writes the shape as Python does, with the comma that marks a tuple of one: (5,) but (100, 3).
std::string shapeText(const std::vector<std::size_t>& shape) {
    std::string text = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        text += (k > 0 ? ", " : "") + std::to_string(shape[k]);
    return text + (shape.size() == 1 ? ",)" : ")");
}

double itemAt(const char* bytes, const NpyHeader& header) {
    unsigned char item[8];
    // Copied byte by byte because the array may start at an address that is not aligned for a
    // float or double.
    std::memcpy(item, bytes, header.itemSize);
    // True when the file's order and the machine's differ; '<' on a little-endian machine needs no
    // swap.
    const bool swap = (header.byteOrder == '<') != (std::endian::native == std::endian::little);
    if (swap)
        for (std::size_t k = 0; k < header.itemSize / 2; ++k)
            std::swap(item[k], item[header.itemSize - 1 - k]);
    if (header.itemSize == 4) {
        float value;
        std::memcpy(&value, item, 4);
        return value;
    }
    double value;
    std::memcpy(&value, item, 8);
    return value;
}

// Goes from the last byte down, so that the first ends up lowest: 0x76 0x00 gives 118. At most
// four bytes fit the result.
std::uint32_t littleEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t k = bytes.size(); k-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[k]);
    return value;
}

}  // namespace

bool hasNpyMagic(std::string_view bytes) { return bytes.starts_with(kMagic); }

NumberRows readNpy(std::string_view bytes, const std::string& fileName) {
    if (!hasNpyMagic(bytes)) refuse(fileName, "it is not a NumPy .npy file (no \\x93NUMPY magic)");
    // Six bytes of magic, two of version and at least two of header length: with ten present, the
    // version can be read.
    if (bytes.size() < 10) refuse(fileName, "its NumPy header is cut short");
    const int major = static_cast<unsigned char>(bytes[6]);
    if (major < 1 || major > 3)
        refuse(fileName, "it is a NumPy file of version " + std::to_string(major) +
                             ", not 1, 2 or 3");
    // Version 1 stores the header length in two bytes, versions 2 and 3 in four, so the size is
    // checked again before the length is read.
    const std::size_t lengthBytes = major == 1 ? 2 : 4;
    if (bytes.size() < 8 + lengthBytes) refuse(fileName, "its NumPy header is cut short");
    const std::size_t headerLength = littleEndian(bytes.substr(8, lengthBytes));
    // For version 1 with a header of 118 bytes the data starts at 8 + 2 + 118 = 128.
    const std::size_t dataStart = 8 + lengthBytes + headerLength;
    if (bytes.size() < dataStart) refuse(fileName, "its NumPy header is cut short");
    const NpyHeader header =
        parseHeader(bytes.substr(8 + lengthBytes, headerLength), fileName);

    // The number of dimensions is tested first, so shape[1] exists when it is read. The range of
    // columns also keeps the divisor below from being zero.
    if (header.shape.size() != 2 || header.shape[1] < 2 || header.shape[1] > 4)
        refuse(fileName, "it holds a NumPy array of shape " + shapeText(header.shape) +
                             ", not (N, 2) angle pairs, (N, 3) vectors or (N, 4) vectors and weights");
    const std::size_t rows = header.shape[0], columns = header.shape[1];
    const std::string_view data = bytes.substr(dataStart);
    // Dividing first rejects a row count too large for the data before the product is trusted to
    // match. The second test wants the exact size: (100, 3) of float64 needs 2400 bytes, no more
    // and no fewer.
    if (rows > data.size() / columns / header.itemSize || data.size() != rows * columns * header.itemSize)
        refuse(fileName, "it holds " + std::to_string(data.size()) +
                             " bytes of data, the shape " + shapeText(header.shape) + " needs " +
                             std::to_string(rows * columns * header.itemSize));

    // lines stays empty, which makes later messages name a point by its row index.
    NumberRows result;
    result.format = PointFormat::Npy;
    result.width = columns;
    result.singlePrecision = header.itemSize == 4;
    result.numbers.resize(rows * columns);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) {
            // Fortran order stores column after column. In a 100 by 3 array, row 2 of column 1 is
            // item 102 there and item 7 in C order; the result is row by row in both cases.
            const std::size_t stored = header.fortranOrder ? j * rows + i : i * columns + j;
            const double value = itemAt(data.data() + stored * header.itemSize, header);
            if (!std::isfinite(value))
                refuse(fileName, "row " + std::to_string(i) + " (counted from 0), column " +
                                     std::to_string(j) + " is not a finite number");
            result.numbers[i * columns + j] = value;
        }
    return result;
}

// columns must not be zero and must divide the count of numbers, because the row count in the
// header comes from that division.
std::string npyBytes(const std::vector<double>& rowMajor, std::size_t columns) {
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                         std::to_string(rowMajor.size() / columns) + ", " +
                         std::to_string(columns) + "), }";
    // As np.save pads it: magic, version and length, then the header, end
    // at a multiple of 64 bytes with a newline last.
    const std::size_t unpadded = kMagic.size() + 4 + header.size() + 1;
    // The 4 above is two version bytes and two length bytes, the 1 the newline. A (100, 3) array
    // has 61 characters of dict, so 72 bytes unpadded, and gets 56 spaces to reach 128. The outer
    // remainder adds none when the size already fits.
    header.append((64 - unpadded % 64) % 64, ' ');
    header += '\n';
    std::string bytes(kMagic);
    bytes += '\x01';
    // Appended as a character; as a string literal the zero byte would end the text and add
    // nothing.
    bytes += '\x00';
    // The length counts padding and newline too, low byte first. Two bytes are enough, as the dict
    // holds only two numbers of varying length.
    bytes += static_cast<char>(header.size() & 0xff);
    bytes += static_cast<char>(header.size() >> 8);
    bytes += header;
    for (const double value : rowMajor) {
        unsigned char item[8];
        std::memcpy(item, &value, 8);
        if constexpr (std::endian::native == std::endian::big)
            for (int k = 0; k < 4; ++k) std::swap(item[k], item[7 - k]);
        bytes.append(reinterpret_cast<const char*>(item), 8);
    }
    return bytes;
}

}  // namespace vorlanix::pointfiles
