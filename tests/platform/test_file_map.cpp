// In-memory files: a path served from a buffer to the read-only mapping, ahead of the disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/FileMap.h"

namespace qiv_platform {
namespace {

// The bytes are copied out before the local mapping is destroyed. An empty result can mean an
// empty file or a failed open, so callers must look at ok to tell the two apart.
std::string Mapped(const std::string& path, bool& ok) {
    ReadOnlyMapping m;
    DWORD error = ERROR_SUCCESS;
    ok = m.Open(path, error);
    return ok ? std::string(m.Data(), m.Size()) : std::string();
}

TEST(MemoryFile, ServesItsPathAheadOfTheDiskWhileItLives) {
    const std::string path = ::testing::TempDir() + "memory-file-test.spt";
    std::ofstream(path) << "on disk\n";
    bool ok = false;
    {
        // The length of 10 counts the NUL after "in". Without it the string would stop there, and
        // the test could not show that binary contents survive.
        MemoryFile file(path, std::string("in\0memory\n", 10));
        EXPECT_EQ(Mapped(path, ok), std::string("in\0memory\n", 10));
        EXPECT_TRUE(ok);
        {
            MemoryFile inner(path, "inner\n");  // a second server of the path wins while it lives
            EXPECT_EQ(Mapped(path, ok), "inner\n");
        }
        EXPECT_EQ(Mapped(path, ok), std::string("in\0memory\n", 10));
        file.SetContents("");
        EXPECT_EQ(Mapped(path, ok), "");
        EXPECT_TRUE(ok) << "an empty memory file maps as zero bytes";
        EXPECT_EQ(Mapped(path + "x", ok), "") << "only the exact path is served";
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(Mapped(path, ok), "on disk\n");
    std::remove(path.c_str());
}

TEST(MemoryFile, AMappingKeepsTheContentsItWasOpenedWith) {
    ReadOnlyMapping m;
    DWORD error = ERROR_SUCCESS;
    {
        // The directory does not exist, so a successful open can only be served from memory.
        MemoryFile file("/no/such/dir/script.spt", "first\n");
        ASSERT_TRUE(m.Open("/no/such/dir/script.spt", error));
        file.SetContents("second, longer\n");
    }
    // By now the contents were replaced and the MemoryFile destroyed, yet the open mapping must
    // still read the first text.
    EXPECT_EQ(std::string(m.Data(), m.Size()), "first\n");
    EXPECT_FALSE(m.Open("/no/such/dir/script.spt", error)) << "the file went with its object";
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace qiv_platform
