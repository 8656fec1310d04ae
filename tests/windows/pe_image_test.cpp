// The PE reader against a small hand-laid DLL image: what it finds in a
// sound file, and that every damaged variant gives an error, not a read
// past the buffer.
#include "pe_image.h"

#include <gtest/gtest.h>

namespace zk::pe {
namespace {

// One-section DLL: export directory, import directory and a six-word
// record, laid out at fixed places in ".data" (RVA 0x1000, file 0x200).
struct FakeDll {
    // The PE signature at 0x40 takes 4 bytes and the file header 20, so the optional header starts
    // at 0x58.
    static constexpr uint32_t kOpt = 0x58;
    static constexpr uint32_t kSectionTable = kOpt + 224;
    static constexpr uint32_t kExportDir = 0x1000;
    static constexpr uint32_t kImportDir = 0x1040;
    static constexpr uint32_t kRecord = 0x1080;

    // Holds 0x200 bytes of headers and 0x200 of section data. The zero fill matters: string
    // terminators, the closing import descriptor and fields not set below all rely on it.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x400, 0);

    // Stores the low 16 bits, little-endian. The checked at() throws if a test aims outside the
    // buffer.
    void put16(uint32_t at, uint32_t v) {
        bytes.at(at) = static_cast<uint8_t>(v);
        bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    void put32(uint32_t at, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    // Valid only for addresses inside the single section: 0x1080 maps to file offset 0x280.
    static uint32_t file(uint32_t rva) { return rva - 0x1000 + 0x200; }
    void putRva32(uint32_t rva, uint32_t v) { put32(file(rva), v); }
    // Writes no terminator; the text ends at whatever zero byte follows, or has no end if it fills
    // the section.
    void putText(uint32_t rva, const char *s) {
        for (uint32_t i = 0; s[i] != 0; ++i) bytes.at(file(rva) + i) = static_cast<uint8_t>(s[i]);
    }

    FakeDll() {
        put16(0, 0x5a4d);
        put32(0x3c, 0x40);
        put32(0x40, 0x00004550);
        put16(0x44, kMachineI386);
        put16(0x46, 1);    // one section
        // 96 bytes of fixed fields plus 16 directory entries of 8 bytes each.
        put16(0x54, 224);  // optional header size
        put16(0x56, kFileDll | 0x0102);
        put16(kOpt, kMagicPe32);
        put32(kOpt + 28, 0x10000000);  // image base
        put32(kOpt + 56, 0x2000);      // size of image
        put32(kOpt + 60, 0x200);       // size of headers
        put32(kOpt + 92, 16);          // directory count
        put32(kOpt + 96, kExportDir);
        // Covers just the directory header, 0x1000 to 0x1027. An exported address inside this
        // range would count as a forwarder under the PE format, and kRecord lies outside it.
        put32(kOpt + 100, 40);
        put32(kOpt + 104, kImportDir);
        // Room for two 20-byte descriptors: the one filled in below and the all-zero one at 0x1054
        // that ends the list.
        put32(kOpt + 108, 40);

        const char name[8] = {'.', 'd', 'a', 't', 'a', 0, 0, 0};
        for (uint32_t i = 0; i < 8; ++i) bytes[kSectionTable + i] = static_cast<uint8_t>(name[i]);
        put32(kSectionTable + 8, 0x200);    // virtual size
        put32(kSectionTable + 12, 0x1000);  // virtual address
        put32(kSectionTable + 16, 0x200);   // raw size
        put32(kSectionTable + 20, 0x200);   // raw offset
        put32(kSectionTable + 36, 0xC0000040);

        putRva32(kExportDir + 12, 0x1100);
        putRva32(kExportDir + 16, 1);  // ordinal base
        putRva32(kExportDir + 20, 1);
        putRva32(kExportDir + 24, 1);
        // Addresses, name pointers and name ordinals, in that order. The ordinal entry at 0x1038
        // stays zero, meaning index 0 of the address table, which with base 1 is ordinal 1.
        putRva32(kExportDir + 28, 0x1030);
        putRva32(kExportDir + 32, 0x1034);
        putRva32(kExportDir + 36, 0x1038);
        putRva32(0x1030, kRecord);
        putRva32(0x1034, 0x1104);
        putText(0x1100, "m.p");
        putText(0x1104, "_mod_descrip");

        putRva32(kImportDir + 12, 0x1120);
        putRva32(kImportDir + 16, 0x1060);
        putText(0x1120, "KERNEL32.dll");

        putRva32(kRecord, 0x04121994);
        putRva32(kRecord + 4, 2);
    }
};

TEST(PeImage, ReadsExportsImportsAndWords) {
    std::string error;
    auto image = Image::parse(FakeDll().bytes, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->machine(), kMachineI386);
    EXPECT_EQ(image->imageBase(), 0x10000000u);
    ASSERT_EQ(image->exports().size(), 1u);
    // The fallback differs from the expected text, so an absent name shows up as a mismatch.
    EXPECT_EQ(image->exports()[0].name.value_or("?"), "_mod_descrip");
    EXPECT_EQ(image->exports()[0].rva, FakeDll::kRecord);
    EXPECT_EQ(image->importedDlls(), std::vector<std::string>{"KERNEL32.dll"});
    EXPECT_EQ(image->word(FakeDll::kRecord).value_or(0), 0x04121994u);
    EXPECT_EQ(image->word(FakeDll::kRecord + 4).value_or(0), 2u);
}

TEST(PeImage, ReadsStopAtTheDataTheFileHolds) {
    FakeDll dll;
    // Eight characters fill 0x11f8 to 0x11ff, leaving no zero byte before the section and the
    // buffer both end.
    dll.putText(0x11f8, "01234567");  // runs to the very end of the section
    std::string error;
    auto image = Image::parse(dll.bytes, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->word(0x11fc));
    EXPECT_FALSE(image->word(0x11fd));  // straddles the section's end
    EXPECT_FALSE(image->word(0x3000));  // in no section
    // Adding 4 wraps to 2 in 32 bits, so a naive end check would let this address through.
    EXPECT_FALSE(image->word(0xfffffffe));
    EXPECT_FALSE(image->text(0x11f8));  // no terminator before the end
    EXPECT_EQ(image->text(0x1104).value_or("?"), "_mod_descrip");
    EXPECT_FALSE(image->text(0x1104, 4));  // longer than allowed
}

TEST(PeImage, EveryTruncationIsAnError) {
    const std::vector<uint8_t> whole = FakeDll().bytes;
    // The section's raw data ends at 0x400, exactly the buffer size, so even the prefix one byte
    // short cuts into declared data.
    for (size_t length = 0; length < whole.size(); ++length) {
        std::string error;
        auto image = Image::parse(
            std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)), error);
        EXPECT_FALSE(image) << "prefix of " << length << " bytes";
        EXPECT_FALSE(error.empty());
    }
}

TEST(PeImage, DamagedFieldsAreErrors) {
    struct Case {
        const char *what;
        uint32_t fileOffset;
        int width;  // bytes written: 2 or 4
        uint32_t value;
        // A fragment that must occur in the message, which ties each failure to the intended
        // check.
        const char *error;
    };
    const uint32_t exp = FakeDll::file(FakeDll::kExportDir);
    const uint32_t imp = FakeDll::file(FakeDll::kImportDir);
    const uint32_t opt = FakeDll::kOpt;
    // Several values sit at limits: 0x7fffffff exports times 4 bytes overflows 32 bits, an import
    // directory at 0x11f0 leaves 16 bytes for a 20-byte descriptor, and name ordinal 7 is an index
    // into a one-entry address table.
    const Case cases[] = {
        {"header offset past the end", 0x3c, 4, 0xfffffff0, "no PE signature"},
        {"wrong signature", 0x40, 4, 0x00004551, "no PE signature"},
        {"64-bit optional header", opt, 2, 0x020b, "no PE32 optional header"},
        {"optional header past the end", 0x54, 2, 0xfff0, "no PE32 optional header"},
        {"huge section count", 0x46, 2, 0xffff, "implausible section count"},
        {"section data past the end", FakeDll::kSectionTable + 20, 4, 0x7fffff00, "beyond the end"},
        {"export directory outside the image", opt + 96, 4, 0x9000,
         "export directory out of range"},
        {"huge export count", exp + 20, 4, 0x7fffffff, "implausible export counts"},
        {"more names than exports", exp + 24, 4, 2, "implausible export counts"},
        {"address table outside the image", exp + 28, 4, 0x7000,
         "export address table out of range"},
        {"export name outside the image", FakeDll::file(0x1034), 4, 0x5000,
         "export name table out of range"},
        {"name for an ordinal never exported", FakeDll::file(0x1038), 2, 7,
         "refers to no exported address"},
        {"import directory runs off the section", opt + 104, 4, 0x11f0,
         "import directory out of range"},
        {"import name outside the image", imp + 12, 4, 0x8000, "import name out of range"},
    };
    for (const Case &c : cases) {
        // A fresh image for each case keeps the damage to one field.
        FakeDll dll;
        // Width matters where fields are adjacent: a 4-byte write at 0x54 would also clear the
        // characteristics at 0x56.
        if (c.width == 4)
            dll.put32(c.fileOffset, c.value);
        else
            dll.put16(c.fileOffset, c.value);
        std::string error;
        EXPECT_FALSE(Image::parse(dll.bytes, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PeImage, MissingFileNamesThePath) {
    std::string error;
    // The path is relative and must not exist under the directory the tests run in.
    EXPECT_FALSE(Image::load("no/such/module.p", error));
    EXPECT_EQ(error, "no/such/module.p: cannot open");
}

}  // namespace
}  // namespace zk::pe
