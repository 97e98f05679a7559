// The dialog templates as the DLL carries them: read back from its resources
// and compared field by field with the table of the two dialogs.
#include "config/resource.h"
#include "platform/dialog_template.h"
#include "platform/platform.h"
#include "program_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr WORD EnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A DLGTEMPLATE and its DLGITEMTEMPLATEs, in the order the dialog manager
// reads them: words, dwords, and strings that are either UTF-16 text or
// 0xFFFF followed by an ordinal.
class TemplateReader {
public:
    // The size bounds every read made through word(), so a template shorter than its own counts
    // claim is noticed instead of being read past.
    TemplateReader(const void* data, DWORD size)
        : at(static_cast<const unsigned char*>(data)), start(at), end(at + size) {}

    WORD word() {
        // Past the end the reader stays where it is, gives zero and remembers the overrun. Callers
        // need not check each read; the test looks at the flag once per template.
        if (at + 2 > end) {
            overrun = true;
            return 0;
        }
        // Put together from single bytes, low byte first, so the address need not be aligned.
        WORD w = WORD(at[0] | at[1] << 8);
        at += 2;
        return w;
    }
    DWORD dword() {
        // Two statements fix the order of the reads: the low word comes first. The bytes 78 56 34
        // 12 give 0x12345678.
        DWORD low = word();
        return low | DWORD(word()) << 16;
    }
    // Text, or "#n" for an ordinal; empty for none.
    std::string nameOrOrdinal() {
        // The first word decides the form: 0xFFFF then 0x0080 gives "#128", a zero gives the empty
        // string, and anything else is the first character of a text.
        WORD first = word();
        if (first == 0xFFFF)
            return std::string(1, '#').append(std::to_string(word()));  // GCC 12 misreads "x" + string&&
        std::string text;
        // Characters beyond ASCII become a question mark, and an overrun ends the loop as a
        // terminating zero would.
        for (WORD c = first; c != 0 && !overrun; c = word()) text += c < 0x80 ? char(c) : '?';
        return text;
    }
    void alignToDword() {
        while ((at - start) % 4 != 0) ++at;
    }
    bool overrun = false;

private:
    // Must stay declared before the other two pointers: members are initialised in order of
    // declaration, and both are computed from this one.
    const unsigned char* at;
    const unsigned char* start;
    const unsigned char* end;
};

// The classes the dialog manager knows by ordinal, and the others by name
// regardless of case, as it looks them up: windres writes class names in
// capitals.
std::string className(const std::string& name) {
    if (name == "#128") return "BUTTON";
    if (name == "#130") return "STATIC";
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

BOOL CALLBACK collectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
    auto& list = *reinterpret_cast<std::vector<std::string>*>(found);
    // A resource name is either a small integer stored in the pointer itself or a real string.
    // Integers become decimal text, so dialog 101 is listed as "101".
    list.push_back(IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<std::uintptr_t>(name)) : name);
    return TRUE;
}

BOOL CALLBACK collectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

class DialogResources : public testing::Test {
protected:
    void SetUp() override {
        // Loaded as data only: the resources can be read without running any of the DLL's code.
        dll = LoadLibraryExA((programFolder() + "dsp_quillox.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(dll, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (dll != nullptr) FreeLibrary(dll);
    }
    HMODULE dll = nullptr;
};

TEST_F(DialogResources, OnlyTheTwoDialogsInEnglish) {
    std::vector<std::string> names;
    EnumResourceNamesA(dll, RT_DIALOG, collectName, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, (std::vector<std::string>{"101", "102"}));
    for (int id : {IDD_CONFIG, IDD_ABOUT}) {
        std::vector<WORD> languages;
        EnumResourceLanguagesA(dll, RT_DIALOG, MAKEINTRESOURCEA(id), collectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_EQ(languages, std::vector<WORD>{EnglishUnitedStates}) << id;
    }
}

TEST_F(DialogResources, TemplatesMatchTheTable) {
    // The table is an array of pointers that ends with a null.
    for (const DialogTemplate* const* t = dialogTemplates; *t != nullptr; ++t) {
        const DialogTemplate& want = **t;
        SCOPED_TRACE(want.id);
        HRSRC found = FindResourceExA(dll, RT_DIALOG, MAKEINTRESOURCEA(want.id), EnglishUnitedStates);
        ASSERT_NE(found, nullptr);
        const void* data = LockResource(LoadResource(dll, found));
        ASSERT_NE(data, nullptr);
        TemplateReader r(data, SizeofResource(dll, found));

        // The reads from here on must keep the exact order of the binary layout, as each one moves
        // the reader forward; a field left out would shift all that follow.
        EXPECT_EQ(r.dword(), want.style);
        EXPECT_EQ(r.dword(), 0u) << "extended style";
        const WORD count = r.word();
        EXPECT_EQ(count, want.itemCount);
        // Coordinates are signed but read as unsigned words; the cast turns 0xFFFF back into -1.
        EXPECT_EQ(short(r.word()), want.x);
        EXPECT_EQ(short(r.word()), want.y);
        EXPECT_EQ(short(r.word()), want.width);
        EXPECT_EQ(short(r.word()), want.height);
        EXPECT_EQ(r.nameOrOrdinal(), "") << "menu";
        EXPECT_EQ(r.nameOrOrdinal(), "") << "the standard dialog class";
        EXPECT_EQ(r.nameOrOrdinal(), want.title);
        // Point size and font name are present only with this style. Without it the next two reads
        // would take bytes of the first control, so the test stops here.
        ASSERT_TRUE(want.style & DS_SETFONT);
        EXPECT_EQ(r.word(), want.pointSize);
        EXPECT_EQ(r.nameOrOrdinal(), want.fontName);

        // A differing count does not end the test, so the loop stops at the smaller one and stays
        // inside both the template and the table.
        for (int i = 0; i < count && i < want.itemCount; ++i) {
            const DialogItem& item = want.items[i];
            SCOPED_TRACE(testing::Message() << "control " << i + 1 << " " << item.text);
            // Each control starts on a four-byte boundary counted from the start of the template:
            // after a text ending at offset 50, the next one begins at 52.
            r.alignToDword();
            EXPECT_EQ(r.dword(), item.style);
            EXPECT_EQ(r.dword(), 0u) << "extended style";
            EXPECT_EQ(short(r.word()), item.x);
            EXPECT_EQ(short(r.word()), item.y);
            EXPECT_EQ(short(r.word()), item.width);
            EXPECT_EQ(short(r.word()), item.height);
            EXPECT_EQ(r.word(), item.id);
            // Both sides are normalised, so an ordinal such as #128 matches a table entry that
            // spells out the button class in any case.
            EXPECT_EQ(className(r.nameOrOrdinal()), className(item.className));
            EXPECT_EQ(r.nameOrOrdinal(), item.text);
            // Must be zero for the loop to go on correctly, because the reader does not skip any
            // creation data.
            EXPECT_EQ(r.word(), 0) << "creation data";
        }
        EXPECT_FALSE(r.overrun);
    }
}

}  // namespace
