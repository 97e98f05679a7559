// The version resource of the built DLL as Windows reads it: the fixed
// numbers and the strings a file's properties show, read back with
// GetFileVersionInfo and VerQueryValue.
#include "program_folder.h"

#include <gtest/gtest.h>

#include <winver.h>

#include <string>
#include <vector>

namespace {

// Reads the version resource from the DLL's file on disk, without calling LoadLibraryA. SetUp
// copies the whole resource into data before each test, and later queries return pointers into
// that buffer, so data must not be resized while one is in use.
class VersionResource : public testing::Test {
protected:
    void SetUp() override {
        const std::string dll = programFolder() + "dsp_quillox.dll";
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
        // A size of 0 means the call failed; the fatal assertion then keeps the test body from
        // querying an empty buffer.
        ASSERT_GT(size, 0u) << "no version resource in " << dll << ": " << GetLastError();
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, data.data()));
    }
    // A string of the US English, Unicode table; empty where there is none.
    std::string value(const char* name) {
        void* text = nullptr;
        UINT length = 0;
        const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        // A missing string becomes an empty one, so the comparisons below fail instead of reading
        // through null.
        if (!VerQueryValueA(data.data(), path.c_str(), &text, &length) || length == 0) return {};
        return static_cast<const char*>(text);
    }
    std::vector<char> data;
};

TEST_F(VersionResource, CarriesTheProjectVersionInNumbersAndWords) {
    void* block = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &block, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Each DWORD packs two 16-bit numbers, the higher-ranking one in the upper half: 1.2.3 gives
    // ms 0x00010002 and ls 0x00030000, so the fourth number must be 0.
    const DWORD ms = (QUILLOX_VERSION_MAJOR << 16) | QUILLOX_VERSION_MINOR;
    const DWORD ls = QUILLOX_VERSION_PATCH << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);

    EXPECT_EQ(value("FileVersion"), QUILLOX_VERSION);
    EXPECT_EQ(value("ProductVersion"), QUILLOX_VERSION);
}

TEST_F(VersionResource, NamesTheProductItsFileAndItsLicence) {
    EXPECT_EQ(value("ProductName"), "Quillox Reverb");
    EXPECT_EQ(value("OriginalFilename"), "dsp_quillox.dll");
    // Only a fragment is required, so the surrounding wording may change; an empty value still
    // fails.
    EXPECT_NE(value("FileDescription").find("Quillox"), std::string::npos);
    const std::string copyright = value("LegalCopyright");
    EXPECT_NE(copyright.find("The Quillox Reverb authors"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("ISC"), std::string::npos) << copyright;
}

}  // namespace
