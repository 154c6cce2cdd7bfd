// The parts of an upload that need no server: CR LF conversion across blocks, slashes in remote names, the
// size of a text transfer and the byte total of a selection (links and circles in local trees).
#include "engine/tests/transfer/UploadTestClient.h"
#include "engine/tests/transfer/UploadTestFiles.h"
#include "platform/files/FileRefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using uploadtest::WriteFile;

// Converts content block by block (each block at most blockBytes) the way SendFile feeds ConvertToCrLf.
std::string ConvertInBlocks(CFtpClient& client, const std::string& content, size_t blockBytes) {
    if (client.extraBuffer == nullptr)
        client.extraBuffer = new char[kConversionBufferBytes];
    client.crLfCarried = false;
    std::string out;
    for (size_t at = 0; at < content.size(); at += blockBytes) {
        const size_t n = std::min(blockBytes, content.size() - at);
        std::memcpy(client.transferBuffer, content.data() + at, n);
        int count = static_cast<int>(n);
        client.ConvertToCrLf(&count);
        out.append(client.extraBuffer, static_cast<size_t>(count));
    }
    return out;
}

} // namespace

TEST(UploadConversion, ConvertsLineEndsWithinOneBlock) {
    UploadTestClient client;
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("a\nb\rc\r\n"), std::string("a\r\nb\r\nc\r\n")},
        {"\r\n\r\n", "\r\n\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r\r", "\r\n\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ConvertInBlocks(client, c.in, kTransferBlockBytes), c.out);
    }
    int zero = 0, negative = -4;
    client.ConvertToCrLf(&zero);
    client.ConvertToCrLf(&negative);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(negative, 0);
}

TEST(UploadConversion, PairSplitAcrossBlocksStaysOnePair) {
    UploadTestClient client;
    // Every split point of a text with every kind of line end gives the same output as one block.
    const std::string text = "a\r\nb\rc\nd\r\r\ne\n\rf\r";
    const std::string whole = ConvertInBlocks(client, text, kTransferBlockBytes);
    EXPECT_EQ(whole, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\nf\r\n");
    for (size_t block = 1; block <= text.size(); ++block) {
        SCOPED_TRACE(block);
        EXPECT_EQ(ConvertInBlocks(client, text, block), whole);
    }
    // The real block size: CR as the last byte of one block and LF as the first of the next.
    std::string big(kTransferBlockBytes - 1, 'x');
    big += "\r\nend\n";
    const std::string converted = ConvertInBlocks(client, big, kTransferBlockBytes);
    EXPECT_EQ(converted, std::string(kTransferBlockBytes - 1, 'x') + "\r\nend\r\n");
}

TEST(UploadConversion, SlashesBecomeColons) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a/b/c", "a:b:c"}, {"", ""}, {"/", ":"}, {"plain", "plain"}};
    for (const Case& c : cases) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        CFtpClient::SlashesToColons(buffer);
        EXPECT_STREQ(buffer, c.out);
    }
    CFtpClient::SlashesToColons(nullptr); // nothing happens
}

TEST(UploadConversion, AsciiTransferSizeAddsLineEndBytes) {
    uploadtest::TempFolder home;
    const fs::path dir = fs::path(home.Path()) / "ascii";
    WriteFile(dir / "t.txt", "a\nb\r\nc");
    WriteFile(dir / "empty.txt", "");
    UploadTestClient client;
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef((dir / "t.txt").c_str(), &ref, nullptr), noErr);
    EXPECT_EQ(client.AsciiTransferSize(&ref), 6u + 3u);
    ASSERT_EQ(FSPathMakeRef((dir / "empty.txt").c_str(), &ref, nullptr), noErr);
    EXPECT_EQ(client.AsciiTransferSize(&ref), 0u);
    // A folder has no data fork to read: its size alone.
    ASSERT_EQ(FSPathMakeRef(dir.c_str(), &ref, nullptr), noErr);
    EXPECT_EQ(client.AsciiTransferSize(&ref), 0u);
}

TEST(UploadConversion, TotalSizeWalksTreesWithoutCircles) {
    uploadtest::TempFolder home;
    const fs::path top = fs::path(home.Path()) / "tree";
    WriteFile(top / "a.bin", std::string(100, 'a'));
    WriteFile(top / "sub" / "b.bin", std::string(30, 'b'));
    WriteFile(top / "sub" / "deeper" / "c.bin", std::string(7, 'c'));
    fs::create_directory_symlink(top, top / "sub" / "loop");      // back to an ancestor
    fs::create_symlink(top / "a.bin", top / "sub" / "alias.bin"); // a link to a file counts as a file
    WriteFile(top / "single.bin", std::string(11, 's'));
    fs::create_symlink(top / "single.bin", fs::path(home.Path()) / "selected-link");

    CFileInfoList list;
    list.Add(
        new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    FSSpec folderSpec, linkSpec;
    ASSERT_EQ(FSMakeFSSpec(home.Path().c_str(), "tree", &folderSpec), noErr);
    ASSERT_EQ(FSMakeFSSpec(home.Path().c_str(), "selected-link", &linkSpec), noErr);
    list.Add(
        new FileInfoClass(&folderSpec, "tree", 0, 0x004, static_cast<const UTCDateTime*>(nullptr), "", 0));
    list.Add(new FileInfoClass(&linkSpec, "selected-link", 0, 0x020, static_cast<const UTCDateTime*>(nullptr),
                               "", 0));
    UploadTestClient client;
    // The tree's files once each (the link to a file is no folder: not followed, counted as the finder
    // counts it), and the selected link as its target's size.
    const UInt64 treeBytes = client.UploadTotalSize(&list);
    FileInfoClass* entry = nullptr;
    int position = 0;
    list.GetNext(&entry, &position);
    list.GetNext(&entry, &position);
    const UInt64 folderBytes = entry->size;
    EXPECT_GE(folderBytes, 100u + 30u + 7u + 11u);
    EXPECT_LT(folderBytes, 2 * (100u + 30u + 7u + 11u)); // the circle was not walked
    list.GetNext(&entry, &position);
    EXPECT_EQ(entry->size, 11u);
    EXPECT_EQ(treeBytes, folderBytes + 11u);

    // A stop asked for during the count gives all ones.
    client.abortFlag.Write(true);
    EXPECT_EQ(client.UploadTotalSize(&list), CMacFSFinder::kCountStopped);
}
