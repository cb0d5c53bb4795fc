// Error lines: whatever a user typed, one readable line.
#include <gtest/gtest.h>

#include <string>

#include "common/errorLine.h"

TEST(ErrorLine, EscapesWhatATerminalWouldNotShowAsItself) {
    struct Row {
        std::string text;
        std::string shown;
    };
    const Row rows[] = {
        {"plain name.txt", "plain name.txt"},
        {"two\nlines\033[2J", "two\\x0alines\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"r\xc3\xa9sultat \xe2\x82\xac", "r\xc3\xa9sultat \xe2\x82\xac"},  // é and € stay
        {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},                           // C1 control
        {"bad\xff\xfe", "bad\\xff\\xfe"},                                // not UTF-8
        {"cut\xe2\x82", "cut\\xe2\\x82"},                               // a sequence cut short
        {"over\xc0\xaf", "over\\xc0\\xaf"},                             // overlong '/'
        {"txt.\xe2\x80\xaegnp", "txt.\\xe2\\x80\\xaegnp"},              // right-to-left override
        {"sep\xe2\x80\xa8", "sep\\xe2\\x80\\xa8"},                      // line separator
        {"\xef\xbb\xbf" "0", "\\xef\\xbb\\xbf0"},                          // byte-order mark
        {"zero\xe2\x80\x8bwidth", "zero\\xe2\\x80\\x8bwidth"},              // zero-width space
    };
    for (const Row& row : rows) EXPECT_EQ(escapedText(row.text), row.shown) << row.shown;
}

TEST(ErrorLine, LongNamesAreCutInTheMiddleWithTheirEndsKept) {
    EXPECT_EQ(quotedName("short"), "'short'");
    const std::string exact(kLongestQuotedName, 'x');
    EXPECT_EQ(quotedName(exact), "'" + exact + "'");

    const std::string name = "dir/" + std::string(300, 'a') + "\n" + std::string(300, 'b') + "/end.txt";
    const std::string shown = quotedName(name);
    const std::size_t kept = kLongestQuotedName / 2;
    // 613 characters in all, the line break one of them.
    const std::string expected = "'dir/" + std::string(kept - 4, 'a') + "[... " +
                                 std::to_string(613 - 2 * kept) + " characters ...]" +
                                 std::string(kept - 8, 'b') + "/end.txt'";
    EXPECT_EQ(shown, expected);
    // An escape is never split by the cut.
    const std::string escapes(400, '\x01');
    const std::string cut = quotedName(escapes);
    EXPECT_EQ(cut.substr(1, 8), "\\x01\\x01");
    EXPECT_EQ(cut.substr(cut.size() - 9), "\\x01\\x01'");
}

TEST(ErrorLine, IsOneLineWithTheProgramFirst) {
    EXPECT_EQ(errorLine("vorlanix-hop", "cannot read 'a\tb'"), "vorlanix-hop: cannot read 'a\\x09b'\n");
}
