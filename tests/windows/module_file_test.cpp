// Every built Windows module, read as a file: its only export is the
// module record under exactly the name the host looks for, it needs no
// DLL beyond those Windows ships, and the record's six words hold the
// agreed values and pointers into the module's own image.  Under Wine the
// module is also loaded the way the host loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pe_image.h"
#include "zk/host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zk::pe {
namespace {

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ModuleRecord) == 24, "the module record is six 32-bit words on Win32");
static_assert(offsetof(ModuleRecord, servers) == 20, "server table is the sixth word");
static_assert(sizeof(ServerEntry) == 12, "a server entry is three 32-bit words");
#endif

// DLLs every Windows installation ships.  Extend only with such system
// DLLs; a compiler runtime DLL (libgcc_s_*, libstdc++-*, libwinpthread-*)
// must never appear: it is linked in statically.
const char *const kSystemDlls[] = {"kernel32.dll", "msvcrt.dll"};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The modules to check: those this build made (listed at configure time),
// or every *.p in the folder that ZK_WIN32_MODULES names, so a native
// build can check the cross build's files.
std::vector<std::string> moduleFiles() {
    std::vector<std::string> files;
    if (const char *dir = std::getenv("ZK_WIN32_MODULES")) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == ".p") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::ifstream list(ZK_MODULE_LIST);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    return files;
}

class ModuleFile : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string error;
        image_ = Image::load(GetParam(), error);
        ASSERT_TRUE(image_) << error;
    }

    // RVA of a pointer stored in the image, when it points into the image.
    std::optional<uint32_t> target(uint32_t pointer) const {
        if (pointer < image_->imageBase() || pointer - image_->imageBase() >= image_->sizeOfImage())
            return std::nullopt;
        return pointer - image_->imageBase();
    }
    bool isCode(std::optional<uint32_t> rva) const {
        const Section *s = rva ? image_->sectionAt(*rva) : nullptr;
        return s != nullptr && (s->characteristics & kSectionExecute) != 0;
    }
    bool isData(std::optional<uint32_t> rva) const {
        const Section *s = rva ? image_->sectionAt(*rva) : nullptr;
        return s != nullptr && (s->characteristics & kSectionExecute) == 0;
    }
    uint32_t recordRva() const { return image_->exports().at(0).rva; }

    std::optional<Image> image_;
};

TEST_P(ModuleFile, IsA32BitX86Dll) {
    EXPECT_EQ(image_->machine(), kMachineI386);
    EXPECT_NE(image_->characteristics() & kFileDll, 0);
}

TEST_P(ModuleFile, ExportsOnlyTheModuleRecord) {
    ASSERT_EQ(image_->exports().size(), 1u);
    const Export &e = image_->exports()[0];
    EXPECT_EQ(e.name.value_or("(unnamed)"), "_mod_descrip");
    EXPECT_TRUE(isData(e.rva)) << "the record is data, not code";
}

TEST_P(ModuleFile, ImportsOnlySystemDlls) {
    EXPECT_FALSE(image_->importedDlls().empty());
    for (const std::string &dll : image_->importedDlls()) {
        const std::string name = lower(dll);
        EXPECT_TRUE(std::any_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                                [&](const char *allowed) { return name == allowed; }))
            << dll << " is not a system DLL";
    }
}

TEST_P(ModuleFile, RecordHoldsTheAgreedWords) {
    ASSERT_EQ(image_->exports().size(), 1u);
    const uint32_t at = recordRva();
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 6; ++i) {
        auto w = image_->word(at + 4 * i);
        ASSERT_TRUE(w) << "record word " << i << " is not stored in the file";
        words.push_back(*w);
    }
    EXPECT_EQ(words[0], 0x04121994u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 0x300u);
    EXPECT_TRUE(isCode(target(words[3]))) << "startup";
    EXPECT_TRUE(isCode(target(words[4]))) << "shutdown";
    ASSERT_TRUE(isData(target(words[5]))) << "server table";

    // The server table: class, name and activation per entry, closed by an
    // all-null entry.
    const char *const classes[] = {"ShaderHandler", "ShaderInterface", "DisplacementHandler",
                                   "DisplacementInterface"};
    uint32_t entry = *target(words[5]);
    int servers = 0;
    for (;; entry += 12, ++servers) {
        ASSERT_LT(servers, 16) << "server table has no end";
        auto className = image_->word(entry), serverName = image_->word(entry + 4),
             activate = image_->word(entry + 8);
        ASSERT_TRUE(className && serverName && activate) << "entry " << servers;
        if (*className == 0 && *serverName == 0 && *activate == 0) break;
        auto classText = target(*className) ? image_->text(*target(*className)) : std::nullopt;
        auto nameText = target(*serverName) ? image_->text(*target(*serverName)) : std::nullopt;
        ASSERT_TRUE(classText && nameText) << "entry " << servers;
        EXPECT_TRUE(std::find(std::begin(classes), std::end(classes), *classText) !=
                    std::end(classes))
            << *classText;
        EXPECT_EQ(nameText->rfind("ZK_", 0), 0u) << *nameText;
        EXPECT_TRUE(isCode(target(*activate))) << *nameText;
    }
    EXPECT_GE(servers, 2);
}

#ifdef _WIN32
// Loaded as the host loads it: the record found by name, relocated with
// the image, and startup answering 4.
TEST_P(ModuleFile, LoadsThroughTheRecord) {
    if (std::getenv("ZK_WIN32_MODULES") != nullptr)
        GTEST_SKIP() << "checking another build's files";
    HMODULE module = LoadLibraryA(GetParam().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
    auto *record = reinterpret_cast<const ModuleRecord *>(GetProcAddress(module, "_mod_descrip"));
    ASSERT_NE(record, nullptr);
    const auto base = reinterpret_cast<uintptr_t>(module);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) - base, recordRva());
    EXPECT_EQ(record->syncWord, ZK_SYNC_WORD);
    EXPECT_EQ(record->machineCode, ZK_MACHINE_CODE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record->startup) - base,
              *target(*image_->word(recordRva() + 12)));
    EXPECT_EQ(record->startup(), 4);
    record->shutdown();
    EXPECT_STREQ(record->servers[0].serverName,
                 image_->text(*target(*image_->word(*target(*image_->word(recordRva() + 20)) + 4)))
                     ->c_str());
    FreeLibrary(module);
}
#endif

std::string testName(const ::testing::TestParamInfo<std::string> &info) {
    std::string stem = std::filesystem::path(info.param).stem().string();
    for (char &c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return stem;
}

INSTANTIATE_TEST_SUITE_P(Built, ModuleFile, ::testing::ValuesIn(moduleFiles()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModuleFile);

}  // namespace
}  // namespace zk::pe
